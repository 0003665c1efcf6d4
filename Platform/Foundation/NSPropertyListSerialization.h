#pragma once

#include "Error.h"
#include "Value.h"

#include <optional>
#include <string>

namespace platform {

// Reads and writes property lists, XML or binary, through libplist. User defaults, keyed
// archives, server replies and settings files all go through it.
//
// Values map one to one, except that a property list has no null (writing one fails) and that a
// keyed-archive UID is read as the dictionary {"CF$UID": n}, the platform's own XML spelling of
// it, and such a dictionary is written back as a UID in binary. Integers cover the whole int64
// range; integers above INT64_MAX in foreign files read as their two's-complement int64, as the
// platform's integerValue reads them. Dates keep full precision in binary and whole seconds
// (rounded down) in XML, which has no finer resolution and holds the years 1000 to 9999 only.
// Strings must be valid UTF-8 without NUL characters.
//
// Failures are Errors in NSCocoaErrorDomain: NSPropertyListReadCorruptError (3840) for input that
// cannot be read, NSPropertyListWriteInvalidError (3851) for a value that cannot be written, and
// the file codes of NSFileManager for the file operations.
class NSPropertyListSerialization {
public:
    enum class PropertyListFormat { XML, Binary };

    static std::optional<platform::Data> dataWithPropertyList(const Value& value, PropertyListFormat format,
                                                              Error* error = nullptr);

    // Reads XML or binary, told apart by the "bplist00" prefix; formatOut receives which it was.
    static std::optional<Value> propertyListWithData(const platform::Data& data, PropertyListFormat* formatOut = nullptr,
                                                     Error* error = nullptr);

    static std::optional<Value> propertyListWithContentsOfFile(const std::string& path, Error* error = nullptr);
    // Writes the file atomically (NSFileManager::writeDataAtomically).
    static bool writePropertyList(const Value& value, const std::string& path, PropertyListFormat format,
                                  Error* error = nullptr);
};

} // namespace platform
