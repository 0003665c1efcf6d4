/*
 * Tests how NSPropertyListSerialization reads and writes XML and binary property lists. The tests
 * cover round trips of every value kind in both formats, date precision, keyed-archive UIDs,
 * values that cannot be written, malformed, truncated and corrupted input, files, agreement with
 * Python's plistlib, offset widths and the cost of reading large containers. BinaryPlistBuilder
 * builds binary files object by object, so tests can make structures a writer would not produce;
 * roundTrip writes a value and reads it back. Three libplist functions are redefined with C
 * linkage so that they count calls in the global libplistCalls and forward to libplist through
 * dlsym. The last test resets those counts and reads them after one parse.
 */
#include "FoundationErrors.h"
#include "NSFileManager.h"
#include "NSPropertyListSerialization.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <dlfcn.h>
#include <sys/wait.h>

using platform::Data;
using platform::Date;
using platform::Error;
using platform::NSPropertyListSerialization;
using platform::Value;
using Format = NSPropertyListSerialization::PropertyListFormat;

using tavric::test::bytesOf;
using tavric::test::textOf;

namespace {


// Builds binary property lists object by object, including ones no writer would produce.
// Offsets and references are 4 bytes wide.
class BinaryPlistBuilder {
public:
    // Returns the new object's index, which other objects use to refer to it; objects are laid out
    // in the order they were added.
    uint32_t add(Data object)
    {
        m_objects.push_back(std::move(object));
        return uint32_t(m_objects.size() - 1);
    }
    // With fewer than 15 references, the count sits in the marker's low four bits, so three
    // references in an array give 0xA3. Otherwise those bits are all set and the count follows as
    // a 4-byte integer, with 0x12 as its integer marker: 1000 references give 0xAF 0x12 00 00 03
    // E8.
    static Data container(uint8_t kind, const std::vector<uint32_t>& references)
    {
        Data object;
        if (references.size() < 15) {
            object.push_back(uint8_t(kind | references.size()));
        } else {
            object.push_back(uint8_t(kind | 0x0F));
            object.push_back(0x12);
            appendBigEndian(object, uint32_t(references.size()), 4);
        }
        for (uint32_t reference : references)
            appendBigEndian(object, reference, 4);
        return object;
    }
    static Data array(const std::vector<uint32_t>& references) { return container(0xA0, references); }
    // Keys first, then values, as the format lays them out.
    static Data dictionary(const std::vector<uint32_t>& keysThenValues)
    {
        Data object = container(0xD0, keysThenValues);
        // The marker counts key/value pairs, half the references, so { 1, 1 } is one pair and
        // gives 0xD1. This holds only while the whole count fits in the marker.
        object[0] = uint8_t(0xD0 | (keysThenValues.size() / 2));
        return object;
    }
    static Data asciiString(std::string_view s)
    {
        // The length must be below 15 to fit in the marker's low bits; asciiStringOfAnyLength
        // handles longer strings.
        Data object { uint8_t(0x50 | s.size()) };
        object.insert(object.end(), s.begin(), s.end());
        return object;
    }
    // A one-byte integer: the marker 0x10 followed by the value.
    static Data integer(uint8_t value) { return Data { 0x10, value }; }
    // Up to 255 characters: longer than 14 takes its length as a following 1-byte integer.
    static Data asciiStringOfAnyLength(std::string_view s)
    {
        if (s.size() < 15)
            return asciiString(s);
        Data object { 0x5F, 0x10, uint8_t(s.size()) };
        object.insert(object.end(), s.begin(), s.end());
        return object;
    }

    // The layout is the 8-byte header, the objects in order, a table of 4-byte offsets, and a
    // 32-byte trailer. The trailer holds 6 zero bytes, the two widths, then the object count, top
    // index and table offset at 8 bytes each. For an array of two, a 3-letter string and an
    // integer, the objects sit at 8, 17 and 21, the table at 23, and the file is 67 bytes.
    Data build(uint64_t top = 0) const
    {
        Data out = bytesOf("bplist00");
        std::vector<uint64_t> offsets;
        for (const auto& object : m_objects) {
            offsets.push_back(out.size());
            out.insert(out.end(), object.begin(), object.end());
        }
        // Taken before the table is written, so the trailer points at the table's first byte.
        const uint64_t table = out.size();
        for (uint64_t offset : offsets)
            appendBigEndian(out, offset, 4);
        out.insert(out.end(), 6, 0);
        out.push_back(4); // offset size
        out.push_back(4); // reference size
        appendBigEndian(out, m_objects.size(), 8);
        appendBigEndian(out, top, 8);
        appendBigEndian(out, table, 8);
        return out;
    }

private:
    static void appendBigEndian(Data& out, uint64_t value, int bytes)
    {
        // Writes the most significant byte first; a small value gets leading zero bytes up to the
        // given width.
        for (int i = bytes - 1; i >= 0; --i)
            out.push_back(uint8_t(value >> (8 * i)));
    }
    std::vector<Data> m_objects;
};

// Depth counts the arrays: depth 2 gives <array><array></array></array> inside the plist element.
std::string nestedXMLArrays(size_t depth)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    for (size_t i = 0; i < depth; ++i)
        xml += "<array>";
    for (size_t i = 0; i < depth; ++i)
        xml += "</array>";
    return xml + "</plist>\n";
}

// Depth 1 is one empty array, and each further step wraps the previous value, so nestedArrays(513)
// has 513 levels.
Value nestedArrays(size_t depth)
{
    Value value = Value::array();
    for (size_t i = 1; i < depth; ++i)
        value = Value::array({ value });
    return value;
}

// Every kind of value the platform's property lists hold, with the edges of each range.
// Dates are whole seconds here so the value survives XML too.
Value everyKindOfValue()
{
    Data bytes;
    // The uint8_t cast keeps i * 7 modulo 256, so the 300 bytes wrap around: i = 37 gives 3.
    for (int i = 0; i < 300; ++i)
        bytes.push_back(uint8_t(i * 7));
    // The keys probe integers around the one-byte edges (255, -129) and the int64 extremes, as
    // well as the smallest subnormal and largest finite double. They also cover non-ASCII and
    // markup characters, empty strings, keys and data, and a date before the reference date.
    return Value::dictionary({
        { "true", true },
        { "false", false },
        { "zero", 0 },
        { "negative", -5 },
        { "byteEdge", 255 },
        { "minusByteEdge", -129 },
        { "int64Min", std::numeric_limits<int64_t>::min() },
        { "int64Max", std::numeric_limits<int64_t>::max() },
        { "uint32Max", int64_t(UINT32_MAX) },
        { "real", -0.25 },
        { "third", 1.0 / 3.0 },
        { "tiny", 4.9406564584124654e-324 },
        { "huge", 1.7976931348623157e308 },
        { "ascii", "plain" },
        { "unicode", "h\xC3\xA9llo \xE2\x98\x83 \xF0\x9F\x8E\xA8 <&> \"quoted\"" },
        { "empty", "" },
        { "data", Value(bytes) },
        { "emptyData", Value(Data {}) },
        { "dataWithNul", Value(Data { 0, 1, 0, 0xFF }) },
        { "date", Value(Date { 700000000.0 }) },
        { "dateBefore2001", Value(Date { -86400.0 * 365 }) },
        { "array", Value::array({ 1, "two", 3.5, Value::array(), Value::dictionary() }) },
        { "nested", Value::dictionary({ { "inner", Value::dictionary({ { "deep", Value::array({ true }) } }) } }) },
        { "key with spaces & <markup>", "v" },
        { "", "empty key" },
    });
}

// Parameterised by the format written, so each TEST_P runs once for XML and once for binary.
class PropertyListFormats : public testing::TestWithParam<Format> { };

// The name generator labels the two instances XML and Binary in test names.
INSTANTIATE_TEST_SUITE_P(BothFormats, PropertyListFormats, testing::Values(Format::XML, Format::Binary),
                         [](const auto& info) { return info.param == Format::XML ? "XML" : "Binary"; });

// formatRead, when given, receives the format the reader detected. On failure the helper records a
// gtest failure and returns an empty Value, so the caller's comparison fails as well.
Value roundTrip(const Value& value, Format format, Format* formatRead = nullptr)
{
    Error error;
    auto data = NSPropertyListSerialization::dataWithPropertyList(value, format, &error);
    EXPECT_TRUE(data) << error.description;
    if (!data)
        return {};
    auto read = NSPropertyListSerialization::propertyListWithData(*data, formatRead, &error);
    EXPECT_TRUE(read) << error.description;
    return read.value_or(Value());
}

} // namespace

TEST_P(PropertyListFormats, EveryKindOfValueRoundTrips)
{
    // formatRead starts as the other format, so the check below passes only if the reader really
    // reports the format it found.
    Format formatRead = GetParam() == Format::XML ? Format::Binary : Format::XML;
    const Value value = everyKindOfValue();
    EXPECT_EQ(roundTrip(value, GetParam(), &formatRead), value);
    EXPECT_EQ(formatRead, GetParam());
}

TEST_P(PropertyListFormats, ScalarRootsRoundTrip)
{
    // Each kind is tried as the root value, not only inside a container.
    for (const Value& value : { Value("root"), Value(-42), Value(2.5), Value(true), Value(Data { 1, 2 }),
                                Value(Date { 1.0 }), Value::array(), Value::dictionary() })
        EXPECT_EQ(roundTrip(value, GetParam()), value) << value.description();
}

// libplist 2.2 hands dates out as truncated int32 seconds and unsigned microseconds; these are the
// dates that form loses (sign of a fraction, microsecond rounding, years outside 1933-2069).
TEST(NSPropertyListSerialization, DatesKeepFullPrecisionInBinaryAndWholeSecondsInXML)
{
    // seconds is what gets written, and inXML is what an XML round trip yields: the value floored
    // to a whole second, so -0.5 becomes -1 and 12345.678901 becomes 12345.
    struct Case {
        double seconds;
        double inXML;
    };
    const Case cases[] = {
        { -0.5, -1 },
        { -1.5, -2 },
        { -2.75, -3 },
        { 12345.678901, 12345 },
        { 0.000001, 0 },
        { -3187296000.0, -3187296000.0 }, // 1900-01-01
        { 63113904000.0, 63113904000.0 }, // 4001-01-01
        { -31588531200.0, -31588531200.0 }, // 1000-01-01
        { 252423993599.0, 252423993599.0 }, // 9999-12-31T23:59:59
    };
    for (const auto& c : cases) {
        const Value date(Date { c.seconds });
        // Binary keeps the double itself, so every case comes back unchanged.
        EXPECT_EQ(roundTrip(date, Format::Binary), date) << c.seconds;
        EXPECT_EQ(roundTrip(date, Format::XML), Value(Date { c.inXML })) << c.seconds;
    }
}

TEST(NSPropertyListSerialization, KeyedArchiveUIDsReadAsCFUIDDictionariesAndWriteBack)
{
    BinaryPlistBuilder plist;
    // Object 0 is an array whose single reference points at object 1, the UID.
    plist.add(BinaryPlistBuilder::array({ 1 }));
    plist.add(Data { 0x80, 7 }); // UID 7
    Error error;
    auto value = NSPropertyListSerialization::propertyListWithData(plist.build(), nullptr, &error);
    ASSERT_TRUE(value) << error.description;
    // A UID reads as a one-entry dictionary under the key CF$UID.
    const Value expected = Value::array({ Value::dictionary({ { "CF$UID", 7 } }) });
    EXPECT_EQ(*value, expected);

    auto binary = NSPropertyListSerialization::dataWithPropertyList(expected, Format::Binary);
    ASSERT_TRUE(binary);
    const uint8_t uidObject[] = { 0x80, 7 };
    // The written bytes must contain the UID object itself, not a dictionary spelling of it.
    EXPECT_NE(std::search(binary->begin(), binary->end(), std::begin(uidObject), std::end(uidObject)), binary->end())
        << "written as a UID object";
    EXPECT_EQ(roundTrip(expected, Format::Binary), expected);
    // XML keeps the dictionary form, so it also reads back equal.
    EXPECT_EQ(roundTrip(expected, Format::XML), expected);
}

TEST(NSPropertyListSerialization, ValuesAPropertyListCannotHoldFailToWrite)
{
    // Each case must fail in both formats: a null value alone or nested, a string with an embedded
    // NUL, a string and a key that are not valid UTF-8, an infinite date, and nesting one level
    // deeper than the 512 accepted below. The explicit length 9 keeps the NUL and the text after
    // it.
    const Value cases[] = {
        Value(),
        Value::dictionary({ { "settings", Value::array({ 1, Value() }) } }),
        Value(std::string("cut\0short", 9)),
        Value("\xC3\x28 not UTF-8"),
        Value::dictionary({ { "\xFF", 1 } }),
        Value(Date { std::numeric_limits<double>::infinity() }),
        nestedArrays(513),
    };
    for (const Value& value : cases) {
        for (Format format : { Format::XML, Format::Binary }) {
            Error error;
            EXPECT_FALSE(NSPropertyListSerialization::dataWithPropertyList(value, format, &error));
            EXPECT_EQ(error.domain, "NSCocoaErrorDomain");
            EXPECT_EQ(error.code, platform::NSPropertyListWriteInvalidError);
            EXPECT_FALSE(error.description.empty());
        }
    }
    for (double outsideXML : { 252423993600.0, -31588531201.0 }) { // 10000-01-01, 0999-12-31T23:59:59
        Error error;
        EXPECT_FALSE(NSPropertyListSerialization::dataWithPropertyList(Value(Date { outsideXML }), Format::XML, &error))
            << "XML spells four-digit years only";
        // Binary has no such year bound, so the same dates round-trip there.
        EXPECT_EQ(roundTrip(Value(Date { outsideXML }), Format::Binary), Value(Date { outsideXML }));
    }
    // 512 levels is the deepest nesting that writes and reads back.
    EXPECT_EQ(roundTrip(nestedArrays(512), Format::Binary), nestedArrays(512));
}

TEST(NSPropertyListSerialization, ReadsAHandWrittenXMLPropertyList)
{
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleVersion</key>
	<string>1.10</string>
	<!-- a comment between entries -->
	<key>count</key>
	<integer>42</integer>
	<key>negative</key>
	<integer>-9223372036854775808</integer>
	<key>padded</key>
	<integer> 007 </integer>
	<key>negativePadded</key>
	<integer>-010</integer>
	<key>hex</key>
	<integer>0x1F</integer>
	<key>enabled</key>
	<true/>
	<key>disabled</key>
	<false/>
	<key>ratio</key>
	<real>-1.5e3</real>
	<key>escaped</key>
	<string>a &lt;b&gt; &amp; &#233;&#x2603; <![CDATA[<raw>]]></string>
	<key>when</key>
	<date>2001-01-02T00:00:01Z</date>
	<key>blob</key>
	<data>
	AAEC/w==
	</data>
	<key>list</key>
	<array>
		<string/>
		<dict/>
	</array>
</dict>
</plist>
)";
    // format starts as Binary, so finding XML afterwards proves the reader set it.
    Format format = Format::Binary;
    Error error;
    auto value = NSPropertyListSerialization::propertyListWithData(bytesOf(xml), &format, &error);
    ASSERT_TRUE(value) << error.description;
    EXPECT_EQ(format, Format::XML);
    // The reader trims whitespace around integers, reads leading zeros as decimal and 0x as
    // hexadecimal, and decodes entities and CDATA. It skips the comment and the DOCTYPE. The date
    // is one day and one second after the reference date, which gives 86401.
    const Value expected = Value::dictionary({
        { "CFBundleVersion", "1.10" },
        { "count", 42 },
        { "negative", std::numeric_limits<int64_t>::min() },
        { "padded", 7 },
        { "negativePadded", -10 },
        { "hex", 31 },
        { "enabled", true },
        { "disabled", false },
        { "ratio", -1500.0 },
        { "escaped", "a <b> & \xC3\xA9\xE2\x98\x83 <raw>" },
        { "when", Value(Date { 86401 }) },
        { "blob", Value(Data { 0, 1, 2, 0xFF }) },
        { "list", Value::array({ "", Value::dictionary() }) },
    });
    EXPECT_EQ(*value, expected);
}

TEST(NSPropertyListSerialization, MalformedInputFailsWithTheReadError)
{
    const std::string header = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    // Every case must be refused with the corrupt-read error. The XML cases cover structure, value
    // text, encoding and depth, and 200,000 levels must fail the same way 513 do.
    std::vector<std::pair<std::string, Data>> cases = {
        { "empty", {} },
        { "only the binary header", bytesOf("bplist00") },
        { "not a property list", bytesOf("hello world") },
        { "no plist root", bytesOf("<?xml version=\"1.0\"?><dict></dict>") },
        { "unclosed plist", bytesOf(header + "<dict></dict>") },
        { "dangling key", bytesOf(header + "<dict><key>a</key></dict></plist>") },
        { "value without key", bytesOf(header + "<dict><integer>1</integer></dict></plist>") },
        { "key in an array", bytesOf(header + "<array><key>k</key></array></plist>") },
        { "text between elements", bytesOf(header + "<array>text</array></plist>") },
        { "unknown element", bytesOf(header + "<set></set></plist>") },
        { "mismatched end tag", bytesOf(header + "<dict></array></plist>") },
        { "two root values", bytesOf(header + "<string>a</string><string>b</string></plist>") },
        { "content after the root", bytesOf(header + "<true/></plist><true/>") },
        { "element inside a string", bytesOf(header + "<string><true/></string></plist>") },
        { "empty plist", bytesOf(header + "</plist>") },
        { "unreadable integer", bytesOf(header + "<integer>12abc</integer></plist>") },
        { "integer out of range", bytesOf(header + "<integer>-9223372036854775809</integer></plist>") },
        { "empty integer", bytesOf(header + "<integer/></plist>") },
        { "unreadable real", bytesOf(header + "<real>1.5.5</real></plist>") },
        { "unreadable date", bytesOf(header + "<date>yesterday</date></plist>") },
        { "unreadable data", bytesOf(header + "<data>!!!!</data></plist>") },
        { "unknown entity", bytesOf(header + "<string>&bogus;</string></plist>") },
        { "invalid UTF-8", bytesOf(header + "<string>\xC3\x28</string></plist>") },
        { "unterminated comment", bytesOf(header + "<!-- <true/></plist>") },
        { "XML nested too deep", bytesOf(nestedXMLArrays(513)) },
        { "XML nested far too deep", bytesOf(nestedXMLArrays(200000)) },
    };

    // Binary: broken trailers, offsets, references and object contents.
    auto withTrailerByte = [](Data data, size_t fromEnd, uint8_t value) {
        // fromEnd counts back from the end of the 32-byte trailer: 26 is the offset width byte, 17
        // the last byte of the object count, 9 the last byte of the top index, and 4 a byte inside
        // the table offset.
        data[data.size() - fromEnd] = value;
        return data;
    };
    BinaryPlistBuilder valid;
    valid.add(BinaryPlistBuilder::array({ 1, 2 }));
    valid.add(BinaryPlistBuilder::asciiString("abc"));
    valid.add(BinaryPlistBuilder::integer(5));
    const Data good = valid.build();
    // The unchanged file must read, so each failure below comes from its one change.
    ASSERT_TRUE(NSPropertyListSerialization::propertyListWithData(good));
    // The table still holds 4-byte offsets, so read 3 bytes at a time they go wrong: the first
    // reads 0, inside the header, and the second 0x080000, far past the 67-byte file.
    cases.push_back({ "offset size 3", withTrailerByte(good, 26, 3) });
    // Top index 3, while only objects 0 to 2 exist.
    cases.push_back({ "top object beyond the table", withTrailerByte(good, 9, 3) });
    // 0x7F in that byte moves the table offset past 2 GB.
    cases.push_back({ "offset table beyond the end", withTrailerByte(good, 4, 0x7F) });
    // A count of 200 needs a 200-entry table where only 3 entries are.
    cases.push_back({ "more objects than the table holds", withTrailerByte(good, 17, 200) });
    {
        Data data = good;
        const size_t string = 8 + 9; // after the header and the array of two references
        data[string] = 0x5F; // the string's length is in the integer that follows...
        data[string + 1] = 0x10;
        data[string + 2] = 0xFF; // ...255 bytes
        // Overwriting the marker and the first two letters leaves a 255-byte string claimed in a
        // 67-byte file.
        cases.push_back({ "string longer than the file", data });
    }
    {
        BinaryPlistBuilder plist;
        plist.add(BinaryPlistBuilder::array({ 9 }));
        // Index 9, while the file holds a single object.
        cases.push_back({ "reference to a missing object", plist.build() });
    }
    {
        BinaryPlistBuilder plist;
        plist.add(BinaryPlistBuilder::array({ 1 }));
        plist.add(BinaryPlistBuilder::array({ 0 }));
        // Objects 0 and 1 refer to each other, so following references from the top never reaches
        // a leaf.
        cases.push_back({ "reference cycle", plist.build() });
    }
    {
        BinaryPlistBuilder plist;
        // The key and the value both point at object 1, which is an integer, not a string.
        plist.add(BinaryPlistBuilder::dictionary({ 1, 1 }));
        plist.add(BinaryPlistBuilder::integer(1));
        cases.push_back({ "integer dictionary key", plist.build() });
    }
    {
        BinaryPlistBuilder plist;
        plist.add(BinaryPlistBuilder::array({ 1 }));
        plist.add(Data { 0x00 }); // null
        cases.push_back({ "null object", plist.build() });
    }
    {
        BinaryPlistBuilder plist;
        plist.add(BinaryPlistBuilder::array({ 1 }));
        plist.add(Data { 0xC1, 0, 0, 0, 0 }); // a set
        cases.push_back({ "set object", plist.build() });
    }
    {
        // Each level refers to the next twice: 60 objects that libplist would copy into 2^60 nodes.
        BinaryPlistBuilder plist;
        // i + 1 is the next object's index; the empty array added after the loop is object 60.
        for (uint32_t i = 0; i < 60; ++i)
            plist.add(BinaryPlistBuilder::array({ i + 1, i + 1 }));
        plist.add(BinaryPlistBuilder::array({}));
        cases.push_back({ "exponential sharing", plist.build() });
    }
    {
        BinaryPlistBuilder plist;
        // A chain of 200,000 single-item arrays, far beyond the 512 levels that are read.
        for (uint32_t i = 0; i < 200000; ++i)
            plist.add(BinaryPlistBuilder::array({ i + 1 }));
        plist.add(BinaryPlistBuilder::array({}));
        cases.push_back({ "binary nested far too deep", plist.build() });
    }

    // Every case must fail with the same domain and code and a non-empty description.
    for (const auto& [name, data] : cases) {
        Error error;
        EXPECT_FALSE(NSPropertyListSerialization::propertyListWithData(data, nullptr, &error)) << name;
        EXPECT_EQ(error.domain, "NSCocoaErrorDomain") << name;
        EXPECT_EQ(error.code, platform::NSPropertyListReadCorruptError) << name;
        EXPECT_FALSE(error.description.empty()) << name;
    }
}

TEST(NSPropertyListSerialization, NestingIsReadUpToTheLimit)
{
    // Exactly the 512 levels that the write test accepts are read, both from XML and from the
    // binary written here.
    EXPECT_TRUE(NSPropertyListSerialization::propertyListWithData(bytesOf(nestedXMLArrays(512))));
    auto binary = NSPropertyListSerialization::dataWithPropertyList(nestedArrays(512), Format::Binary);
    ASSERT_TRUE(binary);
    EXPECT_TRUE(NSPropertyListSerialization::propertyListWithData(*binary));

    // Sharing within the limits is fine: one string referred to by a thousand array slots.
    BinaryPlistBuilder plist;
    // 1000 references need the long count form, and all of them point at object 1.
    plist.add(BinaryPlistBuilder::array(std::vector<uint32_t>(1000, 1)));
    plist.add(BinaryPlistBuilder::asciiString("shared"));
    auto shared = NSPropertyListSerialization::propertyListWithData(plist.build());
    ASSERT_TRUE(shared);
    // One string referred to 1000 times reads as 1000 items, unlike the exponential case, which is
    // refused.
    EXPECT_EQ(shared->count(), 1000u);
    EXPECT_EQ(shared->at(999), Value("shared"));
}

TEST(NSPropertyListSerialization, EveryTruncationOfAValidFileFails)
{
    for (Format format : { Format::XML, Format::Binary }) {
        auto data = NSPropertyListSerialization::dataWithPropertyList(everyKindOfValue(), format);
        ASSERT_TRUE(data);
        // XML is complete once </plist> is there; only what follows it may go.
        size_t complete = data->size();
        if (format == Format::XML)
            complete = textOf(*data).rfind("</plist>") + 8;
        // Every prefix, from empty up to one byte short of complete, must fail with the
        // corrupt-read error.
        for (size_t length = 0; length < complete; ++length) {
            Data prefix(data->begin(), data->begin() + ptrdiff_t(length));
            Error error;
            EXPECT_FALSE(NSPropertyListSerialization::propertyListWithData(prefix, nullptr, &error)) << length;
            EXPECT_EQ(error.code, platform::NSPropertyListReadCorruptError);
        }
    }
}

// Every byte of a small binary plist replaced by a few telling values: each variant reads or
// fails cleanly, never crashes (the sanitizers watch the rest).
TEST(NSPropertyListSerialization, CorruptedBinaryNeverCrashes)
{
    const Value value = Value::dictionary({
        { "a", Value::array({ 1, -70000, 2.5, "x\xC3\xA9", Value(Data { 1, 2, 3 }) }) },
        { "b", Value(Date { -1.5 }) },
        { "c", Value::dictionary({ { "d", true } }) },
    });
    auto data = NSPropertyListSerialization::dataWithPropertyList(value, Format::Binary);
    ASSERT_TRUE(data);
    size_t readable = 0;
    // The loop starts after the 8-byte header, so each variant keeps the binary header and changes
    // a byte of the body or trailer.
    for (size_t i = 8; i < data->size(); ++i) {
        // Nine replacement values per position, each applied to a fresh copy, so variants never
        // combine.
        for (uint8_t replacement : { 0x00, 0x01, 0x0F, 0x5F, 0x7F, 0x80, 0xAF, 0xD3, 0xFF }) {
            Data corrupted = *data;
            corrupted[i] = replacement;
            Error error;
            // A variant may read successfully, but a failing one must report the corrupt-read code
            // and no other.
            if (NSPropertyListSerialization::propertyListWithData(corrupted, nullptr, &error))
                ++readable;
            else
                EXPECT_EQ(error.code, platform::NSPropertyListReadCorruptError);
        }
    }
    EXPECT_GT(readable, 0u); // some bytes (values, string contents) change nothing structural
}

TEST(NSPropertyListSerialization, FilesAreWrittenAndReadBack)
{
    tavric::test::TemporaryFolder folder;
    // Both formats are written to the same path, so the second write replaces the first.
    const std::string path = folder / "Settings.plist";
    const Value value = everyKindOfValue();
    for (Format format : { Format::XML, Format::Binary }) {
        Error error;
        ASSERT_TRUE(NSPropertyListSerialization::writePropertyList(value, path, format, &error)) << error.description;
        auto read = NSPropertyListSerialization::propertyListWithContentsOfFile(path, &error);
        ASSERT_TRUE(read) << error.description;
        // The file read back must equal the value written, whichever format it holds.
        EXPECT_EQ(*read, value);
    }

    Error error;
    EXPECT_FALSE(NSPropertyListSerialization::propertyListWithContentsOfFile(folder / "missing.plist", &error));
    // A missing file reports a file-system error code, not a property-list one.
    EXPECT_EQ(error.code, platform::NSFileReadNoSuchFileError);
    // Writing a null value must fail and must leave path holding the binary written last, as the
    // check below confirms.
    EXPECT_FALSE(NSPropertyListSerialization::writePropertyList(Value(), path, Format::XML, &error));
    EXPECT_EQ(error.code, platform::NSPropertyListWriteInvalidError);
    EXPECT_EQ(NSPropertyListSerialization::propertyListWithContentsOfFile(path), value) << "failed write kept the file";
}

// Python's plistlib is an implementation independent of libplist: it must read what we write,
// and we must read what it writes.
TEST(NSPropertyListSerialization, PythonPlistlibAgreesInBothDirections)
{
    // A nonzero status means python3 or plistlib could not be loaded, and the test is skipped
    // rather than failed.
    if (std::system("python3 -c 'import plistlib' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 with plistlib is not available";
    tavric::test::TemporaryFolder folder;
    const std::string script = folder / "check.py";
    // The read-xml and read-binary modes load our file and exit 0 only on an exact match, types
    // included, so True and 1 differ. Any other mode writes a binary file with a UID at the path,
    // and an XML copy without the UID at path plus .xml.
    std::ofstream(script) << R"(import datetime, plistlib, sys
def same(a, b):
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b
def expected(fraction):
    return {
        "true": True, "false": False, "negative": -5,
        "int64Min": -9223372036854775808, "int64Max": 9223372036854775807,
        "real": -0.25, "unicode": "h\u00e9llo \u2603 \U0001F3A8 <&>", "data": b"\x00\x01\xfe",
        "date": datetime.datetime(2000, 12, 31, 23, 59, 58, fraction),
        "array": [1, "two", [3.5]], "dict": {"k": "v"}, "emptyArray": [], "emptyDict": {},
    }
mode, path = sys.argv[1], sys.argv[2]
if mode == "read-xml":
    sys.exit(0 if same(plistlib.load(open(path, "rb")), expected(0)) else 1)
if mode == "read-binary":
    sys.exit(0 if same(plistlib.load(open(path, "rb")), expected(500000)) else 1)
value = expected(250000)
value["uid"] = plistlib.UID(12)
plistlib.dump(value, open(path, "wb"), fmt=plistlib.FMT_BINARY)
del value["uid"]
plistlib.dump(value, open(path + ".xml", "wb"), fmt=plistlib.FMT_XML)
)";
    // Returns the script's exit code, or -1 if it did not exit normally. The single quotes keep
    // each path one shell argument even if it contains spaces.
    auto python = [&](const std::string& mode, const std::string& path) {
        int status = std::system(("python3 '" + script + "' " + mode + " '" + path + "'").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };

    // A date 1.5 s before the reference date: 23:59:58.5 in binary, 23:59:58 in XML.
    Value value = Value::dictionary({
        { "true", true },
        { "false", false },
        { "negative", -5 },
        { "int64Min", std::numeric_limits<int64_t>::min() },
        { "int64Max", std::numeric_limits<int64_t>::max() },
        { "real", -0.25 },
        { "unicode", "h\xC3\xA9llo \xE2\x98\x83 \xF0\x9F\x8E\xA8 <&>" },
        { "data", Value(Data { 0, 1, 0xFE }) },
        { "date", Value(Date { -1.5 }) },
        { "array", Value::array({ 1, "two", Value::array({ 3.5 }) }) },
        { "dict", Value::dictionary({ { "k", "v" } }) },
        { "emptyArray", Value::array() },
        { "emptyDict", Value::dictionary() },
    });
    const std::string xmlPath = folder / "ours.xml";
    const std::string binaryPath = folder / "ours.bplist";
    ASSERT_TRUE(NSPropertyListSerialization::writePropertyList(value, xmlPath, Format::XML));
    ASSERT_TRUE(NSPropertyListSerialization::writePropertyList(value, binaryPath, Format::Binary));
    // Python expects 500000 microseconds from binary and 0 from XML, which is the -1.5 s date
    // floored to 23:59:58.
    EXPECT_EQ(python("read-xml", xmlPath), 0);
    EXPECT_EQ(python("read-binary", binaryPath), 0);

    const std::string theirs = folder / "theirs.plist";
    // The write mode uses a fraction of 250000, that is 23:59:58.25, which is 1.75 s before the
    // reference date.
    ASSERT_EQ(python("write", theirs), 0);
    // The expected value now uses -1.75 s to match what plistlib wrote.
    value.set("date", Value(Date { -1.75 }));
    Error error;
    auto fromXML = NSPropertyListSerialization::propertyListWithContentsOfFile(theirs + ".xml", &error);
    ASSERT_TRUE(fromXML) << error.description;
    Value inXML = value;
    // The XML copy holds whole seconds, so its date reads as -2.
    inXML.set("date", Value(Date { -2 }));
    EXPECT_EQ(*fromXML, inXML);
    auto fromBinary = NSPropertyListSerialization::propertyListWithContentsOfFile(theirs, &error);
    ASSERT_TRUE(fromBinary) << error.description;
    // Only the binary copy carries UID 12, which reads as a CF$UID dictionary.
    value.set("uid", Value::dictionary({ { "CF$UID", 12 } }));
    EXPECT_EQ(*fromBinary, value);
}

// Offsets and object references may be 1 to 8 bytes wide, and libplist writes 3-byte offsets
// itself once the objects pass 64 KiB: such files were refused, so a binary property list of a
// few thousand strings that we wrote could not be read back.
TEST(NSPropertyListSerialization, OffsetsAndReferencesOfEveryWidthAreRead)
{
    // Each width from 1 to 8 is used for both offsets and references, written big-endian.
    for (uint8_t width = 1; width <= 8; ++width) {
        auto appendNumber = [&](Data& out, uint64_t value) {
            for (int i = width - 1; i >= 0; --i)
                out.push_back(uint8_t(value >> (8 * i)));
        };
        // An array of three strings.
        Data plist = bytesOf("bplist00");
        // The array is object 0 at offset 8; its marker 0xA3 declares three references, to objects
        // 1 to 3.
        std::vector<uint64_t> offsets { plist.size() };
        plist.push_back(0xA3);
        for (uint64_t reference = 1; reference <= 3; ++reference)
            appendNumber(plist, reference);
        for (std::string_view text : { "one", "two", "three" }) {
            offsets.push_back(plist.size());
            plist.push_back(uint8_t(0x50 | text.size()));
            plist.insert(plist.end(), text.begin(), text.end());
        }
        const uint64_t table = plist.size();
        // With width 1, the offsets 8, 12, 16 and 20 and the table at 26 fit in single bytes;
        // wider widths add leading zeros.
        for (uint64_t offset : offsets)
            appendNumber(plist, offset);
        // The trailer holds 6 zero bytes, the two widths, then 4 objects, top object 0 and the
        // table offset, each 8 bytes.
        plist.insert(plist.end(), 6, 0);
        plist.push_back(width);
        plist.push_back(width);
        for (uint64_t field : { uint64_t(4), uint64_t(0), table })
            for (int i = 7; i >= 0; --i)
                plist.push_back(uint8_t(field >> (8 * i)));
        Error error;
        auto read = NSPropertyListSerialization::propertyListWithData(plist, nullptr, &error);
        ASSERT_TRUE(read) << int(width) << ": " << error.description;
        EXPECT_EQ(*read, Value::array({ "one", "two", "three" })) << int(width);
    }

    platform::ValueArray strings;
    // Each string is 25 to 28 characters plus a 3-byte header, so 5000 of them come to about 150
    // KB of objects, well past 64 KiB.
    for (int i = 0; i < 5000; ++i)
        strings.push_back(Value("a string of some length " + std::to_string(i)));
    auto written = NSPropertyListSerialization::dataWithPropertyList(Value(strings), Format::Binary);
    ASSERT_TRUE(written);
    // size - 32 + 6 is the trailer's offset width byte, right after its six zero bytes.
    EXPECT_EQ((*written)[written->size() - 32 + 6], 3) << "libplist's offsets are 3 bytes wide here";
    EXPECT_EQ(NSPropertyListSerialization::propertyListWithData(*written), Value(strings));
}

namespace {

// Inputs that once brought the reader (or the library under it) down, kept so they keep failing
// cleanly. Each must be refused with a read error.
TEST(NSPropertyListSerialization, KeptMalformedInputsFailCleanly)
{
    const auto folder = tavric::test::testDataDirectory() / "Platform" / "fixtures" / "malformed-plists";
    size_t seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses make this a variable built from two iterators rather than a
        // function declaration.
        Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Error error;
        EXPECT_FALSE(NSPropertyListSerialization::propertyListWithData(bytes, nullptr, &error)) << entry.path();
        EXPECT_EQ(error.code, 3840) << entry.path();
        ++seen;
    }
    // At least one file must be checked, so an empty folder cannot pass without testing anything.
    EXPECT_GT(seen, 0u);
}

} // namespace

// libplist keeps a parsed array as a linked list of its items, and its look-up by position
// (plist_array_get_item) walks that list from the front. A reader that fetches every item so takes
// quadratic time: a binary array of 200,000 strings took 122 s to read that way in a release
// build, 50,000 took 3.3 s, while the XML form of the same array (0.2 s) and the iterating reader
// (0.1 s for either form) take time in proportion to the size. Rather than timing the read, the
// test counts the calls: this program's definitions of the functions below stand in front of
// libplist's (the reader is linked into the program) and forward to them. (Look-ups by key are
// not counted: libplist's XML parser makes one per key itself, through a hash table.)
namespace {

// Shared by the three forwarding functions below; the fields are atomic, so counts stay exact even
// if calls come from more than one thread.
struct LibplistCalls {
    std::atomic<uint64_t> lookups { 0 }; // by position: each walks the list
    std::atomic<uint64_t> iteratorSteps { 0 };
};
LibplistCalls libplistCalls;

// RTLD_NEXT finds the next definition of name after this program's own, which is libplist's. If
// there is none, it aborts, since there would be nothing to forward to.
template<typename Function>
Function realLibplist(const char* name)
{
    void* function = ::dlsym(RTLD_NEXT, name);
    if (!function)
        std::abort();
    return reinterpret_cast<Function>(function);
}

} // namespace

extern "C" {

// Forwards the same arguments and returns the same result, so the reader sees libplist's behaviour
// unchanged apart from the count.
plist_t plist_array_get_item(plist_t node, uint32_t n)
{
    // The static local looks up the real function once, on the first call, and reuses it
    // afterwards.
    static const auto real = realLibplist<plist_t (*)(plist_t, uint32_t)>("plist_array_get_item");
    ++libplistCalls.lookups;
    return real(node, n);
}

void plist_array_next_item(plist_t node, plist_array_iter iter, plist_t* item)
{
    static const auto real = realLibplist<void (*)(plist_t, plist_array_iter, plist_t*)>("plist_array_next_item");
    // Array and dictionary iteration steps add to the same counter.
    ++libplistCalls.iteratorSteps;
    real(node, iter, item);
}

void plist_dict_next_item(plist_t node, plist_dict_iter iter, char** key, plist_t* val)
{
    static const auto real = realLibplist<void (*)(plist_t, plist_dict_iter, char**, plist_t*)>("plist_dict_next_item");
    ++libplistCalls.iteratorSteps;
    real(node, iter, key, val);
}

} // extern "C"

namespace {

// A dictionary {"array": 200,000 strings "item <i>", "dictionary": 50,000 entries "key <i>" = i},
// written by hand (libplist's writer grows its buffer a page at a time, which the sanitizers'
// allocator turns into seconds of copying).
Data largeContainers(Format format, size_t strings, size_t entries)
{
    // The root dictionary holds an array of strings item <i> and a dictionary that maps key <i> to
    // the integer i.
    if (format == Format::XML) {
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict><key>array</key><array>";
        for (size_t i = 0; i < strings; ++i)
            xml += "<string>item " + std::to_string(i) + "</string>";
        xml += "</array><key>dictionary</key><dict>";
        for (size_t i = 0; i < entries; ++i)
            xml += "<key>key " + std::to_string(i) + "</key><integer>" + std::to_string(i) + "</integer>";
        return bytesOf(xml + "</dict></dict>\n</plist>\n");
    }
    // Objects: the root, its two keys, the array, the dictionary, the strings, then the
    // dictionary's keys and values.
    BinaryPlistBuilder plist;
    // With 200,000 strings and 50,000 entries, the strings are objects 5 to 200,004, the keys
    // start at 200,005 and the values at 250,005.
    const uint32_t firstString = 5;
    const uint32_t firstKey = firstString + uint32_t(strings);
    const uint32_t firstValue = firstKey + uint32_t(entries);
    // The root's references are its keys, 1 and 2, followed by its values, 3 and 4.
    plist.add(BinaryPlistBuilder::dictionary({ 1, 2, 3, 4 }));
    plist.add(BinaryPlistBuilder::asciiString("array"));
    plist.add(BinaryPlistBuilder::asciiString("dictionary"));
    std::vector<uint32_t> references(strings);
    for (size_t i = 0; i < strings; ++i)
        references[i] = firstString + uint32_t(i);
    plist.add(BinaryPlistBuilder::array(references));
    references.resize(2 * entries);
    for (size_t i = 0; i < entries; ++i) {
        references[i] = firstKey + uint32_t(i);
        references[entries + i] = firstValue + uint32_t(i);
    }
    // A long container's count follows its marker as a 4-byte integer: the pairs, not the references.
    Data dictionary = BinaryPlistBuilder::container(0xD0, references);
    for (int i = 0; i < 4; ++i)
        dictionary[2 + size_t(i)] = uint8_t(entries >> (24 - 8 * i));
    plist.add(std::move(dictionary));
    for (size_t i = 0; i < strings; ++i)
        plist.add(BinaryPlistBuilder::asciiStringOfAnyLength("item " + std::to_string(i)));
    for (size_t i = 0; i < entries; ++i)
        plist.add(BinaryPlistBuilder::asciiStringOfAnyLength("key " + std::to_string(i)));
    for (size_t i = 0; i < entries; ++i)
        plist.add(Data { 0x11, uint8_t(i >> 8), uint8_t(i) });
    return plist.build();
}

} // namespace

TEST_P(PropertyListFormats, LargeContainersAreReadByIteratingNeverByLookUp)
{
    // XML is read through the same walk; a tenth of the size keeps the test quick under the
    // sanitizers, whose allocator copies libplist's XML buffers at every step of their growth.
    const size_t strings = GetParam() == Format::Binary ? 200'000 : 20'000;
    // A quarter as many dictionary entries as strings: 50,000 in binary and 5,000 in XML.
    const size_t entries = strings / 4;
    const Data data = largeContainers(GetParam(), strings, entries);
    // Reset right before the read, so calls from earlier tests are not counted.
    libplistCalls.lookups = 0;
    libplistCalls.iteratorSteps = 0;
    Error error;
    auto read = NSPropertyListSerialization::propertyListWithData(data, nullptr, &error);
    ASSERT_TRUE(read) << error.description;
    // The last item of each container is checked, so a short read cannot pass.
    EXPECT_EQ(read->find("array")->count(), strings);
    EXPECT_EQ(read->find("array")->at(strings - 1), Value("item " + std::to_string(strings - 1)));
    EXPECT_EQ((*read)["dictionary"].count(), entries);
    EXPECT_EQ((*read)["dictionary"]["key " + std::to_string(entries - 1)], Value(int64_t(entries - 1)));
    // Any positional look-up means some container was read by index. For binary, the expected
    // steps are 200,000 plus 50,000 items, plus 2 root entries, plus 3 end steps for the root,
    // array and dictionary: 250,005 in all.
    EXPECT_EQ(libplistCalls.lookups, 0u);
    // One step per item and one more per container to find its end.
    EXPECT_EQ(libplistCalls.iteratorSteps, strings + entries + 2 + 3);
}
