/*
 * Builds a keyed archive in memory. Each encode call writes one key into the innermost frame of
 * State: scalars and bytes go in inline, and objects go in as a UID that State::encode assigns in
 * a shared object table whose index 0 is "$null". Arrays, dictionaries and instances are numbered
 * once per address, strings once per text, and class dictionaries once per first class name.
 * encodedData wraps the table and the top frame in "$archiver", "$version", "$objects" and "$top",
 * serializes them once and caches the bytes. After that, or after any failed object encode,
 * further encoding or finishing throws NamedException, which archiveRootObject_toFile turns into
 * an Error.
 */
#include "NSKeyedArchiver.h"

#include "FoundationErrors.h"
#include "NSFileManager.h"
#include "NamedException.h"
#include "UTF8Text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <utility>

namespace platform {

namespace {

using Format = NSPropertyListSerialization::PropertyListFormat;

constexpr const char* exceptionName = "NSInvalidArchiveOperationException";
// The unarchiver accepts only this exact version.
constexpr int64_t archiveVersion = 100000;

[[noreturn]] void fail(const std::string& reason) { throw NamedException(exceptionName, reason); }

// Every reference in the archive is built here: from a key, an array slot, a dictionary slot or a
// "$class". A uid of 0 points at "$null".
Value uidValue(uint64_t uid) { return Value::dictionary({ { "CF$UID", Value(uid) } }); }

// Strict UTF-8 without NUL: what a property list can carry. Checked while encoding so the failure
// names the string, instead of surfacing as an unreadable archive at the end.
bool isPropertyListText(std::string_view s) { return s.find('\0') == std::string_view::npos && isValidUTF8(s); }

// Returns its argument so the check can sit inline, as classUID does when building "$classes".
const std::string& checkedText(const std::string& s, const char* what)
{
    if (!isPropertyListText(s))
        fail(std::string(what) + " is not valid UTF-8 text without NUL characters");
    return s;
}

// A number as the platform's "{w, h}" strings spell it: whole numbers below 1e17 in full ("640"),
// others with the fewest significant digits that read back as the same double ("0.1", "1e+20",
// "1.5e-07").
std::string coordinateText(double d)
{
    if (std::isnan(d))
        return "nan";
    if (std::isinf(d))
        return d > 0 ? "inf" : "-inf";
    char buffer[64];
    // Whole numbers take this branch: 640.0 gives "640" and -0.0 gives "-0". 1e17 fails the bound
    // and falls through to to_chars, which gives "1e+17".
    if (d == std::trunc(d) && std::fabs(d) < 1e17) {
        std::snprintf(buffer, sizeof buffer, "%.0f", d);
        return buffer;
    }
    // General format with no precision picks the shortest text that round-trips, so 0.1 gives
    // "0.1" and not 0.10000000000000001.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::general);
    return std::string(buffer, result.ptr);
}

// Keys of the archive's own begin with "$"; a caller's key that does too gets one more in front.
std::string escapedKey(const std::string& key)
{
    checkedText(key, "a key");
    // "$class" becomes "$$class", so a caller's key can never overwrite the "$class" entry that
    // encodeInstance puts in each frame. An empty key is checked and stored unchanged.
    return !key.empty() && key.front() == '$' ? "$" + key : key;
}

} // namespace

// All encoding state lives behind the archiver's pointer. `coder` is handed to each instance's
// encodeWithCoder, so nested encodes come back through the public methods into this same State.
struct NSKeyedArchiver::State {
    explicit State(NSKeyedArchiver& archiver)
        : coder(archiver)
    {
    }

    NSKeyedArchiver& coder;
    Format format = Format::Binary;
    // Slot 0 is "$null", so UID 0 always means nil and the first real object gets UID 1.
    ValueArray objects { Value("$null") };
    // The key dictionaries being filled: the top level, then each instance whose encodeWithCoder
    // is running.
    std::vector<ValueDictionary> frames = std::vector<ValueDictionary>(1);
    // Keyed by the first class name only: a later instance with the same first name but a
    // different chain reuses the first class dictionary.
    std::map<std::string, uint64_t> classUIDs;
    std::map<std::string, uint64_t> stringUIDs;
    // Instances, arrays and dictionaries by identity. The objects themselves are kept alive until
    // the archiver goes, so that a temporary made inside encodeWithCoder cannot free its address
    // for a different object that would then pass for it.
    std::map<const void*, uint64_t> sharedUIDs;
    std::vector<ArchivedObject> keptAlive;
    // Instances whose encodeWithCoder is still running. Finding one of these in sharedUIDs means a
    // cycle, not sharing.
    std::set<const NSCoding*> instancesInProgress;
    size_t depth = 0;
    // Set by encodeObject_forKey when any exception passes through; encodedData then refuses to
    // finish.
    bool failed = false;
    std::optional<platform::Data> encoded;

    // The index of the new entry is its UID. On a fresh archiver the first append returns 1.
    uint64_t append(Value object)
    {
        objects.push_back(std::move(object));
        return objects.size() - 1;
    }

    uint64_t classUID(const std::vector<std::string>& names)
    {
        if (names.empty() || names.front().empty())
            fail("an instance names no class");
        auto found = classUIDs.find(names.front());
        if (found != classUIDs.end())
            return found->second;
        ValueArray classes;
        for (const std::string& name : names)
            classes.emplace_back(checkedText(name, "a class name"));
        // For example, {"NSArray", "NSObject"} gives "$classname" "NSArray" and "$classes" holding
        // both names.
        uint64_t uid = append(Value::dictionary({ { "$classname", Value(names.front()) },
                                                  { "$classes", Value(std::move(classes)) } }));
        classUIDs.emplace(names.front(), uid);
        return uid;
    }

    // An inline value under a key of the object being encoded.
    void setValue(const std::string& key, Value value)
    {
        // Scalar encodes check finishing here; encodeObject_forKey makes the same check itself.
        // Encoding a key twice overwrites the earlier value.
        if (encoded)
            fail("encoding after finishEncoding");
        frames.back()[escapedKey(key)] = std::move(value);
    }

    uint64_t encode(const ArchivedObject& object);
    uint64_t encodeValue(const Value& value);
    uint64_t encodeInstance(const ArchivedObject& object);
};

namespace {

// Counts the objects being encoded inside one another.
class DepthScope {
public:
    // The count is undone before throwing, because a destructor does not run for a constructor
    // that throws.
    explicit DepthScope(size_t& depth)
        : m_depth(depth)
    {
        if (++m_depth > NSKeyedArchiver::maximumDepth) {
            --m_depth;
            fail("objects are nested deeper than " + std::to_string(NSKeyedArchiver::maximumDepth) + " levels");
        }
    }
    ~DepthScope() { --m_depth; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;

private:
    size_t& m_depth;
};

} // namespace

uint64_t NSKeyedArchiver::State::encode(const ArchivedObject& object)
{
    // Nil costs no depth and takes no slot; it is always UID 0.
    if (object.isNull())
        return 0;
    // Each non-null object counts one level, plain values included. A root array holding a string
    // reaches depth 2.
    DepthScope scope(depth);
    switch (object.kind()) {
    case ArchivedObject::Kind::Value:
        return encodeValue(*object.value());
    case ArchivedObject::Kind::Array: {
        const ArchivedObject::Array* elements = object.array();
        // Identity is the address of the element storage; keptAlive holds the storage so that
        // address cannot be reused during encoding.
        if (auto found = sharedUIDs.find(elements); found != sharedUIDs.end())
            return found->second;
        // The array takes its UID before its class and its elements, as the platform numbers them.
        const uint64_t uid = append(Value());
        // Registered before the elements, so a later reference to the same array returns this UID
        // instead of writing it again.
        sharedUIDs.emplace(elements, uid);
        keptAlive.push_back(object);
        const uint64_t classID = classUID({ "NSArray", "NSObject" });
        ValueArray references;
        references.reserve(elements->size());
        for (const ArchivedObject& element : *elements)
            references.push_back(uidValue(encode(element)));
        // The placeholder appended above is replaced only once every element has its UID.
        objects[uid] = Value::dictionary({ { "NS.objects", Value(std::move(references)) }, { "$class", uidValue(classID) } });
        return uid;
    }
    case ArchivedObject::Kind::Dictionary: {
        const ArchivedObject::Dictionary* entries = object.dictionary();
        if (auto found = sharedUIDs.find(entries); found != sharedUIDs.end())
            return found->second;
        const uint64_t uid = append(Value());
        sharedUIDs.emplace(entries, uid);
        keptAlive.push_back(object);
        const uint64_t classID = classUID({ "NSDictionary", "NSObject" });
        ValueArray keys;
        ValueArray values;
        // All keys are encoded before any value. Keys go through encodeValue, which counts no
        // depth itself, hence the explicit scope; equal key strings share one string entry.
        for (const auto& entry : *entries) {
            DepthScope keyScope(depth);
            keys.push_back(uidValue(encodeValue(Value(entry.first))));
        }
        for (const auto& entry : *entries)
            values.push_back(uidValue(encode(entry.second)));
        objects[uid] = Value::dictionary({ { "NS.keys", Value(std::move(keys)) },
                                           { "NS.objects", Value(std::move(values)) },
                                           { "$class", uidValue(classID) } });
        return uid;
    }
    case ArchivedObject::Kind::Instance:
        return encodeInstance(object);
    case ArchivedObject::Kind::Null:
        break;
    }
    return 0;
}

uint64_t NSKeyedArchiver::State::encodeValue(const Value& value)
{
    switch (value.type()) {
    case Value::Type::String: {
        // The text is checked before the lookup, so an invalid string throws even on a repeated
        // encode.
        const std::string& text = checkedText(*value.asString(), "a string");
        if (auto found = stringUIDs.find(text); found != stringUIDs.end())
            return found->second;
        const uint64_t uid = append(value);
        stringUIDs.emplace(text, uid);
        return uid;
    }
    case Value::Type::Date: {
        // Dates are not deduplicated: each encode appends a new NSDate dictionary, numbered before
        // its class as arrays are.
        const uint64_t uid = append(Value());
        const uint64_t classID = classUID({ "NSDate", "NSObject" });
        objects[uid] = Value::dictionary({ { "NS.time", Value(value.asDate()->secondsSinceReferenceDate) },
                                           { "$class", uidValue(classID) } });
        return uid;
    }
    case Value::Type::Boolean:
    case Value::Type::Integer:
    case Value::Type::Real:
    case Value::Type::Data:
        // Stored as themselves and never shared, so the same number encoded twice takes two slots.
        return append(value);
    default:
        fail("a value of this type cannot be archived as a plain object");
    }
}

uint64_t NSKeyedArchiver::State::encodeInstance(const ArchivedObject& object)
{
    const NSCoding* instance = object.instance().get();
    // Identity is the NSCoding pointer. A hit on a finished instance returns its UID, and a hit on
    // one still in progress throws.
    if (auto found = sharedUIDs.find(instance); found != sharedUIDs.end()) {
        if (instancesInProgress.count(instance))
            fail("an instance of class (" + object.instance()->archivedClassNames().front()
                 + ") contains itself");
        return found->second;
    }
    // The UID is taken before the class and before encodeWithCoder runs, so nested objects get
    // higher numbers.
    const uint64_t uid = append(Value());
    sharedUIDs.emplace(instance, uid);
    keptAlive.push_back(object);
    // classUID may throw here, after a slot is appended; the failed flag set by
    // encodeObject_forKey keeps such an archive from being finished.
    const uint64_t classID = classUID(object.instance()->archivedClassNames());

    // Pops the instance's frame and in-progress mark on the way out, thrown through or not.
    struct Frame {
        State& state;
        const NSCoding* instance;
        ~Frame()
        {
            state.frames.pop_back();
            state.instancesInProgress.erase(instance);
        }
    };
    // The frame starts with its "$class", and the instance's own keys are added beside it.
    frames.push_back(ValueDictionary { { "$class", uidValue(classID) } });
    Frame frame { *this, instance };
    instancesInProgress.insert(instance);
    // The instance's encode calls write into frames.back(), which is this instance's frame until
    // Frame pops it.
    object.instance()->encodeWithCoder(coder);
    // Moved out before Frame's destructor pops the now-emptied dictionary and clears the
    // in-progress mark.
    objects[uid] = Value(std::move(frames.back()));
    return uid;
}

NSKeyedArchiver::NSKeyedArchiver()
    : m_state(std::make_unique<State>(*this))
{
}

NSKeyedArchiver::~NSKeyedArchiver() = default;

void NSKeyedArchiver::setOutputFormat(NSPropertyListSerialization::PropertyListFormat format)
{
    m_state->format = format;
}


void NSKeyedArchiver::encodeBool_forKey(bool value, const std::string& key) { m_state->setValue(key, Value(value)); }

void NSKeyedArchiver::encodeInt32_forKey(int32_t value, const std::string& key) { m_state->setValue(key, Value(value)); }

void NSKeyedArchiver::encodeInt64_forKey(int64_t value, const std::string& key) { m_state->setValue(key, Value(value)); }

void NSKeyedArchiver::encodeInteger_forKey(int64_t value, const std::string& key) { m_state->setValue(key, Value(value)); }

void NSKeyedArchiver::encodeFloat_forKey(float value, const std::string& key) { m_state->setValue(key, Value(double(value))); }

void NSKeyedArchiver::encodeDouble_forKey(double value, const std::string& key) { m_state->setValue(key, Value(value)); }

void NSKeyedArchiver::encodeBytes_length_forKey(const uint8_t* bytes, size_t length, const std::string& key)
{
    // A null pointer with length 0 is allowed and encodes empty bytes.
    if (!bytes && length)
        fail("no bytes to encode for key (" + key + ")");
    m_state->setValue(key, Value(platform::Data(bytes, bytes + length)));
}

void NSKeyedArchiver::encodeObject_forKey(const ArchivedObject& object, const std::string& key)
{
    if (m_state->encoded)
        fail("encoding after finishEncoding");
    // The key is escaped and checked first, so a bad key throws before any object is numbered.
    const std::string escaped = escapedKey(key);
    try {
        const uint64_t uid = m_state->encode(object);
        // frames.back() is read again after encode returns, because nested instances push and pop
        // frames, which can move the vector's storage.
        m_state->frames.back()[escaped] = uidValue(uid);
    } catch (...) {
        // Objects numbered before the failure may be half written; the archive cannot be finished.
        m_state->failed = true;
        throw;
    }
}

void NSKeyedArchiver::encodeCGSize_forKey(CGSize size, const std::string& key)
{
    // Sizes and points become string objects referenced by UID, not inline values; equal strings
    // share one entry.
    encodeObject_forKey(Value(stringFromCGSize(size)), key);
}

void NSKeyedArchiver::encodeCGPoint_forKey(CGPoint point, const std::string& key)
{
    encodeObject_forKey(Value(stringFromCGPoint(point)), key);
}

// Returns a copy of the cached bytes.
platform::Data NSKeyedArchiver::finishEncoding() { return encodedData(); }

const platform::Data& NSKeyedArchiver::encodedData()
{
    State& state = *m_state;
    if (state.encoded)
        return *state.encoded;
    // More than one frame means this was called from inside some encodeWithCoder.
    if (state.frames.size() != 1)
        fail("finishEncoding while an instance is being encoded");
    if (state.failed)
        fail("an earlier encode operation failed");
    const ValueDictionary& top = state.frames.front();
    // A lone "CF$UID" integer is how a property list spells a reference, and would be written
    // as one.
    if (top.size() == 1 && top.begin()->first == "CF$UID" && top.begin()->second.isInteger())
        fail("the key (CF$UID) alone at top level cannot be told from a reference");
    Value archive = Value::dictionary({
        { "$archiver", Value("NSKeyedArchiver") },
        { "$version", Value(archiveVersion) },
        { "$objects", Value(state.objects) },
        { "$top", Value(top) },
    });
    Error error;
    auto data = NSPropertyListSerialization::dataWithPropertyList(archive, state.format, &error);
    if (!data)
        fail(error.description);
    // Once the bytes are cached, the tables are released: later encodes are refused by the
    // `encoded` check, so nothing can use them again.
    state.encoded = std::move(*data);
    state.objects.clear();
    state.frames.front().clear();
    state.keptAlive.clear();
    state.sharedUIDs.clear();
    return *state.encoded;
}

platform::Data NSKeyedArchiver::archivedDataWithRootObject(const ArchivedObject& root,
                                                           NSPropertyListSerialization::PropertyListFormat format)
{
    NSKeyedArchiver archiver;
    archiver.setOutputFormat(format);
    // Writes the single top-level key "root".
    archiver.encodeObject_forKey(root, "root");
    return archiver.finishEncoding();
}

bool NSKeyedArchiver::archiveRootObject_toFile(const ArchivedObject& root, const std::string& path, Error* error)
{
    platform::Data data;
    try {
        data = archivedDataWithRootObject(root);
    } catch (const NamedException& exception) {
        if (error)
            *error = Error::make(NSCocoaErrorDomain, NSPropertyListWriteInvalidError,
                                 "The object couldn't be archived (" + exception.reason() + ").");
        return false;
    }
    return NSFileManager::defaultManager().writeDataAtomically(data, path, error);
}

namespace {

std::string pairText(double first, double second)
{
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "{" + std::string&&.
    std::string text("{");
    // For example, width 640 and height 480 give "{640, 480}".
    text.append(coordinateText(first)).append(", ").append(coordinateText(second)).append("}");
    return text;
}

} // namespace

std::string NSKeyedArchiver::stringFromCGSize(CGSize size)
{
    return pairText(size.width, size.height);
}

std::string NSKeyedArchiver::stringFromCGPoint(CGPoint point)
{
    return pairText(point.x, point.y);
}

} // namespace platform
