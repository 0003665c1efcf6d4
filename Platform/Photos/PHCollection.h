#pragma once

#include "Value.h"

#include <climits>
#include <cstddef>
#include <optional>
#include <string>

namespace platform {

enum class PHAssetCollectionType { Album = 1, SmartAlbum = 2, Moment = 3 };
enum class PHAssetCollectionSubtype {
    AlbumRegular = 2,
    SmartAlbumFavorites = 203,
    SmartAlbumRecentlyAdded = 206,
    SmartAlbumUserLibrary = 209,
    Any = INT_MAX,
};

// An album, smart album, moment or folder of the library, as it was when fetched: an immutable
// snapshot. Objects are equal when their identifiers are.
class PHCollection {
public:
    virtual ~PHCollection() = default;
    const std::string& localIdentifier() const { return m_identifier; }
    // Nothing for a moment (the library knows no place names).
    const std::optional<std::string>& localizedTitle() const { return m_title; }
    virtual bool isAssetCollection() const = 0;
    bool operator==(const PHCollection& other) const { return m_identifier == other.m_identifier; }

protected:
    PHCollection(std::string identifier, std::optional<std::string> title) : m_identifier(std::move(identifier)), m_title(std::move(title)) { }

private:
    std::string m_identifier;
    std::optional<std::string> m_title;
};

class PHAssetCollection : public PHCollection {
public:
    PHAssetCollection(std::string identifier, std::optional<std::string> title, PHAssetCollectionType type, PHAssetCollectionSubtype subtype,
                      std::optional<Date> startDate, std::optional<Date> endDate, size_t assetCount)
        : PHCollection(std::move(identifier), std::move(title))
        , m_type(type)
        , m_subtype(subtype)
        , m_startDate(startDate)
        , m_endDate(endDate)
        , m_assetCount(assetCount)
    {
    }
    bool isAssetCollection() const override { return true; }
    PHAssetCollectionType assetCollectionType() const { return m_type; }
    PHAssetCollectionSubtype assetCollectionSubtype() const { return m_subtype; }
    // A moment's first and last photo; nothing for albums.
    const std::optional<Date>& startDate() const { return m_startDate; }
    const std::optional<Date>& endDate() const { return m_endDate; }
    // Exact: the number of assets the collection held when fetched.
    size_t estimatedAssetCount() const { return m_assetCount; }

private:
    PHAssetCollectionType m_type;
    PHAssetCollectionSubtype m_subtype;
    std::optional<Date> m_startDate;
    std::optional<Date> m_endDate;
    size_t m_assetCount;
};

// A folder of albums and folders.
class PHCollectionList : public PHCollection {
public:
    PHCollectionList(std::string identifier, std::string title) : PHCollection(std::move(identifier), std::move(title)) { }
    bool isAssetCollection() const override { return false; }
};

} // namespace platform

// Collections hash as they compare: by identifier.
template<>
struct std::hash<platform::PHCollection> {
    size_t operator()(const platform::PHCollection& collection) const { return std::hash<std::string>()(collection.localIdentifier()); }
};
