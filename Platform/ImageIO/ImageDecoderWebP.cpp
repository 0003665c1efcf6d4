#include "ImageDecoderSupport.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>

namespace platform::image_decoding {

namespace {

struct DemuxRelease {
    void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};

// The payload of the first chunk with the identifier, empty when there is none.
std::span<const uint8_t> chunkPayload(WebPDemuxer* demuxer, const char identifier[4])
{
    WebPChunkIterator iterator;
    if (!WebPDemuxGetChunk(demuxer, identifier, 1, &iterator))
        return {};
    std::span<const uint8_t> payload(iterator.chunk.bytes, iterator.chunk.size);
    // The iterator holds no memory of its own: the payload points into the caller's data.
    WebPDemuxReleaseChunkIterator(&iterator);
    return payload;
}

} // namespace

HeaderResult readWebPHeader(std::span<const uint8_t> data)
{
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
    if (status != VP8_STATUS_OK)
        return { std::nullopt, "unreadable header (libwebp status " + std::to_string(int(status)) + ")" };
    if (features.width <= 0 || features.height <= 0)
        return { std::nullopt, "the image is empty" };
    ImageHeader header;
    header.width = uint32_t(features.width);
    header.height = uint32_t(features.height);
    header.hasAlpha = features.has_alpha;
    const WebPData whole { data.data(), data.size() };
    // The demuxer wants the whole file; a truncated one still has its header's facts.
    std::unique_ptr<WebPDemuxer, DemuxRelease> demuxer(WebPDemux(&whole));
    if (demuxer) {
        const std::span<const uint8_t> icc = chunkPayload(demuxer.get(), "ICCP");
        const std::span<const uint8_t> exif = chunkPayload(demuxer.get(), "EXIF");
        header.iccProfile.assign(icc.begin(), icc.end());
        header.exif.assign(exif.begin(), exif.end());
    }
    return { std::move(header), {} };
}

DecodeResult decodeWebP(std::span<const uint8_t> data, uint32_t maxPixelSize)
{
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return DecodeResult::failed("libwebp could not start");
    const WebPBitstreamFeatures& features = config.input;
    const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &config.input);
    if (status != VP8_STATUS_OK)
        return DecodeResult::failed("unreadable header (libwebp status " + std::to_string(int(status)) + ")");
    if (features.has_animation)
        return DecodeResult::failed("animated WebP files are not read");
    if (features.width <= 0 || features.height <= 0)
        return DecodeResult::failed("the image is empty");
    const uint32_t storedWidth = uint32_t(features.width);
    const uint32_t storedHeight = uint32_t(features.height);
    if (std::string refusal = sizeRefusal(storedWidth, storedHeight); !refusal.empty())
        return DecodeResult::failed(refusal);
    // libwebp's rescaler works on the rows as they are decoded.
    const ReducedSize reduced = maxPixelSize > 0 ? reducedSize(storedWidth, storedHeight, maxPixelSize) : ReducedSize { storedWidth, storedHeight };
    const bool scaled = reduced.width != storedWidth || reduced.height != storedHeight;
    const uint32_t width = reduced.width;
    const uint32_t height = reduced.height;
    // A lossy key frame codes the prediction modes of every 16 x 16 macroblock in its first
    // partition, under fixed probabilities that make them cost more than a bit each, and libwebp
    // fails when that partition runs out: data too short for that cannot hold the picture.
    // Lossless coding has no such floor, since a plain picture of any size can take a few bytes.
    constexpr int lossy = 1;
    const uint64_t macroblocks = uint64_t((storedWidth + 15) / 16) * ((storedHeight + 15) / 16);
    if (features.format == lossy && macroblocks > uint64_t(data.size()) * 8)
        return DecodeResult::failed("the image data is too short for the size of the picture");

    // Memory committed before the data has shown what it holds stays within 128 bytes for each
    // byte of data, about twice what a lossy photograph decodes to: such a picture decodes straight
    // into its pixels. A larger claim (a plain picture coded losslessly, or a header claiming more
    // than its data holds) decodes into libwebp's own buffer, committed only as rows are decoded,
    // so data that fails early costs what it decoded; the rows are then copied out.
    const uint64_t byteCount = uint64_t(width) * height * 4;
    const bool decodeInPlace = byteCount <= uint64_t(data.size()) * 128;
    std::vector<uint8_t> rgba;
    // Scaled colours are averaged weighted by their alpha only when libwebp premultiplies first.
    const bool premultiplied = scaled && features.has_alpha;
    config.output.colorspace = premultiplied ? MODE_rgbA : MODE_RGBA;
    if (scaled) {
        config.options.use_scaling = 1;
        config.options.scaled_width = int(width);
        config.options.scaled_height = int(height);
    }
    if (decodeInPlace) {
        rgba.resize(byteCount);
        config.output.is_external_memory = 1;
        config.output.u.RGBA = WebPRGBABuffer { rgba.data(), int(width * 4), rgba.size() };
    }
    struct OutputRelease {
        WebPDecBuffer* buffer;
        ~OutputRelease() { WebPFreeDecBuffer(buffer); }
    } outputRelease { &config.output };
    if (WebPDecode(data.data(), data.size(), &config) != VP8_STATUS_OK)
        return DecodeResult::failed("the image data cannot be decoded");
    if (!decodeInPlace) {
        const WebPRGBABuffer& decoded = config.output.u.RGBA;
        if (config.output.width != int(width) || config.output.height != int(height) || !decoded.rgba
            || decoded.stride < int(width) * 4)
            return DecodeResult::failed("the decoded image does not have the announced size");
        rgba.reserve(byteCount);
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* row = decoded.rgba + size_t(y) * size_t(decoded.stride);
            rgba.insert(rgba.end(), row, row + size_t(width) * 4);
        }
        WebPFreeDecBuffer(&config.output);
    }

    std::span<const uint8_t> icc;
    ImageOrientation orientation = ImageOrientation::Up;
    const WebPData whole { data.data(), data.size() };
    std::unique_ptr<WebPDemuxer, DemuxRelease> demuxer(WebPDemux(&whole));
    if (demuxer) {
        icc = chunkPayload(demuxer.get(), "ICCP");
        const std::span<const uint8_t> exif = chunkPayload(demuxer.get(), "EXIF");
        if (!exif.empty())
            orientation = orientationFromExifBlock(exif);
    }
    const DecodedAlpha alpha = !features.has_alpha ? DecodedAlpha::None : premultiplied ? DecodedAlpha::Premultiplied : DecodedAlpha::Straight;
    return finishImage(width, height, std::move(rgba), alpha, icc, false, orientation);
}

} // namespace platform::image_decoding
