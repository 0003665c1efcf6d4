#pragma once

#include "Error.h"
#include "NSKeyedUnarchiver.h"
#include "Value.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {
class NSKeyedArchiver;
}

// The files of one texture set on disk, and how a set is found and replaced so that it is only
// ever seen whole. A set under the base path P is the header P (a keyed archive) and up to three
// side files, P_image, P_imageAlpha and P_pixelData, whose names readers of every earlier version
// rely on. ImageTexture writes sets through this class and StoredTexture reads them.
//
// Why the scheme: no rename can replace a header and its side files at once, so a save killed
// half-way used to leave a header beside side files of another save, or none at all. Now:
//  - A header written by this version lists the side files it owns ("sideFilesListed", and the
//    length and CRC-32 of each), so it can tell its own side files from leftovers and from the
//    files of another save. Readers of earlier versions ignore these keys.
//  - A save stages every new file under a temporary name (flushed), keeps the current set's
//    files under "previous" names (hard links, so nothing is copied), renames the new header in,
//    then the new side files, and finally drops the previous names. At every moment the header
//    at P with its side files is the new set, or it is not whole and the previous names hold the
//    old set, which readers then take.
//  - A header of an earlier version lists nothing: the side files that exist are its own, as
//    they always were. A save never renames side files in beside such a header; when the new
//    header lists nothing either (a copy of an older set), a header owning nothing stands in at
//    P while the side files change.
// The previous names are hidden: "." + the file's name + ".previous", beside the set; they are no
// leftovers while the set at P is not whole. Staged files are named as the file manager names
// its temporary files (WriterProcess), so the start-up cleanup removes those a killed process
// left, and a save removes those of its own set that no live process is writing.
//
// Saves of one set must not run side by side: callers order them (ImageTexture's save
// generations) and pass the gate under which a replacement runs.
class TextureFileSet {
public:
    enum class Side { Image, ImageAlpha, PixelData };
    static constexpr size_t kSideCount = 3;
    static constexpr std::array<Side, kSideCount> kSides { Side::Image, Side::ImageAlpha, Side::PixelData };
    // "_image", "_imageAlpha", "_pixelData".
    static const char* suffix(Side side);
    static std::string sidePath(const std::string& basePath, Side side);
    static std::string previousPath(const std::string& basePath);
    static std::string previousSidePath(const std::string& basePath, Side side);

    // What a header of this version records of a side file it owns.
    struct SideRecord {
        uint64_t length = 0;
        uint32_t crc32 = 0;
        bool operator==(const SideRecord&) const = default;
    };
    using SideRecords = std::array<std::optional<SideRecord>, kSideCount>;
    static SideRecord recordOf(std::span<const uint8_t> bytes);
    // Makes the header being written list exactly these side files as its own.
    static void encodeSideRecords(platform::NSKeyedArchiver& archiver, const SideRecords& records);

    // The most bytes a side file of a width x height texture may hold: the raw pixel file exactly
    // width x height x 4; the alpha plane the longest run-length encoding of width x height
    // bytes; a picture twice the raw pixels and 1 MiB (a PNG stored without compression, or a
    // JPEG at quality 0.95 of noise, stays far below it). Files longer than this are refused
    // before they are read.
    static uint64_t maximumSideLength(Side side, uint64_t width, uint64_t height);

    // A side file mapped privately: its pages may be written (the process gets copies), the file
    // is never changed. Empty files have no mapping.
    class MappedFile {
    public:
        MappedFile();
        ~MappedFile();
        MappedFile(MappedFile&& other) noexcept;
        MappedFile& operator=(MappedFile&& other) noexcept;
        MappedFile(const MappedFile&) = delete;
        MappedFile& operator=(const MappedFile&) = delete;

        // The regular file at the path when its length passes `acceptLength` (checked before
        // it is mapped); otherwise nothing, with the reason.
        static std::optional<MappedFile> map(const std::string& path, const std::function<bool(uint64_t)>& acceptLength,
                                             std::string* reason);

        uint8_t* data() const { return m_data; }
        uint64_t size() const { return m_length; }
        std::span<const uint8_t> bytes() const { return { m_data, size_t(m_length) }; }

    private:
        uint8_t* m_data = nullptr;
        uint64_t m_length = 0;
    };

    // A set as found on disk.
    struct Found {
        std::string headerPath;
        platform::Data headerBytes;
        // Null when the header is no keyed archive.
        std::unique_ptr<platform::NSKeyedUnarchiver> header;
        // The header lists its side files (this version's); otherwise the side files that exist
        // beside it are its own.
        bool listsSideFiles = false;
        // Whole: every side file it lists is there, exactly as recorded, and it has some pixel
        // source (a listed side file or inline pixels). An older header is always whole here;
        // whether its files hold what it says is the reader's question.
        bool whole = false;
        // Found under the previous names: a save of this set was killed before it finished.
        bool previous = false;
        // The set's side files: where each is and, when its length was within the bound of the
        // header's size, its mapping (else why not).
        struct SideFile {
            std::string path;
            std::optional<MappedFile> mapped;
            std::string refusal;
        };
        std::array<std::optional<SideFile>, kSideCount> sides;

        std::optional<SideFile>& side(Side which) { return sides[size_t(which)]; }
    };
    // The set at P: the files at their names when that set is whole, else the set kept under the
    // previous names when that one is, else what is at P, not whole. Nothing when P does not
    // exist. Reads the header and maps the side files; the listed ones are checked against their
    // records (every byte).
    static std::optional<Found> find(const std::string& basePath);

    // Runs a replacement when the caller's ordering still wants it (see NSFileManager's
    // ReplacementGate); the result of the replacement, or false when it did not run.
    using Gate = std::function<bool(const std::function<bool()>& replace)>;

    struct NewSideFile {
        Side side;
        std::span<const uint8_t> bytes;
    };
    // Replaces the set at P by this header and these side files (the others are removed), so that
    // a process killed at any moment leaves the old set or the new one. `headerListsSideFiles`
    // says whether the header lists them (it was written with encodeSideRecords). The files are
    // staged and flushed before the gate is asked; nothing of the set changes when staging fails
    // or the gate declines (then false with ECANCELED). A failure after the header went in
    // leaves the old set under the previous names, where readers find it.
    static bool replace(const std::string& basePath, std::span<const uint8_t> header, bool headerListsSideFiles,
                        const std::vector<NewSideFile>& sideFiles, const Gate& gate, platform::Error* error);
    // Puts a header that owns no side files yet in place of the set (a save whose picture a write
    // task owes) and removes the set's side files and previous names. Until that task replaces
    // it, the set is not whole and nothing loads. False when the gate declines or the header
    // cannot be written.
    static bool replaceWithHeaderAwaitingSideFiles(const std::string& basePath, std::span<const uint8_t> header,
                                                   const Gate& gate, platform::Error* error);
    // Removes the header, the side files, the previous names and staged leftovers; errors ignored.
    static void remove(const std::string& basePath);

    // Tests only: called before every change that writing or removing a set makes on disk
    // (creating, renaming, linking or removing a file), on the thread making it, so that a test
    // can stop a process between any two of them. Set it while no set is being written; an empty
    // function removes it.
    static void setChangeObserverForTesting(std::function<void()> observer);
};
