/*
 * Implements the property-list value on a std::variant whose alternatives follow the order of
 * Value::Type, so type() is the variant index and each switch here maps a Type to its alternative.
 * The exact accessors read one alternative with std::get_if. The lenient readings dispatch on
 * type() and fall back to the static string parsers. description builds its text recursively
 * through arrays and dictionaries. The dictionary and array helpers return the shared static null
 * value instead of failing.
 */
#include "Value.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform {

std::optional<bool> Value::asBoolean() const
{
    // get_if gives null for any other alternative, so an integer 1 does not read as true here.
    if (auto* b = std::get_if<bool>(&m_storage))
        return *b;
    return std::nullopt;
}

std::optional<int64_t> Value::asInteger() const
{
    if (auto* i = std::get_if<int64_t>(&m_storage))
        return *i;
    return std::nullopt;
}

std::optional<double> Value::asReal() const
{
    if (auto* d = std::get_if<double>(&m_storage))
        return *d;
    return std::nullopt;
}

const std::string* Value::asString() const { return std::get_if<std::string>(&m_storage); }
const platform::Data* Value::asData() const { return std::get_if<platform::Data>(&m_storage); }

std::optional<platform::Date> Value::asDate() const
{
    if (auto* d = std::get_if<platform::Date>(&m_storage))
        return *d;
    return std::nullopt;
}

const ValueArray* Value::asArray() const
{
    // The container sits behind Boxed; the pointer returned refers into this value and lasts until
    // the value is reassigned or destroyed.
    auto* a = std::get_if<Boxed<ValueArray>>(&m_storage);
    return a ? &a->get() : nullptr;
}

ValueArray* Value::asArray()
{
    // The non-const form is what lets set and append edit the container in place.
    auto* a = std::get_if<Boxed<ValueArray>>(&m_storage);
    return a ? &a->get() : nullptr;
}

const ValueDictionary* Value::asDictionary() const
{
    auto* d = std::get_if<Boxed<ValueDictionary>>(&m_storage);
    return d ? &d->get() : nullptr;
}

ValueDictionary* Value::asDictionary()
{
    auto* d = std::get_if<Boxed<ValueDictionary>>(&m_storage);
    return d ? &d->get() : nullptr;
}

namespace {
// Gives the index of the first byte that is not white space, or the size when every byte is; the
// cast keeps negative chars away from isspace.
size_t skipSpace(std::string_view s)
{
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    return i;
}
} // namespace

bool Value::stringBoolValue(std::string_view s)
{
    // The platform skips leading white space, an optional sign and leading zeros, then answers
    // true for 'Y', 'y', 'T', 't' or a digit 1 to 9, and false for anything else.
    size_t i = skipSpace(s);
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    while (i < s.size() && s[i] == '0')
        ++i;
    // Text that is empty, blank, or only a sign and zeros (such as "-000") ends here as false.
    if (i >= s.size())
        return false;
    char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

int64_t Value::stringIntegerValue(std::string_view s)
{
    size_t i = skipSpace(s);
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    // The magnitude is kept unsigned so that 2^63, the negative limit, fits. Parsing stops at the
    // first non-digit, so "12abc" gives 12 and "abc" gives 0.
    uint64_t magnitude = 0;
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        unsigned digit = unsigned(s[i] - '0');
        // Tests whether magnitude * 10 + digit exceeds the limit without overflowing. With limit
        // 9223372036854775807, magnitude 922337203685477580 and digit 8, the right side is
        // 922337203685477579, so the value saturates; with digit 7 it reaches exactly the limit.
        if (magnitude > (limit - digit) / 10) {
            magnitude = limit; // saturate, as the platform does
            break;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (negative)
        return magnitude == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(magnitude);
    return int64_t(magnitude);
}

double Value::stringDoubleValue(std::string_view s)
{
    // strtod needs a NUL-terminated string, which a string_view does not promise. An end equal to
    // begin means no number was read, as for "abc", and gives 0.
    std::string copy(s);
    const char* begin = copy.c_str();
    char* end = nullptr;
    double d = std::strtod(begin, &end);
    return end == begin ? 0.0 : d;
}

std::string Value::doubleDescription(double d)
{
    if (std::isnan(d))
        return "nan";
    if (std::isinf(d))
        return d > 0 ? "inf" : "-inf";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", d);
    // Prefer the shortest text that reads back to the same value.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, d);
        if (std::strtod(buffer, nullptr) == d)
            break;
    }
    return buffer;
}

bool Value::boolValue() const
{
    switch (type()) {
    case Type::Boolean:
        return *asBoolean();
    case Type::Integer:
        return *asInteger() != 0;
    case Type::Real:
        return *asReal() != 0.0;
    case Type::String:
        return stringBoolValue(*asString());
    default:
        // Null, data, date, array and dictionary values all read as false.
        return false;
    }
}

int64_t Value::integerValue() const
{
    switch (type()) {
    case Type::Boolean:
        return *asBoolean() ? 1 : 0;
    case Type::Integer:
        return *asInteger();
    case Type::Real: {
        double d = *asReal();
        // NaN fails every comparison, so it has to be caught before the clamps.
        if (std::isnan(d))
            return 0;
        // 9.2233720368547758e18 is 2^63, one past INT64_MAX. Converting that value or anything
        // beyond it to int64_t is undefined, so both ends clamp first. Inside the range the cast
        // truncates toward zero: 2.9 gives 2, and -2.9 gives -2.
        if (d >= 9.2233720368547758e18)
            return INT64_MAX;
        if (d <= -9.2233720368547758e18)
            return INT64_MIN;
        return int64_t(d);
    }
    case Type::String:
        return stringIntegerValue(*asString());
    default:
        return 0;
    }
}

double Value::doubleValue() const
{
    switch (type()) {
    case Type::Boolean:
        return *asBoolean() ? 1.0 : 0.0;
    case Type::Integer:
        return double(*asInteger());
    case Type::Real:
        return *asReal();
    case Type::String:
        return stringDoubleValue(*asString());
    default:
        return 0.0;
    }
}

std::string Value::stringValue() const
{
    if (auto* s = asString())
        return *s;
    // A boolean prints as "1" or "0" here.
    if (isNumber())
        return description();
    return {};
}

std::string Value::description() const
{
    switch (type()) {
    case Type::Null:
        return "<null>";
    case Type::Boolean:
        return *asBoolean() ? "1" : "0";
    case Type::Integer:
        return std::to_string(*asInteger());
    case Type::Real:
        return doubleDescription(*asReal());
    case Type::String:
        return *asString();
    case Type::Data: {
        // Bytes print as lowercase hex with a space after every fourth byte, so bytes 1, 2, 3, 4,
        // 5 give "<01020304 05>".
        static const char* hex = "0123456789abcdef";
        std::string out = "<";
        const auto& data = *asData();
        for (size_t i = 0; i < data.size(); ++i) {
            if (i && i % 4 == 0)
                out += ' ';
            out += hex[data[i] >> 4];
            out += hex[data[i] & 15];
        }
        return out + ">";
    }
    case Type::Date:
        // A date prints as its raw seconds since the reference date, not as a calendar date.
        return doubleDescription(asDate()->secondsSinceReferenceDate);
    case Type::Array: {
        std::string out = "(";
        const auto& array = *asArray();
        for (size_t i = 0; i < array.size(); ++i)
            out += (i ? ", " : "") + array[i].description();
        return out + ")";
    }
    case Type::Dictionary: {
        std::string out = "{";
        bool first = true;
        // Entries come in std::map order, sorted by key; nested strings appear without quotes.
        for (const auto& [key, value] : *asDictionary()) {
            out += (first ? "" : "; ") + key + " = " + value.description();
            first = false;
        }
        return out + "}";
    }
    }
    return {};
}

const Value& Value::null()
{
    // A function-local static is built once, and that initialisation is thread-safe. It lives
    // until the program exits, so the references returned by operator[] and at stay valid.
    static const Value nullValue;
    return nullValue;
}

const Value* Value::find(const std::string& key) const
{
    const auto* dict = asDictionary();
    if (!dict)
        return nullptr;
    auto it = dict->find(key);
    return it == dict->end() ? nullptr : &it->second;
}

const Value& Value::operator[](const std::string& key) const
{
    const Value* v = find(key);
    // Returning the shared null instead of failing lets lookups chain: v["a"]["b"] is null when
    // "a" is missing or is not a dictionary.
    return v ? *v : null();
}

void Value::set(const std::string& key, Value value)
{
    // Only a null value is turned into a dictionary; on any other non-dictionary the key is not
    // stored.
    if (isNull())
        *this = Value(ValueDictionary {});
    if (auto* dict = asDictionary())
        (*dict)[key] = std::move(value);
}

void Value::remove(const std::string& key)
{
    if (auto* dict = asDictionary())
        dict->erase(key);
}

const Value& Value::at(size_t index) const
{
    const auto* array = asArray();
    if (!array || index >= array->size())
        return null();
    return (*array)[index];
}

void Value::append(Value value)
{
    // Only a null value becomes an empty array; any other non-array keeps its value and the
    // element is not added.
    if (isNull())
        *this = Value(ValueArray {});
    if (auto* array = asArray())
        array->push_back(std::move(value));
}

size_t Value::count() const
{
    if (const auto* array = asArray())
        return array->size();
    if (const auto* dict = asDictionary())
        return dict->size();
    return 0;
}

bool Value::operator==(const Value& other) const
{
    // The types must match first, so integer 1 differs from real 1.0 and from true.
    if (type() != other.type())
        return false;
    switch (type()) {
    case Type::Null:
        return true;
    case Type::Boolean:
        return *asBoolean() == *other.asBoolean();
    case Type::Integer:
        return *asInteger() == *other.asInteger();
    case Type::Real:
        // Uses plain double comparison: NaN differs from itself, and 0.0 equals -0.0.
        return *asReal() == *other.asReal();
    case Type::String:
        return *asString() == *other.asString();
    case Type::Data:
        return *asData() == *other.asData();
    case Type::Date:
        return *asDate() == *other.asDate();
    case Type::Array:
        // Vector and map equality recurse through this operator, element by element.
        return *asArray() == *other.asArray();
    case Type::Dictionary:
        return *asDictionary() == *other.asDictionary();
    }
    return false;
}

} // namespace platform
