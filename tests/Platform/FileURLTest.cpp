/*
 * Checks that fileURLWithPath percent-encodes spaces, reserved characters and bytes that are not
 * UTF-8, so that pathOfFileURL gives back the same bytes. It also checks that pathOfFileURL
 * returns a path only for file URLs with an empty or localhost host.
 */
#include "FileURL.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(FileURLTest, PathsRoundTripWithEveryByteThatIsNotPlainPercentEncoded)
{
    const std::string paths[] = { "/home/a/photo.jpg", "/home/a/two words & more?.jpg", "/tmp/\xff\xfe-not-utf8.jpg",
                                  "/home/a/caf\xc3\xa9 #1%.jpg" };
    for (const std::string& path : paths) {
        const std::string url = fileURLWithPath(path);
        EXPECT_TRUE(url.starts_with("file:///")) << url;
        // None of these may stay raw in the URL: a space, for example, becomes %20.
        EXPECT_EQ(url.find_first_of(" ?#&\xff"), std::string::npos) << url;
        EXPECT_EQ(pathOfFileURL(url), path);
    }
    EXPECT_EQ(fileURLWithPath("/a b"), "file:///a%20b");
}

TEST(FileURLTest, OnlyLocalAbsoluteFileURLsHaveAPath)
{
    EXPECT_EQ(pathOfFileURL("file://localhost/a/b.jpg"), "/a/b.jpg");
    EXPECT_EQ(pathOfFileURL("file:///a/b.jpg?query#fragment"), "/a/b.jpg");
    // These cover another scheme, a remote host, a relative path, a %00 that would put a NUL byte
    // in the path, and an empty string.
    for (const char* url : { "https://example.com/a.jpg", "file://otherhost/a.jpg", "file:relative.jpg", "file:///a%00b",
                             "tavric://open", "" })
        EXPECT_EQ(pathOfFileURL(url), std::nullopt) << url;
}
