/*
 * Tests FlickrReplyReader's checks on untrusted reply data: how it reads counts, which addresses
 * it accepts, which size entry it picks for the full-size and cover images, and how it reports
 * elements of the wrong kind. The helpers build size entries as dictionaries and pass them as
 * lists of pointers. Each case gets a fresh root and reader, so a mismatch flagged in one case
 * cannot leak into the next.
 */
#include "FlickrReplyReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::Value;

namespace {

// Builds one size entry with a label. A null width, height or source leaves that key out entirely,
// which lets a case model a missing side or source rather than an empty one.
Value size(const char* label, const char* width, const char* height, const char* source)
{
    Value entry = Value::dictionary({ { "label", label } });
    if (width)
        entry.set("width", width);
    if (height)
        entry.set("height", height);
    if (source)
        entry.set("source", source);
    return entry;
}

// The returned pointers point into entries, so they are only valid while that vector lives
// unchanged. Each test keeps the vector alive for as long as it uses the list.
std::vector<const Value*> pointers(const std::vector<Value>& entries)
{
    std::vector<const Value*> list;
    for (const auto& entry : entries)
        list.push_back(&entry);
    return list;
}

} // namespace

TEST(FlickrReplyReaderTest, ACountIsADecimalIntegerThatFitsASignedThirtyTwoBitIndex)
{
    // 2147483647 is the largest signed 32-bit value and is accepted, while one more is rejected.
    // Signs, spaces, exponents, empty text and values too long for 64 bits also give no count.
    const struct {
        const char* text;
        std::optional<int64_t> count;
    } cases[] = {
        { "0", 0 },
        { "60", 60 },
        { "2147483647", 2147483647 },
        { "2147483648", std::nullopt },
        { "-1", std::nullopt },
        { "abc", std::nullopt },
        { "1e9", std::nullopt },
        { "12345678901234567890", std::nullopt },
        { "", std::nullopt },
        { " 5", std::nullopt },
        { "+5", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FlickrReplyReader::checkedCount(c.text), c.count) << c.text;
}

TEST(FlickrReplyReaderTest, OnlyHTTPSAddressesWithAHostAreAddresses)
{
    // The scheme check ignores case, but plain http, other schemes, an empty host and a space in
    // the address all fail.
    const struct {
        const char* text;
        bool accepted;
    } cases[] = {
        { "https://farm7.static.photos.test/4242/1_a.jpg", true },
        { "HTTPS://farm7.static.photos.test/x.jpg", true },
        { "http://farm7.static.photos.test/x.jpg", false },
        { "file:///etc/passwd", false },
        { "data:image/jpeg;base64,AAAA", false },
        { "javascript:alert(1)", false },
        { "https://", false },
        { "https:///path", false },
        { "https://host/with space", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FlickrReplyReader::httpsURL(c.text).has_value(), c.accepted) << c.text;
}

TEST(FlickrReplyReaderTest, TheFullSizeIsChosenByLabelPreference)
{
    const std::string large2048 = "https://p.test/2048.jpg", original = "https://p.test/o.jpg",
                      large = "https://p.test/b.jpg", medium = "https://p.test/m.jpg";
    // The expected values encode the preference order. An Original entry only counts when both
    // sides are at most 2560, and later Original entries are still tried. For any other label only
    // its first entry counts, so a bad source there drops the whole label.
    const struct {
        const char* name;
        std::vector<Value> sizes;
        std::optional<std::string> chosen;
    } cases[] = {
        { "Large 2048 wins over everything",
          { size("Medium", "500", "333", medium.c_str()), size("Original", "2000", "1000", original.c_str()),
            size("Large 2048", "2048", "1365", large2048.c_str()) },
          large2048 },
        { "an Original of 2560 a side is taken",
          { size("Large", "1024", "683", large.c_str()), size("Original", "2560", "2560", original.c_str()) }, original },
        { "an Original of 2561 by 100 is passed over",
          { size("Large", "1024", "683", large.c_str()), size("Original", "2561", "100", original.c_str()) }, large },
        { "a second Original of a good size is taken after a large one",
          { size("Original", "3000", "2000", "https://p.test/huge.jpg"), size("Original", "2000", "1000", original.c_str()) },
          original },
        { "a preferred label whose source is http gives way",
          { size("Large 2048", "2048", "1365", "http://p.test/2048.jpg"), size("Large", "1024", "683", large.c_str()) }, large },
        { "file:, data:, javascript: and a missing source give way",
          { size("Large 2048", "2048", "1", "file:///etc/passwd"), size("Large 1600", "1", "1", "javascript:x"),
            size("Large", "1", "1", "data:x"), size("Medium 800", "1", "1", nullptr), size("Medium", "1", "1", medium.c_str()) },
          medium },
        { "only the first entry of a label counts",
          { size("Large", "1", "1", "ftp://p.test/x"), size("Large", "1", "1", large.c_str()), size("Small", "1", "1", medium.c_str()) },
          medium },
        { "unknown labels give nothing", { size("Square", "75", "75", medium.c_str()) }, std::nullopt },
        { "no sizes give nothing", {}, std::nullopt },
    };
    for (const auto& c : cases) {
        Value root;
        // The reader is passed to the static chooser, presumably so it can flag mismatches.
        FlickrReplyReader reader(root);
        EXPECT_EQ(FlickrReplyReader::fullsizeURLFromSizes(reader, pointers(c.sizes)), c.chosen) << c.name;
    }
}

TEST(FlickrReplyReaderTest, TheCoverSizeIsTheSmallestAboveTheThresholdElseTheLargestSmallerSide)
{
    // The chosen field is an index into sizes. In the first case the areas are 5625, 38400 and
    // 22500, and both larger entries have a smaller side above 100. Of these, 22500 is the
    // smallest area, so index 2 wins.
    const struct {
        const char* name;
        std::vector<Value> sizes;
        int chosen;
    } cases[] = {
        { "smallest area above 100", { size("a", "75", "75", ""), size("b", "240", "160", ""), size("c", "150", "150", "") }, 2 },
        { "equal areas: the earlier", { size("a", "200", "150", ""), size("b", "150", "200", "") }, 0 },
        { "exactly 100 is not above", { size("a", "100", "100", ""), size("b", "500", "333", "") }, 1 },
        { "none above: the largest smaller side",
          { size("a", "75", "75", ""), size("b", "100", "67", ""), size("c", "1000", "90", ""), size("d", "92", "95", "") }, 3 },
        { "none above, ties: the earlier", { size("a", "90", "80", ""), size("b", "80", "300", "") }, 0 },
        { "NaN, -1 and 1e40 read as no size",
          { size("a", "NaN", "500", ""), size("b", "-1", "500", ""), size("c", "1e40", "1e40", ""), size("d", "20", "20", "") }, 3 },
        { "missing sides read as no size", { size("a", nullptr, nullptr, ""), size("b", "10", "10", "") }, 1 },
    };
    for (const auto& c : cases) {
        Value root;
        FlickrReplyReader reader(root);
        const auto list = pointers(c.sizes);
        // The check compares pointers, so the chooser must return the very entry from the list,
        // not a copy.
        EXPECT_EQ(FlickrReplyReader::coverSizeEntry(reader, list, 100), list[size_t(c.chosen)]) << c.name;
    }
    Value root;
    FlickrReplyReader reader(root);
    EXPECT_EQ(FlickrReplyReader::coverSizeEntry(reader, {}, 100), nullptr);
}

TEST(FlickrReplyReaderTest, ElementsOfOtherKindsAreAMismatchNotACrash)
{
    // photos.photo is an array holding one dictionary and one plain string, text is a plain
    // string, and one.photo is a single dictionary.
    const Value reply = Value::dictionary({
        { "photos", Value::dictionary({ { "total", "5" }, { "photo", Value::array({ Value::dictionary({ { "id", "1" } }), "text" }) } }) },
        { "text", "plain" },
        { "one", Value::dictionary({ { "photo", Value::dictionary({ { "id", "2" } }) } }) },
    });
    {
        FlickrReplyReader reader(reply);
        EXPECT_EQ(FlickrReplyReader::photosTotal(reader, reply), 5u);
        EXPECT_FALSE(reader.mismatched());
        // The stray string in the array empties the whole result rather than being skipped, and it
        // marks the reader as mismatched.
        EXPECT_TRUE(reader.elements(reader.find({ "photos", "photo" })).empty());
        EXPECT_TRUE(reader.mismatched()) << "an array entry that is no element";
    }
    {
        // A fresh reader starts unflagged, so this block tests only its own lookup.
        FlickrReplyReader reader(reply);
        EXPECT_EQ(reader.find({ "text", "photo" }), nullptr);
        EXPECT_TRUE(reader.mismatched()) << "text where an element is read";
    }
    {
        FlickrReplyReader reader(reply);
        // A lone dictionary is read as a list of one element.
        EXPECT_EQ(reader.elements(reader.find({ "one", "photo" })).size(), 1u) << "a single element is a list of one";
        EXPECT_TRUE(reader.elements(reader.find({ "text" })).empty()) << "text where a list is read is none";
        EXPECT_EQ(reader.find({ "missing", "photo" }), nullptr);
        // Reading text as a list gives nothing, and a missing key gives null, yet neither of these
        // sets the mismatch flag.
        EXPECT_FALSE(reader.mismatched());
        EXPECT_EQ(reader.text(reader.find({ "one" }), "photo"), nullptr);
        // Asking for text where an element stands is flagged, unlike the cases above.
        EXPECT_TRUE(reader.mismatched()) << "an element where text is read";
    }
}
