// JPEG files arrive from the photo library, from saved sessions and from texture side files: the
// reader must turn any bytes into either a clean refusal or rows, within bounded memory and time.
#include "JPEGDecompressor.h"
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
    static const std::string path = fuzz_input::ownFolder("JPEGDecompressorFuzzer") + "/input.jpg";
    return path;
}

// Decoding time grows with the size a header announces, not with the input's length: a few
// hundred bytes can announce 200 million pixels, which then decode (legitimately) for seconds. As
// libjpeg-turbo's own fuzzers do, inputs announcing more than a megapixel are skipped, so the run
// spends its time on the parsing paths instead of on timeouts. The size limits themselves are unit-tested.
bool announcesALargePicture(const uint8_t* data, size_t size)
{
    for (size_t i = 0; i + 9 <= size; ++i) {
        const uint8_t code = data[i + 1];
        const bool frameHeader = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (data[i] != 0xFF || !frameHeader)
            continue;
        const uint64_t height = uint64_t(data[i + 5]) << 8 | data[i + 6];
        const uint64_t width = uint64_t(data[i + 7]) << 8 | data[i + 8];
        if (width * height > 1'000'000)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (announcesALargePicture(data, size))
        return 0;
    const std::string& path = inputPath();
    fuzz_input::writeWholeFile(path, data, size);

    auto reader = JPEGDecompressor::initWithFilename(path);
    if (!reader)
        return 0;
    constexpr uint32_t strip = 16;
    const uint64_t pitch = uint64_t(reader->width()) * 4;
    std::vector<uint8_t> pixels(pitch * strip);
    uint8_t* rows[strip];
    for (uint32_t i = 0; i < strip; ++i)
        rows[i] = pixels.data() + i * pitch;
    while (reader->readScanlines_intoArray(strip, rows)) {
    }
    reader->tearDown();
    return 0;
}
