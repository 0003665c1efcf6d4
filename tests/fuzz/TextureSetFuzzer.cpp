// Texture sets come from session folders: whatever their files hold, reading a set must refuse
// cleanly or give exactly width x height x 4 bytes of pixels, without allocating what a header or
// side file claims beyond what the files hold. The input is a set of files:
//   byte 0        which side files exist: 1 "_image", 2 "_imageAlpha", 4 "_pixelData"; with 8
//                 the set stands under the previous names (a save cut short) and the header at P
//                 owns nothing
//   then          the header, then each side file present, in that order, each as a 32-bit
//                 little-endian length and that many bytes (cut short by the end of the input).
#include "FuzzInputFile.h"
#include "StoredTexture.h"
#include "TextureFileSet.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Large enough to reach every size check, small enough that an honest decode stays fast.
constexpr uint64_t kMaximumSide = 2048;

void writeFile(const std::string& path, const uint8_t* data, size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        std::abort();
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written <= 0)
            std::abort();
        data += written;
        size -= size_t(written);
    }
    ::close(fd);
}

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_left(size) { }
    // The next length-prefixed part.
    std::pair<const uint8_t*, size_t> part()
    {
        uint32_t length = 0;
        for (int i = 0; i < 4 && m_left > 0; ++i, ++m_data, --m_left)
            length |= uint32_t(*m_data) << (8 * i);
        const size_t taken = std::min<size_t>(length, m_left);
        const auto result = std::make_pair(m_data, taken);
        m_data += taken;
        m_left -= taken;
        return result;
    }

private:
    const uint8_t* m_data;
    size_t m_left;
};

// The set's base path, in a folder of the run's own.
const std::string& basePath()
{
    static const std::string path = fuzz_input::ownFolder("TextureSetFuzzer") + "/bottomTexture";
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string& base = basePath();
    TextureFileSet::remove(base);

    const uint8_t present = data[0];
    const bool cutShort = present & 8;
    Reader reader(data + 1, size - 1);
    const auto [header, headerSize] = reader.part();
    writeFile(cutShort ? TextureFileSet::previousPath(base) : base, header, headerSize);
    if (cutShort) {
        const platform::Data owningNothing = StoredTexture::encodeHeader({ 1, 1, false, { 1, 1 }, 0x1908 }, {});
        writeFile(base, owningNothing.data(), owningNothing.size());
    }
    for (const TextureFileSet::Side side : TextureFileSet::kSides) {
        if (!(present & (1u << unsigned(side))))
            continue;
        const auto [bytes, length] = reader.part();
        writeFile(cutShort ? TextureFileSet::previousSidePath(base, side) : TextureFileSet::sidePath(base, side), bytes, length);
    }

    StoredTexture::isComplete(base);
    if (auto stored = StoredTexture::read(base, kMaximumSide)) {
        if (stored->width() > kMaximumSide || stored->height() > kMaximumSide)
            std::abort();
        // Every byte of the pixels is there to be read.
        uint8_t sum = 0;
        for (uint64_t i = 0; i < stored->pixelByteCount(); i += 4093)
            sum ^= stored->pixels()[i];
        sum ^= stored->pixels()[stored->pixelByteCount() - 1];
        (void)sum;
    }
    return 0;
}
