// The full-size export streams the kept original (a PNG row by row, a TIFF by strips or tiles):
// whatever the file holds, the strip decoder must refuse it or deliver rows, failing cleanly where
// the data is damaged, never crash, and never hand back bytes it did not set.
#include "ImageStripDecoder.h"
#include "FuzzInputFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::string& inputPath()
{
    static const std::string path = fuzz_input::ownFolder("ImageStripDecoderFuzzer") + "/input";
    return path;
}

// Time grows with the size a header announces, not with the input's length (a deflate stream
// inflates a thousandfold): pictures over four megapixels are opened but not read, so the run
// spends its time on the parsing paths. The size limits themselves are unit-tested.
constexpr uint64_t kLargestReadPicture = 4'000'000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_input::writeWholeFile(inputPath(), data, size);
    auto decoder = platform::ImageStripDecoder::decoderForFile(inputPath());
    if (!decoder || uint64_t(decoder->width()) * decoder->height() > kLargestReadPicture)
        return 0;
    // Bands of 7 rows, the last shorter, as the export asks for them.
    const uint32_t band = 7;
    std::vector<uint8_t> pixels(size_t(decoder->width()) * 4 * band);
    std::vector<uint8_t*> rows(band);
    for (uint32_t r = 0; r < band; ++r)
        rows[r] = pixels.data() + size_t(r) * decoder->width() * 4;
    unsigned sum = 0;
    for (uint32_t y = 0; y < decoder->height(); y += band) {
        const uint32_t count = std::min(band, decoder->height() - y);
        if (!decoder->readRows(rows.data(), count))
            break;
        // Touch every byte, so pixels that were never written show up under the sanitizers.
        for (size_t i = 0; i < size_t(count) * decoder->width() * 4; ++i)
            sum += pixels[i];
    }
    volatile unsigned sink = sum;
    (void)sink;
    return 0;
}
