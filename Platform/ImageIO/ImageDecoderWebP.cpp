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

DecodeResult decodeWebP(std::span<const uint8_t> data)
{
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
    if (status != VP8_STATUS_OK)
        return DecodeResult::failed("unreadable header (libwebp status " + std::to_string(int(status)) + ")");
    if (features.has_animation)
        return DecodeResult::failed("animated WebP files are not read");
    if (features.width <= 0 || features.height <= 0)
        return DecodeResult::failed("the image is empty");
    const uint32_t width = uint32_t(features.width);
    const uint32_t height = uint32_t(features.height);
    if (std::string refusal = sizeRefusal(width, height); !refusal.empty())
        return DecodeResult::failed(refusal);

    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    if (!WebPDecodeRGBAInto(data.data(), data.size(), rgba.data(), rgba.size(), int(width * 4)))
        return DecodeResult::failed("the image data cannot be decoded");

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
    return finishImage(width, height, std::move(rgba), features.has_alpha ? DecodedAlpha::Straight : DecodedAlpha::None, icc,
                       false, orientation);
}

} // namespace platform::image_decoding
