#pragma once

#include "ArchivedObject.h"
#include "CGGeometry.h"
#include "Error.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class NSKeyedUnarchiver;

// Told of every object the unarchiver has decoded, it may hand back another object to use in its
// place (a legacy class converting itself into today's form).
class NSKeyedUnarchiverDelegate {
public:
    virtual ~NSKeyedUnarchiverDelegate() = default;
    virtual ArchivedObject unarchiver_didDecodeObject(NSKeyedUnarchiver& unarchiver, ArchivedObject object) = 0;
};

// Reads keyed archives in the platform's shape (see NSKeyedArchiver), binary or XML, with keys at
// top level or one root object under "root".
//
// Only known classes decode: the platform's own (NSString, NSMutableString, NSNumber, NSData,
// NSMutableData, NSDate, NSArray, NSMutableArray, NSDictionary, NSMutableDictionary) and the ones
// registered with registerClass. A process-wide substitution can map an archived class name to a
// registered one. An archive that is damaged, names an unknown class, refers to an object that is
// being decoded (a cycle) or nests objects deeper than maximumDepth makes the decode operations
// throw NamedException "NSInvalidUnarchiveOperationException"; a cycle is refused, never followed.
//
// A missing key reads as 0, NO, nil, empty bytes or a zero size. A number read as another number
// type converts (an integer read as a float, a boolean as an integer); a value of another kind
// than the one asked for, or an integer that does not fit the type asked for, throws as above.
// Each object is decoded once: referring to it again gives the same object.
class NSKeyedUnarchiver {
public:
    static constexpr size_t maximumDepth = 256;

    // Makes an instance from the decoder positioned on its keys (its initWithCoder). Returning
    // nullptr decodes as nil; throwing NamedException fails the decoding.
    using ClassFactory = std::function<std::shared_ptr<NSCoding>(NSKeyedUnarchiver& decoder)>;

    // Process-wide, any thread: makes archives naming `className` decode with the factory.
    static void registerClass(const std::string& className, ClassFactory initWithCoder);
    // Process-wide, any thread: archives naming `archivedName` decode as the registered
    // `className`. An empty className removes the substitution.
    static void setClass_forClassName(const std::string& className, const std::string& archivedName);

    // nullptr, with an Error in NSCocoaErrorDomain (NSPropertyListReadCorruptError), when the
    // bytes are not a property list of the archive's shape.
    static std::unique_ptr<NSKeyedUnarchiver> initForReadingWithData(const platform::Data& data, Error* error = nullptr);
    ~NSKeyedUnarchiver();
    NSKeyedUnarchiver(const NSKeyedUnarchiver&) = delete;
    NSKeyedUnarchiver& operator=(const NSKeyedUnarchiver&) = delete;

    // Not owned; must outlive the decoding.
    void setDelegate(NSKeyedUnarchiverDelegate* delegate);
    NSKeyedUnarchiverDelegate* delegate() const;

    // The decode operations read the object being decoded: the top level, or the instance whose
    // factory is running.
    bool containsValueForKey(const std::string& key) const;
    bool decodeBoolForKey(const std::string& key);
    int32_t decodeInt32ForKey(const std::string& key);
    int64_t decodeInt64ForKey(const std::string& key);
    int64_t decodeIntegerForKey(const std::string& key);
    float decodeFloatForKey(const std::string& key);
    double decodeDoubleForKey(const std::string& key);
    // Inline bytes, or a data object referred to by UID.
    platform::Data decodeBytesForKey(const std::string& key);
    ArchivedObject decodeObjectForKey(const std::string& key);
    // The object when it is nil or an instance of T; any other object throws as above.
    template<typename T>
    std::shared_ptr<T> decodeObjectOfClass_forKey(const std::string& key)
    {
        ArchivedObject object = decodeObjectForKey(key);
        if (object.isNull())
            return nullptr;
        auto typed = object.instanceAs<T>();
        if (!typed)
            throwUnexpectedObject(key);
        return typed;
    }
    // "{w, h}" strings (inline or by UID); anything else throws as above.
    CGSize decodeCGSizeForKey(const std::string& key);
    CGPoint decodeCGPointForKey(const std::string& key);
    // Ends decoding; decode operations after it throw.
    void finishDecoding();

    // The object under "root" of a root-object archive. Throws NamedException
    // "NSInvalidArgumentException" when the bytes are not an archive, and the unarchiver's
    // exception when decoding fails.
    static ArchivedObject unarchiveObjectWithData(const platform::Data& data);
    // The same without exceptions: nothing, with an Error in NSCocoaErrorDomain
    // (NSPropertyListReadCorruptError, the reason in the description), on any failure.
    static std::optional<ArchivedObject> unarchivedObjectFromData(const platform::Data& data, Error* error = nullptr);
    // Reads the file first; a missing or unreadable file is the file manager's Error.
    static std::optional<ArchivedObject> unarchivedObjectFromFile(const std::string& path, Error* error = nullptr);

private:
    NSKeyedUnarchiver();
    [[noreturn]] void throwUnexpectedObject(const std::string& key) const;

    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace platform
