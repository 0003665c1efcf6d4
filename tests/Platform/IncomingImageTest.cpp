#include "IncomingImage.h"

#include "ImageDecoder.h"
#include "ImageDecoderTestEncoders.h"
#include "SystemLog.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using platform::Image;
using platform::ImageDecoder;
using platform::IncomingImage;
using platform::SystemLogCapture;
using namespace tavric::test;

namespace {

struct Decoded {
    std::shared_ptr<Image> image;
    std::vector<std::string> log;
};

// The image the whole bytes decode to, with what the decoder wrote to the log.
Decoded decodedWhole(const Bytes& data)
{
    SystemLogCapture log;
    Decoded decoded { ImageDecoder::imageWithData(data), {} };
    decoded.log = log.lines();
    return decoded;
}

// The same bytes handed over in pieces of `piece` bytes by another thread while the decode runs,
// each piece in storage of its own that the test lets go of once handed over.
Decoded decodedIncoming(const Bytes& data, size_t piece)
{
    SystemLogCapture log;
    IncomingImage incoming;
    std::thread sender([&] {
        for (size_t offset = 0; offset < data.size(); offset += piece) {
            auto storage = std::make_shared<Bytes>(data.begin() + offset, data.begin() + std::min(data.size(), offset + piece));
            incoming.append(storage, *storage);
        }
        incoming.finish();
    });
    sender.join();
    Decoded decoded { incoming.image(data), {} };
    decoded.log = log.lines();
    return decoded;
}

void expectSame(const Decoded& incoming, const Decoded& whole)
{
    EXPECT_EQ(incoming.log, whole.log);
    ASSERT_EQ(bool(incoming.image), bool(whole.image));
    if (!whole.image)
        return;
    EXPECT_EQ(incoming.image->pixelWidth(), whole.image->pixelWidth());
    EXPECT_EQ(incoming.image->pixelHeight(), whole.image->pixelHeight());
    EXPECT_EQ(incoming.image->orientation(), whole.image->orientation());
    EXPECT_EQ(incoming.image->alphaInfo(), whole.image->alphaInfo());
    EXPECT_TRUE(incoming.image->pixels() == whole.image->pixels()) << "the pixels differ";
}

PNGLayout withExif(PNGLayout layout, int orientation)
{
    layout.exif = bareExifWithOrientation(orientation);
    return layout;
}

PNGLayout interlaced(PNGLayout layout)
{
    layout.interlaced = true;
    return layout;
}

PNGLayout withProfile(PNGLayout layout)
{
    layout.iccProfile = swappedRedBlueProfile();
    return layout;
}

// Offset of the chunk of the type, from the signature on; the file's size when there is none.
size_t chunkOffset(const Bytes& png, const char type[4])
{
    size_t offset = 8;
    while (offset + 8 <= png.size()) {
        if (std::equal(type, type + 4, png.begin() + long(offset) + 4))
            return offset;
        const size_t length = size_t(png[offset]) << 24 | size_t(png[offset + 1]) << 16 | size_t(png[offset + 2]) << 8 | png[offset + 3];
        offset += length + 12;
    }
    return png.size();
}

} // namespace

// Whatever the pieces' size, the PNG decoded as it comes is the whole decode: size, orientation,
// alpha, colours and every byte of the pixels.
TEST(IncomingImageTest, APNGDecodedAsItComesIsTheWholeDecode)
{
    const TestPicture picture = patternPicture(61, 47, true);
    const struct {
        const char* name;
        Bytes png;
    } cases[] = {
        { "opaque", encodePNG(picture, false) },
        { "with alpha", encodePNG(picture, true) },
        { "interlaced", encodePNG(interlaced(pngLayout(picture, true))) },
        { "with a colour profile", encodePNG(withProfile(pngLayout(picture, false))) },
        { "turned by its Exif", encodePNG(withExif(pngLayout(picture, false), 6)) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded whole = decodedWhole(c.png);
        ASSERT_TRUE(whole.image);
        for (size_t piece : { size_t(1), size_t(7), size_t(1000), c.png.size() })
            expectSame(decodedIncoming(c.png, piece), whole);
    }
}

// Bytes that break off anywhere, or are damaged, give what the whole decode gives: the same
// refusal in the log and no image, or the same pixels where it reads past the damage; never a
// part of the picture of the decoder's own.
TEST(IncomingImageTest, CutOrDamagedBytesGiveTheWholeDecodesResult)
{
    const Bytes png = encodePNG(patternPicture(40, 30, false), false);
    const size_t imageData = chunkOffset(png, "IDAT");
    const size_t end = chunkOffset(png, "IEND");
    ASSERT_LT(imageData, end);
    std::vector<Bytes> broken;
    // Cut in the header, in the image data, around the last chunk's checksum and before IEND.
    for (size_t cut : { size_t(5), size_t(20), imageData + 10, (imageData + end) / 2, end - 5, end - 4, end - 1, end, end + 6 })
        broken.emplace_back(png.begin(), png.begin() + long(cut));
    Bytes damagedData = png;
    damagedData[(imageData + end) / 2] ^= 0x5A;
    broken.push_back(damagedData);
    Bytes damagedChecksum = png;
    damagedChecksum[end - 2] ^= 0x01;
    broken.push_back(damagedChecksum);
    // A header claiming far more pixels than its image data could hold.
    broken.push_back(pngHeaderOnly(9000, 9000));
    for (size_t i = 0; i < broken.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        const Decoded whole = decodedWhole(broken[i]);
        for (size_t piece : { size_t(3), size_t(64) })
            expectSame(decodedIncoming(broken[i], piece), whole);
    }
}

// Other formats, and data that are not the pieces, are decoded whole from the data.
TEST(IncomingImageTest, OtherFormatsAndOtherDataAreDecodedWhole)
{
    const TestPicture picture = patternPicture(33, 21, false);
    const Bytes jpeg = encodeJPEG(picture);
    expectSame(decodedIncoming(jpeg, 100), decodedWhole(jpeg));

    const Bytes png = encodePNG(picture, false);
    IncomingImage incoming;
    auto storage = std::make_shared<Bytes>(png.begin(), png.begin() + long(png.size() / 2));
    incoming.append(storage, *storage);
    incoming.finish();
    const Bytes other = encodePNG(patternPicture(12, 9, true), true);
    expectSame({ incoming.image(other), {} }, { ImageDecoder::imageWithData(other), {} });
}

// A transfer that breaks off stops the decode waiting for the rest.
TEST(IncomingImageTest, BytesThatBreakOffStopTheDecode)
{
    const Bytes png = encodePNG(patternPicture(64, 64, false), false);
    for (bool abandon : { true, false }) {
        auto incoming = std::make_unique<IncomingImage>();
        auto storage = std::make_shared<Bytes>(png.begin(), png.begin() + long(png.size() / 2));
        incoming->append(storage, *storage);
        if (abandon)
            incoming->abandon();
        incoming.reset(); // returns: the decoder no longer waits for bytes
    }
}
