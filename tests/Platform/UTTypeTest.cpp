#include "UTType.h"

#include <gtest/gtest.h>

namespace {

using platform::UTType;

TEST(UTTypeTest, ConformanceFollowsTheTreeAndIgnoresCase)
{
    struct Case {
        const char* type;
        const char* parent;
        bool conforms;
    };
    for (const Case& c : std::vector<Case> {
             { "public.jpeg", "public.image", true },
             { "public.jpeg", "public.data", true },
             { "PUBLIC.JPEG", "public.jpeg", true },
             { "com.adobe.raw-image", "public.camera-raw-image", true },
             { "com.sony.arw-raw-image", "public.image", true },
             { "public.jpeg", "public.camera-raw-image", false },
             { "public.image", "public.jpeg", false },
             { "com.example.unknown", "public.data", false },
             { "com.example.unknown", "com.example.unknown", true },
         })
        EXPECT_EQ(UTType::conformsTo(c.type, c.parent), c.conforms) << c.type << " -> " << c.parent;
}

TEST(UTTypeTest, ExtensionsAndMIMETypesOfKnownTypesOnly)
{
    EXPECT_EQ(UTType::preferredFilenameExtension("public.jpeg"), "jpeg");
    EXPECT_EQ(UTType::preferredFilenameExtension("public.heic"), "heic");
    EXPECT_EQ(UTType::preferredFilenameExtension("com.adobe.raw-image"), "dng");
    EXPECT_EQ(UTType::preferredFilenameExtension("public.camera-raw-image"), std::nullopt);
    EXPECT_EQ(UTType::preferredFilenameExtension("com.example.unknown"), std::nullopt);
    EXPECT_EQ(UTType::preferredMIMEType("org.webmproject.webp"), "image/webp");
    EXPECT_EQ(UTType::typeWithMIMEType("Image/JPEG; charset=binary"), "public.jpeg");
    EXPECT_EQ(UTType::typeWithMIMEType("image/jpg"), "public.jpeg");
    EXPECT_EQ(UTType::typeWithMIMEType("text/html"), std::nullopt);
    EXPECT_EQ(UTType::typeWithMIMEType(""), std::nullopt);

    // Every raw kind has a plain extension: it may become part of a file name.
    const auto raw = UTType::rawImageTypes();
    ASSERT_FALSE(raw.empty());
    EXPECT_EQ(raw.front(), "public.camera-raw-image");
    for (size_t i = 1; i < raw.size(); ++i) {
        const auto extension = UTType::preferredFilenameExtension(raw[i]);
        ASSERT_TRUE(extension) << raw[i];
        EXPECT_EQ(extension->find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos) << raw[i];
    }
}

} // namespace
