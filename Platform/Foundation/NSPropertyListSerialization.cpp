/*
 * Converts between the platform's Value tree and property-list bytes through libplist. Reading
 * first checks the input with PropertyListInputCheck, parses it into a libplist tree, then toValue
 * walks that tree recursively into a Value, rejecting invalid UTF-8, unsupported node types and
 * nesting past maximumDepth. Writing runs toNode over the Value to build a libplist tree under the
 * same depth rule and serialises it as XML or binary. Dates avoid libplist's date API in both
 * directions by passing through one-object binary plists built or read byte by byte. The file
 * functions pair these with NSFileManager.
 */
#include "NSPropertyListSerialization.h"

#include "FoundationErrors.h"
#include "NSFileManager.h"
#include "PropertyListInputCheck.h"
#include "UTF8Text.h"

#include <plist/plist.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace platform {

namespace {

using Format = NSPropertyListSerialization::PropertyListFormat;

// Lets unique_ptr own a libplist tree, releasing it with plist_free on every early return.
struct PlistFree {
    void operator()(void* node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// The input checker's depth limit, applied here both when reading and when writing.
constexpr size_t maximumDepth = PropertyListInputCheck::maximumDepth;
// The key of the one-entry dictionary a UID reads back as, and which a binary write turns back
// into a UID.
constexpr const char* uidKey = "CF$UID";

// The dates an XML property list spells with a four-digit year (libplist writes earlier years
// unpadded, which no reader accepts): 1000 to 9999.
constexpr double earliestXMLDate = -31588531200.0; // 1000-01-01T00:00:00Z
constexpr double latestXMLDate = 252423993600.0; // 10000-01-01T00:00:00Z, excluded

// Fills *error only when the caller passed one, and always returns false so callers can return its
// result.
bool fail(Error* error, int64_t code, std::string description)
{
    if (error)
        *error = Error::make(NSCocoaErrorDomain, code, std::move(description));
    return false;
}

bool readFailure(Error* error, const std::string& why)
{
    return fail(error, NSPropertyListReadCorruptError,
                "The data couldn't be read because it isn't in the correct format (" + why + ").");
}

bool writeFailure(Error* error, const std::string& why)
{
    return fail(error, NSPropertyListWriteInvalidError, "The property list couldn't be written (" + why + ").");
}

// Work-around: libplist 2.2 dates.
// libplist 2.2 keeps a date as a double, but its date API speaks int32 seconds plus
// microseconds: plist_get_date_val truncates toward zero and drops the sign of the fraction (so
// -0.5 s reads back as +0.5 s and -1.5 s as -0.5 s), loses a microsecond to truncation, and wraps
// for dates outside 1933-2069; plist_new_date cannot express those dates at all. Binary plists
// carry the double itself, so dates cross the API inside one-object binary plists instead.
PlistPtr makeDateNode(double secondsSinceReferenceDate)
{
    // An 8-byte header, a 9-byte date object (marker plus 8 value bytes), a 1-byte offset table
    // and the 32-byte trailer: 50 bytes, zero-filled so every trailer field not set below is 0.
    uint8_t bytes[8 + 9 + 1 + 32] = {};
    std::memcpy(bytes, "bplist00", 8);
    bytes[8] = 0x33; // a date object
    const auto bits = std::bit_cast<uint64_t>(secondsSinceReferenceDate);
    // The double's bits are stored most significant byte first, as the binary format is
    // big-endian.
    for (int i = 0; i < 8; ++i)
        bytes[9 + i] = uint8_t(bits >> (56 - 8 * i));
    bytes[17] = 8; // offset table: the date is at offset 8
    uint8_t* trailer = bytes + 18;
    trailer[6] = 1; // offset size
    trailer[7] = 1; // reference size
    trailer[15] = 1; // one object, the top one (0)
    trailer[31] = 17; // the offset table's offset
    plist_t node = nullptr;
    // The parse result is not checked here; a null node, or one that is not a date, yields nullptr
    // below.
    plist_from_bin(reinterpret_cast<const char*>(bytes), sizeof bytes, &node);
    // Owned before the type check, so a node of the wrong type is freed when nullptr is returned.
    PlistPtr result(node);
    if (!node || plist_get_node_type(node) != PLIST_DATE)
        return nullptr;
    return result;
}

// Reads a date node's double by serialising the node alone to a binary plist and taking the 8
// bytes after the object marker; the result is empty when there is no output, it is shorter than
// 17 bytes, or offset 8 is not a date marker.
std::optional<double> dateNodeValue(plist_t node)
{
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &bytes, &length);
    std::optional<double> result;
    // A one-object binary plist: the date object follows the 8-byte header.
    if (bytes && length >= 17 && static_cast<uint8_t>(bytes[8]) == 0x33) {
        uint64_t bits = 0;
        // Bytes 9 to 16, most significant first, mirroring makeDateNode.
        for (int i = 0; i < 8; ++i)
            bits = (bits << 8) | static_cast<uint8_t>(bytes[9 + i]);
        result = std::bit_cast<double>(bits);
    }
    // Freed on every path, including when the bytes held no date.
    if (bytes)
        plist_to_bin_free(bytes);
    return result;
}

// ---- Reading ---------------------------------------------------------------------------------

bool toValue(plist_t node, size_t depth, Value& out, std::string& why)
{
    // Each case fills out and returns true, or sets why and returns false. Depth is 1 for the root
    // and is checked only for arrays and dictionaries, so a scalar never fails on depth.
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        out = Value(b != 0);
        return true;
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        // The cast means a stored value above INT64_MAX reads back as a negative integer.
        out = Value(static_cast<int64_t>(v)); // libplist keeps negative integers as their bit pattern
        return true;
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        out = Value(d);
        return true;
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        // A null pointer from libplist reads as an empty string; the length is used, so embedded
        // NULs are kept and then judged by the UTF-8 check.
        std::string s = text ? std::string(text, size_t(length)) : std::string();
        if (!isValidUTF8(s)) {
            why = "a string is not valid UTF-8";
            return false;
        }
        out = Value(std::move(s));
        return true;
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        platform::Data data;
        // A null pointer or zero length gives an empty Data, not a failure.
        if (bytes && length)
            data.assign(reinterpret_cast<const uint8_t*>(bytes), reinterpret_cast<const uint8_t*>(bytes) + length);
        out = Value(std::move(data));
        return true;
    }
    case PLIST_DATE: {
        auto seconds = dateNodeValue(node);
        // Fails when re-serialising the node does not give a date object at offset 8.
        if (!seconds) {
            why = "a date could not be read";
            return false;
        }
        out = Value(Date { *seconds });
        return true;
    }
    case PLIST_UID: {
        uint64_t uid = 0;
        plist_get_uid_val(node, &uid);
        // A UID becomes a one-entry dictionary under uidKey, which toNode turns back into a UID
        // when writing binary.
        out = Value::dictionary({ { uidKey, Value(static_cast<int64_t>(uid)) } });
        return true;
    }
    case PLIST_ARRAY: {
        // A container at depth d fails when d exceeds maximumDepth: the root is depth 1, so at
        // most maximumDepth levels of nested containers are read.
        if (depth > maximumDepth) {
            why = "nested deeper than " + std::to_string(maximumDepth) + " levels";
            return false;
        }
        const uint32_t count = plist_array_get_size(node);
        ValueArray array;
        array.reserve(count); // bounded by the input, which holds every element
        // libplist keeps a parsed array as a linked list, and plist_array_get_item walks it from
        // the front on every call: fetching items by index reads a binary array in quadratic time.
        // The iterator steps from one item to the next.
        plist_array_iter iterator = nullptr;
        plist_array_new_iter(node, &iterator);
        // Failing to create the iterator is treated as corrupt input.
        if (!iterator) {
            why = "an array could not be read";
            return false;
        }
        // Owned so the iterator is freed on every return, including a failing element.
        std::unique_ptr<void, decltype(&std::free)> iteratorOwner(iterator, &std::free);
        while (true) {
            plist_t item = nullptr;
            plist_array_next_item(node, iterator, &item);
            // A null item marks the end of the array.
            if (!item)
                break;
            Value element;
            if (!toValue(item, depth + 1, element, why))
                return false;
            array.push_back(std::move(element));
        }
        // A walk shorter or longer than the reported size means the array was not read as libplist
        // counted it, so the read fails.
        if (array.size() != count) {
            why = "an array could not be read";
            return false;
        }
        out = Value(std::move(array));
        return true;
    }
    case PLIST_DICT: {
        if (depth > maximumDepth) {
            why = "nested deeper than " + std::to_string(maximumDepth) + " levels";
            return false;
        }
        ValueDictionary dictionary;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        // A null iterator skips the loop and reaches the generic dictionary failure below.
        bool ok = iterator != nullptr;
        while (ok) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iterator, &key, &item);
            // Owned at once, so the key is freed on every exit, including the break at the end of
            // the dictionary.
            std::unique_ptr<char, decltype(&std::free)> keyOwner(key, &std::free);
            if (!item)
                break;
            if (!key || !isValidUTF8(key)) {
                why = "a dictionary key is not valid UTF-8";
                ok = false;
                break;
            }
            Value element;
            ok = toValue(item, depth + 1, element, why);
            if (ok)
                dictionary[key] = std::move(element);
        }
        std::free(iterator);
        if (!ok) {
            // Every failing element sets why; only a missing iterator gets here with why still
            // empty.
            if (why.empty())
                why = "a dictionary could not be read";
            return false;
        }
        out = Value(std::move(dictionary));
        return true;
    }
    default:
        // Any other libplist node type fails the whole read.
        why = "it holds an object of an unsupported type";
        return false;
    }
}

// ---- Writing ---------------------------------------------------------------------------------

std::optional<std::string> checkText(const std::string& s, const char* what)
{
    // libplist takes C strings, so a NUL would silently cut the text short.
    if (s.find('\0') != std::string::npos)
        return std::string(what) + " contains a NUL character";
    // Checked after the NUL test, so text failing both reports the NUL.
    if (!isValidUTF8(s))
        return std::string(what) + " is not valid UTF-8";
    return std::nullopt;
}

// Builds a libplist node for value, or returns nullptr with why set; any partial tree already
// built is freed by its PlistPtr owners. format matters only for dates, which XML floors and
// limits, and for UID dictionaries, which only binary writes as UIDs.
PlistPtr toNode(const Value& value, Format format, size_t depth, std::string& why)
{
    switch (value.type()) {
    case Value::Type::Null:
        why = "a property list cannot hold a null value";
        return nullptr;
    case Value::Type::Boolean:
        return PlistPtr(plist_new_bool(*value.asBoolean() ? 1 : 0));
    case Value::Type::Integer:
        // A negative integer is stored as its bit pattern, which toValue casts back.
        return PlistPtr(plist_new_uint(static_cast<uint64_t>(*value.asInteger())));
    case Value::Type::Real:
        return PlistPtr(plist_new_real(*value.asReal()));
    case Value::Type::String: {
        if (auto problem = checkText(*value.asString(), "a string")) {
            why = *problem;
            return nullptr;
        }
        // checkText has ruled out NULs, so c_str carries the whole string.
        return PlistPtr(plist_new_string(value.asString()->c_str()));
    }
    case Value::Type::Data: {
        const auto& data = *value.asData();
        static const char none = 0;
        // Empty Data still passes a valid pointer, to a static byte, with length 0.
        const char* bytes = data.empty() ? &none : reinterpret_cast<const char*>(data.data());
        return PlistPtr(plist_new_data(bytes, data.size()));
    }
    case Value::Type::Date: {
        double seconds = value.asDate()->secondsSinceReferenceDate;
        if (!std::isfinite(seconds)) {
            why = "a date is not finite";
            return nullptr;
        }
        if (format == Format::XML) {
            // XML spells whole seconds; the platform writes the second the date falls in.
            seconds = std::floor(seconds);
            // Example: -0.5 floors to -1, the second before the reference date. The range test
            // then works on whole seconds, so the last second of 9999 passes and the first second
            // of 10000 does not.
            if (seconds < earliestXMLDate || seconds >= latestXMLDate) {
                why = "a date lies outside the years 1000 to 9999";
                return nullptr;
            }
        }
        // Binary output keeps fractional seconds, since only XML was floored.
        PlistPtr node = makeDateNode(seconds);
        if (!node)
            why = "a date could not be made";
        return node;
    }
    case Value::Type::Array: {
        // The same depth rule as reading, with the root at depth 1.
        if (depth > maximumDepth) {
            why = "nested deeper than " + std::to_string(maximumDepth) + " levels";
            return nullptr;
        }
        PlistPtr array(plist_new_array());
        for (const Value& element : *value.asArray()) {
            PlistPtr item = toNode(element, format, depth + 1, why);
            if (!item)
                return nullptr;
            // release hands the item to the array, which then owns and frees it with the tree.
            plist_array_append_item(array.get(), item.release());
        }
        return array;
    }
    case Value::Type::Dictionary: {
        if (depth > maximumDepth) {
            why = "nested deeper than " + std::to_string(maximumDepth) + " levels";
            return nullptr;
        }
        const auto& dictionary = *value.asDictionary();
        // Example: in binary, {"CF$UID": 5} becomes UID 5; a negative, too large or non-integer
        // value, another key, or XML output leaves it an ordinary dictionary.
        if (format == Format::Binary && dictionary.size() == 1) {
            const Value& uid = value[uidKey];
            if (auto n = uid.asInteger(); n && *n >= 0 && *n <= int64_t(std::numeric_limits<uint32_t>::max()))
                return PlistPtr(plist_new_uid(uint64_t(*n)));
        }
        PlistPtr node(plist_new_dict());
        for (const auto& [key, element] : dictionary) {
            if (auto problem = checkText(key, "a dictionary key")) {
                why = *problem;
                return nullptr;
            }
            PlistPtr item = toNode(element, format, depth + 1, why);
            if (!item)
                return nullptr;
            // The dictionary takes ownership of item; the key was checked, so c_str carries it
            // whole.
            plist_dict_set_item(node.get(), key.c_str(), item.release());
        }
        return node;
    }
    }
    // Reached only when value.type() matches none of the cases above.
    why = "a value has an unknown type";
    return nullptr;
}

} // namespace

std::optional<platform::Data> NSPropertyListSerialization::dataWithPropertyList(const Value& value,
                                                                                PropertyListFormat format, Error* error)
{
    std::string why;
    // The root starts at depth 1, as in reading, so both directions apply the same nesting limit.
    PlistPtr root = toNode(value, format, 1, why);
    if (!root) {
        writeFailure(error, why);
        return std::nullopt;
    }
    char* bytes = nullptr;
    uint32_t length = 0;
    if (format == PropertyListFormat::XML)
        plist_to_xml(root.get(), &bytes, &length);
    else
        plist_to_bin(root.get(), &bytes, &length);
    // No bytes, or a zero length, fails the write; any bytes returned are still freed with the
    // function matching the format.
    if (!bytes || length == 0) {
        if (bytes)
            format == PropertyListFormat::XML ? plist_to_xml_free(bytes) : plist_to_bin_free(bytes);
        writeFailure(error, "libplist produced no output");
        return std::nullopt;
    }
    // Copied out, so libplist's buffer can be freed with the function matching the format.
    platform::Data data(reinterpret_cast<const uint8_t*>(bytes), reinterpret_cast<const uint8_t*>(bytes) + length);
    format == PropertyListFormat::XML ? plist_to_xml_free(bytes) : plist_to_bin_free(bytes);
    return data;
}

std::optional<Value> NSPropertyListSerialization::propertyListWithData(const platform::Data& data,
                                                                       PropertyListFormat* formatOut, Error* error)
{
    // Empty data fails before libplist is called.
    if (data.empty()) {
        readFailure(error, "the data is empty");
        return std::nullopt;
    }
    // libplist takes a 32-bit length.
    if (data.size() > std::numeric_limits<uint32_t>::max()) {
        readFailure(error, "the data is too large");
        return std::nullopt;
    }
    // Anything not starting with the binary header takes the XML path, so other input is rejected
    // by checkXML or libplist's XML reader.
    const bool binary = data.size() >= 8 && std::memcmp(data.data(), "bplist00", 8) == 0;
    plist_t node = nullptr;
    if (binary) {
        if (auto why = PropertyListInputCheck::checkBinary(data.data(), data.size())) {
            readFailure(error, *why);
            return std::nullopt;
        }
        plist_from_bin(reinterpret_cast<const char*>(data.data()), uint32_t(data.size()), &node);
    } else {
        auto check = PropertyListInputCheck::checkXML(data.data(), data.size());
        if (check.error) {
            readFailure(error, *check.error);
            return std::nullopt;
        }
        const char* text = reinterpret_cast<const char*>(data.data());
        std::string patched;
        // The offsets the checker reports are blanked in a copy; the caller's data is never
        // changed.
        if (!check.leadingZerosToBlank.empty()) {
            patched.assign(text, data.size());
            for (size_t offset : check.leadingZerosToBlank)
                patched[offset] = ' ';
            text = patched.data();
        }
        // The original size is right for the copy too, since patching replaces bytes and never
        // adds any.
        plist_from_xml(text, uint32_t(data.size()), &node);
    }
    PlistPtr root(node);
    // Passing the check does not guarantee libplist parses the input; a parse failure is reported
    // with its own message.
    if (!root) {
        readFailure(error, binary ? "libplist could not read the binary property list"
                                  : "libplist could not read the XML property list");
        return std::nullopt;
    }
    Value value;
    std::string why;
    if (!toValue(root.get(), 1, value, why)) {
        readFailure(error, why);
        return std::nullopt;
    }
    // formatOut is written only on success.
    if (formatOut)
        *formatOut = binary ? PropertyListFormat::Binary : PropertyListFormat::XML;
    return value;
}

std::optional<Value> NSPropertyListSerialization::propertyListWithContentsOfFile(const std::string& path, Error* error)
{
    // error is handed to contentsAtPath, so a failed read returns here without a message of its
    // own.
    auto data = NSFileManager::defaultManager().contentsAtPath(path, error);
    if (!data)
        return std::nullopt;
    return propertyListWithData(*data, nullptr, error);
}

bool NSPropertyListSerialization::writePropertyList(const Value& value, const std::string& path,
                                                    PropertyListFormat format, Error* error)
{
    auto data = dataWithPropertyList(value, format, error);
    if (!data)
        return false;
    // Nothing is written when serialising fails; otherwise the file goes through
    // writeDataAtomically with the same error.
    return NSFileManager::defaultManager().writeDataAtomically(*data, path, error);
}

} // namespace platform
