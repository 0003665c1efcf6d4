// Texture files of the oldest session folders are rewritten by the migration with a picture of
// their raw pixels: whatever a header or its pixel file holds, the migration must refuse it without
// reading past the pixels, or leave a texture that reads back at the header's size. The input is a
// set of files as the texture-set target takes them:
//   byte 0        which side files exist: 1 "_image", 2 "_imageAlpha", 4 "_pixelData"
//   then          the header, then each side file present, in that order, each as a 32-bit
//                 little-endian length and that many bytes (cut short by the end of the input).
#include "FuzzInputFile.h"
#include "NSFileManager.h"
#include "StoredTexture.h"
#include "TavricSavedSession.h"
#include "TextureFileSet.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace {

// The largest side the migration takes; reading back uses the same bound.
constexpr uint64_t kLargestSide = 65535;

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

const std::string& folderPath()
{
    return fuzz_input::ownFolder("LegacyTextureMigrationFuzzer");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    auto& files = platform::NSFileManager::defaultManager();
    const std::string& folder = folderPath();
    auto session = TavricSavedSession::initWithSaveDir(folder);
    const std::string base = session->colorImageTexturePath();
    TextureFileSet::remove(base);

    const uint8_t present = data[0];
    Reader reader(data + 1, size - 1);
    const auto [header, headerSize] = reader.part();
    fuzz_input::writeWholeFile(base, header, headerSize);
    for (const TextureFileSet::Side side : TextureFileSet::kSides) {
        if (!(present & (1u << unsigned(side))))
            continue;
        const auto [bytes, length] = reader.part();
        fuzz_input::writeWholeFile(TextureFileSet::sidePath(base, side), bytes, length);
    }

    const platform::Data before(header, header + headerSize);
    const bool migrated = session->migrateTextureToJPEGStorage(base);
    const auto after = files.contentsAtPath(base);
    if (!after)
        std::abort();
    if (*after == before)
        return 0;
    // The header was rewritten: only a migration that succeeded may do so, and its texture reads.
    if (!migrated) {
        std::fprintf(stderr, "LegacyTextureMigrationFuzzer: a refused migration changed the header\n");
        std::abort();
    }
    if (!StoredTexture::read(base, kLargestSide)) {
        std::fprintf(stderr, "LegacyTextureMigrationFuzzer: a migrated texture does not read\n");
        std::abort();
    }
    return 0;
}
