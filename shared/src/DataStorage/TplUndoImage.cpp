#include "TplUndoImage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t headerFixedBytes = 8;
constexpr std::string_view formatCharacters = "AS($)BiucsfIUjv#p";
// A count with this bit set stands for an empty array.
constexpr uint32_t emptyArrayBit = 0x80000000u;

// Reads the data part front to back. Every read is checked against the end first, so a reader
// that says ok() has never looked past the image.
class Cursor {
public:
    Cursor(std::span<const uint8_t> bytes, size_t position, bool bigEndian)
        : m_bytes(bytes)
        , m_position(position)
        , m_bigEndian(bigEndian)
    {
    }

    size_t remaining() const { return m_bytes.size() - m_position; }
    size_t position() const { return m_position; }

    std::optional<uint32_t> u32()
    {
        if (remaining() < 4)
            return std::nullopt;
        const uint8_t* p = m_bytes.data() + m_position;
        m_position += 4;
        if (m_bigEndian)
            return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
        return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[0]);
    }
    std::optional<uint32_t> count()
    {
        auto stored = u32();
        if (stored && (*stored & emptyArrayBit))
            return 0;
        return stored;
    }
    bool skip(uint64_t length)
    {
        if (length > remaining())
            return false;
        m_position += size_t(length);
        return true;
    }
    // A binary buffer: its length, then its bytes.
    std::optional<std::span<const uint8_t>> buffer()
    {
        auto length = u32();
        if (!length || *length > remaining())
            return std::nullopt;
        auto bytes = m_bytes.subspan(m_position, *length);
        m_position += *length;
        return bytes;
    }

private:
    std::span<const uint8_t> m_bytes;
    size_t m_position;
    bool m_bigEndian;
};

bool skipBufferList(Cursor& cursor)
{
    auto count = cursor.count();
    if (!count)
        return false;
    for (uint32_t i = 0; i < *count; ++i) {
        if (!cursor.buffer())
            return false;
    }
    return true;
}

// The data walked by the format without taking anything: true when it fits the image exactly.
bool dataFits(Cursor cursor)
{
    if (!cursor.u32())
        return false;
    auto kinds = cursor.count();
    if (!kinds || !cursor.skip(uint64_t(*kinds) * 4))
        return false;
    auto strokes = cursor.count();
    if (!strokes)
        return false;
    for (uint32_t i = 0; i < *strokes; ++i) {
        if (!skipBufferList(cursor))
            return false;
    }
    return skipBufferList(cursor) && cursor.remaining() == 0;
}

bool invalid(const std::string& name)
{
    std::fprintf(stderr, "%s: not a valid tpl file\n", name.c_str());
    return false;
}

// The header checks in the order the format's loader makes them; on success `dataStart` is where
// the data begins and `bigEndian` its byte order.
bool checkImage(std::span<const uint8_t> image, const std::string& name, size_t& dataStart, bool& bigEndian)
{
    if (image.size() < headerFixedBytes + 1 || std::memcmp(image.data(), "tpl", 3) != 0)
        return invalid(name);
    const uint8_t flags = image[3];
    if (flags > 3)
        return invalid(name);
    bigEndian = (flags & 1) != 0;
    Cursor header(image, 4, bigEndian);
    if (*header.u32() != image.size())
        return invalid(name);

    size_t end = headerFixedBytes;
    while (end < image.size() && image[end] != 0) {
        if (formatCharacters.find(char(image[end])) == std::string_view::npos)
            return invalid(name);
        ++end;
    }
    if (end == image.size())
        return invalid(name);
    const std::string_view format(reinterpret_cast<const char*>(image.data()) + headerFixedBytes, end - headerFixedBytes);
    if (format != TplUndoImage::boundFormat) {
        std::fprintf(stderr, "%s: format signature mismatch\n", name.c_str());
        return false;
    }
    // The bound format has no fixed-length arrays, so no "#" counts follow the format string.
    dataStart = end + 1;
    if (!dataFits(Cursor(image, dataStart, bigEndian)))
        return invalid(name);
    return true;
}

} // namespace

std::optional<std::vector<TplUndoImage::Stroke>> TplUndoImage::strokesFromBytes(std::span<const uint8_t> image,
                                                                                  const std::string& name)
{
    size_t dataStart = 0;
    bool bigEndian = false;
    if (!checkImage(image, name, dataStart, bigEndian))
        return std::nullopt;

    // The checks above walked the same data, so no read below can fail.
    Cursor data(image, dataStart, bigEndian);
    data.u32();
    const uint32_t kindCount = *data.count();
    Cursor kinds = data;
    data.skip(uint64_t(kindCount) * 4);
    uint32_t strokeListsLeft = *data.count();

    std::vector<Stroke> strokes;
    for (uint32_t k = 0; k < kindCount; ++k) {
        if (int32_t(*kinds.u32()) != brushStrokeAction)
            continue;
        if (strokeListsLeft == 0)
            continue;
        --strokeListsLeft;
        Stroke stroke;
        const uint32_t buffers = *data.count();
        // The image was walked whole, so the count is backed by at least 4 bytes a buffer.
        stroke.reserve(buffers);
        for (uint32_t b = 0; b < buffers; ++b) {
            const auto bytes = *data.buffer();
            if (bytes.size() != sizeof(BrushSegmentRecord))
                continue;
            BrushSegmentRecord record;
            std::memcpy(&record, bytes.data(), sizeof record);
            stroke.push_back(record);
        }
        if (!stroke.empty())
            strokes.push_back(std::move(stroke));
    }
    return strokes;
}

std::optional<std::vector<TplUndoImage::Stroke>> TplUndoImage::strokesFromFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        std::fprintf(stderr, "Couldn't open file %s: %s\n", path.c_str(), std::strerror(errno));
        std::fprintf(stderr, "tpl_load failed for file %s\n", path.c_str());
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        std::fprintf(stderr, "Couldn't stat file %s: %s\n", path.c_str(), std::strerror(errno));
        std::fprintf(stderr, "tpl_load failed for file %s\n", path.c_str());
        ::close(fd);
        return std::nullopt;
    }
    const size_t size = size_t(status.st_size);
    void* mapped = size > 0 && S_ISREG(status.st_mode) ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    const int mapError = size > 0 && S_ISREG(status.st_mode) ? errno : EINVAL;
    ::close(fd);
    if (mapped == MAP_FAILED) {
        std::fprintf(stderr, "Failed to mmap %s: %s\n", path.c_str(), std::strerror(mapError));
        std::fprintf(stderr, "tpl_load failed for file %s\n", path.c_str());
        return std::nullopt;
    }
    auto strokes = strokesFromBytes({ static_cast<const uint8_t*>(mapped), size }, path);
    ::munmap(mapped, size);
    return strokes;
}
