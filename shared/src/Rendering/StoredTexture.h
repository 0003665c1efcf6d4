#pragma once

#include "LargeBuffer.h"
#include "QMSize.h"
#include "TextureFileSet.h"
#include "Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The contents of a texture set as stored, read without GL: what its header says and the pixels
// of its pixel source. Every size a file claims is held against what is known first (the
// header's size, the file's length) before anything of that size is read or allocated: the raw
// pixel file's length, a picture's dimensions from its header alone, the alpha plane's count.
// ImageTexture loads sets through it and uploads the pixels; its compressed copy and the reader's
// fuzz target use it directly. Any thread.
class StoredTexture {
public:
    // What a header holds, as this version writes it.
    struct Fields {
        uint64_t width = 0;
        uint64_t height = 0;
        bool hasNoAlpha = false;
        QMSize contentSize;
        int32_t pixelFormat = 0x1908; // GL_RGBA
    };
    // A header listing exactly these side files as its own (none: a set whose picture a write
    // task still owes).
    static platform::Data encodeHeader(const Fields& fields, const TextureFileSet::SideRecords& sideFiles);

    enum class Source { PixelFile, Picture, InlinePixels };

    // The set at P with the pixels of its pixel source (the raw pixel file, else the picture with
    // its alpha plane, else inline pixels), sides of at most maximumSide pixels. Nothing when the
    // header is missing or damaged, a size or format in it is out of range, its side files are
    // not its own, or no pixel source of exactly the stored size exists; each refusal but a
    // missing header is logged.
    static std::optional<StoredTexture> read(const std::string& path, uint64_t maximumSide);
    static std::optional<StoredTexture> read(TextureFileSet::Found&& found, uint64_t maximumSide);
    // Whether read would succeed for sides of up to 65,535 pixels, answered from the headers: a
    // picture's dimensions are read without decoding it, and only a picture that no record of its
    // header vouches for (a set of an earlier version) is decoded to be sure.
    static bool isComplete(const std::string& path);

    StoredTexture(StoredTexture&&) noexcept;
    StoredTexture& operator=(StoredTexture&&) noexcept;
    ~StoredTexture();

    uint64_t width() const { return m_width; }
    uint64_t height() const { return m_height; }
    QMSize contentSize() const { return m_contentSize; }
    // The header's "hasNoAlpha" (false when absent), or true for pixels that carry no alpha.
    bool hasNoAlpha() const { return m_hasNoAlpha; }
    Source source() const { return m_source; }
    // width x height x 4 bytes, premultiplied RGBA, row 0 first; writable (a mapped pixel file is
    // mapped privately).
    uint8_t* pixels() const;
    uint64_t pixelByteCount() const { return m_width * m_height * 4; }
    // The header of the set read, when that set lists its side files and was found whole under
    // its own names: while the same header stands at P, P holds these very pixels.
    const std::optional<platform::Data>& listedHeader() const { return m_listedHeader; }

private:
    StoredTexture() = default;

    uint64_t m_width = 0;
    uint64_t m_height = 0;
    QMSize m_contentSize;
    bool m_hasNoAlpha = false;
    Source m_source = Source::PixelFile;
    // One of the two holds the pixels.
    LargeBuffer m_owned;
    std::optional<TextureFileSet::MappedFile> m_mapped;
    std::optional<platform::Data> m_listedHeader;
};
