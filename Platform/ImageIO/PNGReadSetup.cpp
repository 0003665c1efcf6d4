/*
 * Sets up libpng readers. One function reads the header under the shared limits and asks for 8-bit
 * RGBA rows, recording the format the file was stored in. Another copies the iCCP profile into
 * malloc memory that the caller frees.
 */
#include "PNGReadSetup.h"

#include "PNGErrorHandling.h"

#include <cstdlib>
#include <cstring>

namespace platform {

PNGHeaderFacts pngReadHeaderAsRGBA(png_structp png, png_infop info, png_uint_32 longestSide, bool keepText)
{
    pngSetReadLimits(png, longestSide);
    if (keepText) {
        static constexpr png_byte textChunks[] = "tEXt\0zTXt\0iTXt";
        // Set after pngSetReadLimits, this overrides its skip for these three text chunks.
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, textChunks, 3);
        // Texts are short; 32 compressed ones of the readers' size each would inflate to 512 MiB.
        png_set_chunk_malloc_max(png, png_alloc_size_t(256) << 10);
    }
    png_read_info(png, info);
    // The facts are taken before any transform is requested, so they describe the file as stored.
    PNGHeaderFacts facts {};
    facts.width = png_get_image_width(png, info);
    facts.height = png_get_image_height(png, info);
    facts.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    facts.storedBitDepth = png_get_bit_depth(png, info);
    facts.storedChannels = png_get_channels(png, info);
    const int colorType = png_get_color_type(png, info);
    facts.grey = !(colorType & PNG_COLOR_MASK_COLOR);
    // tRNS counts as alpha because png_set_expand below turns it into an alpha channel.
    facts.hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
    png_set_expand(png);
    png_set_scale_16(png);
    if (facts.grey)
        png_set_gray_to_rgb(png);
    if (!facts.hasAlpha)
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    facts.passes = png_set_interlace_handling(png);
    // This must follow every transform and the interlace setup, so that row bytes and channels
    // describe the RGBA rows.
    png_read_update_info(png, info);
    return facts;
}

void pngCopyColorProfile(png_structp png, png_infop info, uint8_t** profile, size_t* length)
{
    png_charp name = nullptr;
    int compression = 0;
    png_bytep stored = nullptr;
    png_uint_32 storedLength = 0;
    // A *profile that is already filled wins, and an absent or empty profile copies nothing.
    if (*profile || !(png_get_iCCP(png, info, &name, &compression, &stored, &storedLength) & PNG_INFO_iCCP) || !stored
        || storedLength == 0)
        return;
    *profile = static_cast<uint8_t*>(std::malloc(storedLength));
    if (*profile) {
        std::memcpy(*profile, stored, storedLength);
        *length = storedLength;
    }
}

} // namespace platform
