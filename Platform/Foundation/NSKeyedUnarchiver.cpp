/*
 * Reads keyed archives. initForReadingWithData checks the property list's "$archiver", "$version",
 * "$objects" and "$top", keeps the whole list in State, and makes the top dictionary the first
 * frame. Each decode…ForKey looks its escaped key up in the innermost frame. References go through
 * decodeUID, which caches each decoded object by UID, marks objects in progress to catch cycles
 * and bound depth, and passes results through the delegate. decodeFresh turns stored values and
 * built-in class dictionaries into ArchivedObjects, and hands other classes to factories from a
 * process-wide registry with the instance's dictionary pushed as the frame. Malformed data throws
 * NamedException, which unarchivedObjectFromData reports as an Error.
 */
#include "NSKeyedUnarchiver.h"

#include "FoundationErrors.h"
#include "NSFileManager.h"
#include "NSPropertyListSerialization.h"
#include "NamedException.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace platform {

namespace {

constexpr const char* exceptionName = "NSInvalidUnarchiveOperationException";
// "$version" must equal this exactly; there is no range of accepted versions.
constexpr int64_t archiveVersion = 100000;

[[noreturn]] void fail(const std::string& reason) { throw NamedException(exceptionName, reason); }

// The classes and substitutions of the whole process. Sessions are migrated on a background
// thread while the main thread may register classes, so every access holds the mutex; factories
// are copied out and called without it, since they decode their children through the registry.
struct ClassRegistry {
    std::mutex mutex;
    std::map<std::string, NSKeyedUnarchiver::ClassFactory> factories;
    std::map<std::string, std::string> substitutions;
};

ClassRegistry& classRegistry()
{
    static ClassRegistry registry;
    return registry;
}

// {"CF$UID": n} is how a property list read by NSPropertyListSerialization spells a UID.
std::optional<int64_t> uidOf(const Value& value)
{
    const ValueDictionary* dictionary = value.asDictionary();
    if (!dictionary || dictionary->size() != 1)
        return std::nullopt;
    auto found = dictionary->find("CF$UID");
    if (found == dictionary->end())
        return std::nullopt;
    return found->second.asInteger();
}

// The same rule the writer uses: a caller's "$x" is looked up as "$$x".
std::string escapedKey(const std::string& key) { return !key.empty() && key.front() == '$' ? "$" + key : key; }

// Always returns false, so callers can report the failure and return it in one step.
bool readFailure(Error* error, const std::string& why)
{
    if (error)
        *error = Error::make(NSCocoaErrorDomain, NSPropertyListReadCorruptError,
                             "The data couldn't be read because it isn't in the correct format (" + why + ").");
    return false;
}

// One coordinate of a "{w, h}" string: a decimal number with an optional sign, fraction and
// exponent, or "nan", "inf" or "infinity" (any case) as the writer spells non-finite values.
std::optional<double> parseCoordinate(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    bool negative = false;
    // The sign is taken off here because from_chars does not accept a leading '+'. The sign is put
    // back after parsing, so "-0" gives -0.0.
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A second sign, as in "--1" or "+-1", is rejected.
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return std::nullopt;
    // from_chars also takes "nan(chars)"; only the plain spellings are allowed.
    for (char c : text) {
        const bool allowed = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'
            || std::string_view("nNaAiIfFtTyY").find(c) != std::string_view::npos;
        if (!allowed)
            return std::nullopt;
    }
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // All of the text must be consumed: "1.5e" parses as 1.5 but leaves "e", so it is rejected.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return negative ? -value : value;
}

// "{" number "," number "}", with spaces allowed around each part.
std::optional<std::pair<double, double>> parsePair(std::string_view text)
{
    auto trim = [](std::string_view s) {
        while (!s.empty() && s.front() == ' ')
            s.remove_prefix(1);
        while (!s.empty() && s.back() == ' ')
            s.remove_suffix(1);
        return s;
    };
    text = trim(text);
    // Outer spaces are trimmed first, so " {640, 480} " still parses.
    if (text.size() < 2 || text.front() != '{' || text.back() != '}')
        return std::nullopt;
    text = text.substr(1, text.size() - 2);
    // The split is at the first comma. "{1, 2, 3}" leaves "2, 3" for the second number, which
    // fails on the comma.
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    auto first = parseCoordinate(trim(text.substr(0, comma)));
    auto second = parseCoordinate(trim(text.substr(comma + 1)));
    if (!first || !second)
        return std::nullopt;
    return std::make_pair(*first, *second);
}

enum class BuiltIn { None, String, Number, Data, Date, Array, Dictionary };

// Mutable class names decode to the same kinds as their immutable ones.
BuiltIn builtInClass(const std::string& name)
{
    static const std::map<std::string, BuiltIn, std::less<>> classes {
        { "NSString", BuiltIn::String },     { "NSMutableString", BuiltIn::String },
        { "NSNumber", BuiltIn::Number },     { "NSData", BuiltIn::Data },
        { "NSMutableData", BuiltIn::Data },  { "NSDate", BuiltIn::Date },
        { "NSArray", BuiltIn::Array },       { "NSMutableArray", BuiltIn::Array },
        { "NSDictionary", BuiltIn::Dictionary }, { "NSMutableDictionary", BuiltIn::Dictionary },
    };
    auto found = classes.find(name);
    return found == classes.end() ? BuiltIn::None : found->second;
}

} // namespace

// Per-unarchiver state. Decoding is recursive: decodeUID and decodeFresh call each other through
// factories, which call back into the public decode methods with this State.
struct NSKeyedUnarchiver::State {
    // The whole property list; every pointer below points into it, and it is never changed.
    Value archive;
    const ValueArray* objects = nullptr;
    // The key dictionaries being read: the top level, then each instance whose factory is running.
    std::vector<const ValueDictionary*> frames;
    // Every decoded UID is cached, so an object referenced twice decodes once and both references
    // get the same ArchivedObject.
    std::unordered_map<int64_t, ArchivedObject> decoded;
    // UIDs whose decoding is still running. Its size is the current nesting depth.
    std::unordered_set<int64_t> inProgress;
    NSKeyedUnarchiverDelegate* delegate = nullptr;
    bool finished = false;

    const Value* lookup(const std::string& key) const
    {
        // containsValueForKey checks `finished` itself and answers false instead of reaching this
        // throw.
        if (finished)
            fail("decoding after finishDecoding");
        const ValueDictionary& frame = *frames.back();
        auto found = frame.find(escapedKey(key));
        return found == frame.end() ? nullptr : &found->second;
    }

    ArchivedObject decodeUID(NSKeyedUnarchiver& coder, int64_t uid);
    ArchivedObject decodeFresh(NSKeyedUnarchiver& coder, int64_t uid, const Value& stored);
    ArchivedObject decodeReference(NSKeyedUnarchiver& coder, const Value& reference, const char* what);
    std::string className(const ValueDictionary& object) const;
};

std::string NSKeyedUnarchiver::State::className(const ValueDictionary& object) const
{
    auto found = object.find("$class");
    if (found == object.end())
        fail("an object has no class");
    auto uid = uidOf(found->second);
    if (!uid)
        fail("an object's class is not a reference");
    // UID 0 ("$null") and out-of-range UIDs are rejected as classes.
    if (*uid <= 0 || uint64_t(*uid) >= objects->size())
        fail("an object's class refers to object " + std::to_string(*uid) + " of "
             + std::to_string(objects->size()));
    const ValueDictionary* classDictionary = (*objects)[size_t(*uid)].asDictionary();
    const Value* name = classDictionary ? (*objects)[size_t(*uid)].find("$classname") : nullptr;
    if (!name || !name->isString())
        fail("an object's class is not a class dictionary");
    // "$classes" is optional and is only checked for shape; the lookup uses "$classname" alone.
    if (const Value* classes = (*objects)[size_t(*uid)].find("$classes")) {
        if (!classes->isArray())
            fail("the class list of class (" + *name->asString() + ") is not an array");
        for (const Value& entry : *classes->asArray()) {
            if (!entry.isString())
                fail("the class list of class (" + *name->asString() + ") holds something other than names");
        }
    }
    return *name->asString();
}

ArchivedObject NSKeyedUnarchiver::State::decodeReference(NSKeyedUnarchiver& coder, const Value& reference,
                                                         const char* what)
{
    auto uid = uidOf(reference);
    if (!uid)
        fail(std::string(what) + " is not a reference to an object");
    return decodeUID(coder, *uid);
}

ArchivedObject NSKeyedUnarchiver::State::decodeUID(NSKeyedUnarchiver& coder, int64_t uid)
{
    if (uid < 0 || uint64_t(uid) >= objects->size())
        fail("reference to object " + std::to_string(uint64_t(uid)) + " is out of range (the archive holds "
             + std::to_string(objects->size()) + ")");
    // UID 0 is "$null" and decodes as a null object.
    if (uid == 0)
        return nullptr;
    // The cache is consulted before the in-progress set, so a finished shared object can be
    // referenced any number of times.
    if (auto found = decoded.find(uid); found != decoded.end())
        return found->second;
    if (inProgress.count(uid))
        fail("object " + std::to_string(uid) + " refers to itself");
    // With 256 objects already in progress, one more nested reference throws.
    if (inProgress.size() >= NSKeyedUnarchiver::maximumDepth)
        fail("objects are nested deeper than " + std::to_string(NSKeyedUnarchiver::maximumDepth) + " levels");

    // Unmarks the object however its decoding ends, so a failure leaves nothing half done.
    struct Mark {
        std::unordered_set<int64_t>& inProgress;
        int64_t uid;
        ~Mark() { inProgress.erase(uid); }
    };
    inProgress.insert(uid);
    Mark mark { inProgress, uid };

    // The reference into `objects` stays valid because the archive Value is never changed.
    ArchivedObject object = decodeFresh(coder, uid, (*objects)[size_t(uid)]);
    if (delegate)
        object = delegate->unarchiver_didDecodeObject(coder, std::move(object));
    // Cached only on success. If decodeFresh throws, nothing is cached and Mark clears the
    // in-progress entry.
    decoded.emplace(uid, object);
    return object;
}

ArchivedObject NSKeyedUnarchiver::State::decodeFresh(NSKeyedUnarchiver& coder, int64_t uid, const Value& stored)
{
    switch (stored.type()) {
    case Value::Type::Boolean:
    case Value::Type::Integer:
    case Value::Type::Real:
    case Value::Type::String:
    case Value::Type::Data:
    case Value::Type::Date:
        // Plain stored values, numbers included, are returned as themselves; a number in an
        // NSNumber class dictionary is rejected below.
        return ArchivedObject(stored);
    case Value::Type::Dictionary:
        break;
    default:
        fail("object " + std::to_string(uid) + " is neither a plain value nor a dictionary");
    }

    const ValueDictionary& fields = *stored.asDictionary();
    std::string name = className(fields);
    {
        ClassRegistry& registry = classRegistry();
        std::lock_guard lock(registry.mutex);
        // Substitution applies before the built-in match, so an archived name can be mapped to a
        // built-in kind. It applies only once and does not chain.
        if (auto found = registry.substitutions.find(name); found != registry.substitutions.end())
            name = found->second;
    }
    auto field = [&](const char* key) -> const Value* {
        auto found = fields.find(key);
        return found == fields.end() ? nullptr : &found->second;
    };
    // A missing list reads as empty, so an NSArray without "NS.objects" decodes as an empty array.
    auto references = [&](const char* key) -> const ValueArray* {
        static const ValueArray none;
        const Value* list = field(key);
        if (!list)
            return &none;
        if (!list->isArray())
            fail("the " + std::string(key) + " of an object of class (" + name + ") is not an array");
        return list->asArray();
    };

    switch (builtInClass(name)) {
    case BuiltIn::String: {
        const Value* text = field("NS.string");
        // A missing "NS.string" gives an empty string rather than a failure.
        if (!text)
            return Value(std::string());
        if (!text->isString())
            fail("an object of class (" + name + ") holds no string");
        return *text;
    }
    case BuiltIn::Data: {
        const Value* bytes = field("NS.data");
        if (!bytes)
            return Value(platform::Data());
        if (!bytes->isData())
            fail("an object of class (" + name + ") holds no data");
        return *bytes;
    }
    case BuiltIn::Date: {
        const Value* time = field("NS.time");
        if (time && !time->isReal() && !time->isInteger())
            fail("an object of class (" + name + ") holds no time");
        // A missing "NS.time" gives the reference date, 0 seconds.
        return Value(Date { time ? time->doubleValue() : 0.0 });
    }
    case BuiltIn::Array: {
        const ValueArray& elements = *references("NS.objects");
        ArchivedObject::Array array;
        array.reserve(elements.size());
        for (const Value& element : elements)
            array.push_back(decodeReference(coder, element, "an array element"));
        return ArchivedObject::array(std::move(array));
    }
    case BuiltIn::Dictionary: {
        const ValueArray& keys = *references("NS.keys");
        const ValueArray& values = *references("NS.objects");
        // Keys and objects are paired by index, so their counts must match.
        if (keys.size() != values.size())
            fail("a dictionary has " + std::to_string(keys.size()) + " keys and " + std::to_string(values.size())
                 + " objects");
        ArchivedObject::Dictionary dictionary;
        for (size_t i = 0; i < keys.size(); ++i) {
            ArchivedObject key = decodeReference(coder, keys[i], "a dictionary key");
            if (!key.value() || !key.value()->isString())
                fail("a dictionary key is not a string");
            // Duplicate keys are allowed; the later pair overwrites the earlier.
            dictionary[*key.value()->asString()] = decodeReference(coder, values[i], "a dictionary object");
        }
        return ArchivedObject::dictionary(std::move(dictionary));
    }
    case BuiltIn::Number:
        // fail never returns, so this case does not fall through.
        fail("an object of class (" + name + ") is not a plain number");
    case BuiltIn::None:
        break;
    }

    // The factory is copied out under the lock and called without it. A factory decodes its
    // children, which takes the lock again for their substitutions and factories.
    ClassFactory factory;
    {
        ClassRegistry& registry = classRegistry();
        std::lock_guard lock(registry.mutex);
        if (auto found = registry.factories.find(name); found != registry.factories.end())
            factory = found->second;
    }
    if (!factory)
        fail("cannot decode object of class (" + name + ")");

    // The factory reads the instance's keys; the frame goes again however the factory ends.
    struct Frame {
        std::vector<const ValueDictionary*>& frames;
        ~Frame() { frames.pop_back(); }
    };
    // The instance's dictionary becomes the frame, so the factory's decode…ForKey calls read its
    // keys.
    frames.push_back(&fields);
    Frame frame { frames };
    return ArchivedObject(factory(coder));
}

void NSKeyedUnarchiver::registerClass(const std::string& className, ClassFactory initWithCoder)
{
    ClassRegistry& registry = classRegistry();
    std::lock_guard lock(registry.mutex);
    // Registering the same name again replaces the earlier factory.
    registry.factories[className] = std::move(initWithCoder);
}

void NSKeyedUnarchiver::setClass_forClassName(const std::string& className, const std::string& archivedName)
{
    ClassRegistry& registry = classRegistry();
    std::lock_guard lock(registry.mutex);
    // An empty class name removes the substitution for archivedName.
    if (className.empty())
        registry.substitutions.erase(archivedName);
    else
        registry.substitutions[archivedName] = className;
}

NSKeyedUnarchiver::NSKeyedUnarchiver()
    : m_state(std::make_unique<State>())
{
}

NSKeyedUnarchiver::~NSKeyedUnarchiver() = default;

std::unique_ptr<NSKeyedUnarchiver> NSKeyedUnarchiver::initForReadingWithData(const platform::Data& data, Error* error)
{
    // Parse errors are reported by propertyListWithData through the same error.
    auto archive = NSPropertyListSerialization::propertyListWithData(data, nullptr, error);
    if (!archive)
        return nullptr;
    const Value* archiver = archive->find("$archiver");
    if (!archive->isDictionary() || !archiver || !archiver->isString()) {
        readFailure(error, "it is not a keyed archive");
        return nullptr;
    }
    if (*archiver->asString() != "NSKeyedArchiver") {
        readFailure(error, "the archiver \"" + *archiver->asString() + "\" is not NSKeyedArchiver");
        return nullptr;
    }
    const Value* version = archive->find("$version");
    // The version must be exactly 100000.
    if (!version || version->asInteger() != archiveVersion) {
        readFailure(error, "the archive version is not " + std::to_string(archiveVersion));
        return nullptr;
    }
    const Value* objects = archive->find("$objects");
    // An empty "$objects" is rejected because every archive needs "$null" at index 0.
    if (!objects || !objects->isArray() || objects->count() == 0) {
        readFailure(error, "the archive has no objects");
        return nullptr;
    }
    const Value* top = archive->find("$top");
    if (!top || !top->isDictionary()) {
        readFailure(error, "the archive has no top level");
        return nullptr;
    }
    std::unique_ptr<NSKeyedUnarchiver> unarchiver(new NSKeyedUnarchiver());
    State& state = *unarchiver->m_state;
    state.archive = std::move(*archive);
    // Moving a Value moves its boxed containers, so the pointers are taken from the new home.
    state.objects = state.archive.find("$objects")->asArray();
    state.frames.push_back(state.archive.find("$top")->asDictionary());
    return unarchiver;
}

void NSKeyedUnarchiver::setDelegate(NSKeyedUnarchiverDelegate* delegate) { m_state->delegate = delegate; }

NSKeyedUnarchiverDelegate* NSKeyedUnarchiver::delegate() const { return m_state->delegate; }

bool NSKeyedUnarchiver::containsValueForKey(const std::string& key) const
{
    // After finishDecoding this answers false instead of throwing.
    return !m_state->finished && m_state->lookup(key) != nullptr;
}

namespace {

// A number stored under a key, inline or as a number object; nothing when the key is missing or
// refers to nil.
template<typename Decode>
std::optional<Value> numberFor(const Value* stored, const std::string& key, Decode decodeReference)
{
    // A missing key gives nothing, so the numeric decoders return 0 or false.
    if (!stored)
        return std::nullopt;
    if (stored->isNumber())
        return *stored;
    // A reference is decoded, and a reference to nil also gives nothing.
    if (uidOf(*stored)) {
        ArchivedObject object = decodeReference(*stored);
        if (object.isNull())
            return std::nullopt;
        if (object.value() && object.value()->isNumber())
            return *object.value();
    }
    // Anything else, a string for instance, throws.
    fail("value for key (" + key + ") is not a number");
}

int64_t integerOf(const Value& number, const std::string& key)
{
    // Booleans read as 1 or 0.
    if (auto b = number.asBoolean())
        return *b ? 1 : 0;
    if (auto i = number.asInteger())
        return *i;
    const double d = *number.asReal();
    // 2^63 is exact as a double; every double below it in magnitude truncates into int64.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
        fail("value (" + Value::doubleDescription(d) + ") for key (" + key + ") does not fit a 64-bit integer");
    // The conversion truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
    return int64_t(d);
}

double doubleOf(const Value& number)
{
    if (auto b = number.asBoolean())
        return *b ? 1 : 0;
    if (auto i = number.asInteger())
        return double(*i);
    return *number.asReal();
}

} // namespace

bool NSKeyedUnarchiver::decodeBoolForKey(const std::string& key)
{
    auto number = numberFor(m_state->lookup(key), key,
                            [&](const Value& v) { return m_state->decodeReference(*this, v, "a value"); });
    // A missing key or nil decodes as false.
    return number && number->boolValue();
}

int32_t NSKeyedUnarchiver::decodeInt32ForKey(const std::string& key)
{
    const int64_t value = decodeInt64ForKey(key);
    // For example, 2147483648 throws rather than wrapping.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        fail("value (" + std::to_string(value) + ") for key (" + key + ") does not fit a 32-bit integer");
    return int32_t(value);
}

int64_t NSKeyedUnarchiver::decodeInt64ForKey(const std::string& key)
{
    auto number = numberFor(m_state->lookup(key), key,
                            [&](const Value& v) { return m_state->decodeReference(*this, v, "a value"); });
    return number ? integerOf(*number, key) : 0;
}

int64_t NSKeyedUnarchiver::decodeIntegerForKey(const std::string& key) { return decodeInt64ForKey(key); }

float NSKeyedUnarchiver::decodeFloatForKey(const std::string& key)
{
    const double d = decodeDoubleForKey(key);
    // Narrowing a finite double beyond the float range is undefined behaviour in C++; IEEE
    // rounding gives the largest float up to half an ulp beyond it, and infinity past that.
    constexpr double largest = double(std::numeric_limits<float>::max());
    // Floats at the top exponent are 2^104 apart, and 0x1p103 is half that step.
    constexpr double halfUlpBeyond = largest + 0x1p103;
    if (std::isfinite(d) && std::fabs(d) > largest) {
        // For example, 3.5e38 lies beyond the half step and gives infinity, while a value just
        // above the largest float gives the largest float.
        const float magnitude = std::fabs(d) < halfUlpBeyond ? std::numeric_limits<float>::max()
                                                             : std::numeric_limits<float>::infinity();
        return d < 0 ? -magnitude : magnitude;
    }
    // Non-finite values and values within the float range narrow directly.
    return float(d);
}

double NSKeyedUnarchiver::decodeDoubleForKey(const std::string& key)
{
    auto number = numberFor(m_state->lookup(key), key,
                            [&](const Value& v) { return m_state->decodeReference(*this, v, "a value"); });
    return number ? doubleOf(*number) : 0.0;
}

platform::Data NSKeyedUnarchiver::decodeBytesForKey(const std::string& key)
{
    const Value* stored = m_state->lookup(key);
    // A missing key gives empty bytes.
    if (!stored)
        return {};
    if (const platform::Data* bytes = stored->asData())
        return *bytes;
    // Bytes may be stored inline, which is how encodeBytes_length_forKey writes them, or as a
    // reference to a data object.
    if (uidOf(*stored)) {
        ArchivedObject object = m_state->decodeReference(*this, *stored, "a value");
        if (object.isNull())
            return {};
        if (object.value() && object.value()->isData())
            return *object.value()->asData();
    }
    fail("value for key (" + key + ") is not bytes");
}

ArchivedObject NSKeyedUnarchiver::decodeObjectForKey(const std::string& key)
{
    const Value* stored = m_state->lookup(key);
    if (!stored)
        return nullptr;
    // An inline value under a key read as an object throws; only references are accepted here.
    if (!uidOf(*stored))
        fail("value for key (" + key + ") is not an object");
    return m_state->decodeReference(*this, *stored, "a value");
}

namespace {

std::pair<double, double> pairFor(const Value* stored, const std::string& key,
                                  const std::function<ArchivedObject(const Value&)>& decodeReference)
{
    // A missing key gives {0, 0}.
    if (!stored)
        return { 0, 0 };
    const Value* text = stored;
    // Declared outside the branch so the string that `text` points into lives until parsing is
    // done.
    ArchivedObject object;
    if (uidOf(*stored)) {
        object = decodeReference(*stored);
        if (object.isNull())
            return { 0, 0 };
        text = object.value();
    }
    if (!text || !text->isString())
        fail("value for key (" + key + ") is not a string");
    auto pair = parsePair(*text->asString());
    if (!pair)
        fail("value (" + *text->asString() + ") for key (" + key + ") is not of the form {a, b}");
    return *pair;
}

} // namespace

CGSize NSKeyedUnarchiver::decodeCGSizeForKey(const std::string& key)
{
    auto [width, height] = pairFor(m_state->lookup(key), key,
                                   [&](const Value& v) { return m_state->decodeReference(*this, v, "a value"); });
    return { width, height };
}

CGPoint NSKeyedUnarchiver::decodeCGPointForKey(const std::string& key)
{
    auto [x, y] = pairFor(m_state->lookup(key), key,
                          [&](const Value& v) { return m_state->decodeReference(*this, v, "a value"); });
    return { x, y };
}

// Only marks decoding as over; later lookups throw. The state is kept.
void NSKeyedUnarchiver::finishDecoding() { m_state->finished = true; }

// Callers use this to throw once a decoded object turns out to be of the wrong class.
void NSKeyedUnarchiver::throwUnexpectedObject(const std::string& key) const
{
    fail("value for key (" + key + ") is not an object of the expected class");
}

ArchivedObject NSKeyedUnarchiver::unarchiveObjectWithData(const platform::Data& data)
{
    Error error;
    auto unarchiver = initForReadingWithData(data, &error);
    // An unreadable archive becomes NSInvalidArgumentException, while decode failures propagate as
    // NSInvalidUnarchiveOperationException.
    if (!unarchiver)
        throw NamedException("NSInvalidArgumentException", error.description);
    ArchivedObject root = unarchiver->decodeObjectForKey("root");
    unarchiver->finishDecoding();
    return root;
}

std::optional<ArchivedObject> NSKeyedUnarchiver::unarchivedObjectFromData(const platform::Data& data, Error* error)
{
    auto unarchiver = initForReadingWithData(data, error);
    if (!unarchiver)
        return std::nullopt;
    // Only NamedException is converted to an Error; other exceptions from factories or the
    // delegate pass through.
    try {
        ArchivedObject root = unarchiver->decodeObjectForKey("root");
        unarchiver->finishDecoding();
        return root;
    } catch (const NamedException& exception) {
        readFailure(error, exception.reason());
        return std::nullopt;
    }
}

std::optional<ArchivedObject> NSKeyedUnarchiver::unarchivedObjectFromFile(const std::string& path, Error* error)
{
    // Read failures come back through contentsAtPath's own error.
    auto data = NSFileManager::defaultManager().contentsAtPath(path, error);
    if (!data)
        return std::nullopt;
    return unarchivedObjectFromData(*data, error);
}

} // namespace platform
