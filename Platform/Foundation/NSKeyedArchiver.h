#pragma once

#include "ArchivedObject.h"
#include "CGGeometry.h"
#include "Error.h"
#include "NSPropertyListSerialization.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Writes keyed archives in the platform's shape: a property list (binary unless told otherwise)
// whose "$archiver" is "NSKeyedArchiver", "$version" 100000, "$objects" the archived objects with
// "$null" at index 0, and "$top" the keys encoded at top level. Integers, floats, booleans and
// bytes are stored inline under their keys; objects are stored once in "$objects" and referred to
// by UID. Strings, numbers and data are stored as themselves; dates, arrays, dictionaries and
// NSCoding instances as dictionaries with a "$class" UID that refers to a class dictionary
// ("$classname", "$classes"). Sizes and points are the strings "{w, h}" and "{x, y}".
//
// An archiver made with the constructor writes top-level keys; archivedDataWithRootObject writes
// one object under "$top.root". Keys beginning with "$" are stored with one more "$" in front, so
// no key can pass for one of the archive's own.
//
// Throws NamedException "NSInvalidArchiveOperationException" for what cannot be archived: an
// instance that (directly or through its objects) contains itself, objects nested deeper than
// maximumDepth, a string or key that is not valid UTF-8, encoding after finishEncoding.
class NSKeyedArchiver {
public:
    static constexpr size_t maximumDepth = 256;

    NSKeyedArchiver();
    ~NSKeyedArchiver();
    NSKeyedArchiver(const NSKeyedArchiver&) = delete;
    NSKeyedArchiver& operator=(const NSKeyedArchiver&) = delete;

    // Binary by default; XML spells each UID as a dictionary with the one key "CF$UID".
    void setOutputFormat(NSPropertyListSerialization::PropertyListFormat format);

    // The encode operations write into the object being encoded: the top level, or the instance
    // whose encodeWithCoder is running.
    void encodeBool_forKey(bool value, const std::string& key);
    void encodeInt32_forKey(int32_t value, const std::string& key);
    void encodeInt64_forKey(int64_t value, const std::string& key);
    void encodeInteger_forKey(int64_t value, const std::string& key);
    void encodeFloat_forKey(float value, const std::string& key);
    void encodeDouble_forKey(double value, const std::string& key);
    void encodeBytes_length_forKey(const uint8_t* bytes, size_t length, const std::string& key);
    // Nil is written as a reference to "$null". The same instance (or array or dictionary)
    // encoded twice is stored once.
    void encodeObject_forKey(const ArchivedObject& object, const std::string& key);
    void encodeCGSize_forKey(CGSize size, const std::string& key);
    void encodeCGPoint_forKey(CGPoint point, const std::string& key);

    // Ends encoding and returns the archive's bytes; later calls return the same bytes.
    platform::Data finishEncoding();
    const platform::Data& encodedData();

    // The archive of one object under the key "root".
    static platform::Data archivedDataWithRootObject(const ArchivedObject& root,
        NSPropertyListSerialization::PropertyListFormat format = NSPropertyListSerialization::PropertyListFormat::Binary);
    // Archives the object and writes the file atomically. Archiving failures are returned as an
    // Error in NSCocoaErrorDomain (NSPropertyListWriteInvalidError) rather than thrown.
    static bool archiveRootObject_toFile(const ArchivedObject& root, const std::string& path, Error* error = nullptr);

    // "{w, h}" as the platform's string conversion of sizes and points spells it: whole numbers
    // below 1e17 in full, others in the shortest text that reads back as the same double, in the
    // notation of "%.17g" ("{640, 480}", "{0.1, 1e+20}", "{1.5e-07, -0}", "{nan, inf}").
    static std::string stringFromCGSize(CGSize size);
    static std::string stringFromCGPoint(CGPoint point);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace platform
