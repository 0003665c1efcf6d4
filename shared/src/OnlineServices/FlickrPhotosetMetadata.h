#pragma once

#include <cstdint>
#include <memory>
#include <string>

// One photo set of the signed-in user as the set list describes it: made by FlickrDataModel from
// the service's list, shown as a row of the browse root page and handed to the set's data source.
class FlickrPhotosetMetadata {
public:
    static std::shared_ptr<FlickrPhotosetMetadata> init() { return std::make_shared<FlickrPhotosetMetadata>(); }

    const std::string& collectionID() const { return m_collectionID; }
    void setCollectionID(std::string value) { m_collectionID = std::move(value); }
    const std::string& title() const { return m_title; }
    void setTitle(std::string value) { m_title = std::move(value); }
    uint64_t numPhotos() const { return m_numPhotos; }
    void setNumPhotos(uint64_t value) { m_numPhotos = value; }
    const std::string& primaryPhotoID() const { return m_primaryPhotoID; }
    void setPrimaryPhotoID(std::string value) { m_primaryPhotoID = std::move(value); }

    // The same set as far as its row shows it: the cover photo is not compared.
    bool isEqual(const FlickrPhotosetMetadata& other) const
    {
        return m_numPhotos == other.m_numPhotos && m_collectionID == other.m_collectionID && m_title == other.m_title;
    }

private:
    std::string m_collectionID;
    std::string m_title;
    uint64_t m_numPhotos = 0;
    std::string m_primaryPhotoID;
};
