#include "TextureSetWriter.h"

#include "AsyncWriteTasks.h"
#include "ImageEncoder.h"
#include "RLEData.h"
#include "RenderingErrors.h"
#include "SystemLog.h"
#include "TextureFileSet.h"

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <vector>

using Side = TextureFileSet::Side;

namespace {

// Opaque pictures: the colour texture of a photo, where 0.95 is visually lossless and the file a
// fraction of a PNG's.
constexpr float kJPEGQuality = 0.95f;

// zlib's level for the PNG of a texture with alpha (or saved losslessly). On a 2048 x 2048
// photo-like picture (bench/TextureFileBench.cpp) level 1 encodes in about a third of a second
// for 6.2 MB; level 3 takes 1.6 times as long for a 5% smaller file, level 6 five times as long
// (16% smaller) and level 9 thirteen times (18% smaller); decoding takes the same time at every
// level. The save that writes this picture runs as the application enters the background, with
// limited time on a slower processor, so the fast level is the right trade.
constexpr int kPNGCompressionLevel = 1;

// The encoders' (and the PNG and JPEG formats') largest side.
constexpr uint64_t kLargestEncodedSide = 65535;

class SaveGenerations {
public:
    // Never destroyed: a write task may still run while the process's statics go away.
    static SaveGenerations& shared()
    {
        static auto* generations = new SaveGenerations;
        return *generations;
    }

    uint64_t begin(const std::string& basePath)
    {
        std::lock_guard lock(m_mutex);
        m_latest[basePath] = ++m_last;
        return m_last;
    }

    // Runs the action under the lock when the generation is still the path's latest; its result,
    // or false when it did not run. One small entry stays for every base path the process has
    // saved or cleared.
    bool ifLatest(const std::string& basePath, uint64_t generation, const std::function<bool()>& action)
    {
        std::lock_guard lock(m_mutex);
        const auto latest = m_latest.find(basePath);
        if (latest == m_latest.end() || latest->second != generation)
            return false;
        return action();
    }

private:
    std::mutex m_mutex;
    std::unordered_map<std::string, uint64_t> m_latest;
    uint64_t m_last = 0;
};

TextureFileSet::Gate gateOf(const std::string& basePath, uint64_t save)
{
    return [basePath, save](const std::function<bool()>& replace) {
        return SaveGenerations::shared().ifLatest(basePath, save, replace);
    };
}

bool fitsTheFields(std::span<const uint8_t> rgba, const StoredTexture::Fields& fields, platform::Error* error)
{
    if (rgba.size() == fields.width * fields.height * 4)
        return true;
    if (error)
        *error = platform::Error::make(TextureSetErrorDomain, TextureSetPixelsDoNotFitError,
                                       "The pixel data does not fill the texture.");
    return false;
}

// Replaces the set by a header of these fields that owns exactly these side files.
bool replaceSet(const std::string& basePath, const StoredTexture::Fields& fields, const std::vector<TextureFileSet::NewSideFile>& sides,
                uint64_t save, platform::Error* error, platform::Data* writtenHeader = nullptr)
{
    TextureFileSet::SideRecords records;
    for (const auto& side : sides)
        records[size_t(side.side)] = TextureFileSet::recordOf(side.bytes);
    platform::Data header = StoredTexture::encodeHeader(fields, records);
    if (!TextureFileSet::replace(basePath, header, true, sides, gateOf(basePath, save), error))
        return false;
    if (writtenHeader)
        *writtenHeader = std::move(header);
    return true;
}

bool notEncoded(platform::Error* error)
{
    if (error)
        *error = platform::Error::make(TextureSetErrorDomain, TextureSetEncodingError, "The pixels could not be encoded.");
    return false;
}

} // namespace

uint64_t TextureSetWriter::beginSave(const std::string& basePath) { return SaveGenerations::shared().begin(basePath); }

bool TextureSetWriter::writeRawPixels(const std::string& basePath, const StoredTexture::Fields& fields, std::span<const uint8_t> rgba,
                                      uint64_t save, platform::Error* error)
{
    return fitsTheFields(rgba, fields, error) && replaceSet(basePath, fields, { { Side::PixelData, rgba } }, save, error);
}

bool TextureSetWriter::writePicture(const std::string& basePath, const StoredTexture::Fields& fields, std::span<const uint8_t> rgba,
                                    bool alphaChannel, bool lossless, uint64_t save, platform::Error* error,
                                    platform::Data* writtenHeader)
{
    if (!fitsTheFields(rgba, fields, error))
        return false;
    const auto encoded = encodePicture(rgba, alphaChannel, fields.width, fields.height, lossless);
    if (!encoded)
        return notEncoded(error);
    return replaceSet(basePath, fields, { { Side::Image, *encoded } }, save, error, writtenHeader);
}

bool TextureSetWriter::writeSplitAlpha(const std::string& basePath, const StoredTexture::Fields& fields, std::span<const uint8_t> rgba,
                                       uint64_t save, platform::Error* error)
{
    if (!fitsTheFields(rgba, fields, error))
        return false;
    // The colours alone: the fourth byte is ignored here and kept in the alpha plane.
    const auto colours = encodePicture(rgba, false, fields.width, fields.height, false);
    if (!colours)
        return notEncoded(error);
    std::vector<TextureFileSet::NewSideFile> sides { { Side::Image, *colours } };
    std::shared_ptr<RLEData> alpha;
    if (!fields.hasNoAlpha) {
        alpha = RLEData::initWithData_stride_offset(rgba, 4, 3);
        if (!alpha)
            return notEncoded(error);
        sides.push_back({ Side::ImageAlpha, alpha->encodedData() });
    }
    return replaceSet(basePath, fields, sides, save, error);
}

bool TextureSetWriter::writeHeaderAwaitingPicture(const std::string& basePath, const StoredTexture::Fields& fields, uint64_t save,
                                                  platform::Error* error)
{
    const platform::Data header = StoredTexture::encodeHeader(fields, {});
    return TextureFileSet::replaceWithHeaderAwaitingSideFiles(basePath, header, gateOf(basePath, save), error);
}

bool TextureSetWriter::writePictureLater(const std::string& basePath, const StoredTexture::Fields& fields,
                                         std::shared_ptr<const platform::Data> rgba, bool alphaChannel, bool lossless, uint64_t save,
                                         platform::Error* error, std::function<void(bool finished, bool published)> progress,
                                         std::function<void(const platform::Data& header)> published)
{
    if (!rgba || !fitsTheFields(*rgba, fields, error) || !writeHeaderAwaitingPicture(basePath, fields, save, error))
        return false;
    AsyncWriteTasks::startAsyncWriteTask([rgba = std::move(rgba), basePath, fields, alphaChannel, lossless, save, progress = std::move(progress),
                                          published = std::move(published)] {
        if (progress)
            progress(false, false);
        platform::Data header;
        const bool inPlace = writePicture(basePath, fields, *rgba, alphaChannel, lossless, save, nullptr, &header);
        if (!inPlace)
            AsyncWriteTasks::reportFailureOfCurrentTask();
        else if (published)
            published(header);
        if (progress)
            progress(true, inPlace);
    });
    return true;
}

void TextureSetWriter::clear(const std::string& basePath)
{
    SaveGenerations::shared().ifLatest(basePath, beginSave(basePath), [&] {
        TextureFileSet::remove(basePath);
        return true;
    });
}

void TextureSetWriter::copy(const std::string& from, const std::string& to)
{
    // Replacing the destination would remove the source.
    std::error_code error;
    if (from == to || std::filesystem::equivalent(from, to, error))
        return;
    auto found = TextureFileSet::find(from);
    if (!found) {
        clear(to);
        return;
    }
    std::vector<TextureFileSet::NewSideFile> sides;
    for (const Side side : TextureFileSet::kSides) {
        const auto& file = found->side(side);
        if (file && file->mapped)
            sides.push_back({ side, file->mapped->bytes() });
    }
    TextureFileSet::replace(to, found->headerBytes, found->listsSideFiles, sides, gateOf(to, beginSave(to)), nullptr);
}

std::optional<platform::Data> TextureSetWriter::encodePicture(std::span<const uint8_t> rgba, bool alphaChannel, uint64_t width,
                                                              uint64_t height, bool lossless)
{
    if (width < 1 || height < 1 || width > kLargestEncodedSide || height > kLargestEncodedSide || rgba.size() != width * height * 4) {
        platform::SystemLog::fault("rendering", "ImageTexture: " + std::to_string(rgba.size()) + " bytes are no " + std::to_string(width) + " x "
                                                + std::to_string(height) + " picture to encode");
        return std::nullopt;
    }
    const size_t bytesPerRow = size_t(width) * 4;
    if (alphaChannel || lossless) {
        const auto layout = alphaChannel ? platform::EncoderPixelLayout::RGBAPremultipliedLast
                                         : platform::EncoderPixelLayout::RGBXSkipLast;
        return platform::ImageEncoder::PNGRepresentation(rgba.data(), uint32_t(width), uint32_t(height), bytesPerRow, layout,
                                                         kPNGCompressionLevel);
    }
    return platform::ImageEncoder::JPEGRepresentation(rgba.data(), uint32_t(width), uint32_t(height), bytesPerRow,
                                                      platform::EncoderPixelLayout::RGBXSkipLast, kJPEGQuality);
}
