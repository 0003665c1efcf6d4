/*
 * Tests NSKeyedArchiver and NSKeyedUnarchiver together: values and NSCoding instances are encoded
 * under keys, finished into binary or XML property-list data, and decoded back. Other checks cover
 * the exact archive layout ($archiver, $version, $objects, $top, CF$UID references), shared
 * objects, class registration and substitution, the delegate, number conversions, size and point
 * strings, and the refusal of damaged input and unarchivable objects. Thing and Settings are test
 * classes. The registry the unarchiver consults to rebuild them by name gets them through
 * registerTestClasses. handMadeArchive builds raw archives, and unarchiveFailure checks thrown
 * exceptions. The last tests compare against fixtures and a python3 checker.
 */
#include "FoundationErrors.h"
#include "NSFileManager.h"
#include "NSKeyedArchiver.h"
#include "NSKeyedUnarchiver.h"
#include "NSPropertyListSerialization.h"
#include "NamedException.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

// Passed to posix_spawnp so the python3 child inherits this process's environment.
extern char** environ;

using platform::ArchivedObject;
using platform::CGPoint;
using platform::CGSize;
using platform::Data;
using platform::Date;
using platform::Error;
using platform::NamedException;
using platform::NSCoding;
using platform::NSKeyedArchiver;
using platform::NSKeyedUnarchiver;
using platform::NSPropertyListSerialization;
using platform::Value;
using platform::ValueArray;
using platform::ValueDictionary;
using Format = NSPropertyListSerialization::PropertyListFormat;

namespace {

// The unarchiver throws this name for bad archive content; archiveException is thrown for objects
// that cannot be written.
constexpr const char* unarchiveException = "NSInvalidUnarchiveOperationException";
constexpr const char* archiveException = "NSInvalidArchiveOperationException";

// An archivable class with a key of every kind and one child object. Its factory decodes the
// child between its own keys, so reading the rest shows the child's keys are gone again.
class Thing : public NSCoding {
public:
    bool flag = false;
    int32_t count32 = 0;
    int64_t count64 = 0;
    float single = 0;
    double real = 0;
    Data bytes;
    CGSize size;
    CGPoint point;
    ArchivedObject child;
    // className is the first entry of archivedClassNames, so changing it makes the archive name
    // another class; tests use this to write archives of renamed or unregistered classes.
    std::string className = "TestThing";

    std::vector<std::string> archivedClassNames() const override { return { className, "NSObject" }; }
    void encodeWithCoder(NSKeyedArchiver& coder) const override
    {
        coder.encodeBool_forKey(flag, "flag");
        coder.encodeObject_forKey(child, "child");
        coder.encodeInt32_forKey(count32, "count32");
        // A key starting with $ is written escaped as $$count64, so it cannot clash with the
        // archive's own keys such as $class.
        coder.encodeInt64_forKey(count64, "$count64");
        coder.encodeFloat_forKey(single, "single");
        coder.encodeDouble_forKey(real, "real");
        coder.encodeBytes_length_forKey(bytes.data(), bytes.size(), "bytes");
        coder.encodeCGSize_forKey(size, "size");
        coder.encodeCGPoint_forKey(point, "point");
    }
    // The registered factory; keys missing from the archive read as zero, so a partial archive
    // still builds a Thing.
    static std::shared_ptr<NSCoding> initWithCoder(NSKeyedUnarchiver& decoder)
    {
        auto thing = std::make_shared<Thing>();
        thing->flag = decoder.decodeBoolForKey("flag");
        thing->child = decoder.decodeObjectForKey("child");
        thing->count32 = decoder.decodeInt32ForKey("count32");
        thing->count64 = decoder.decodeInt64ForKey("$count64");
        thing->single = decoder.decodeFloatForKey("single");
        thing->real = decoder.decodeDoubleForKey("real");
        thing->bytes = decoder.decodeBytesForKey("bytes");
        thing->size = decoder.decodeCGSizeForKey("size");
        thing->point = decoder.decodeCGPointForKey("point");
        return thing;
    }
};

// The settings object's archive as the editor writes it (floats and integers under fixed keys).
class Settings : public NSCoding {
public:
    // The default of 1 is the version the fixture archive holds and the test reads back.
    int64_t version = 1;
    float contrastOffset = 0, expoBright = 0, hueShift = 0;
    int64_t greyBlendMode = 0;

    // The first name must match the name registered for Settings::initWithCoder, or decoding
    // cannot find the factory.
    std::vector<std::string> archivedClassNames() const override { return { "ImageManipSettings", "NSObject" }; }
    void encodeWithCoder(NSKeyedArchiver& coder) const override
    {
        coder.encodeInteger_forKey(version, "IMSVersion");
        coder.encodeFloat_forKey(contrastOffset, "IMSContrastOffset");
        coder.encodeFloat_forKey(expoBright, "IMSExpoBright");
        coder.encodeInteger_forKey(greyBlendMode, "IMSGreyBlendMode");
        coder.encodeFloat_forKey(hueShift, "IMSHueShift");
    }
    static std::shared_ptr<NSCoding> initWithCoder(NSKeyedUnarchiver& decoder)
    {
        auto settings = std::make_shared<Settings>();
        settings->version = decoder.decodeIntegerForKey("IMSVersion");
        settings->contrastOffset = decoder.decodeFloatForKey("IMSContrastOffset");
        settings->expoBright = decoder.decodeFloatForKey("IMSExpoBright");
        settings->greyBlendMode = decoder.decodeIntegerForKey("IMSGreyBlendMode");
        settings->hueShift = decoder.decodeFloatForKey("IMSHueShift");
        return settings;
    }
};

void registerTestClasses()
{
    // A function-local static runs its initializer once, so every test can call this without
    // registering twice.
    static const bool registered = [] {
        NSKeyedUnarchiver::registerClass("TestThing", &Thing::initWithCoder);
        NSKeyedUnarchiver::registerClass("ImageManipSettings", &Settings::initWithCoder);
        return true;
    }();
    (void)registered;
}

std::shared_ptr<Thing> makeThing()
{
    auto thing = std::make_shared<Thing>();
    thing->flag = true;
    // Extremes and inexact values (int32 min, int64 max, 0.1f, -1/3, bytes with 0 and 0xFF, a tiny
    // point coordinate) show that each kind round-trips bit for bit.
    thing->count32 = std::numeric_limits<int32_t>::min();
    thing->count64 = std::numeric_limits<int64_t>::max();
    thing->single = 0.1f;
    thing->real = -1.0 / 3.0;
    thing->bytes = Data { 0, 1, 0xFE, 0xFF };
    thing->size = { 640, 480 };
    thing->point = { -0.5, 1e-9 };
    return thing;
}

void expectSameFields(const Thing& decoded, const Thing& expected)
{
    EXPECT_EQ(decoded.flag, expected.flag);
    EXPECT_EQ(decoded.count32, expected.count32);
    EXPECT_EQ(decoded.count64, expected.count64);
    EXPECT_EQ(decoded.single, expected.single);
    EXPECT_EQ(decoded.real, expected.real);
    EXPECT_EQ(decoded.bytes, expected.bytes);
    EXPECT_EQ(decoded.size, expected.size);
    EXPECT_EQ(decoded.point, expected.point);
}

// A reference is a dictionary whose only key, CF$UID, holds an index into $objects; uid(0) points
// at the $null slot.
Value uid(int64_t n) { return Value::dictionary({ { "CF$UID", n } }); }

Value classDictionary(const std::string& name)
{
    // The class entry as the archiver writes it: the name, then the class chain ending at
    // NSObject.
    return Value::dictionary({ { "$classname", name }, { "$classes", Value::array({ name, "NSObject" }) } });
}

// An archive built by hand, for shapes our archiver never writes.
Data handMadeArchive(ValueArray objects, ValueDictionary top, Value archiver = "NSKeyedArchiver",
                     Value version = 100000)
{
    // The default archiver name and version are ones the unarchiver accepts; callers override them
    // to build refused headers.
    Value archive = Value::dictionary({
        { "$archiver", archiver },
        { "$version", version },
        { "$objects", Value(std::move(objects)) },
        { "$top", Value(std::move(top)) },
    });
    auto data = NSPropertyListSerialization::dataWithPropertyList(archive, Format::Binary);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void; on failure an empty Data goes back.
    EXPECT_TRUE(data);
    return data.value_or(Data());
}

Value plistOf(const Data& data)
{
    auto value = NSPropertyListSerialization::propertyListWithData(data);
    EXPECT_TRUE(value);
    return value.value_or(Value());
}

template<typename Body>
std::string unarchiveFailure(Body body)
{
    // Any exception that is not a NamedException propagates and fails the test. A NamedException
    // must carry the unarchive name, and its reason is returned so callers can search it.
    try {
        body();
    } catch (const NamedException& exception) {
        EXPECT_EQ(exception.name(), unarchiveException) << exception.reason();
        return exception.reason();
    }
    // Reached only when the body returned normally; the empty string then matches no expected
    // reason.
    ADD_FAILURE() << "no exception";
    return {};
}

} // namespace

// ---- Writing and reading back ------------------------------------------------------------------

// Every encode operation at top level and inside an instance reads back as written, in both
// output formats.
TEST(NSKeyedArchiver, RoundTripsEveryValueKindAtTopLevelAndInsideInstances)
{
    registerTestClasses();
    // The same encode and decode sequence runs for both output formats.
    for (Format format : { Format::Binary, Format::XML }) {
        SCOPED_TRACE(format == Format::Binary ? "binary" : "XML");
        auto inner = makeThing();
        // The inner count32 differs from the outer one, so a child decoded as the wrong object
        // would show.
        inner->count32 = 7;
        auto outer = makeThing();
        outer->child = inner;
        const Value plainObjects = Value::dictionary({
            { "string", "h\xC3\xA9llo \xF0\x9F\x8E\xA8" },
            { "empty", "" },
            { "integer", -42 },
            { "real", 2.5 },
            { "bool", false },
            { "data", Value(Data { 9, 8, 7 }) },
            { "date", Value(Date { -1.25 }) },
            { "array", Value::array({ 1, "two", Value::array({ 3.5 }), Value::array() }) },
            { "dictionary", Value::dictionary({ { "k", "v" }, { "nested", Value::dictionary() } }) },
        });

        NSKeyedArchiver archiver;
        archiver.setOutputFormat(format);
        archiver.encodeBool_forKey(true, "bool");
        archiver.encodeInt32_forKey(std::numeric_limits<int32_t>::max(), "int32");
        archiver.encodeInt64_forKey(std::numeric_limits<int64_t>::min(), "int64");
        archiver.encodeInteger_forKey(-1, "integer");
        archiver.encodeFloat_forKey(3.4e38f, "float");
        archiver.encodeDouble_forKey(std::numeric_limits<double>::denorm_min(), "double");
        // Zero bytes from a null pointer still record the key: containsValueForKey is true and the
        // bytes read back empty.
        archiver.encodeBytes_length_forKey(nullptr, 0, "noBytes");
        archiver.encodeObject_forKey(plainObjects, "objects");
        // A null object is stored as a reference to $null, so the key exists yet decodes as null.
        archiver.encodeObject_forKey(nullptr, "nil");
        archiver.encodeObject_forKey(outer, "thing");
        archiver.encodeCGSize_forKey({ 0.1, 1e20 }, "size");
        archiver.encodeCGPoint_forKey({ -3, 2.5e-7 }, "point");
        const Data data = archiver.finishEncoding();
        // Finishing a second time returns the same data rather than encoding again.
        EXPECT_EQ(archiver.finishEncoding(), data);
        // Binary property lists begin with the 8-byte "bplist00" magic; XML output must not.
        EXPECT_EQ(data.size() >= 8 && std::equal(data.begin(), data.begin() + 8, "bplist00"), format == Format::Binary);

        Error error;
        auto unarchiver = NSKeyedUnarchiver::initForReadingWithData(data, &error);
        ASSERT_TRUE(unarchiver) << error.description;
        EXPECT_TRUE(unarchiver->decodeBoolForKey("bool"));
        EXPECT_EQ(unarchiver->decodeInt32ForKey("int32"), std::numeric_limits<int32_t>::max());
        EXPECT_EQ(unarchiver->decodeInt64ForKey("int64"), std::numeric_limits<int64_t>::min());
        EXPECT_EQ(unarchiver->decodeIntegerForKey("integer"), -1);
        EXPECT_EQ(unarchiver->decodeFloatForKey("float"), 3.4e38f);
        EXPECT_EQ(unarchiver->decodeDoubleForKey("double"), std::numeric_limits<double>::denorm_min());
        EXPECT_TRUE(unarchiver->containsValueForKey("noBytes"));
        EXPECT_EQ(unarchiver->decodeBytesForKey("noBytes"), Data());
        // plainValue turns the decoded tree back into a Value, so the whole nested structure
        // compares in one step.
        EXPECT_EQ(unarchiver->decodeObjectForKey("objects").plainValue(), plainObjects);
        EXPECT_TRUE(unarchiver->containsValueForKey("nil"));
        EXPECT_TRUE(unarchiver->decodeObjectForKey("nil").isNull());
        EXPECT_EQ(unarchiver->decodeCGSizeForKey("size"), (CGSize { 0.1, 1e20 }));
        EXPECT_EQ(unarchiver->decodeCGPointForKey("point"), (CGPoint { -3, 2.5e-7 }));

        auto decoded = unarchiver->decodeObjectOfClass_forKey<Thing>("thing");
        ASSERT_TRUE(decoded);
        expectSameFields(*decoded, *outer);
        auto decodedInner = decoded->child.instanceAs<Thing>();
        ASSERT_TRUE(decodedInner);
        expectSameFields(*decodedInner, *inner);
        EXPECT_TRUE(decodedInner->child.isNull());

        unarchiver->finishDecoding();
        // After finishDecoding, any further decode throws.
        EXPECT_THROW(unarchiver->decodeInt32ForKey("int32"), NamedException);
    }
}

// The bytes are the platform's keyed-archive shape: what its own reader expects, key for key.
TEST(NSKeyedArchiver, WritesThePlatformsArchiveShape)
{
    auto thing = makeThing();
    // The root object is stored under the "root" key of $top.
    const Value archive = plistOf(NSKeyedArchiver::archivedDataWithRootObject(thing));
    EXPECT_EQ(archive["$archiver"], Value("NSKeyedArchiver"));
    EXPECT_EQ(archive["$version"], Value(100000));
    EXPECT_EQ(archive["$top"], Value::dictionary({ { "root", uid(1) } }));
    const Value& objects = archive["$objects"];
    // Slot 0 always holds "$null", which is why uid(0) stands for nil.
    EXPECT_EQ(objects.at(0), Value("$null"));
    // The instance, then its class, then what it refers to, in the order first encoded.
    const Value& root = objects.at(1);
    EXPECT_EQ(root["$class"], uid(2));
    EXPECT_EQ(objects.at(2), classDictionary("TestThing"));
    EXPECT_EQ(root["flag"], Value(true));
    EXPECT_EQ(root["child"], uid(0));
    EXPECT_EQ(root["count32"], Value(std::numeric_limits<int32_t>::min()));
    EXPECT_EQ(root["$$count64"], Value(std::numeric_limits<int64_t>::max())) << "a $ key is escaped";
    EXPECT_FALSE(root.contains("$count64"));
    // Floats are stored widened to double, so the expected value is double(0.1f), not 0.1.
    EXPECT_EQ(root["single"], Value(double(0.1f)));
    EXPECT_EQ(root["bytes"], Value(Data { 0, 1, 0xFE, 0xFF }));
    // Slot 1 is the instance and slot 2 its class. The nil child takes no slot, so the size
    // string, the first value written by reference, lands at 3.
    EXPECT_EQ(root["size"], uid(3));
    EXPECT_EQ(objects.at(3), Value("{640, 480}"));
    // The point's slot is looked up through its reference rather than fixed.
    EXPECT_EQ(objects.at(root["point"]["CF$UID"].integerValue()), Value("{-0.5, 1e-09}"));

    // Containers and dates carry the platform's classes; a string met twice is stored once.
    const Value list = plistOf(NSKeyedArchiver::archivedDataWithRootObject(Value::array({
        "same", Value::dictionary({ { "same", Value(Date { 2.5 }) } }) })));
    const Value& listObjects = list["$objects"];
    // The root array is at 1 and its class at 2. "same" is at 3, and the dictionary is at 4 with
    // its class at 5. The date is at 6 with its class at 7. The dictionary key reuses slot 3, so
    // there are 8 objects in all.
    EXPECT_EQ(listObjects.at(1), Value::dictionary({ { "NS.objects", Value::array({ uid(3), uid(4) }) }, { "$class", uid(2) } }));
    EXPECT_EQ(listObjects.at(2), Value::dictionary({ { "$classname", "NSArray" }, { "$classes", Value::array({ "NSArray", "NSObject" }) } }));
    EXPECT_EQ(listObjects.at(3), Value("same"));
    EXPECT_EQ(listObjects.at(4), Value::dictionary({ { "NS.keys", Value::array({ uid(3) }) }, { "NS.objects", Value::array({ uid(6) }) }, { "$class", uid(5) } }));
    EXPECT_EQ(listObjects.at(5), Value::dictionary({ { "$classname", "NSDictionary" }, { "$classes", Value::array({ "NSDictionary", "NSObject" }) } }));
    EXPECT_EQ(listObjects.at(6), Value::dictionary({ { "NS.time", 2.5 }, { "$class", uid(7) } }));
    EXPECT_EQ(listObjects.at(7), Value::dictionary({ { "$classname", "NSDate" }, { "$classes", Value::array({ "NSDate", "NSObject" }) } }));
    EXPECT_EQ(listObjects.count(), 8u);

    // Top-level keys spelled like the archive's own cannot clash with its structure.
    NSKeyedArchiver archiver;
    // Keys spelled $version and $top are escaped to $$version and $$top inside $top, while the
    // archive's own $version stays 100000.
    archiver.encodeInt32_forKey(5, "$version");
    archiver.encodeObject_forKey(Value("x"), "$top");
    const Data data = archiver.finishEncoding();
    EXPECT_EQ(plistOf(data)["$version"], Value(100000));
    EXPECT_EQ(plistOf(data)["$top"]["$$version"], Value(5));
    auto unarchiver = NSKeyedUnarchiver::initForReadingWithData(data);
    ASSERT_TRUE(unarchiver);
    EXPECT_EQ(unarchiver->decodeInt32ForKey("$version"), 5);
    EXPECT_EQ(unarchiver->decodeObjectForKey("$top").plainValue(), Value("x"));

    // XML spells each reference as the platform does.
    NSKeyedArchiver xml;
    xml.setOutputFormat(Format::XML);
    xml.encodeObject_forKey(Value("x"), "k");
    const std::string xmlText = tavric::test::textOf(xml.finishEncoding());
    // Within the XML, the value under key k is a nested dict whose CF$UID integer is 1, matched
    // with its exact tab indentation.
    EXPECT_NE(xmlText.find("<key>k</key>\n\t\t<dict>\n\t\t\t<key>CF$UID</key>\n\t\t\t<integer>1</integer>"), std::string::npos)
        << xmlText;
}

// One instance (or shared array) encoded from many places is stored once and decodes to one
// object, and decoding it stays cheap however often it is referred to.
TEST(NSKeyedArchiver, SharedObjectsAreStoredOnceAndDecodeToTheSameObject)
{
    registerTestClasses();
    auto thing = makeThing();
    const ArchivedObject shared = ArchivedObject::array({ Value("leaf") });
    auto parent = makeThing();
    parent->child = thing;
    // thing appears twice in the root and once as parent's child; shared appears twice.
    const ArchivedObject root = ArchivedObject::array({ thing, shared, parent, shared, thing });

    const Data data = NSKeyedArchiver::archivedDataWithRootObject(root);
    const Value archive = plistOf(data);
    size_t instances = 0;
    // Only Thing instances have a "flag" key, so this counts stored instances; three references to
    // thing still store one copy.
    for (const Value& object : *archive["$objects"].asArray())
        instances += object.contains("flag");
    EXPECT_EQ(instances, 2u) << "thing and parent once each";

    auto decoded = NSKeyedUnarchiver::unarchiveObjectWithData(data);
    ASSERT_TRUE(decoded.array());
    const auto& elements = *decoded.array();
    ASSERT_EQ(elements.size(), 5u);
    // Identity is compared through the instance and array pointers, so equal but separate copies
    // would fail.
    EXPECT_EQ(elements[0].instance(), elements[4].instance());
    EXPECT_EQ(elements[0].instance(), elements[2].instanceAs<Thing>()->child.instance());
    EXPECT_EQ(elements[1].array(), elements[3].array());
}

// A missing key reads as nothing of the type asked for.
TEST(NSKeyedArchiver, MissingKeysReadAsZero)
{
    NSKeyedArchiver archiver;
    // An archive with nothing encoded is still valid and can be read.
    auto unarchiver = NSKeyedUnarchiver::initForReadingWithData(archiver.finishEncoding());
    ASSERT_TRUE(unarchiver);
    EXPECT_FALSE(unarchiver->containsValueForKey("k"));
    EXPECT_FALSE(unarchiver->decodeBoolForKey("k"));
    EXPECT_EQ(unarchiver->decodeInt32ForKey("k"), 0);
    EXPECT_EQ(unarchiver->decodeInt64ForKey("k"), 0);
    EXPECT_EQ(unarchiver->decodeFloatForKey("k"), 0.0f);
    EXPECT_EQ(unarchiver->decodeDoubleForKey("k"), 0.0);
    EXPECT_EQ(unarchiver->decodeBytesForKey("k"), Data());
    EXPECT_TRUE(unarchiver->decodeObjectForKey("k").isNull());
    EXPECT_EQ(unarchiver->decodeCGSizeForKey("k"), CGSize());
    // A missing key gives nullptr for a typed instance rather than throwing.
    EXPECT_EQ(unarchiver->decodeObjectOfClass_forKey<Thing>("k"), nullptr);
}

// Numbers convert between kinds where the value survives; other kinds and values that do not
// fit throw.
TEST(NSKeyedArchiver, NumbersConvertAndMismatchesThrow)
{
    registerTestClasses();
    NSKeyedArchiver archiver;
    archiver.encodeDouble_forKey(3.9, "3.9");
    archiver.encodeDouble_forKey(-3.9, "-3.9");
    archiver.encodeDouble_forKey(1e300, "1e300");
    archiver.encodeDouble_forKey(9223372036854775808.0, "2^63");
    archiver.encodeDouble_forKey(std::nan(""), "nan");
    archiver.encodeInt64_forKey(int64_t(1) << 31, "2^31");
    archiver.encodeInt64_forKey(-(int64_t(1) << 31), "-2^31");
    archiver.encodeBool_forKey(true, "yes");
    // 2^53+1 has no exact double, so reading it as a double rounds to 2^53.
    archiver.encodeInt64_forKey((int64_t(1) << 53) + 1, "2^53+1");
    archiver.encodeObject_forKey(Value(12), "numberObject");
    archiver.encodeObject_forKey(Value("text"), "string");
    archiver.encodeObject_forKey(Value::array(), "array");
    archiver.encodeObject_forKey(Value(Data { 1 }), "dataObject");
    archiver.encodeBytes_length_forKey(Data { 1 }.data(), 1, "bytes");
    auto unarchiver = NSKeyedUnarchiver::initForReadingWithData(archiver.finishEncoding());
    ASSERT_TRUE(unarchiver);
    NSKeyedUnarchiver& u = *unarchiver;

    // Reals truncate toward zero when read as integers: 3.9 gives 3 and -3.9 gives -3.
    EXPECT_EQ(u.decodeInt32ForKey("3.9"), 3);
    EXPECT_EQ(u.decodeInt64ForKey("-3.9"), -3);
    EXPECT_EQ(u.decodeInt32ForKey("-2^31"), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(u.decodeInt64ForKey("yes"), 1);
    EXPECT_EQ(u.decodeDoubleForKey("yes"), 1.0);
    EXPECT_TRUE(u.decodeBoolForKey("3.9"));
    EXPECT_EQ(u.decodeDoubleForKey("2^53+1"), 9007199254740992.0);
    EXPECT_EQ(u.decodeFloatForKey("3.9"), 3.9f);
    // A double too large for float reads as infinity instead of throwing, unlike the integer
    // conversions below.
    EXPECT_EQ(u.decodeFloatForKey("1e300"), std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(u.decodeFloatForKey("nan")));
    EXPECT_EQ(u.decodeInt32ForKey("numberObject"), 12) << "a number object reads as a number";
    EXPECT_EQ(u.decodeBytesForKey("dataObject"), Data { 1 });

    // Each decode must throw the unarchive exception. Values written inline, such as numbers and
    // bytes, are not objects, so decodeObjectForKey refuses them.
    const std::vector<std::pair<std::string, std::function<void()>>> throwing {
        { "real too large for int64", [&] { u.decodeInt64ForKey("1e300"); } },
        { "2^63 for int64", [&] { u.decodeInt64ForKey("2^63"); } },
        { "nan as integer", [&] { u.decodeIntegerForKey("nan"); } },
        { "2^31 as int32", [&] { u.decodeInt32ForKey("2^31"); } },
        { "string as integer", [&] { u.decodeInt32ForKey("string"); } },
        { "array as bool", [&] { u.decodeBoolForKey("array"); } },
        { "string as bytes", [&] { u.decodeBytesForKey("string"); } },
        { "inline number as object", [&] { u.decodeObjectForKey("3.9"); } },
        { "inline bytes as object", [&] { u.decodeObjectForKey("bytes"); } },
        { "number as size", [&] { u.decodeCGSizeForKey("numberObject"); } },
        { "string as an instance", [&] { u.decodeObjectOfClass_forKey<Thing>("string"); } },
    };
    for (const auto& [name, decode] : throwing) {
        SCOPED_TRACE(name);
        unarchiveFailure(decode);
    }
}

// "{w, h}" strings: whole numbers print whole, others in their shortest exact form, and every
// value reads back exactly.
TEST(NSKeyedArchiver, SizeAndPointStrings)
{
    // The cases pin the exact text. Digit counts vary with the value, so 1e16 prints in full but
    // 1e17 in exponent form.
    const std::vector<std::pair<CGSize, std::string>> written {
        { { 640, 480 }, "{640, 480}" },
        { { 0, -0.0 }, "{0, -0}" },
        { { 0.5, -0.25 }, "{0.5, -0.25}" },
        { { 0.1, 1.0 / 3.0 }, "{0.1, 0.3333333333333333}" },
        { { 1e16, 1e17 }, "{10000000000000000, 1e+17}" },
        { { 72057594037927936.0, -3 }, "{72057594037927936, -3}" }, // 2^56: every digit, not 7.205759403792794e16
        { { 123456.789, 1.5e-7 }, "{123456.789, 1.5e-07}" },
        { { 0.0001, -1e300 }, "{0.0001, -1e+300}" },
        { { std::numeric_limits<double>::infinity(), std::numeric_limits<double>::denorm_min() },
          "{inf, 5e-324}" },
    };
    for (const auto& [size, text] : written) {
        EXPECT_EQ(NSKeyedArchiver::stringFromCGSize(size), text);
        NSKeyedArchiver archiver;
        archiver.encodeCGSize_forKey(size, "s");
        auto unarchiver = NSKeyedUnarchiver::initForReadingWithData(archiver.finishEncoding());
        ASSERT_TRUE(unarchiver);
        const CGSize read = unarchiver->decodeCGSizeForKey("s");
        EXPECT_EQ(read, size) << text;
        // -0.0 compares equal to 0.0, so the sign bit is checked on its own.
        EXPECT_EQ(std::signbit(read.height), std::signbit(size.height)) << text;
    }
    EXPECT_EQ(NSKeyedArchiver::stringFromCGPoint({ -2, 0.75 }), "{-2, 0.75}");

    // Written by others, inline or by reference: spaces are free, anything else is refused.
    const std::vector<std::pair<std::string, std::optional<CGSize>>> read {
        { "{1,2}", CGSize { 1, 2 } },
        { "  {  1.5 ,\t2 }", std::nullopt },
        { " { +1.5e3 , -.5 } ", CGSize { 1500, -0.5 } },
        { "{nan, 1}", std::nullopt }, // checked separately below
        { "{1, 2", std::nullopt },
        { "1, 2", std::nullopt },
        { "{1 2}", std::nullopt },
        { "{1, 2, 3}", std::nullopt },
        { "{a, b}", std::nullopt },
        { "{0x10, 1}", std::nullopt },
        { "{, 1}", std::nullopt },
        { "{1, 2}x", std::nullopt },
        { "{--1, 2}", std::nullopt },
        { "{1e999, 2}", std::nullopt },
        { "{nan(1), 2}", std::nullopt },
        { "", std::nullopt },
    };
    // Each string is stored twice: inline under "inlineN", and as an object at index size-1
    // referenced by "objectN". The first string lands at index 1, after $null.
    ValueArray objects { "$null" };
    ValueDictionary top;
    for (size_t i = 0; i < read.size(); ++i) {
        objects.push_back(read[i].first);
        top["inline" + std::to_string(i)] = read[i].first;
        top["object" + std::to_string(i)] = uid(int64_t(objects.size() - 1));
    }
    auto unarchiver = NSKeyedUnarchiver::initForReadingWithData(handMadeArchive(objects, top));
    ASSERT_TRUE(unarchiver);
    for (size_t i = 0; i < read.size(); ++i) {
        for (const std::string where : { "inline", "object" }) {
            SCOPED_TRACE(where + (": \"" + read[i].first + "\""));
            const std::string key = where + std::to_string(i);
            // NaN never compares equal, so this entry is checked with isnan on the point's x
            // before the table's expectation is used.
            if (read[i].first == "{nan, 1}") {
                EXPECT_TRUE(std::isnan(unarchiver->decodeCGPointForKey(key).x));
            } else if (read[i].second) {
                EXPECT_EQ(unarchiver->decodeCGSizeForKey(key), *read[i].second);
            } else {
                unarchiveFailure([&] { unarchiver->decodeCGSizeForKey(key); });
            }
        }
    }
}

// ---- The delegate and the class registry ------------------------------------------------------

namespace {

// Records the kind of every object passed in and replaces each Thing instance with a string.
class ReplacingDelegate : public platform::NSKeyedUnarchiverDelegate {
public:
    std::vector<ArchivedObject::Kind> seen;
    ArchivedObject unarchiver_didDecodeObject(NSKeyedUnarchiver&, ArchivedObject object) override
    {
        seen.push_back(object.kind());
        // instanceAs<Thing> is null for non-instances and for other classes, so those pass through
        // unchanged.
        if (object.instanceAs<Thing>())
            return Value("replaced");
        return object;
    }
};

} // namespace

// The delegate sees every decoded object once, plain values included, and what it returns is
// what every reference to that object gets.
TEST(NSKeyedArchiver, DelegateIsToldOfEveryObjectAndMayReplaceIt)
{
    registerTestClasses();
    auto thing = makeThing();
    NSKeyedArchiver archiver;
    archiver.encodeObject_forKey(ArchivedObject::array({ thing, Value("text"), thing }), "list");
    archiver.encodeObject_forKey(thing, "again");
    auto unarchiver = NSKeyedUnarchiver::initForReadingWithData(archiver.finishEncoding());
    ASSERT_TRUE(unarchiver);
    ReplacingDelegate delegate;
    unarchiver->setDelegate(&delegate);
    EXPECT_EQ(unarchiver->delegate(), &delegate);

    // Every reference to the thing, in the list and under "again", gets the replacement, so the
    // delegate's answer is kept per object.
    EXPECT_EQ(unarchiver->decodeObjectForKey("list").plainValue(), Value::array({ "replaced", "text", "replaced" }));
    EXPECT_EQ(unarchiver->decodeObjectForKey("again").plainValue(), Value("replaced"));
    // The thing's two size strings, the thing, the text and the array.
    using Kind = ArchivedObject::Kind;
    // Children are reported before their parents, so the array comes last. The thing is reported
    // once although it is referenced three times.
    EXPECT_EQ(delegate.seen, (std::vector<Kind> { Kind::Value, Kind::Value, Kind::Instance, Kind::Value, Kind::Array }));
}

// Archives of a renamed class decode as today's class once the old name is mapped to it.
TEST(NSKeyedArchiver, ClassSubstitutionAndUnknownClasses)
{
    registerTestClasses();
    auto old = makeThing();
    old->className = "OldThing";
    const Data data = NSKeyedArchiver::archivedDataWithRootObject(old);

    // Before any mapping, OldThing has no factory and the reason names the class.
    EXPECT_NE(unarchiveFailure([&] { NSKeyedUnarchiver::unarchiveObjectWithData(data); })
                  .find("cannot decode object of class (OldThing)"),
              std::string::npos);
    // Maps the archived name OldThing to the factory registered for TestThing. The mapping is made
    // through a static call, so it stays in place for the rest of the run.
    NSKeyedUnarchiver::setClass_forClassName("TestThing", "OldThing");
    auto decoded = NSKeyedUnarchiver::unarchiveObjectWithData(data).instanceAs<Thing>();
    ASSERT_TRUE(decoded);
    expectSameFields(*decoded, *old);
    // With OldThing mapped to an empty name, decoding fails again; unarchivedObjectFromData
    // reports this with an empty result instead of throwing.
    NSKeyedUnarchiver::setClass_forClassName("", "OldThing");
    EXPECT_FALSE(NSKeyedUnarchiver::unarchivedObjectFromData(data));

    // Registering a name again replaces its factory.
    auto replaced = makeThing();
    replaced->className = "ReplacedThing";
    const Data replacedData = NSKeyedArchiver::archivedDataWithRootObject(replaced);
    // A factory returning nullptr makes the root decode as null, not as an error.
    NSKeyedUnarchiver::registerClass("ReplacedThing", [](NSKeyedUnarchiver&) { return nullptr; });
    EXPECT_TRUE(NSKeyedUnarchiver::unarchiveObjectWithData(replacedData).isNull());
    NSKeyedUnarchiver::registerClass("ReplacedThing", &Thing::initWithCoder);
    EXPECT_TRUE(NSKeyedUnarchiver::unarchiveObjectWithData(replacedData).instanceAs<Thing>());
}

// ---- Damaged archives -------------------------------------------------------------------------

namespace {

// An array of arrays `depth` deep (the outermost counted), as objects 1, 3, 4, ... with the
// array class at 2.
ValueArray nestedArrayObjects(size_t depth)
{
    // With depth 3: slot 1 is level 0 holding uid(3), slot 2 the array class, slot 3 level 1
    // holding uid(4), and slot 4 the empty innermost array. Level 0 points to 3 because the class
    // sits at 2.
    ValueArray objects { "$null" };
    for (size_t level = 0; level < depth; ++level) {
        const int64_t self = int64_t(objects.size());
        const int64_t next = level == 0 ? 3 : self + 1;
        ValueArray elements;
        if (level + 1 < depth)
            elements.push_back(uid(next));
        objects.push_back(Value::dictionary({ { "NS.objects", Value(std::move(elements)) }, { "$class", uid(2) } }));
        if (level == 0)
            objects.push_back(classDictionary("NSArray"));
    }
    return objects;
}

} // namespace

// Whatever is wrong with an archive, both entry points fail with a reason and nothing crashes:
// the throwing one with the platform's exception names, the other with a read error.
TEST(NSKeyedArchiver, DamagedArchivesFailCleanly)
{
    registerTestClasses();
    const Value arrayClass = classDictionary("NSArray");
    const Value thingClass = classDictionary("TestThing");
    // Builds an NSArray-shaped object: an NS.objects element list plus a $class reference.
    auto array = [](ValueArray elements, int64_t classUID) {
        return Value::dictionary({ { "NS.objects", Value(std::move(elements)) }, { "$class", uid(classUID) } });
    };
    auto root = [](int64_t n) { return ValueDictionary { { "root", uid(n) } }; };
    struct Case {
        const char* name;
        Data data;
        // True when the header checks refuse the data at initForReadingWithData; otherwise the
        // fault shows only while decoding the root.
        bool shapeError; // refused by initForReadingWithData
        const char* reason;
    };
    const std::vector<Case> cases {
        { "not a property list", tavric::test::bytesOf("hello"), true, "correct format" },
        { "not a dictionary", NSPropertyListSerialization::dataWithPropertyList(Value::array({ 1 }), Format::Binary).value(), true, "not a keyed archive" },
        { "another archiver", handMadeArchive({ "$null" }, {}, "NSArchiver"), true, "is not NSKeyedArchiver" },
        { "another version", handMadeArchive({ "$null" }, {}, "NSKeyedArchiver", 99999), true, "version" },
        { "version as text", handMadeArchive({ "$null" }, {}, "NSKeyedArchiver", "100000"), true, "version" },
        { "no objects", handMadeArchive({}, {}), true, "no objects" },
        { "top is not a dictionary", NSPropertyListSerialization::dataWithPropertyList(Value::dictionary({ { "$archiver", "NSKeyedArchiver" }, { "$version", 100000 }, { "$objects", Value::array({ "$null" }) }, { "$top", Value::array() } }), Format::Binary).value(), true, "no top level" },
        { "root out of range", handMadeArchive({ "$null" }, root(7)), false, "out of range" },
        { "element out of range", handMadeArchive({ "$null", array({ uid(9) }, 2), arrayClass }, root(1)), false, "out of range" },
        { "root is inline", handMadeArchive({ "$null" }, { { "root", 5 } }), false, "not an object" },
        { "$class is not a UID", handMadeArchive({ "$null", Value::dictionary({ { "$class", "NSArray" } }) }, root(1)), false, "not a reference" },
        { "$class out of range", handMadeArchive({ "$null", array({}, 8) }, root(1)), false, "class refers to object 8" },
        { "$class is $null", handMadeArchive({ "$null", array({}, 0) }, root(1)), false, "class refers to object 0" },
        { "$class is a string", handMadeArchive({ "$null", array({}, 2), "NSArray" }, root(1)), false, "not a class dictionary" },
        { "$classes is not a list", handMadeArchive({ "$null", array({}, 2), Value::dictionary({ { "$classname", "NSArray" }, { "$classes", 1 } }) }, root(1)), false, "class list" },
        { "no $class", handMadeArchive({ "$null", Value::dictionary({ { "NS.objects", Value::array() } }) }, root(1)), false, "has no class" },
        { "unknown class", handMadeArchive({ "$null", array({}, 2), classDictionary("Nonexistent") }, root(1)), false, "cannot decode object of class (Nonexistent)" },
        { "an array that contains itself", handMadeArchive({ "$null", array({ uid(1) }, 2), arrayClass }, root(1)), false, "refers to itself" },
        { "a cycle through an instance", handMadeArchive({ "$null", array({ uid(3) }, 2), arrayClass, Value::dictionary({ { "$class", uid(4) }, { "child", uid(1) } }), thingClass }, root(1)), false, "refers to itself" },
        { "nested deeper than the limit", handMadeArchive(nestedArrayObjects(NSKeyedUnarchiver::maximumDepth + 1), root(1)), false, "nested deeper" },
        { "element is not a UID", handMadeArchive({ "$null", array({ 5 }, 2), arrayClass }, root(1)), false, "not a reference" },
        { "NS.objects is not a list", handMadeArchive({ "$null", Value::dictionary({ { "NS.objects", 5 }, { "$class", uid(2) } }), arrayClass }, root(1)), false, "not an array" },
        { "keys and objects differ in count", handMadeArchive({ "$null", Value::dictionary({ { "NS.keys", Value::array({ uid(3) }) }, { "NS.objects", Value::array() }, { "$class", uid(2) } }), classDictionary("NSDictionary"), "k" }, root(1)), false, "1 keys and 0 objects" },
        { "key is not a string", handMadeArchive({ "$null", Value::dictionary({ { "NS.keys", Value::array({ uid(3) }) }, { "NS.objects", Value::array({ uid(3) }) }, { "$class", uid(2) } }), classDictionary("NSDictionary"), 4 }, root(1)), false, "key is not a string" },
        { "object is a bare list", handMadeArchive({ "$null", Value::array() }, root(1)), false, "neither" },
        { "date without a time", handMadeArchive({ "$null", Value::dictionary({ { "NS.time", "now" }, { "$class", uid(2) } }), classDictionary("NSDate") }, root(1)), false, "no time" },
        { "instance key of the wrong kind", handMadeArchive({ "$null", Value::dictionary({ { "$class", uid(2) }, { "count32", "seven" } }), thingClass }, root(1)), false, "(count32) is not a number" },
    };
    // Each case goes through three entry points. initForReadingWithData gives the corrupt-read
    // code. unarchiveObjectWithData throws NSInvalidArgumentException for shape errors and the
    // unarchive exception otherwise. unarchivedObjectFromData returns nothing, with a description
    // containing the same reason.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empty data would mean the case failed to build and would test nothing specific.
        ASSERT_FALSE(c.data.empty());
        Error error;
        auto unarchiver = NSKeyedUnarchiver::initForReadingWithData(c.data, &error);
        EXPECT_EQ(!unarchiver, c.shapeError);
        if (!unarchiver) {
            EXPECT_EQ(error.code, platform::NSPropertyListReadCorruptError);
        }
        try {
            NSKeyedUnarchiver::unarchiveObjectWithData(c.data);
            ADD_FAILURE() << "no exception";
        } catch (const NamedException& exception) {
            EXPECT_EQ(exception.name(), c.shapeError ? "NSInvalidArgumentException" : unarchiveException);
            EXPECT_NE(exception.reason().find(c.reason), std::string::npos) << exception.reason();
        }
        // Cleared so an error left by initForReadingWithData cannot satisfy the checks below.
        error = {};
        EXPECT_FALSE(NSKeyedUnarchiver::unarchivedObjectFromData(c.data, &error));
        EXPECT_EQ(error.domain, platform::NSCocoaErrorDomain);
        EXPECT_EQ(error.code, platform::NSPropertyListReadCorruptError);
        EXPECT_NE(error.description.find(c.reason), std::string::npos) << error.description;
    }

    // Exactly at the limit is still fine.
    EXPECT_TRUE(NSKeyedUnarchiver::unarchiveObjectWithData(handMadeArchive(nestedArrayObjects(NSKeyedUnarchiver::maximumDepth), root(1))).array());
}

// A failure deep inside one object leaves the unarchiver able to read everything else: the
// instance frames and in-progress marks of the failed decode are gone.
TEST(NSKeyedArchiver, AFailedDecodeLeavesTheUnarchiverUsable)
{
    registerTestClasses();
    auto bad = makeThing();
    auto unknown = makeThing();
    unknown->className = "NotRegistered";
    // The unregistered class sits inside bad's child array, so decoding bad throws partway down.
    bad->child = ArchivedObject::array({ unknown });
    auto good = makeThing();
    // Decoding good goes through bad and then the unregistered instance.
    good->child = bad; // decoding good meets the failure again
    NSKeyedArchiver archiver;
    archiver.encodeObject_forKey(bad, "bad");
    archiver.encodeObject_forKey(makeThing(), "fine");
    archiver.encodeInt32_forKey(99, "count32");
    archiver.encodeObject_forKey(good, "good");
    auto unarchiver = NSKeyedUnarchiver::initForReadingWithData(archiver.finishEncoding());
    ASSERT_TRUE(unarchiver);

    // A second pass shows the first failure left no in-progress marks behind. count32 must read 99
    // at top level; a leftover Thing frame would answer with its own count32, the int32 minimum.
    for (int attempt = 0; attempt < 2; ++attempt) {
        unarchiveFailure([&] { unarchiver->decodeObjectForKey("bad"); });
        EXPECT_EQ(unarchiver->decodeInt32ForKey("count32"), 99) << "back at top level";
        ASSERT_TRUE(unarchiver->decodeObjectOfClass_forKey<Thing>("fine"));
        unarchiveFailure([&] { unarchiver->decodeObjectForKey("good"); });
    }
}

// ---- Writing what cannot be archived ----------------------------------------------------------

TEST(NSKeyedArchiver, RefusesWhatCannotBeArchived)
{
    tavric::test::TemporaryFolder folder;
    auto first = makeThing();
    auto second = makeThing();
    first->child = second;
    second->child = first;
    auto self = makeThing();
    self->child = self;
    auto nameless = makeThing();
    nameless->className = "";

    ArchivedObject deep = Value::array();
    // Starting from one empty array and wrapping maximumDepth-1 times gives exactly maximumDepth
    // levels; tooDeep wraps once more.
    for (size_t i = 1; i < NSKeyedArchiver::maximumDepth; ++i)
        deep = ArchivedObject::array({ deep });
    EXPECT_NO_THROW(NSKeyedArchiver::archivedDataWithRootObject(deep));
    const ArchivedObject tooDeep = ArchivedObject::array({ deep });

    const std::vector<std::pair<const char*, ArchivedObject>> cases {
        { "two instances referring to each other", first },
        { "an instance referring to itself", self },
        { "nested deeper than the limit", tooDeep },
        { "a string that is not UTF-8", Value("\xC3") },
        { "a string with NUL", Value(std::string("a\0b", 3)) },
        { "an unnamed class", ArchivedObject::array({ nameless }) },
    };
    for (const auto& [name, object] : cases) {
        SCOPED_TRACE(name);
        try {
            NSKeyedArchiver::archivedDataWithRootObject(object);
            ADD_FAILURE() << "no exception";
        } catch (const NamedException& exception) {
            EXPECT_EQ(exception.name(), archiveException);
        }
        Error error;
        const std::string path = folder / "archive";
        // The file variant reports the write-invalid code and leaves no file behind.
        EXPECT_FALSE(NSKeyedArchiver::archiveRootObject_toFile(object, path, &error));
        EXPECT_EQ(error.code, platform::NSPropertyListWriteInvalidError);
        EXPECT_FALSE(platform::NSFileManager::defaultManager().fileExistsAtPath(path));
    }

    NSKeyedArchiver archiver;
    // A key that is not valid UTF-8 is refused as soon as it is encoded.
    EXPECT_THROW(archiver.encodeInt32_forKey(1, "\xFF"), NamedException);
    try {
        // The cycle throws midway, leaving half-written objects that make finishEncoding refuse.
        archiver.encodeObject_forKey(first, "k");
    } catch (const NamedException&) {
    }
    EXPECT_THROW(archiver.finishEncoding(), NamedException) << "half-written objects";
    // Breaks the shared_ptr cycles so first, second and self can be freed when the test ends.
    second->child = nullptr; // let the pair go
    self->child = nullptr;

    NSKeyedArchiver finished;
    // A lone CF$UID key at top level would make $top read as a reference. Once another key is
    // added, the top dictionary is no longer a lone CF$UID entry and finishing succeeds.
    finished.encodeInteger_forKey(7, "CF$UID");
    EXPECT_THROW(finished.finishEncoding(), NamedException) << "would read as a reference";
    finished.encodeInteger_forKey(8, "other");
    const Data data = finished.finishEncoding();
    // Encoding after a successful finish throws; encodedData still returns the finished bytes.
    EXPECT_THROW(finished.encodeInteger_forKey(9, "late"), NamedException);
    EXPECT_EQ(finished.encodedData(), data);
}

// ---- Files and plain values --------------------------------------------------------------------

TEST(NSKeyedArchiver, RootObjectFiles)
{
    registerTestClasses();
    tavric::test::TemporaryFolder folder;
    const std::string path = folder / "settings";
    auto thing = makeThing();
    Error error;
    ASSERT_TRUE(NSKeyedArchiver::archiveRootObject_toFile(thing, path, &error)) << error.description;
    auto read = NSKeyedUnarchiver::unarchivedObjectFromFile(path, &error);
    ASSERT_TRUE(read) << error.description;
    ASSERT_TRUE(read->instanceAs<Thing>());
    expectSameFields(*read->instanceAs<Thing>(), *thing);

    EXPECT_FALSE(NSKeyedUnarchiver::unarchivedObjectFromFile(folder / "missing", &error));
    // A missing file gives the no-such-file read error instead of the corrupt-archive code.
    EXPECT_EQ(error.code, platform::NSFileReadNoSuchFileError);
}

// Arrays that share their elements expand into copies; a small archive must not expand into
// more values than the limit, and instances have no plain value at all.
TEST(NSKeyedArchiver, PlainValueRefusesExplosiveSharingAndInstances)
{
    ArchivedObject level = Value("leaf");
    for (int depth = 0; depth < 4; ++depth)
        level = ArchivedObject::array(ArchivedObject::Array(100, level)); // 10^8 leaves
    const Data data = NSKeyedArchiver::archivedDataWithRootObject(level);
    EXPECT_LT(data.size(), 10000u);
    const ArchivedObject decoded = NSKeyedUnarchiver::unarchiveObjectWithData(data);
    ASSERT_TRUE(decoded.array());
    // Expanding the sharing into copies would build 10^8 values, so plainValue refuses with an
    // empty result; the shared tree itself stays usable.
    EXPECT_FALSE(decoded.plainValue());
    EXPECT_EQ((*(*decoded.array())[0].array())[0].array()->size(), 100u);

    const ArchivedObject small = ArchivedObject::array(ArchivedObject::Array(3, ArchivedObject::array({ Value(1) })));
    // Three copies of a one-element array are few enough to expand.
    EXPECT_EQ(small.plainValue(), Value::array({ Value::array({ 1 }), Value::array({ 1 }), Value::array({ 1 }) }));
    EXPECT_FALSE(ArchivedObject::array({ makeThing() }).plainValue());
    // A default ArchivedObject is null and its plain value is an empty Value.
    EXPECT_EQ(ArchivedObject().plainValue(), Value());
}

// ---- Agreement with an independent writer and reader -------------------------------------------

namespace {

// Holds the archives written by make-archives.py, which also checks archives written here.
const std::filesystem::path fixtures = tavric::test::testDataDirectory() / "Platform" / "fixtures" / "keyed-archives";

Data fixture(const std::string& name)
{
    auto data = platform::NSFileManager::defaultManager().contentsAtPath(fixtures / name);
    EXPECT_TRUE(data) << name;
    return data.value_or(Data());
}

// The content of the texture-header fixture, written with our archiver.
Data ourTextureHeader(Format format)
{
    NSKeyedArchiver archiver;
    archiver.setOutputFormat(format);
    archiver.encodeInt32_forKey(4096, "width");
    archiver.encodeInt32_forKey(2048, "height");
    archiver.encodeBool_forKey(true, "hasNoAlpha");
    // Written as number objects rather than inline integers; contentHeight is later read with
    // decodeInt64ForKey, so an object number must read as a number.
    archiver.encodeObject_forKey(Value(4000), "contentWidth");
    archiver.encodeObject_forKey(Value(1999), "contentHeight");
    archiver.encodeInt32_forKey(6408, "pixelFormat");
    archiver.encodeCGSize_forKey({ 4000, 1999 }, "size");
    const Data pixels { 1, 2, 3, 255, 4, 5, 6, 255 };
    archiver.encodeBytes_length_forKey(pixels.data(), pixels.size(), "pixels");
    const ArchivedObject shared = Value::array({ "a", "b" });
    archiver.encodeObject_forKey(ArchivedObject::array({ shared, shared, Value::array({ "c" }) }), "layers");
    archiver.encodeObject_forKey(Value::dictionary({ { "name", "tile" }, { "scale", 0.5 }, { "flag", true },
                                                     { "tags", Value::array({ "x" }) }, { "blob", Value(Data { 0, 0xFF }) } }),
                                 "info");
    archiver.encodeObject_forKey(Value(Date { 600000000.5 }), "created");
    // A $ key at top level is escaped on write and must read back under its own name.
    archiver.encodeObject_forKey(Value("dollar key"), "$note");
    archiver.encodeObject_forKey(nullptr, "nothing");
    // Every fixture value, including the shared layer array and the null object, must decode
    // through expectTextureHeader.
    return archiver.finishEncoding();
}

void expectTextureHeader(const Data& data)
{
    Error error;
    auto unarchiver = NSKeyedUnarchiver::initForReadingWithData(data, &error);
    ASSERT_TRUE(unarchiver) << error.description;
    NSKeyedUnarchiver& u = *unarchiver;
    EXPECT_EQ(u.decodeInt32ForKey("width"), 4096);
    EXPECT_EQ(u.decodeInt32ForKey("height"), 2048);
    EXPECT_TRUE(u.decodeBoolForKey("hasNoAlpha"));
    EXPECT_EQ(u.decodeObjectForKey("contentWidth").plainValue(), Value(4000));
    EXPECT_EQ(u.decodeInt64ForKey("contentHeight"), 1999);
    EXPECT_EQ(u.decodeInt32ForKey("pixelFormat"), 6408);
    EXPECT_EQ(u.decodeCGSizeForKey("size"), (CGSize { 4000, 1999 }));
    EXPECT_EQ(u.decodeBytesForKey("pixels"), (Data { 1, 2, 3, 255, 4, 5, 6, 255 }));
    const ArchivedObject layers = u.decodeObjectForKey("layers");
    EXPECT_EQ(layers.plainValue(), Value::array({ Value::array({ "a", "b" }), Value::array({ "a", "b" }), Value::array({ "c" }) }));
    ASSERT_TRUE(layers.array());
    // Both references to the shared array decode to one array object, compared by pointer.
    EXPECT_EQ((*layers.array())[0].array(), (*layers.array())[1].array()) << "one shared array";
    EXPECT_EQ(u.decodeObjectForKey("info").plainValue(),
              Value::dictionary({ { "name", "tile" }, { "scale", 0.5 }, { "flag", true }, { "tags", Value::array({ "x" }) },
                                  { "blob", Value(Data { 0, 0xFF }) } }));
    EXPECT_EQ(u.decodeObjectForKey("created").plainValue(), Value(Date { 600000000.5 }));
    EXPECT_EQ(u.decodeObjectForKey("$note").plainValue(), Value("dollar key"));
    EXPECT_TRUE(u.containsValueForKey("nothing"));
    EXPECT_TRUE(u.decodeObjectForKey("nothing").isNull());
    // A key the writer never used.
    EXPECT_FALSE(u.containsValueForKey("usesPixelFile"));
}

// Runs the fixture script's checker on a file; nothing when python3 cannot be started. An
// expected failure keeps the checker's message out of the test log.
std::optional<int> pythonCheck(const std::string& path, const std::string& content, bool quiet)
{
    const std::string script = fixtures / "make-archives.py";
    // The checker gets the file path and the name of the content to expect.
    std::vector<std::string> arguments { "python3", script, "--check", path, content };
    std::vector<char*> argv;
    // argv needs mutable char pointers into strings owned by arguments, which must outlive the
    // spawn.
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A nonzero result means python3 could not be started, which the caller turns into a skip.
    if (spawned != 0)
        return std::nullopt;
    int status = 0;
    // waitpid is retried when a signal interrupts it; any other failure gives -1.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // The exit code when the child exited normally, or -1 when it ended another way, such as by a
    // signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// Archives written by plistlib in the platform's shape read with every value intact.
TEST(NSKeyedArchiver, ReadsArchivesOfAnIndependentWriter)
{
    registerTestClasses();
    auto settings = NSKeyedUnarchiver::unarchiveObjectWithData(fixture("settings.archive")).instanceAs<Settings>();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->version, 1);
    // Floats compare exactly, so the value from the fixture must match the float literal bit for
    // bit.
    EXPECT_EQ(settings->contrastOffset, 0.52764f);
    EXPECT_EQ(settings->expoBright, -0.25f);
    EXPECT_EQ(settings->greyBlendMode, 2);
    EXPECT_EQ(settings->hueShift, 0.5f);

    // The independent writer's binary and XML fixtures, then the same content written here, all go
    // through one set of checks.
    for (const char* name : { "texture-header.archive", "texture-header-xml.archive" }) {
        SCOPED_TRACE(name);
        expectTextureHeader(fixture(name));
    }
    for (Format format : { Format::Binary, Format::XML }) {
        SCOPED_TRACE(format == Format::Binary ? "ours, binary" : "ours, XML");
        expectTextureHeader(ourTextureHeader(format));
    }
}

// plistlib reads what we write, finds the platform's shape and the same content, inline and by
// reference where the independent writer put it.
TEST(NSKeyedArchiver, IndependentReaderAcceptsOurArchives)
{
    tavric::test::TemporaryFolder folder;
    auto settings = std::make_shared<Settings>();
    settings->contrastOffset = 0.52764f;
    settings->expoBright = -0.25f;
    settings->greyBlendMode = 2;
    settings->hueShift = 0.5f;
    const std::vector<std::tuple<std::string, Data, std::string>> archives {
        { "settings", NSKeyedArchiver::archivedDataWithRootObject(settings), "settings" },
        { "settings-xml", NSKeyedArchiver::archivedDataWithRootObject(settings, Format::XML), "settings" },
        { "texture", ourTextureHeader(Format::Binary), "texture" },
        { "texture-xml", ourTextureHeader(Format::XML), "texture" },
        { "settings-as-texture", NSKeyedArchiver::archivedDataWithRootObject(settings), "texture" },
    };
    for (const auto& [name, data, content] : archives) {
        SCOPED_TRACE(name);
        const std::string path = folder / name;
        ASSERT_TRUE(platform::NSFileManager::defaultManager().writeDataAtomically(data, path));
        // The settings archive checked as texture content must make the checker exit with 1; its
        // message is silenced because this failure is expected.
        const bool mismatch = name == "settings-as-texture"; // shows the checker does compare
        auto status = pythonCheck(path, content, mismatch);
        // GTEST_SKIP returns from the test, so the remaining archives are not checked either.
        if (!status)
            GTEST_SKIP() << "python3 is not available";
        EXPECT_EQ(*status, mismatch ? 1 : 0) << "see the checker's message above";
    }
}
