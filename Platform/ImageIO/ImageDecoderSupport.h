#pragma once

#include "Image.h"
#include "RecycledPixels.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// What the format readers behind ImageDecoder share. Each reader turns a whole file in memory
// into an Image or into the reason it could not; ImageDecoder writes that reason to the log.
namespace platform::image_decoding {

enum class ImageFormat { Unknown, JPEG, PNG, HEIF, TIFF, WebP };

// The format by the file's signature; HEIF by the brands of its ftyp box.
ImageFormat formatOf(std::span<const uint8_t> data);
const char* formatName(ImageFormat format);

// The whole file, refused unread when it is larger than anything the decoders accept (2 GiB).
std::optional<std::vector<uint8_t>> readImageFile(const std::string& path, std::string* failure);

// A file mapped read-only for a decoder that reads from memory: its pages come in as the decoder
// reaches them and stay the page cache's, so the file is never copied whole beside the pixels,
// and a header is read without the rest. The same refusals and failures as readImageFile; what
// cannot be mapped (not a regular file) is read as readImageFile reads it.
class MappedImageFile {
public:
    static std::optional<MappedImageFile> open(const std::string& path, std::string* failure);
    MappedImageFile(MappedImageFile&& other) noexcept;
    MappedImageFile& operator=(MappedImageFile&& other) noexcept;
    ~MappedImageFile();

    std::span<const uint8_t> bytes() const { return m_mapping ? std::span<const uint8_t>(m_mapping, m_length) : std::span<const uint8_t>(m_read); }
    operator std::span<const uint8_t>() const { return bytes(); }

private:
    MappedImageFile() = default;

    const uint8_t* m_mapping = nullptr;
    size_t m_length = 0;
    std::vector<uint8_t> m_read;
};

struct DecodeResult {
    std::shared_ptr<Image> image;
    std::string failure; // set when image is null
    std::string warning; // a problem the image was delivered in spite of (damaged JPEG data, an unusable profile)
    bool damaged = false; // the pixels are only what could be read of damaged or cut-off data

    static DecodeResult failed(std::string reason) { return DecodeResult { nullptr, std::move(reason), {} }; }
};

// maxPixelSize > 0 asks for a reduced JPEG decode: libjpeg's DCT scaling at the smallest M/8
// whose output still covers reducedSize(width, height, maxPixelSize) in both directions, so the
// caller reduces from there; 0 decodes the whole picture.
// With `storage`, the pixels are decoded into storage taken from it and go back to it with the
// image's last holder.
DecodeResult decodeJPEG(std::span<const uint8_t> data, uint32_t maxPixelSize = 0, RecycledPixels* storage = nullptr);
DecodeResult decodePNG(std::span<const uint8_t> data);

// Bytes that may still be arriving, read by a decoder on a thread of its own.
class IncomingByteSource {
public:
    virtual ~IncomingByteSource() = default;
    // Copies `length` bytes from `offset` once they have come; false when the bytes end or break
    // off before. Reads go forward: what lies before `offset` is not asked for again.
    virtual bool read(uint8_t* destination, uint64_t offset, size_t length) = 0;
};

// A PNG decoded while its bytes arrive: what decodePNG does with all of them, but for what needs
// every chunk before the pixels (the image data's length, the end of the last whole chunk), which
// finishIncomingPNG makes up once they are all there.
struct IncomingPNGDecode {
    DecodeResult result;
    bool readPixels = false; // the header read and the size was accepted: the result is the pixels'
    uint64_t storedBytes = 0; // the rows as stored, for the image data's length
    uint64_t furthestRead = 0; // the end of the furthest bytes libpng was given
};
IncomingPNGDecode decodeIncomingPNG(IncomingByteSource& source);
// What decodePNG(data) gives, where `data` are all the bytes the incoming decode read from: its
// result when it read nothing that decodePNG would have kept from libpng, decodePNG's own otherwise.
DecodeResult finishIncomingPNG(IncomingPNGDecode decode, std::span<const uint8_t> data);
// maxPixelSize > 0: the primary image's stored thumbnail, when it has one whose longer side is at
// least min(maxPixelSize, the picture's longer side); otherwise the picture itself.
DecodeResult decodeHEIF(std::span<const uint8_t> data, uint32_t maxPixelSize = 0);
DecodeResult decodeTIFF(std::span<const uint8_t> data);
// maxPixelSize > 0: decoded straight at reducedSize(width, height, maxPixelSize) through libwebp's
// scaling, so the whole picture is never held.
DecodeResult decodeWebP(std::span<const uint8_t> data, uint32_t maxPixelSize = 0);

// What a file's header says about its first image, read without decoding pixels.
struct ImageHeader {
    enum class ColorModel { RGB, Gray, CMYK };

    uint32_t width = 0; // as stored; HEIC reports the size its decoder delivers (transformations applied)
    uint32_t height = 0;
    int bitsPerSample = 8;
    bool hasAlpha = false;
    ColorModel colorModel = ColorModel::RGB;
    std::vector<uint8_t> iccProfile;
    std::vector<uint8_t> exif; // the EXIF block, with or without its "Exif\0\0" header
    int orientation = 0;       // a TIFF Orientation tag's value; 0 when the format keeps it in the EXIF block or has none
};

struct HeaderResult {
    std::optional<ImageHeader> header;
    std::string failure; // set when header is empty
};

HeaderResult readJPEGHeader(std::span<const uint8_t> data);
HeaderResult readPNGHeader(std::span<const uint8_t> data);
HeaderResult readHEIFHeader(std::span<const uint8_t> data);
HeaderResult readTIFFHeader(std::span<const uint8_t> data);

// An open file read where a parser asks, never whole and never mapped (a file cut short while it
// is read only ends the reads early): for the formats whose headers may lie anywhere in the file,
// HEIF's boxes behind a large "mdat" and a TIFF's directory written after its strips. What is read
// in all is bounded, so that a file whose structures ask for much is given up in bounded time and
// memory.
struct FileReadWindow {
    static constexpr uint64_t readBudget = uint64_t(16) << 20;

    int fd = -1;
    uint64_t size = 0;
    uint64_t position = 0;
    uint64_t read = 0;

    // Copies up to `length` bytes from `position` on and moves past them; 0 at the end, past the
    // budget or when the file cannot be read.
    size_t readAt(void* destination, size_t length);
};
// The header as readHEIFHeader and readTIFFHeader read it, from the file open as `fd` (`size`
// bytes long), through a FileReadWindow.
HeaderResult readHEIFHeaderFromFile(int fd, uint64_t size);
HeaderResult readTIFFHeaderFromFile(int fd, uint64_t size);
HeaderResult readWebPHeader(std::span<const uint8_t> data);

// The size a picture is reduced to so that its longer side is min(maxPixelSize, longer side):
// the other side in proportion, rounded to nearest (halves up), at least 1. Never enlarges.
struct ReducedSize {
    uint32_t width = 0;
    uint32_t height = 0;
};
ReducedSize reducedSize(uint32_t width, uint32_t height, uint32_t maxPixelSize);

// Empty when the size is within ImageDecoder's limits, otherwise why it is refused. Checked
// before any pixel memory is allocated.
std::string sizeRefusal(uint64_t width, uint64_t height);

// Makes the picture's pixels `size` bytes long, for the next rows a decoder is about to write, of
// `total` in all. When the data has been shown able to code the whole picture (`wholeIsBacked`),
// the whole is reserved at the first call: address space, committed only as rows are written.
// Otherwise the capacity doubles as rows arrive, so that even the address space stays within twice
// what was decoded. Within its capacity the vector never reallocates, so the row pointers handed
// to a library stay valid until the next call; a reallocation may throw std::bad_alloc.
void growPixelsForRows(std::vector<uint8_t>& pixels, uint64_t size, uint64_t total, bool wholeIsBacked);

// The platform's orientation for an EXIF/TIFF Orientation value; anything outside 1...8 is up.
ImageOrientation orientationFromExifValue(int value);

// The orientation stored in an EXIF block as found in PNG and WebP files: the TIFF-structured
// bytes, with or without the "Exif\0\0" header JPEG files put before them. Up when there is none.
ImageOrientation orientationFromExifBlock(std::span<const uint8_t> block);

// How the fourth byte of decoded pixels stands before they are finished.
enum class DecodedAlpha {
    None,          // opaque; the fourth byte is set to 255
    Straight,      // alpha, colours not multiplied by it
    Premultiplied, // alpha, colours already multiplied by it
};

// Converts the pixels to sRGB with the ICC profile if there is one (on unpremultiplied colours;
// 'greySource' when they were stored as grey, so that a grey profile fits them),
// then premultiplies them if they have alpha, and wraps them in an Image. A profile that cannot
// be used leaves the colours as they are and is reported in the result's warning.
// With `storage`, the image's pixels go back to it when the image's last holder lets them go.
DecodeResult finishImage(uint32_t width, uint32_t height, std::vector<uint8_t> rgba, DecodedAlpha alpha,
                         std::span<const uint8_t> iccProfile, bool greySource, ImageOrientation orientation,
                         RecycledPixels* storage = nullptr);

// The loader's image of a reader's result: null with the reason in the log when it failed (or,
// unless damaged pixels are accepted, when it is damaged); a warning goes to the log beside it.
std::shared_ptr<Image> imageOfDecodeResult(DecodeResult result, ImageFormat format, bool acceptDamaged);

} // namespace platform::image_decoding
