#include "ImageStripDecoder.h"

#include "ColorProfileStripConverter.h"
#include "ImageDecoderSupport.h"
#include "TIFFSampleRows.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace platform::image_decoding {

namespace {

// The largest single buffer libtiff may allocate for itself (a strip or tile, a tag's values), as
// the loader limits it.
constexpr tmsize_t maximumLibTIFFAllocation = tmsize_t(1) << 30;

// Returning 1 keeps libtiff from passing a report on to its process-wide handler as well.
int ignoreTIFFReport(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct OptionsRelease {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

class TIFFStripDecoder final : public ImageStripDecoder {
public:
    ~TIFFStripDecoder() override
    {
        if (m_begun)
            TIFFRGBAImageEnd(&m_reader);
        if (m_tiff)
            TIFFClose(m_tiff);
    }

    // Null when the file does not stream or cannot be read.
    static std::unique_ptr<TIFFStripDecoder> open(const std::string& path)
    {
        std::unique_ptr<TIFFOpenOptions, OptionsRelease> options(TIFFOpenOptionsAlloc());
        if (!options)
            return nullptr;
        TIFFOpenOptionsSetErrorHandlerExtR(options.get(), ignoreTIFFReport, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignoreTIFFReport, nullptr);
        TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), maximumLibTIFFAllocation);
        std::unique_ptr<TIFFStripDecoder> decoder(new TIFFStripDecoder);
        // "m": the file is read, never mapped, so only the strip in hand is resident.
        decoder->m_tiff = TIFFOpenExt(path.c_str(), "rm", options.get());
        TIFF* tiff = decoder->m_tiff;
        if (!tiff)
            return nullptr;
        uint32_t profileLength = 0;
        void* profile = nullptr;
        std::span<const uint8_t> icc;
        if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &profileLength, &profile) && profile && profileLength > 0)
            icc = { static_cast<const uint8_t*>(profile), profileLength };
        uint16_t photometric = PHOTOMETRIC_RGB;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
        bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;

        uint32_t band = 0;
        std::string refusal;
        if ((decoder->m_samples = TIFFSampleRows::open(tiff, icc, &refusal))) {
            TIFFSampleRows& samples = *decoder->m_samples;
            if (!sizeRefusal(samples.width(), samples.height()).empty())
                return nullptr;
            decoder->m_width = samples.width();
            decoder->m_height = samples.height();
            uint16_t orientation = 1;
            TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation);
            decoder->m_orientation = orientationFromExifValue(orientation);
            decoder->m_alpha = samples.alpha();
            band = samples.bandHeight();
            grey = samples.isGrey();
            if (samples.isConvertedToSRGB())
                icc = {};
        } else {
            if (!refusal.empty())
                return nullptr;
            char message[1024] = {};
            if (!TIFFRGBAImageOK(tiff, message))
                return nullptr;
            std::memset(&decoder->m_reader, 0, sizeof decoder->m_reader);
            if (!TIFFRGBAImageBegin(&decoder->m_reader, tiff, 1, message))
                return nullptr;
            decoder->m_begun = true;
            TIFFRGBAImage& reader = decoder->m_reader;
            if (!sizeRefusal(reader.width, reader.height).empty())
                return nullptr;
            // Requesting the stored orientation delivers the pixels as stored, first row first, as
            // the loader takes them.
            reader.req_orientation = reader.orientation;
            if (TIFFIsTiled(tiff)) {
                if (!TIFFGetField(tiff, TIFFTAG_TILELENGTH, &band))
                    return nullptr;
            } else {
                TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &band);
            }
            decoder->m_width = reader.width;
            decoder->m_height = reader.height;
            decoder->m_orientation = orientationFromExifValue(reader.orientation);
            // libtiff multiplies unassociated alpha into the colours itself.
            decoder->m_alpha = reader.alpha != 0 ? DecodedAlpha::Premultiplied : DecodedAlpha::None;
        }
        band = std::min(band, decoder->m_height);
        // A band of one strip or one row of tiles; a larger one would hold the picture whole.
        if (band == 0 || uint64_t(band) * decoder->m_width * 4 > maximumBandBytes)
            return nullptr;
        decoder->m_hasAlpha = decoder->m_alpha != DecodedAlpha::None;
        decoder->m_bandHeight = band;
        decoder->m_band.resize(uint64_t(band) * decoder->m_width * 4);
        if (!icc.empty())
            decoder->m_converter = ColorProfileStripConverter::converterForProfile(icc, grey);
        return decoder;
    }

    bool readRows(uint8_t* const* rows, uint32_t count) override
    {
        if (m_failed || count > m_height - m_nextRow) {
            m_failed = true;
            return false;
        }
        const size_t rowBytes = size_t(m_width) * 4;
        for (uint32_t i = 0; i < count; ++i, ++m_nextRow) {
            if (m_nextRow >= m_bandStart + m_bandRows && !readBand(m_nextRow)) {
                m_failed = true;
                return false;
            }
            std::memcpy(rows[i], m_band.data() + size_t(m_nextRow - m_bandStart) * rowBytes, rowBytes);
        }
        return true;
    }

private:
    TIFFStripDecoder() = default;

    // The band of one strip or row of tiles from `first` on, finished as the loader finishes a
    // picture.
    bool readBand(uint32_t first)
    {
        const uint32_t rows = std::min(m_bandHeight, m_height - first);
        const size_t pixels = size_t(m_width) * rows;
        uint8_t* p = m_band.data();
        if (m_samples) {
            if (!m_samples->readRows(p, rows))
                return false;
        } else {
            m_reader.row_offset = int(first);
            m_reader.col_offset = 0;
            auto* raster = reinterpret_cast<uint32_t*>(p);
            if (!TIFFRGBAImageGet(&m_reader, raster, m_width, rows))
                return false;
            // libtiff's packed pixels rewritten in place as bytes R, G, B, A.
            for (size_t i = 0; i < pixels; ++i) {
                uint32_t packed;
                std::memcpy(&packed, p + i * 4, 4);
                const uint8_t bytes[4] = { uint8_t(TIFFGetR(packed)), uint8_t(TIFFGetG(packed)), uint8_t(TIFFGetB(packed)),
                                           uint8_t(m_hasAlpha ? TIFFGetA(packed) : 255) };
                std::memcpy(p + i * 4, bytes, 4);
            }
        }
        m_bandStart = first;
        m_bandRows = rows;
        // Finished as the loader finishes a picture: the profile applies to colours without alpha
        // multiplied in, which is multiplied in (again) afterwards.
        DecodedAlpha alpha = m_alpha;
        if (m_converter) {
            if (alpha == DecodedAlpha::Premultiplied) {
                for (size_t i = 0; i < pixels; ++i) {
                    uint8_t* pixel = p + i * 4;
                    const unsigned a = pixel[3];
                    for (int channel = 0; channel < 3; ++channel)
                        pixel[channel] = a == 0 ? 0 : uint8_t(std::min(255u, (pixel[channel] * 255u + a / 2) / a));
                }
                alpha = DecodedAlpha::Straight;
            }
            m_converter->convertRGBA({ p, pixels * 4 });
        }
        if (alpha == DecodedAlpha::Straight) {
            for (size_t i = 0; i < pixels; ++i) {
                uint8_t* pixel = p + i * 4;
                const unsigned a = pixel[3];
                for (int channel = 0; channel < 3; ++channel)
                    pixel[channel] = uint8_t((pixel[channel] * a + 127) / 255);
            }
        }
        return true;
    }

    TIFF* m_tiff = nullptr;
    TIFFRGBAImage m_reader;
    bool m_begun = false;
    // The pictures the RGBA reader cannot read as the loader does; null for the others.
    std::unique_ptr<TIFFSampleRows> m_samples;
    DecodedAlpha m_alpha = DecodedAlpha::None;
    std::unique_ptr<ColorProfileStripConverter> m_converter;
    std::vector<uint8_t> m_band;
    uint32_t m_bandHeight = 0;
    uint32_t m_bandStart = 0;
    uint32_t m_bandRows = 0;
    uint32_t m_nextRow = 0;
    bool m_failed = false;
};

} // namespace

std::unique_ptr<ImageStripDecoder> tiffStripDecoder(const std::string& path) { return TIFFStripDecoder::open(path); }

} // namespace platform::image_decoding
