/*
 * Routes a whole image's bytes to the decoder for their format, and turns each result into an
 * Image or nullptr, logging every refusal. Failure reasons also go to the innermost FailureNote
 * alive on the calling thread. Those notes form a per-thread stack linked through each note's
 * m_outer. The public entry points differ only in whether damaged results are kept and whether
 * JPEG pixels come from recycled storage.
 */
#include "ImageDecoder.h"

#include "ImageDecoderSupport.h"
#include "RecycledPixels.h"
#include "SystemLog.h"

#include <new>
#include <utility>

namespace platform {

using namespace image_decoding;

namespace {

// Top of this thread's stack of notes; while it is null, note() drops the reason.
thread_local ImageDecoder::FailureNote* innermostFailureNote = nullptr;

} // namespace

std::string ImageDecoder::sizeBeyondLimits(uint64_t width, uint64_t height)
{
    // The side check comes first, so the product below is at most 65535 squared and cannot
    // overflow. For example, 20000 by 12000 passes this check, then fails below as 240 million
    // pixels, over 200 megapixels.
    if (width > maximumSide || height > maximumSide)
        return "wider or taller than " + std::to_string(maximumSide) + " pixels";
    if (width * height > maximumPixelCount)
        return "larger than " + std::to_string(maximumPixelCount / 1'000'000) + " megapixels";
    return {};
}

// Pushes this note so it becomes innermost, remembering the previous one; notes must end in
// reverse order of creation for the stack to stay right.
ImageDecoder::FailureNote::FailureNote()
    : m_outer(std::exchange(innermostFailureNote, this))
{
}

ImageDecoder::FailureNote::~FailureNote() { innermostFailureNote = m_outer; }

void ImageDecoder::FailureNote::note(const std::string& reason)
{
    // A later failure overwrites an earlier one, so reason() gives the latest.
    if (innermostFailureNote)
        innermostFailureNote->m_reason = reason;
}

std::shared_ptr<Image> ImageDecoder::imageWithContentsOfFile(const std::string& path)
{
    std::string failure;
    const auto contents = MappedImageFile::open(path, &failure);
    if (!contents) {
        SystemLog::error("imageio", "ImageDecoder: cannot read " + path + ": " + failure);
        FailureNote::note(failure);
        return nullptr;
    }
    return imageWithData(contents->bytes());
}

std::shared_ptr<Image> ImageDecoder::imageWithData(std::span<const uint8_t> data)
{
    return decodeData(data, true);
}

std::shared_ptr<Image> ImageDecoder::imageWithData(std::span<const uint8_t> data, RecycledPixels& storage)
{
    return decodeData(data, true, &storage);
}

std::shared_ptr<Image> ImageDecoder::intactImageWithData(std::span<const uint8_t> data)
{
    return decodeData(data, false);
}

std::shared_ptr<Image> ImageDecoder::decodeData(std::span<const uint8_t> data, bool acceptDamaged, RecycledPixels* storage)
{
    const ImageFormat format = formatOf(data);
    DecodeResult result;
    try {
        switch (format) {
        // Passing 0 asks for full size, and only JPEG takes the recycled storage.
        case ImageFormat::JPEG: result = decodeJPEG(data, 0, storage); break;
        case ImageFormat::PNG: result = decodePNG(data); break;
        case ImageFormat::HEIF: result = decodeHEIF(data); break;
        case ImageFormat::TIFF: result = decodeTIFF(data); break;
        case ImageFormat::WebP: result = decodeWebP(data); break;
        case ImageFormat::Unknown:
            SystemLog::error("imageio", "ImageDecoder: the data (" + std::to_string(data.size()) + " bytes) is not an image format it reads");
            FailureNote::note("not an image format it reads");
            // Unknown data returns here and never reaches imageOfDecodeResult.
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        // A picture within the size limits can still be more than the memory left.
        result = DecodeResult::failed("out of memory");
    }
    return imageOfDecodeResult(std::move(result), format, acceptDamaged);
}

namespace image_decoding {

std::shared_ptr<Image> imageOfDecodeResult(DecodeResult result, ImageFormat format, bool acceptDamaged)
{
    if (!result.image) {
        // A failure without a reason still gets one, so the log and the note never carry an empty
        // reason.
        const std::string reason = result.failure.empty() ? std::string("unknown failure") : result.failure;
        SystemLog::error("imageio", std::string("ImageDecoder: cannot decode ") + formatName(format) + ": " + reason);
        ImageDecoder::FailureNote::note(reason);
        return nullptr;
    }
    // A damaged but decoded picture is refused only for intactImageWithData; otherwise its warning
    // is logged as a notice below.
    if (result.damaged && !acceptDamaged) {
        SystemLog::error("imageio", std::string("ImageDecoder: refused ") + formatName(format) + ": " + result.warning);
        ImageDecoder::FailureNote::note(result.warning);
        return nullptr;
    }
    if (!result.warning.empty())
        SystemLog::notice("imageio", std::string("ImageDecoder: ") + formatName(format) + ": " + result.warning);
    return result.image;
}

} // namespace image_decoding

} // namespace platform
