#pragma once

#include <optional>
#include <string>

// How a remote photo source describes one photo: its identifier at the service, the key of its
// thumbnail in an ImageCache, and where the thumbnail and the full-size photo are downloaded from.
//
// Two records are alike (isEqual) when both have a photo identifier and the identifiers and the
// cache keys are equal; a record without an identifier is like none, itself included. That is not
// an equivalence, so there is no operator== and a record is never a container's key.
class PhotoMetadata {
public:
    explicit PhotoMetadata(std::string cacheKey) : m_cacheKey(std::move(cacheKey)) { }
    static PhotoMetadata initWithCacheKey(std::string cacheKey) { return PhotoMetadata(std::move(cacheKey)); }

    const std::string& cacheKey() const { return m_cacheKey; }
    const std::optional<std::string>& thumbnailURL() const { return m_thumbnailURL; }
    const std::optional<std::string>& fullsizeURL() const { return m_fullsizeURL; }
    const std::optional<std::string>& photoID() const { return m_photoID; }
    void setThumbnailURL(std::optional<std::string> url) { m_thumbnailURL = std::move(url); }
    void setFullsizeURL(std::optional<std::string> url) { m_fullsizeURL = std::move(url); }
    void setPhotoID(std::optional<std::string> photoID) { m_photoID = std::move(photoID); }

    bool isEqual(const PhotoMetadata& other) const
    {
        return m_photoID && other.m_photoID && *m_photoID == *other.m_photoID && m_cacheKey == other.m_cacheKey;
    }

private:
    std::string m_cacheKey;
    std::optional<std::string> m_thumbnailURL;
    std::optional<std::string> m_fullsizeURL;
    std::optional<std::string> m_photoID;
};
