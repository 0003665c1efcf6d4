/*
 * Converts loosely typed values into strict readings and returns nothing, rather than guessing,
 * whenever the type or content does not fit. integerReading builds on numberReading, so numeric
 * strings and whole-valued reals pass the same checks. The array and dictionary readers reject the
 * whole container as soon as one element is not a string.
 */
#include "ServerSettingValue.h"

#include <cmath>
#include <cstdlib>
#include <string>

using platform::Value;

std::optional<bool> ServerSettingValue::booleanReading(const Value& value)
{
    switch (value.type()) {
    case Value::Type::Boolean:
    case Value::Type::Integer:
    case Value::Type::Real:
    case Value::Type::String:
        return value.boolValue();
    default:
        return std::nullopt;
    }
}

std::optional<double> ServerSettingValue::numberReading(const Value& value)
{
    // Integers become doubles here, so values beyond 2^53 lose precision; integerReading avoids
    // this by checking asInteger itself first.
    if (auto integer = value.asInteger())
        return double(*integer);
    if (auto real = value.asReal())
        return std::isfinite(*real) ? std::optional<double>(*real) : std::nullopt;
    const std::string* text = value.asString();
    if (!text)
        return std::nullopt;
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    size_t begin = 0, end = text->size();
    while (begin < end && isBlank((*text)[begin]))
        ++begin;
    while (end > begin && isBlank((*text)[end - 1]))
        --end;
    // Text that is blank or longer than 64 characters after trimming is rejected before parsing;
    // for example, "  12.5\n" trims to "12.5".
    if (begin == end || end - begin > 64)
        return std::nullopt;
    const std::string trimmed = text->substr(begin, end - begin);
    // Hexadecimal, "inf" and "nan" are what strtod takes beyond plain decimal; none is a setting.
    for (char c : trimmed) {
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return std::nullopt;
    }
    char* stop = nullptr;
    double number = std::strtod(trimmed.c_str(), &stop);
    // strtod must consume the whole trimmed text. "1.2.3" stops at the second dot and "1e999"
    // overflows to infinity, so both are rejected.
    if (stop != trimmed.c_str() + trimmed.size() || !std::isfinite(number))
        return std::nullopt;
    return number;
}

std::optional<int64_t> ServerSettingValue::integerReading(const Value& value)
{
    if (auto integer = value.asInteger())
        return *integer;
    // Reals and strings go through numberReading: 3.0 or "3" give 3, while 2.5 fails the trunc
    // check.
    auto number = numberReading(value);
    // 2^63 itself is out of range; every double below it converts exactly.
    if (!number || std::trunc(*number) != *number || *number < -9223372036854775808.0
        || *number >= 9223372036854775808.0)
        return std::nullopt;
    return int64_t(*number);
}

std::optional<std::vector<std::string>> ServerSettingValue::stringArrayReading(const Value& value)
{
    const platform::ValueArray* array = value.asArray();
    if (!array)
        return std::nullopt;
    std::vector<std::string> strings;
    strings.reserve(array->size());
    for (const Value& element : *array) {
        const std::string* text = element.asString();
        // A single non-string element makes the whole array absent rather than yielding a shorter
        // list.
        if (!text)
            return std::nullopt;
        strings.push_back(*text);
    }
    return strings;
}

std::optional<std::map<std::string, std::string>> ServerSettingValue::stringDictionaryReading(const Value& value)
{
    const platform::ValueDictionary* dictionary = value.asDictionary();
    if (!dictionary)
        return std::nullopt;
    std::map<std::string, std::string> strings;
    for (const auto& [key, element] : *dictionary) {
        const std::string* text = element.asString();
        if (!text)
            return std::nullopt;
        strings.emplace(key, *text);
    }
    return strings;
}
