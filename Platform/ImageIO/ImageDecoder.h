#pragma once

#include "Image.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace platform {

class RecycledPixels;

// The platform's general image loader: decodes a whole JPEG, PNG, HEIC, TIFF or WebP file into an
// Image in sRGB (an embedded ICC profile is converted through lcms2). The stored orientation is
// reported, not applied, except for HEIC, whose decoder applies it and so reports up. Images with
// transparency come back premultiplied (ImageAlphaInfo::PremultipliedLast); opaque ones as
// NoneSkipLast with the fourth byte 255. Anything it cannot decode, or whose size exceeds the
// limits below, gives nullptr and a line in the system log; it never crashes on bad input.
class ImageDecoder {
public:
    // Larger pictures are refused before any pixel memory is allocated.
    static constexpr uint32_t maximumSide = 65535;
    static constexpr uint64_t maximumPixelCount = 200'000'000;

    // Which limit a picture of that size is beyond, in words for the user ("larger than 200
    // megapixels", "wider or taller than 65535 pixels"); empty within them, and for no size.
    static std::string sizeBeyondLimits(uint64_t width, uint64_t height);

    // While one lives, the reason the latest decode on its thread failed (as the log gives it),
    // for a caller that tells the user why a picture did not load. Notes nest; the innermost one
    // on the thread takes the reasons.
    class FailureNote {
    public:
        FailureNote();
        ~FailureNote();
        FailureNote(const FailureNote&) = delete;
        FailureNote& operator=(const FailureNote&) = delete;

        // Empty while no decode has failed.
        const std::string& reason() const { return m_reason; }
        // Taken by the innermost note on this thread, if there is one.
        static void note(const std::string& reason);

    private:
        FailureNote* m_outer = nullptr;
        std::string m_reason;
    };

    static std::shared_ptr<Image> imageWithContentsOfFile(const std::string& path);
    static std::shared_ptr<Image> imageWithData(std::span<const uint8_t> data);
    // The same, a JPEG's pixels decoded into storage of `storage`'s and going back to it once the
    // image's last holder lets them go (other formats decode as above).
    static std::shared_ptr<Image> imageWithData(std::span<const uint8_t> data, RecycledPixels& storage);
    // The same, but null also for damaged or cut-off data that imageWithData decodes as far as it
    // reads: for callers that would rather fetch again than keep a half-grey picture.
    static std::shared_ptr<Image> intactImageWithData(std::span<const uint8_t> data);

private:
    static std::shared_ptr<Image> decodeData(std::span<const uint8_t> data, bool acceptDamaged, RecycledPixels* storage = nullptr);
};

} // namespace platform
