/*
 * Turns JSON bytes into a Value tree in three steps. A bracket count over the raw text rejects
 * nesting deeper than maximumDepth. nlohmann-json then parses without exceptions, and a recursive
 * conversion maps each JSON type onto Value. A failure at any step returns nothing and, when the
 * caller passes somewhere to put it, one NSCocoaErrorDomain error.
 */
#include "NSJSONSerialization.h"

#include "FoundationErrors.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string_view>

namespace platform {

namespace {

// Always returns false, so callers can return its result directly. The error is filled only when
// the pointer is non-null.
bool fail(Error* error, const char* reason)
{
    if (error)
        *error = Error::make(NSCocoaErrorDomain, NSPropertyListReadCorruptError, reason);
    return false;
}

// nlohmann's parser keeps its own stack, but turning the result into Values recurses, so depth is
// checked on the raw text first: brackets outside strings.
bool nestingWithinLimit(std::string_view text, int limit)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    // Brackets inside strings are skipped, and so is a quote escaped with a backslash: in "a\"["
    // the '[' stays inside the string and does not count. With limit 1, "[[" fails at the second
    // '['.
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

std::optional<Value> convert(const nlohmann::json& json)
{
    switch (json.type()) {
    case nlohmann::json::value_t::null:
        return Value();
    case nlohmann::json::value_t::boolean:
        return Value(json.get<bool>());
    case nlohmann::json::value_t::number_integer:
        return Value(json.get<int64_t>());
    // nlohmann keeps non-negative integers as unsigned. Values up to INT64_MAX stay integers;
    // larger ones such as 18446744073709551615 become doubles and lose precision.
    case nlohmann::json::value_t::number_unsigned: {
        auto number = json.get<uint64_t>();
        if (number <= uint64_t(std::numeric_limits<int64_t>::max()))
            return Value(int64_t(number));
        return Value(double(number));
    }
    case nlohmann::json::value_t::number_float: {
        double number = json.get<double>();
        // A non-finite number fails the whole conversion, and JSONObjectWithData reports that as a
        // number out of range.
        if (!std::isfinite(number))
            return std::nullopt;
        return Value(number);
    }
    case nlohmann::json::value_t::string:
        return Value(json.get<std::string>());
    case nlohmann::json::value_t::array: {
        ValueArray items;
        items.reserve(json.size());
        for (const auto& item : json) {
            auto value = convert(item);
            if (!value)
                return std::nullopt;
            items.push_back(std::move(*value));
        }
        return Value(std::move(items));
    }
    case nlohmann::json::value_t::object: {
        ValueDictionary entries;
        for (auto it = json.begin(); it != json.end(); ++it) {
            auto value = convert(it.value());
            if (!value)
                return std::nullopt;
            // Keys in the parsed object are unique, so emplace never meets a duplicate here.
            entries.emplace(it.key(), std::move(*value));
        }
        return Value(std::move(entries));
    }
    // Any other nlohmann type has no Value counterpart, so the conversion fails.
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<Value> NSJSONSerialization::JSONObjectWithData(std::span<const uint8_t> data, Error* error)
{
    // The bytes are viewed as chars without copying, so data must stay alive until parsing and
    // conversion end.
    std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    if (!nestingWithinLimit(text, maximumDepth)) {
        fail(error, "The JSON text nests too deeply.");
        return std::nullopt;
    }
    // The final false turns off exceptions: invalid input gives a discarded value instead of
    // throwing.
    nlohmann::json parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded()) {
        fail(error, "The data is not valid JSON.");
        return std::nullopt;
    }
    auto value = convert(parsed);
    if (!value)
        fail(error, "The JSON text holds a number out of range.");
    return value;
}

} // namespace platform
