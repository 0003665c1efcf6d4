#include "MaskSnapshot.h"

#include "CrashReporter.h"
#include "FileErrorException.h"
#include "FoundationErrors.h"
#include "NSFileManager.h"
#include "NamedException.h"
#include "RLEData.h"
#include "RenderingErrors.h"
#include "RunLengthCodec.h"
#include "SingleChannelTexture.h"
#include "SystemLog.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kCopyingExceptionName = "Exception while copying mask snaphot file";
constexpr const char* kRemovingExceptionName = "Exception while removing existing mask snaphot file";

// Leftovers of earlier runs that ended without cleaning up also take names, so the search for a
// free one is bounded rather than endless.
constexpr unsigned kMaximumSnapshotsOfOneSize = 1000;

// The exception carries the error's description; NamedException has no room for its user info.
[[noreturn]] void raise(const char* name, const platform::Error& error)
{
    throw platform::FileErrorException(name, error);
}

// Creates a new, empty file for a snapshot of this size and answers its path: the plain name
// when it is free, else the first free "-2", "-3", ... variant. O_EXCL makes the creation the
// reservation, so two snapshots (or two processes) cannot both take one name.
std::optional<std::string> reserveSnapshotFile(const std::string& directory, uint64_t undoStackSize)
{
    for (unsigned attempt = 1; attempt <= kMaximumSnapshotsOfOneSize; ++attempt) {
        char name[64];
        if (attempt == 1)
            std::snprintf(name, sizeof name, "temporarySnapshot%04" PRIu64, undoStackSize);
        else
            std::snprintf(name, sizeof name, "temporarySnapshot%04" PRIu64 "-%u", undoStackSize, attempt);
        const std::string path = directory + name;
        int fd;
        do {
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

std::shared_ptr<MaskSnapshot> MaskSnapshot::initWithUndoStackSize_mask(uint64_t undoStackSize, SingleChannelTexture& mask)
{
    return savedSnapshot(undoStackSize, RLEData::initWithData(mask.pixelData()).get());
}

std::shared_ptr<MaskSnapshot> MaskSnapshot::initWithUndoStackSize_uniformMaskWidth_height_value(uint64_t undoStackSize, uint64_t width,
                                                                                              uint64_t height, uint8_t value)
{
    // What the encoder makes of equal bytes: the count, then runs of the longest piece.
    const uint64_t count = width * height;
    std::shared_ptr<RLEData> encoded;
    if (count > 0 && width <= UINT32_MAX && height <= UINT32_MAX && count <= kRLEMaxElementCount) {
        const uint64_t pieces = (count + kRLEMaxPieceLength - 1) / kRLEMaxPieceLength;
        platform::Data bytes(kRLEHeaderLength + pieces * 4);
        for (uint64_t i = 0; i < kRLEHeaderLength; ++i)
            bytes[i] = uint8_t(count >> (8 * i));
        uint64_t position = kRLEHeaderLength;
        for (uint64_t done = 0; done < count;) {
            const auto length = uint32_t(std::min<uint64_t>(kRLEMaxPieceLength, count - done));
            rle_write_run(bytes.data(), position, value, length);
            done += length;
        }
        bytes.resize(position);
        encoded = RLEData::initWithEncodedData(std::move(bytes));
    }
    return savedSnapshot(undoStackSize, encoded.get());
}

std::shared_ptr<MaskSnapshot> MaskSnapshot::savedSnapshot(uint64_t undoStackSize, const RLEData* encoded)
{
    auto fail = [] {
        platform::SystemLog::error("rendering", "Error saving alpha texture to disk, no snapshot created.");
        return nullptr;
    };
    if (!encoded)
        return fail();
    std::string directory;
    try {
        directory = platform::NSTemporaryDirectory();
    } catch (const platform::NamedException&) {
        return fail();
    }
    auto path = reserveSnapshotFile(directory, undoStackSize);
    if (!path)
        return fail();
    // Written atomically over the reserved (empty) file; the name stays ours throughout.
    if (!encoded->saveToFile(*path)) {
        ::unlink(path->c_str());
        return fail();
    }
    return std::shared_ptr<MaskSnapshot>(new MaskSnapshot(std::move(*path), true));
}

std::shared_ptr<MaskSnapshot> MaskSnapshot::initWithUndoStackSize_fromFilePath(uint64_t, const std::string& path)
{
    if (!platform::NSFileManager::defaultManager().fileExistsAtPath(path))
        return nullptr;
    return std::shared_ptr<MaskSnapshot>(new MaskSnapshot(path, false));
}

std::shared_ptr<MaskSnapshot> MaskSnapshot::adoptedCopyWithUndoStackSize_pixelCount(uint64_t undoStackSize, uint64_t pixelCount) const
{
    // Only an encoding the mask could have been restored from: a file that changed since, or
    // holds more than one encoding's worth, is not taken as the mask's checkpoint.
    auto encoded = RLEData::initWithFile_maximumLength(m_savedFile, rle_max_encoded_length(pixelCount));
    if (!encoded || encoded->encodedData().size() < kRLEHeaderLength
        || rle_decoded_length(encoded->encodedData().data(), encoded->encodedData().size()) != pixelCount
        || !rle_is_well_formed(encoded->encodedData().data(), encoded->encodedData().size())) {
        platform::SystemLog::error("rendering", "Error copying a mask snapshot: the file is not an encoding of the mask.");
        return nullptr;
    }
    return savedSnapshot(undoStackSize, encoded.get());
}

std::shared_ptr<MaskSnapshot> MaskSnapshot::initWithUndoStackSize_encodedMask(uint64_t undoStackSize, const RLEData& encoded)
{
    return savedSnapshot(undoStackSize, &encoded);
}

MaskSnapshot::~MaskSnapshot()
{
    if (!m_shouldDeleteCachedFile)
        return;
    platform::Error error;
    if (!platform::NSFileManager::defaultManager().removeItemAtPath(m_savedFile, &error)
        && error.code != platform::NSFileNoSuchFileError)
        platform::SystemLog::error("rendering", "Error deleting saved mask file: " + error.description);
}

void MaskSnapshot::saveToFilePath(const std::string& path) const
{
    auto& files = platform::NSFileManager::defaultManager();
    platform::Error error;
    auto contents = files.contentsAtPath(m_savedFile, &error);
    if (!contents)
        raise(kCopyingExceptionName, error);
    // A file cannot be renamed into a directory's place: an empty directory there is removed
    // first, a non-empty one is refused.
    struct stat existing;
    if (::lstat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode) && ::rmdir(path.c_str()) != 0)
        throw platform::NamedException(kRemovingExceptionName, "Could not remove \"" + path + "\": "
                                                                   + std::error_code(errno, std::generic_category()).message() + ".");
    // The copy is made complete and durable beside the destination before it replaces it, so a
    // failure at any point leaves the old mask in place.
    if (!files.writeDataAtomically(*contents, path, &error))
        raise(kCopyingExceptionName, error);
}

bool MaskSnapshot::restoreToTexture_error(const std::shared_ptr<SingleChannelTexture>& texture, platform::Error* error)
{
    DecodedMask decoded;
    if (texture) {
        decoded = decodedMaskWithPixelCount(texture->pixelsWide() * texture->pixelsHigh());
    } else if (auto encoded = RLEData::initWithFile(m_savedFile)) {
        // Nothing to load into; the report still tells a sound file from a broken one.
        const platform::Data& bytes = encoded->encodedData();
        if (rle_is_well_formed(bytes.data(), bytes.size()))
            decoded.wellFormedLength = rle_decoded_length(bytes.data(), bytes.size());
    }
    return restoreDecodedMaskToTexture_error(decoded, texture, error);
}

MaskSnapshot::DecodedMask MaskSnapshot::decodedMaskWithPixelCount(uint64_t pixelCount) const
{
    // A file longer than any encoding of the texture's pixels is not read at all: a stored
    // session's mask file may be anything.
    DecodedMask decoded;
    auto encoded = RLEData::initWithFile_maximumLength(m_savedFile, rle_max_encoded_length(pixelCount));
    if (!encoded)
        return decoded;
    const platform::Data& bytes = encoded->encodedData();
    const uint64_t header = rle_decoded_length(bytes.data(), bytes.size());
    if (bytes.size() >= kRLEHeaderLength && header == pixelCount) {
        if (auto pixels = encoded->data()) {
            decoded.pixels = std::move(pixels);
            decoded.encoded = std::move(encoded);
        }
    } else if (rle_is_well_formed(bytes.data(), bytes.size())) {
        // A size that does not fit is refused without decoding; the check walks the items
        // without writing, so the report still tells a sound file from a broken one.
        decoded.wellFormedLength = header;
    }
    return decoded;
}

bool MaskSnapshot::restoreDecodedMaskToTexture_error(const DecodedMask& decoded, const std::shared_ptr<SingleChannelTexture>& texture,
                                                     platform::Error* error) const
{
    const uint64_t width = texture ? texture->pixelsWide() : 0;
    const uint64_t height = texture ? texture->pixelsHigh() : 0;
    const uint64_t pixelCount = width * height;
    std::optional<uint64_t> decodedLength = decoded.wellFormedLength;
    if (texture && decoded.pixels) {
        if (decoded.pixels->size() == pixelCount) {
            if (pixelCount > 0)
                texture->setPixelsWithPointer_length_pixelFormat_pixelType(decoded.pixels->data(), int64_t(decoded.pixels->size()),
                                                                           GL_RED_EXT, GL_UNSIGNED_BYTE);
            return true;
        }
        // Decoded for a texture of another size.
        decodedLength = decoded.pixels->size();
    }

    auto& reporter = platform::CrashReporter::shared();
    reporter.log("Mask snapshot has the wrong size");
    reporter.log("Path to saved file: " + m_savedFile);
    if (!texture)
        reporter.log("mask texture is nil");
    if (!decodedLength)
        reporter.log("snapshotData is nil");
    reporter.log("Additional info in the dictionary");
    reporter.setIntValue_forKey(int64_t(decodedLength.value_or(0)), "snapshotData.length");
    reporter.setIntValue_forKey(int64_t(width), "textureWidth");
    reporter.setIntValue_forKey(int64_t(height), "textureHeight");
    if (error) {
        *error = platform::Error::make(
            QuillmoorErrorDomain, QuillmoorMaskRestoreError, "An error occurred while decoding an RL-encoded blend mask texture",
            platform::Value::dictionary({ { "NSLocalizedFailureReason",
                                            platform::Value("The number of bytes in the saved mask snapshot on disk does "
                                                            "not equal the number of pixels in the top texture") } }));
    }
    return false;
}
