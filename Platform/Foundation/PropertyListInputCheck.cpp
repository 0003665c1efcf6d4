/*
 * Checks property list bytes, binary or XML, and returns a reason string for anything libplist or
 * the platform's reader would misread or abort on, or that would expand beyond
 * PropertyListInputCheck's node, byte and depth limits. For binary input, BinaryPlist must first
 * pass readTrailer, which bounds every later read. checkBinary then walks the objects reachable
 * from the top object with an explicit stack and keeps each finished object's expanded size for
 * reuse. checkXML scans tags left to right with a stack of XMLFrame, checks where each element may
 * stand and whether dictionary keys and values alternate, and checks each leaf's text when its end
 * tag arrives. It also records the offsets of redundant leading zeros in decimal integers, and
 * drops them on any failure.
 */
#include "PropertyListInputCheck.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace platform {

namespace {

// ---- Binary property lists -------------------------------------------------------------------

constexpr size_t binaryHeaderSize = 8;
// The trailer is the file's last 32 bytes: bytes 6 and 7 hold the offset and reference widths,
// then three 8-byte big-endian fields hold the object count, the top object and the offset table's
// position.
constexpr size_t binaryTrailerSize = 32;

// Most significant byte first; for example 01 02 with n 2 gives 0x0102, which is 258. An n of 0
// gives 0, and an n of 8 fills the whole result.
uint64_t readBigEndian(const uint8_t* p, size_t n)
{
    uint64_t value = 0;
    for (size_t i = 0; i < n; ++i)
        value = (value << 8) | p[i];
    return value;
}

// Used only for UID markers, whose low nibble plus one must be one of these widths.
bool isPowerOfTwoSize(uint8_t n) { return n == 1 || n == 2 || n == 4 || n == 8; }

// Offsets and object references are unsigned integers of any width from 1 to 8 bytes, as the
// platform's reader takes them; libplist itself writes 3-byte offsets once the objects pass 64 KiB.
// Every such number lies before the 32-byte trailer, so libplist, which loads 8 bytes for a width
// it has no instruction for, still reads inside the data.
bool isIntegerWidth(uint8_t n) { return n >= 1 && n <= 8; }

// Clamps instead of wrapping: once a operand reaches cap, or the sum would reach it, the result is
// cap. With cap 10, 5 plus 7 gives 10, while 2 plus 3 gives 5.
uint64_t saturatingAdd(uint64_t a, uint64_t b, uint64_t cap) { return (a >= cap || b >= cap - a) ? cap : a + b; }

// Formats a byte for error messages; 208 becomes 0xd0.
std::string hexByte(uint8_t b)
{
    static const char digits[] = "0123456789abcdef";
    return std::string("0x") + digits[b >> 4] + digits[b & 15];
}

// One object of a binary plist, located and bounded.
struct BinaryObject {
    // Scalar covers booleans, integers, reals, dates and UIDs, which have no children and add no
    // content bytes.
    enum class Kind { Scalar, String, Data, Array, Dictionary } kind = Kind::Scalar;
    uint64_t count = 0; // elements of an array, entries of a dictionary
    // Meaningful only for arrays and dictionaries, where object() sets it just past the marker and
    // length.
    size_t references = 0; // offset of the first object reference of a container
    uint64_t contentBytes = 0; // bytes a string or data object expands to
    // libplist aborts on a dictionary key whose UTF-8 form holds a NUL (its length no longer
    // matches strlen), so such a string may be a value but never a key.
    bool holdsNul = false;
    bool isContainer() const { return kind == Kind::Array || kind == Kind::Dictionary; }
};

// Reads a binary plist in place over bytes it borrows, so the bytes must outlive it. readTrailer
// must succeed before object or reference is called, because both rely on the bounds it checks.
class BinaryPlist {
public:
    BinaryPlist(const uint8_t* bytes, size_t size) : m_bytes(bytes), m_size(size) { }

    std::optional<std::string> readTrailer()
    {
        // The smallest accepted file is 41 bytes: the header, one marker byte and the trailer.
        if (m_size < binaryHeaderSize + 1 + binaryTrailerSize)
            return "binary property list is too short";
        if (std::memcmp(m_bytes, "bplist00", binaryHeaderSize) != 0)
            return "binary property list has no bplist00 header";
        const uint8_t* trailer = m_bytes + m_size - binaryTrailerSize;
        m_offsetSize = trailer[6];
        m_referenceSize = trailer[7];
        m_objectCount = readBigEndian(trailer + 8, 8);
        m_topObject = readBigEndian(trailer + 16, 8);
        m_tableOffset = readBigEndian(trailer + 24, 8);
        if (!isIntegerWidth(m_offsetSize) || !isIntegerWidth(m_referenceSize))
            return "binary property list has an invalid offset or reference size";
        // The trailer starts at tableEnd. The offset table must begin after the header, so at
        // least one object byte lies before it, and must end before the trailer.
        const uint64_t tableEnd = m_size - binaryTrailerSize;
        if (m_tableOffset <= binaryHeaderSize || m_tableOffset > tableEnd)
            return "binary property list has its offset table out of range";
        // Dividing instead of multiplying keeps a huge count from overflowing. For example, 12
        // table bytes with 2-byte offsets hold at most 6 objects.
        if (m_objectCount == 0 || m_objectCount > (tableEnd - m_tableOffset) / m_offsetSize)
            return "binary property list has more objects than its offset table holds";
        // Each object read becomes at least one node, so an honest file has no more objects
        // than the node limit; refusing more keeps the walk's bookkeeping small.
        if (m_objectCount > PropertyListInputCheck::maximumExpandedNodes)
            return "binary property list has too many objects";
        if (m_topObject >= m_objectCount)
            return "binary property list names a top object that does not exist";
        return std::nullopt;
    }

    uint64_t objectCount() const { return m_objectCount; }
    uint64_t topObject() const { return m_topObject; }

    // index must be below objectCount, so the offset-table read stays inside what readTrailer
    // checked. out is reset and then filled. pos moves past the marker and any length prefix, and
    // each bound is measured from pos to the table.
    std::optional<std::string> object(uint64_t index, BinaryObject& out) const
    {
        // Objects lie between the header and the offset table.
        const uint64_t end = m_tableOffset;
        uint64_t pos = readBigEndian(m_bytes + m_tableOffset + index * m_offsetSize, m_offsetSize);
        // An offset at or past the table start is refused, so the marker byte read next lies
        // within the object area.
        if (pos < binaryHeaderSize || pos >= end)
            return "binary property list has an object offset out of range";
        const uint8_t marker = m_bytes[pos++];
        const uint8_t high = marker >> 4;
        const uint8_t low = marker & 15;
        // Written as n <= end - pos, so a huge n cannot overflow the sum.
        auto fits = [&](uint64_t n) { return n <= end - pos; };
        // A low nibble under 15 is the length itself. A nibble of 15 means an integer object
        // follows, with a width of 1, 2, 4 or 8 bytes. For example, 0x5F then 0x10 0x20 gives a
        // length of 32 and moves pos past those two bytes.
        auto length = [&](uint64_t& value) {
            if (low != 15) {
                value = low;
                return true;
            }
            if (!fits(1))
                return false;
            const uint8_t intMarker = m_bytes[pos];
            if ((intMarker >> 4) != 1 || (intMarker & 15) > 3)
                return false;
            const size_t n = size_t(1) << (intMarker & 15);
            if (!fits(1 + n))
                return false;
            value = readBigEndian(m_bytes + pos + 1, n);
            pos += 1 + n;
            return true;
        };
        // Built once before the switch because most cases report this same message.
        const std::string truncated = "binary property list has a truncated object (marker " + hexByte(marker) + ")";
        out = BinaryObject {};
        uint64_t n = 0;
        switch (high) {
        case 0x0: // booleans; null and fill have no property-list value
            // 0x08 is false and 0x09 is true; every other low nibble, null and fill included, is
            // refused.
            if (low == 8 || low == 9)
                return std::nullopt;
            return "binary property list has an object of unsupported type " + hexByte(marker);
        case 0x1: // integer of 1, 2, 4, 8 or 16 bytes
            // The low nibble is the width's base-two logarithm, so 0 to 4 means 1 to 16 bytes.
            // Other values break to the unsupported-type message.
            if (low > 4)
                break;
            return fits(uint64_t(1) << low) ? std::nullopt : std::optional(truncated);
        case 0x2: // real of 4 or 8 bytes
            // Low nibble 2 means 4 bytes and 3 means 8.
            if (low != 2 && low != 3)
                break;
            return fits(uint64_t(1) << low) ? std::nullopt : std::optional(truncated);
        case 0x3: // date: a big-endian double
            if (low != 3)
                break;
            return fits(8) ? std::nullopt : std::optional(truncated);
        case 0x4: // data
        case 0x5: // ASCII string
            if (!length(n) || !fits(n))
                return truncated;
            out.kind = high == 0x4 ? BinaryObject::Kind::Data : BinaryObject::Kind::String;
            out.contentBytes = n;
            // Only an ASCII string can later be refused as a key for a NUL, so data objects leave
            // holdsNul false.
            out.holdsNul = high == 0x5 && std::memchr(m_bytes + pos, 0, size_t(n)) != nullptr;
            return std::nullopt;
        case 0x6: // UTF-16 string, n code units; libplist turns each into at most 3 bytes of UTF-8
            // Comparing n against half the room avoids overflow in 2 * n. Each code unit is tested
            // for being two zero bytes, which libplist would turn into a NUL.
            if (!length(n) || n > (end - pos) / 2)
                return truncated;
            out.kind = BinaryObject::Kind::String;
            out.contentBytes = n * 3;
            for (uint64_t i = 0; i < n && !out.holdsNul; ++i)
                out.holdsNul = m_bytes[pos + 2 * i] == 0 && m_bytes[pos + 2 * i + 1] == 0;
            return std::nullopt;
        case 0x8: // UID of 1, 2, 4 or 8 bytes
            // The low nibble plus one is the width, so only 0, 1, 3 and 7 are accepted.
            if (!isPowerOfTwoSize(uint8_t(low + 1)))
                break;
            return fits(low + 1) ? std::nullopt : std::optional(truncated);
        case 0xA: // array
        case 0xD: // dictionary: keys, then values
            // A dictionary holds count key references, then count value references, so it needs
            // twice the room. With 10 bytes left and 2-byte references, an array may hold 5 and a
            // dictionary 2.
            if (!length(n) || n > (end - pos) / m_referenceSize / (high == 0xD ? 2 : 1))
                return truncated;
            out.kind = high == 0xA ? BinaryObject::Kind::Array : BinaryObject::Kind::Dictionary;
            out.count = n;
            out.references = size_t(pos);
            return std::nullopt;
        default:
            break;
        }
        return "binary property list has an object of unsupported type " + hexByte(marker);
    }

    // The object referred to by a container's i-th reference.
    uint64_t reference(const BinaryObject& container, uint64_t i) const
    {
        // i ranges below count for an array and below twice count for a dictionary. object() has
        // already checked that all of these references fit before the table.
        return readBigEndian(m_bytes + container.references + i * m_referenceSize, m_referenceSize);
    }

private:
    const uint8_t* m_bytes;
    size_t m_size;
    uint8_t m_offsetSize = 0;
    uint8_t m_referenceSize = 0;
    uint64_t m_objectCount = 0;
    uint64_t m_topObject = 0;
    uint64_t m_tableOffset = 0;
};

// ---- XML property lists ----------------------------------------------------------------------

enum class Tag { Plist, Dict, Array, Key, String, Integer, Real, Date, Data, True, False };

struct TagName {
    std::string_view name;
    Tag tag;
};

// The only element names checkXML accepts; tagNamed and nameOf search this table in either
// direction.
constexpr TagName tagNames[] = {
    { "plist", Tag::Plist }, { "dict", Tag::Dict }, { "array", Tag::Array }, { "key", Tag::Key },
    { "string", Tag::String }, { "integer", Tag::Integer }, { "real", Tag::Real }, { "date", Tag::Date },
    { "data", Tag::Data }, { "true", Tag::True }, { "false", Tag::False },
};

std::optional<Tag> tagNamed(std::string_view name)
{
    for (const auto& entry : tagNames) {
        if (entry.name == name)
            return entry.tag;
    }
    return std::nullopt;
}

std::string_view nameOf(Tag tag)
{
    for (const auto& entry : tagNames) {
        if (entry.tag == tag)
            return entry.name;
    }
    return {};
}

// These elements hold only other elements, so any text between their children must be whitespace.
bool isContainer(Tag tag) { return tag == Tag::Plist || tag == Tag::Dict || tag == Tag::Array; }
bool holdsMarkup(Tag tag) { return tag == Tag::String || tag == Tag::Key; } // CDATA and comments
bool isXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isAllSpace(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), isXMLSpace);
}

// Returns a view into the same buffer, which checkInteger relies on to turn positions into
// document offsets.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isXMLSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isXMLSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Checks <integer> text and notes the redundant leading zeros of a decimal number.
// textOffset is where `text` starts in the document.
std::optional<std::string> checkInteger(std::string_view text, size_t textOffset, std::vector<size_t>& zeros)
{
    const std::string_view whole = text;
    text = trimmed(text);
    // The document offset of the first character that is not whitespace, moved past any sign
    // below.
    size_t start = size_t(text.data() - whole.data()) + textOffset;
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
        ++start;
    }
    const std::string bad = "property list has an unreadable <integer>";
    // A bare "0x" is too short for this branch and then fails as not all digits. Leading zeros of
    // a hex number are stripped for the range test but never recorded.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        std::string_view digits = text.substr(2);
        if (!std::all_of(digits.begin(), digits.end(), isHexDigit))
            return bad;
        // At least one digit is kept, so "000" becomes "0".
        while (digits.size() > 1 && digits[0] == '0')
            digits.remove_prefix(1);
        // Same-length hex texts order like their values against this all-digit limit.
        if (digits.size() > 16 || (negative && digits.size() == 16 && digits > "8000000000000000"))
            return "property list has an <integer> out of range";
        return std::nullopt;
    }
    // This also refuses text that held only a sign.
    if (text.empty() || !std::all_of(text.begin(), text.end(), isDigit))
        return bad;
    size_t leading = 0;
    // The last digit is never counted, so "000" has 2 redundant zeros and the digits "0".
    while (leading + 1 < text.size() && text[leading] == '0')
        ++leading;
    const std::string_view digits = text.substr(leading);
    // Beyond the range of a 64-bit integer of its sign, strtoull saturates and libplist then
    // negates or reinterprets the result: refuse rather than read a different number.
    const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
    // Same-length digit strings compare as text the way their values compare.
    // "18446744073709551616" has 20 digits and sorts after the unsigned limit, so it is refused.
    if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit))
        return "property list has an <integer> out of range";
    // Recorded only once the number has passed. For content " 007" starting at offset 100, start
    // is 101 and the zeros at 101 and 102 are recorded.
    for (size_t i = 0; i < leading; ++i)
        zeros.push_back(start + i);
    return std::nullopt;
}

std::optional<std::string> checkReal(std::string_view text)
{
    text = trimmed(text);
    // The sign is removed here because from_chars does not accept a leading '+'. The remainder
    // must then be read by from_chars to its very end.
    if (!text.empty() && (text[0] == '+' || text[0] == '-'))
        text.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Out of range still reads (as an infinity or zero), as it does on the platform.
    if (text.empty() || end != text.data() + text.size() || (ec != std::errc() && ec != std::errc::result_out_of_range))
        return "property list has an unreadable <real>";
    return std::nullopt;
}

std::optional<std::string> checkDate(std::string_view text)
{
    // The platform writes dates as 2001-01-01T00:00:00Z and reads nothing else.
    text = trimmed(text);
    static constexpr std::string_view shape = "0000-00-00T00:00:00Z";
    // Each '0' in the shape stands for any digit, and every other character must match exactly, so
    // the length is always 20.
    bool ok = text.size() == shape.size();
    for (size_t i = 0; ok && i < shape.size(); ++i)
        ok = shape[i] == '0' ? isDigit(text[i]) : text[i] == shape[i];
    if (!ok)
        return "property list has an unreadable <date>";
    return std::nullopt;
}

std::optional<std::string> checkData(std::string_view text)
{
    // Only the character set is checked here: the base64 alphabet, '=' and XML whitespace.
    for (char c : text) {
        bool base64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == '+' || c == '/' || c == '=';
        if (!base64 && !isXMLSpace(c))
            return "property list has an unreadable <data>";
    }
    return std::nullopt;
}

// One open element. contentStart lets the end tag slice out the element's text, children lets
// <plist> demand exactly one value, and expectKey flips with each child of a <dict>.
struct XMLFrame {
    Tag tag;
    size_t contentStart = 0; // just after the start tag
    size_t children = 0;
    bool expectKey = true; // dictionaries: the next child must be a <key>
};

} // namespace

std::optional<std::string> PropertyListInputCheck::checkBinary(const uint8_t* bytes, size_t size)
{
    BinaryPlist plist(bytes, size);
    if (auto error = plist.readTrailer())
        return error;

    // Walk the objects reachable from the top object depth first without recursion. Each object
    // is located and checked once; what it expands to (nodes, bytes, nesting height) is kept, so
    // an object shared by many containers is checked once and counted every time it is copied.
    enum : uint8_t { Unseen, Open, Done, DoneString, DoneStringWithNul };
    const uint64_t count = plist.objectCount();
    // Totals are capped at the limit plus one, which is enough to know a limit was passed and lets
    // the static_assert confirm that 32 and 16 bits suffice.
    std::vector<uint8_t> state(count, Unseen);
    std::vector<uint32_t> nodes(count, 0);
    std::vector<uint32_t> contentBytes(count, 0);
    std::vector<uint16_t> height(count, 0);
    static_assert(maximumExpandedNodes < UINT32_MAX && maximumExpandedBytes < UINT32_MAX && maximumDepth < UINT16_MAX);

    // nodes starts at 1 for the container itself. height is 1 for a container of scalars, while
    // scalars finish with height 0.
    struct Frame {
        uint64_t index;
        BinaryObject object;
        uint64_t next = 0; // the next reference to follow
        uint64_t nodes = 1;
        uint64_t bytes = 0;
        uint64_t height = 1;
    };
    std::vector<Frame> stack;

    auto finish = [&](uint64_t index, uint64_t n, uint64_t b, uint64_t h, uint8_t doneState) {
        nodes[index] = uint32_t(std::min(n, maximumExpandedNodes + 1));
        contentBytes[index] = uint32_t(std::min(b, maximumExpandedBytes + 1));
        height[index] = uint16_t(h);
        state[index] = doneState;
    };
    const std::string nulKey = "binary property list has a dictionary key with a NUL character";
    // Adds a finished object to the container on top of the stack (if any).
    auto addToParent = [&](uint64_t index) -> std::optional<std::string> {
        if (stack.empty())
            return std::nullopt;
        Frame& parent = stack.back();
        if (stack.size() + height[index] > maximumDepth)
            return "property list is nested deeper than " + std::to_string(maximumDepth) + " levels";
        // Adding a finished object's totals again each time it is referenced counts every copy the
        // reader makes of a shared object.
        parent.nodes = saturatingAdd(parent.nodes, nodes[index], maximumExpandedNodes + 1);
        parent.bytes = saturatingAdd(parent.bytes, contentBytes[index], maximumExpandedBytes + 1);
        parent.height = std::max<uint64_t>(parent.height, height[index] + 1);
        if (parent.nodes > maximumExpandedNodes || parent.bytes > maximumExpandedBytes)
            return "binary property list expands beyond the size limit";
        return std::nullopt;
    };
    // Locates an unseen object: a scalar is finished at once, a container is opened.
    auto enter = [&](uint64_t index, bool mustBeString) -> std::optional<std::string> {
        BinaryObject object;
        if (auto error = plist.object(index, object))
            return error;
        if (mustBeString && object.kind != BinaryObject::Kind::String)
            return "binary property list has a dictionary key that is not a string";
        if (mustBeString && object.holdsNul)
            return nulKey;
        if (!object.isContainer()) {
            const bool isString = object.kind == BinaryObject::Kind::String;
            finish(index, 1, object.contentBytes, 0,
                   !isString ? Done : object.holdsNul ? DoneStringWithNul : DoneString);
            return addToParent(index);
        }
        if (stack.size() + 1 > maximumDepth)
            return "property list is nested deeper than " + std::to_string(maximumDepth) + " levels";
        state[index] = Open;
        stack.push_back(Frame { index, object });
        return std::nullopt;
    };

    // If the top object is a scalar, enter finishes it with an empty stack and the loop never
    // runs.
    if (auto error = enter(plist.topObject(), false))
        return error;
    while (!stack.empty()) {
        // Taken afresh on each pass, because enter may push a frame and move the vector's storage.
        Frame& frame = stack.back();
        const bool isDictionary = frame.object.kind == BinaryObject::Kind::Dictionary;
        const uint64_t references = frame.object.count * (isDictionary ? 2 : 1);
        if (frame.next == references) {
            // Copied before pop_back, which destroys the frame.
            const Frame done = frame;
            stack.pop_back();
            finish(done.index, done.nodes, done.bytes, done.height, Done);
            if (auto error = addToParent(done.index))
                return error;
            continue;
        }
        // A dictionary's first count references are its keys and the rest are its values.
        const bool isKey = isDictionary && frame.next < frame.object.count;
        const uint64_t child = plist.reference(frame.object, frame.next++);
        if (child >= count)
            return "binary property list refers to an object that does not exist";
        switch (state[child]) {
        // An Open object is an ancestor on the current path, so reaching it again closes a loop.
        case Open:
            return "binary property list contains a reference cycle";
        case Done:
        case DoneString:
        case DoneStringWithNul:
            // Done marks finished containers and non-string scalars, and neither can be a key.
            if (isKey && state[child] == Done)
                return "binary property list has a dictionary key that is not a string";
            if (isKey && state[child] == DoneStringWithNul)
                return nulKey;
            if (auto error = addToParent(child))
                return error;
            break;
        default:
            if (auto error = enter(child, isKey))
                return error;
            break;
        }
    }
    return std::nullopt;
}

// Attributes and anything else after an element name, up to its '>', are skipped unread.
PropertyListInputCheck::XMLResult PropertyListInputCheck::checkXML(const uint8_t* bytes, size_t size)
{
    XMLResult result;
    // Clearing the zero offsets means a failed result never carries positions to blank.
    auto fail = [&](std::string why) {
        result.error = std::move(why);
        result.leadingZerosToBlank.clear();
        return result;
    };
    const std::string_view s(reinterpret_cast<const char*>(bytes), size);
    std::vector<XMLFrame> stack;
    // Counts only open dict and array elements, so <plist> does not use up depth.
    size_t containers = 0; // dictionaries and arrays open
    bool rootSeen = false;
    bool rootClosed = false;
    size_t pos = 0;

    while (true) {
        const size_t lt = s.find('<', pos);
        const std::string_view text = s.substr(pos, (lt == std::string_view::npos ? s.size() : lt) - pos);
        // Text at top level or directly inside a container must be whitespace. Text inside a leaf
        // is judged when its end tag arrives.
        if ((stack.empty() || isContainer(stack.back().tag)) && !isAllSpace(text))
            return fail("property list has text where an element belongs");
        if (lt == std::string_view::npos)
            break;
        pos = lt;
        const std::string_view rest = s.substr(pos);
        const bool inLeaf = !stack.empty() && !isContainer(stack.back().tag);

        // Processing instructions may stand anywhere except inside a leaf.
        if (rest.starts_with("<?")) {
            const size_t end = s.find("?>", pos + 2);
            if (inLeaf || end == std::string_view::npos)
                return fail("property list has a misplaced or unterminated processing instruction");
            pos = end + 2;
            continue;
        }
        if (rest.starts_with("<!--")) {
            const size_t end = s.find("-->", pos + 4);
            // Inside <string> or <key> a comment is allowed, and it stays part of the content
            // handed on.
            if ((inLeaf && !holdsMarkup(stack.back().tag)) || end == std::string_view::npos)
                return fail("property list has a misplaced or unterminated comment");
            pos = end + 3;
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            const size_t end = s.find("]]>", pos + 9);
            // CDATA sections are allowed only inside <string> or <key>.
            if (!inLeaf || !holdsMarkup(stack.back().tag) || end == std::string_view::npos)
                return fail("property list has a misplaced or unterminated CDATA section");
            pos = end + 3;
            continue;
        }
        if (rest.starts_with("<!DOCTYPE")) {
            if (rootSeen)
                return fail("property list has a misplaced DOCTYPE");
            // As libplist reads it: up to '>', or an internal subset up to "]>".
            const size_t stop = s.find_first_of("[>", pos + 9);
            if (stop == std::string_view::npos)
                return fail("property list has an unterminated DOCTYPE");
            // A '>' ends the DOCTYPE at once; a '[' starts an internal subset that runs to "]>".
            if (s[stop] == '>') {
                pos = stop + 1;
            } else {
                const size_t end = s.find("]>", stop);
                if (end == std::string_view::npos)
                    return fail("property list has an unterminated DOCTYPE");
                pos = end + 2;
            }
            continue;
        }
        // Any other declaration beginning with "<!" is refused.
        if (rest.starts_with("<!"))
            return fail("property list has an unsupported markup declaration");

        if (rest.starts_with("</")) {
            const size_t nameStart = pos + 2;
            const size_t gt = s.find('>', nameStart);
            if (gt == std::string_view::npos)
                return fail("property list ends inside an end tag");
            const std::string_view name = trimmed(s.substr(nameStart, gt - nameStart));
            if (stack.empty() || name != nameOf(stack.back().tag))
                return fail("property list has a mismatched end tag </" + std::string(name.substr(0, 32)) + ">");
            const XMLFrame frame = stack.back();
            // Everything from the start tag to this end tag; leaf content can arrive in pieces
            // around comments, so it is checked whole here.
            const std::string_view content = s.substr(frame.contentStart, pos - frame.contentStart);
            std::optional<std::string> error;
            switch (frame.tag) {
            case Tag::Plist:
                // Exactly one value must sit between <plist> and </plist>.
                if (frame.children != 1)
                    error = "property list has no value";
                rootClosed = true;
                break;
            case Tag::Dict:
                // expectKey is false exactly when a key was read and its value has not come.
                if (!frame.expectKey)
                    error = "property list has a dictionary key without a value";
                --containers;
                break;
            case Tag::Array:
                --containers;
                break;
            case Tag::Integer:
                error = checkInteger(content, frame.contentStart, result.leadingZerosToBlank);
                break;
            case Tag::Real:
                error = checkReal(content);
                break;
            case Tag::Date:
                error = checkDate(content);
                break;
            case Tag::Data:
                error = checkData(content);
                break;
            case Tag::True:
            case Tag::False:
                if (!isAllSpace(content))
                    error = "property list has text inside <true/> or <false/>";
                break;
            case Tag::Key:
            case Tag::String:
                break;
            }
            if (error)
                return fail(std::move(*error));
            stack.pop_back();
            pos = gt + 1;
            continue;
        }

        // A start tag.
        if (inLeaf)
            return fail("property list has an element inside <" + std::string(nameOf(stack.back().tag)) + ">");
        const size_t nameStart = pos + 1;
        // The name ends at whitespace, '/', '<', '>' or the end of the input.
        const size_t nameEnd = std::min(s.find_first_of(" \t\r\n/<>", nameStart), s.size());
        // If a '<' comes before any '>', the start tag never closed.
        const size_t gt = s.find_first_of("<>", nameEnd);
        if (gt == std::string_view::npos || s[gt] != '>')
            return fail("property list has an unterminated start tag");
        const std::string_view name = s.substr(nameStart, nameEnd - nameStart);
        // "<true/>" is an empty element: the name stops at '/', and '>' follows it.
        const bool empty = s[gt - 1] == '/';
        const std::optional<Tag> tag = tagNamed(name);
        if (!tag)
            return fail("property list has an unknown element <" + std::string(name.substr(0, 32)) + ">");
        // Only one <plist> start tag may open at top level; rootClosed picks the message for
        // content after the root.
        if (stack.empty()) {
            if (*tag != Tag::Plist || rootSeen)
                return fail(rootClosed ? "property list has content after </plist>" : "property list has no <plist> root");
            if (empty)
                return fail("property list has no value");
            rootSeen = true;
        } else {
            XMLFrame& parent = stack.back();
            if (*tag == Tag::Plist)
                return fail("property list has a nested <plist>");
            if (parent.tag == Tag::Plist && parent.children > 0)
                return fail("property list has more than one root value");
            // In a dictionary the children must alternate between key and value, starting with a
            // key.
            if (parent.tag == Tag::Dict) {
                if (parent.expectKey != (*tag == Tag::Key))
                    return fail(parent.expectKey ? "property list has a dictionary value without a key"
                                                 : "property list has a dictionary key without a value");
                parent.expectKey = !parent.expectKey;
            } else if (*tag == Tag::Key) {
                return fail("property list has a <key> outside a dictionary");
            }
            ++parent.children;
        }
        // An empty element is never pushed and so adds no depth. Integers, reals and dates need
        // text, while empty strings, keys, data, dictionaries and arrays pass.
        if (empty) {
            if (*tag == Tag::Integer || *tag == Tag::Real || *tag == Tag::Date)
                return fail("property list has an empty <" + std::string(name) + ">");
        } else {
            if (*tag == Tag::Dict || *tag == Tag::Array) {
                if (++containers > maximumDepth)
                    return fail("property list is nested deeper than " + std::to_string(maximumDepth) + " levels");
            }
            stack.push_back(XMLFrame { *tag, gt + 1 });
        }
        pos = gt + 1;
    }
    // Reaching the end of the input with elements still open, or without a closed root, is
    // refused.
    if (!rootClosed || !stack.empty())
        return fail(rootSeen ? "property list ends before </plist>" : "property list has no <plist> root");
    return result;
}

} // namespace platform
