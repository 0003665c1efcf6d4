#include "HEIFItemSizes.h"

#include "ImageDecoderSupport.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace platform::image_decoding {

namespace {

// A big-endian reader over part of the file that fails, instead of reading past it.
class BoxReader {
public:
    explicit BoxReader(std::span<const uint8_t> data) : m_data(data) {}
    bool atEnd() const { return m_offset >= m_data.size(); }
    size_t offset() const { return m_offset; }
    std::optional<uint64_t> read(size_t bytes)
    {
        if (bytes > 8 || bytes > m_data.size() - std::min(m_offset, m_data.size()))
            return std::nullopt;
        uint64_t value = 0;
        for (size_t i = 0; i < bytes; ++i)
            value = value << 8 | m_data[m_offset + i];
        m_offset += bytes;
        return value;
    }
    bool skip(size_t bytes)
    {
        if (bytes > m_data.size() - std::min(m_offset, m_data.size()))
            return false;
        m_offset += bytes;
        return true;
    }

private:
    std::span<const uint8_t> m_data;
    size_t m_offset = 0;
};

struct Box {
    uint32_t type = 0;
    std::span<const uint8_t> body; // after the size and type
};

constexpr uint32_t fourCC(const char (&code)[5])
{
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 | uint32_t(uint8_t(code[2])) << 8 | uint8_t(code[3]);
}

// The boxes one after another in `data`; stops at the first that does not fit.
std::vector<Box> childBoxes(std::span<const uint8_t> data)
{
    std::vector<Box> boxes;
    BoxReader reader(data);
    while (!reader.atEnd()) {
        const size_t start = reader.offset();
        const auto size32 = reader.read(4);
        const auto type = reader.read(4);
        if (!size32 || !type)
            break;
        uint64_t size = *size32;
        if (size == 1) {
            const auto large = reader.read(8);
            if (!large)
                break;
            size = *large;
        } else if (size == 0) {
            size = data.size() - start;
        }
        const size_t header = reader.offset() - start;
        if (size < header || size > data.size() - start)
            break;
        boxes.push_back(Box { uint32_t(*type), data.subspan(reader.offset(), size_t(size) - header) });
        reader.skip(size_t(size) - header);
    }
    return boxes;
}

const Box* findBox(const std::vector<Box>& boxes, uint32_t type)
{
    for (const Box& box : boxes) {
        if (box.type == type)
            return &box;
    }
    return nullptr;
}

// The bytes of an item as its location box places them (in the file or in the meta box's "idat"),
// up to `wanted` of them; empty when they cannot be found.
std::vector<uint8_t> itemBytes(std::span<const uint8_t> file, const Box& location, const Box* itemData, uint32_t item,
                               size_t wanted)
{
    BoxReader reader(location.body);
    const auto version = reader.read(1);
    if (!version || !reader.skip(3) || *version > 2)
        return {};
    const auto sizes = reader.read(1), moreSizes = reader.read(1);
    if (!sizes || !moreSizes)
        return {};
    // libheif reads a field of 4 or 8 bytes and takes one of any other size as absent (0), and
    // reads an extent's index only in version 2; a location is read here as it reads it.
    const auto fieldSize = [](size_t size) { return size == 4 || size == 8 ? size : 0; };
    const size_t offsetSize = fieldSize(*sizes >> 4), lengthSize = fieldSize(*sizes & 15);
    const size_t baseOffsetSize = fieldSize(*moreSizes >> 4);
    const size_t indexSize = *version == 2 ? fieldSize(*moreSizes & 15) : 0;
    const auto count = reader.read(*version < 2 ? 2 : 4);
    if (!count)
        return {};
    for (uint64_t i = 0; i < *count; ++i) {
        const auto identifier = reader.read(*version < 2 ? 2 : 4);
        std::optional<uint64_t> method = 0;
        if (*version >= 1)
            method = reader.read(2);
        if (!identifier || !method || !reader.skip(2))
            return {};
        const auto baseOffset = reader.read(baseOffsetSize);
        const auto extents = reader.read(2);
        if (!baseOffset || !extents)
            return {};
        std::vector<uint8_t> bytes;
        for (uint64_t e = 0; e < *extents; ++e) {
            if (!reader.skip(indexSize))
                return {};
            const auto offset = reader.read(offsetSize), length = reader.read(lengthSize);
            if (!offset || !length)
                return {};
            if (*identifier != item || bytes.size() >= wanted)
                continue;
            // Construction method 0 places the extent in the file, 1 in the "idat" box. libheif
            // reads the latter from the box's start on, through the end of the file, not the box's.
            std::span<const uint8_t> source;
            if ((*method & 15) == 0)
                source = file;
            else if ((*method & 15) == 1 && itemData)
                source = file.subspan(size_t(itemData->body.data() - file.data()));
            else
                return {};
            if (*baseOffset > source.size() || *offset > source.size() - *baseOffset)
                return {};
            const uint64_t start = *baseOffset + *offset;
            // A length of 0 runs to the end of the source.
            const uint64_t available = source.size() - start;
            const uint64_t take = std::min<uint64_t>({ *length ? *length : available, available, wanted - bytes.size() });
            bytes.insert(bytes.end(), source.begin() + long(start), source.begin() + long(start + take));
        }
        if (*identifier == item)
            return bytes;
    }
    return {};
}

// The canvas a grid ("grid") or overlay ("iovl") description asks for, and a grid's rows and
// columns of tiles (1 x 1 for an overlay); none when it cannot be read.
struct DerivedCanvas {
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t rows = 1;
    uint64_t columns = 1;
};

std::optional<DerivedCanvas> derivedCanvasSize(uint32_t itemType, std::span<const uint8_t> description)
{
    BoxReader reader(description);
    // The version is not checked: libheif reads the fields whatever it says.
    const auto version = reader.read(1), flags = reader.read(1);
    if (!version || !flags)
        return std::nullopt;
    const size_t fieldSize = (*flags & 1) ? 4 : 2;
    DerivedCanvas canvas;
    if (itemType == fourCC("grid")) {
        const auto rows = reader.read(1), columns = reader.read(1); // less one each
        if (!rows || !columns)
            return std::nullopt;
        canvas.rows = *rows + 1;
        canvas.columns = *columns + 1;
    }
    if (itemType == fourCC("iovl") && !reader.skip(8)) // the canvas's fill colour
        return std::nullopt;
    const auto width = reader.read(fieldSize), height = reader.read(fieldSize);
    if (!width || !height)
        return std::nullopt;
    canvas.width = *width;
    canvas.height = *height;
    return canvas;
}

// Reads bits, first the high ones, from a NAL unit's payload with its emulation-prevention bytes
// (a 3 after two zero bytes) taken out.
class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> escaped)
    {
        int zeros = 0;
        for (const uint8_t byte : escaped) {
            if (zeros >= 2 && byte == 3) {
                zeros = 0;
                continue;
            }
            zeros = byte == 0 ? zeros + 1 : 0;
            m_bytes.push_back(byte);
        }
    }
    std::optional<uint64_t> bits(int count)
    {
        if (uint64_t(count) > uint64_t(m_bytes.size()) * 8 - std::min<uint64_t>(m_position, uint64_t(m_bytes.size()) * 8))
            return std::nullopt;
        uint64_t value = 0;
        for (int i = 0; i < count; ++i, ++m_position)
            value = value << 1 | ((m_bytes[m_position / 8] >> (7 - m_position % 8)) & 1);
        return value;
    }
    bool skip(uint64_t count)
    {
        for (; count > 32; count -= 32) {
            if (!bits(32))
                return false;
        }
        return bits(int(count)).has_value();
    }
    // An unsigned Exp-Golomb code, ue(v).
    std::optional<uint64_t> exponentialGolomb()
    {
        int zeros = 0;
        for (;;) {
            const auto bit = bits(1);
            if (!bit)
                return std::nullopt;
            if (*bit)
                break;
            if (++zeros > 32)
                return std::nullopt;
        }
        const auto rest = bits(zeros);
        if (!rest)
            return std::nullopt;
        return (uint64_t(1) << zeros) - 1 + *rest;
    }

private:
    std::vector<uint8_t> m_bytes;
    uint64_t m_position = 0;
};

// The picture size an HEVC configuration ("hvcC") codes: that of its first sequence parameter set.
std::optional<std::pair<uint64_t, uint64_t>> hevcCodedSize(std::span<const uint8_t> configuration)
{
    BoxReader reader(configuration);
    const auto arrays = reader.skip(22) ? reader.read(1) : std::nullopt;
    for (uint64_t a = 0; arrays && a < *arrays; ++a) {
        const auto type = reader.read(1), units = reader.read(2);
        if (!type || !units)
            return std::nullopt;
        for (uint64_t u = 0; u < *units; ++u) {
            const auto length = reader.read(2);
            if (!length || *length > configuration.size() - reader.offset())
                return std::nullopt;
            const std::span<const uint8_t> unit = configuration.subspan(reader.offset(), size_t(*length));
            reader.skip(size_t(*length));
            constexpr int sequenceParameterSet = 33;
            if (unit.size() < 2 || ((unit[0] >> 1) & 0x3F) != sequenceParameterSet)
                continue;
            BitReader bits(unit.subspan(2));
            bits.skip(4); // the video parameter set's identifier
            const auto subLayers = bits.bits(3); // less one
            // The temporal nesting flag, then the general profile, tier and level: 96 bits.
            if (!subLayers || !bits.skip(1 + 96))
                return std::nullopt;
            std::vector<bool> profilePresent, levelPresent;
            for (uint64_t i = 0; i < *subLayers; ++i) {
                const auto profile = bits.bits(1), level = bits.bits(1);
                if (!profile || !level)
                    return std::nullopt;
                profilePresent.push_back(*profile);
                levelPresent.push_back(*level);
            }
            if (*subLayers > 0 && !bits.skip(2 * (8 - *subLayers)))
                return std::nullopt;
            for (uint64_t i = 0; i < *subLayers; ++i) {
                if (!bits.skip((profilePresent[i] ? 88 : 0) + (levelPresent[i] ? 8 : 0)))
                    return std::nullopt;
            }
            const auto identifier = bits.exponentialGolomb();
            const auto chromaFormat = bits.exponentialGolomb();
            if (!identifier || !chromaFormat || (*chromaFormat == 3 && !bits.skip(1)))
                return std::nullopt;
            const auto width = bits.exponentialGolomb();
            const auto height = bits.exponentialGolomb();
            if (!width || !height)
                return std::nullopt;
            return std::pair { *width, *height };
        }
    }
    return std::nullopt;
}

// The properties of each item, in the order its association lists them.
std::map<uint64_t, std::vector<Box>> itemProperties(const Box& properties)
{
    std::map<uint64_t, std::vector<Box>> byItem;
    const std::vector<Box> groups = childBoxes(properties.body);
    const Box* container = findBox(groups, fourCC("ipco"));
    if (!container)
        return byItem;
    const std::vector<Box> listed = childBoxes(container->body);
    for (const Box& group : groups) {
        if (group.type != fourCC("ipma"))
            continue;
        BoxReader reader(group.body);
        const auto version = reader.read(1), flags = reader.read(3), entries = reader.read(4);
        if (!version || !flags || !entries)
            continue;
        for (uint64_t e = 0; e < *entries; ++e) {
            const auto item = reader.read(*version < 1 ? 2 : 4), count = reader.read(1);
            if (!item || !count)
                break;
            for (uint64_t c = 0; c < *count; ++c) {
                const auto association = reader.read((*flags & 1) ? 2 : 1);
                if (!association)
                    break;
                // Counted from 1; 0 means no property.
                const uint64_t index = *association & ((*flags & 1) ? 0x7FFF : 0x7F);
                if (index >= 1 && index <= listed.size())
                    byItem[*item].push_back(listed[size_t(index - 1)]);
            }
        }
    }
    return byItem;
}

using ItemProperties = std::map<uint64_t, std::vector<Box>>;

// The size an item declares (its first readable "ispe" property); none when it declares none.
std::optional<std::pair<uint64_t, uint64_t>> declaredSize(const ItemProperties& properties, uint64_t item)
{
    const auto found = properties.find(item);
    if (found == properties.end())
        return std::nullopt;
    for (const Box& property : found->second) {
        if (property.type != fourCC("ispe"))
            continue;
        BoxReader sizes(property.body);
        const auto width = sizes.skip(4) ? sizes.read(4) : std::nullopt;
        const auto height = sizes.read(4);
        if (width && height)
            return std::pair { *width, *height };
    }
    return std::nullopt;
}

// The images each derived image is made from (its first "dimg" reference), in the order listed. libheif
// reads the references one after another, each header, source and targets, without regard to the
// size each reference's header gives, so they are read here the same way: a reference whose size
// is wrong still names the tiles libheif will paste.
std::map<uint64_t, std::vector<uint64_t>> derivationSources(const Box* references)
{
    std::map<uint64_t, std::vector<uint64_t>> sources;
    if (!references)
        return sources;
    BoxReader reader(references->body);
    const auto version = reader.read(1);
    if (!version || !reader.skip(3))
        return sources;
    const size_t identifierSize = *version == 0 ? 2 : 4;
    while (!reader.atEnd()) {
        const auto size = reader.read(4), type = reader.read(4);
        if (!size || !type || (*size == 1 && !reader.skip(8)))
            break;
        if (*type == fourCC("uuid") && !reader.skip(16))
            break;
        const auto from = reader.read(identifierSize), count = reader.read(2);
        if (!from || !count)
            break;
        std::vector<uint64_t> listed;
        for (uint64_t i = 0; i < *count; ++i) {
            const auto to = reader.read(identifierSize);
            if (!to)
                break;
            listed.push_back(*to);
        }
        // libheif takes an item's first "dimg" reference and ignores any later one.
        if (*type == fourCC("dimg"))
            sources.try_emplace(*from, std::move(listed));
    }
    return sources;
}

// The picture an item gives: the size it declares, cropped to what its HEVC configuration codes
// when that is smaller (libheif pastes a tile as decoded, whatever it declares); none when neither
// can be read.
std::optional<std::pair<uint64_t, uint64_t>> pictureSize(const ItemProperties& properties, uint64_t item)
{
    std::optional<std::pair<uint64_t, uint64_t>> coded;
    if (const auto found = properties.find(item); found != properties.end()) {
        for (const Box& property : found->second) {
            if (property.type == fourCC("hvcC") && !coded)
                coded = hevcCodedSize(property.body);
        }
    }
    const auto declared = declaredSize(properties, item);
    if (declared && coded)
        return std::pair { std::min(declared->first, coded->first), std::min(declared->second, coded->second) };
    return coded ? coded : declared;
}

// A grid's tiles are laid out in its rows and columns and cropped to its canvas, so the canvas
// can be no larger than the tiles cover; libheif allocates and converts the whole canvas before
// it pastes a single tile, and leaves what no tile covers unwritten. The cover is reckoned with
// the largest tile; a tile of no size (every image item must declare one) covers nothing.
std::string gridCoverRefusal(const DerivedCanvas& canvas, const std::vector<uint64_t>& tiles, const ItemProperties& properties)
{
    if (tiles.empty())
        return {};
    uint64_t tileWidth = 0, tileHeight = 0;
    for (const uint64_t tile : tiles) {
        const auto size = pictureSize(properties, tile);
        if (!size)
            return "a tile of the grid has no size";
        tileWidth = std::max(tileWidth, size->first);
        tileHeight = std::max(tileHeight, size->second);
    }
    if (canvas.width <= canvas.columns * tileWidth && canvas.height <= canvas.rows * tileHeight)
        return {};
    std::string refusal("the grid's canvas (");
    refusal.append(std::to_string(canvas.width)).append(" x ").append(std::to_string(canvas.height));
    refusal.append(") is larger than its ").append(std::to_string(canvas.columns)).append(" x ").append(std::to_string(canvas.rows));
    refusal.append(" tiles of ").append(std::to_string(tileWidth)).append(" x ").append(std::to_string(tileHeight));
    refusal.append(" cover");
    return refusal;
}

} // namespace

std::string heifItemSizeRefusal(std::span<const uint8_t> file)
{
    const std::vector<Box> top = childBoxes(file);
    const Box* meta = findBox(top, fourCC("meta"));
    if (!meta || meta->body.size() < 4)
        return {};
    const std::vector<Box> children = childBoxes(meta->body.subspan(4));
    const Box* information = findBox(children, fourCC("iinf"));
    const Box* location = findBox(children, fourCC("iloc"));
    const Box* itemData = findBox(children, fourCC("idat"));
    const Box* properties = findBox(children, fourCC("iprp"));
    if (!information)
        return {};
    const Box* references = findBox(children, fourCC("iref"));
    const ItemProperties propertiesOf = properties ? itemProperties(*properties) : ItemProperties {};
    const auto sourcesOf = derivationSources(references);
    BoxReader reader(information->body);
    const auto version = reader.read(1);
    if (!version || !reader.skip(3) || !reader.read(*version == 0 ? 2 : 4))
        return {};
    for (const Box& entry : childBoxes(information->body.subspan(reader.offset()))) {
        if (entry.type != fourCC("infe"))
            continue;
        BoxReader fields(entry.body);
        const auto entryVersion = fields.read(1);
        if (!entryVersion || *entryVersion < 2 || !fields.skip(3))
            continue;
        const auto item = fields.read(*entryVersion == 2 ? 2 : 4);
        if (!item || !fields.skip(2)) // the protection index
            continue;
        const uint32_t type = uint32_t(fields.read(4).value_or(0));
        if ((type == fourCC("grid") || type == fourCC("iovl")) && location) {
            const auto canvas = derivedCanvasSize(type, itemBytes(file, *location, itemData, uint32_t(*item), 20));
            if (!canvas)
                continue;
            if (std::string refusal = sizeRefusal(canvas->width, canvas->height); !refusal.empty())
                return refusal;
            const auto sources = sourcesOf.find(*item);
            if (type == fourCC("grid") && sources != sourcesOf.end()) {
                if (std::string refusal = gridCoverRefusal(*canvas, sources->second, propertiesOf); !refusal.empty())
                    return refusal;
            }
        } else if (type == fourCC("hvc1")) {
            std::optional<std::pair<uint64_t, uint64_t>> coded;
            const auto found = propertiesOf.find(*item);
            for (const Box& property : found == propertiesOf.end() ? std::vector<Box> {} : found->second) {
                if (property.type == fourCC("hvcC") && !coded)
                    coded = hevcCodedSize(property.body);
            }
            const auto declared = declaredSize(propertiesOf, *item);
            if (!coded)
                continue;
            if (std::string refusal = sizeRefusal(coded->first, coded->second); !refusal.empty())
                return refusal;
            // A coded picture is padded to whole coding blocks (64 pixels at most) and cropped back
            // to the declared size.
            constexpr uint64_t padding = 64;
            if (declared && (coded->first > declared->first + padding || coded->second > declared->second + padding)) {
                std::string refusal("the coded picture (");
                refusal.append(std::to_string(coded->first)).append(" x ").append(std::to_string(coded->second));
                refusal.append(") is larger than the image's declared size (").append(std::to_string(declared->first));
                refusal.append(" x ").append(std::to_string(declared->second)).append(")");
                return refusal;
            }
        }
    }
    return {};
}

} // namespace platform::image_decoding
