#pragma once

#include <cstdint>
#include <libexif/exif-data.h>
#include <memory>
#include <string>

struct JPEGCompressorCodec;

// Writes a JPEG file row by row from 4-byte RGBX rows at quality 95, so a full-resolution export
// never holds the whole picture. Used by the tiled export. A fatal library error (a failed write on
// a full disk, say) raises platform::NamedException "libJPEG compression exception" with the
// library's message template as reason; the writer is finished (file closed) before it raises.
class JPEGCompressor {
public:
    // Opens the file ("wb") and starts the JPEG: width x height pixels of `components` bytes (4
    // for RGBX rows). Null, after "can't open <path>" on standard error, when the file cannot be
    // opened; raises the compression exception when the library refuses the parameters.
    static std::shared_ptr<JPEGCompressor> initWithFilename_width_height_components(const std::string& path, int32_t width,
                                                                                    int32_t height, int32_t components);
    // The same, with the EXIF block (when not null) written as the file's APP1 section right after
    // the start of image and before the JFIF header, the layout the JPEG section writer gives a
    // finished file when it puts the block in, so the file needs no rewriting afterwards. Raises
    // the compression exception also when the block cannot be serialised or is too large.
    static std::shared_ptr<JPEGCompressor> initWithFilename_width_height_components_exifData(const std::string& path, int32_t width,
                                                                                             int32_t height, int32_t components,
                                                                                             ExifData* exifData);
    // An unfinished writer is finished here; when that fails the compression is abandoned, the
    // file closed and a line logged, since a destructor must not raise.
    ~JPEGCompressor();
    JPEGCompressor(const JPEGCompressor&) = delete;
    JPEGCompressor& operator=(const JPEGCompressor&) = delete;

    // Writes min(n, rows still missing) rows; rows beyond the image height are ignored.
    void writeScanlines_fromArray(uint32_t n, uint8_t* const* rows);
    // Writes the end of the image, closes the file and releases the library state. Once only.
    void tearDown();

    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    // Rows written so far.
    int32_t currentScanline() const { return m_currentScanline; }
    bool isTornDown() const { return m_tornDown; }

private:
    JPEGCompressor();
    // Closes the file and destroys the library state without finishing.
    void release();
    [[noreturn]] void failAndRaise();

    std::unique_ptr<JPEGCompressorCodec> m_codec;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_currentScanline = 0;
    bool m_tornDown = false;
};
