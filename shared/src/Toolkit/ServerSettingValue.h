#pragma once

#include "Value.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Typed readings of values that come from the maker's server or from its cached copy. A value of
// another type than the reader expects counts as absent, so a malformed list, or a cached copy
// that went bad, can never crash a launch. Any thread.
class ServerSettingValue {
public:
    // The platform's boolean reading of a boolean, a number or a string; absent for anything else.
    static std::optional<bool> booleanReading(const platform::Value& value);
    // A finite number, or a string that is wholly a number (surrounding blanks allowed).
    static std::optional<double> numberReading(const platform::Value& value);
    // A whole number in the int64 range, given as an integer, a real without a fraction or a
    // numeric string of one.
    static std::optional<int64_t> integerReading(const platform::Value& value);
    // An array whose every element is a string.
    static std::optional<std::vector<std::string>> stringArrayReading(const platform::Value& value);
    // A dictionary whose every value is a string.
    static std::optional<std::map<std::string, std::string>> stringDictionaryReading(const platform::Value& value);
};
