#include "PhotoMetadata.h"

#include <gtest/gtest.h>

namespace {

PhotoMetadata record(const std::string& key, std::optional<std::string> photoID)
{
    PhotoMetadata made = PhotoMetadata::initWithCacheKey(key);
    made.setPhotoID(std::move(photoID));
    return made;
}

// Alike only with a photo identifier on both sides and the same identifier and key; a record
// without one is like nothing, not even itself.
TEST(PhotoMetadataTest, RecordsAreAlikeOnlyByIdentifierAndKey)
{
    const struct {
        PhotoMetadata a;
        PhotoMetadata b;
        bool alike;
    } cases[] = {
        { record("flickr-1", "1"), record("flickr-1", "1"), true },
        { record("flickr-1", "1"), record("other", "1"), false },
        { record("flickr-1", "1"), record("flickr-1", "2"), false },
        { record("flickr-1", std::nullopt), record("flickr-1", std::nullopt), false },
        { record("flickr-1", "1"), record("flickr-1", std::nullopt), false },
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(entry.a.isEqual(entry.b), entry.alike) << entry.a.cacheKey() << " " << entry.b.cacheKey();
        EXPECT_EQ(entry.b.isEqual(entry.a), entry.alike);
    }
    const PhotoMetadata anonymous = record("k", std::nullopt);
    EXPECT_FALSE(anonymous.isEqual(anonymous));
    EXPECT_FALSE(anonymous.thumbnailURL());
    EXPECT_FALSE(anonymous.fullsizeURL());
}

} // namespace
