#pragma once

#include "UICollectionViewCell.h"

#include <memory>

namespace platform {
class PHAsset;
class UIImageView;
} // namespace platform

class PhotoKitThumbnailFetcher;

// One square photo of the library's grids (All Photos and an album's page): the asset's
// thumbnail, filled to the cell, with a dark veil over it while a finger is on it. Setting the
// asset asks the grid's thumbnail fetcher for its thumbnail; a thumbnail that arrives after the
// cell was given another asset is dropped, and a cell reused before its thumbnail came stops
// the request. Main thread only.
class PhotoKitAssetThumbnailCell : public platform::UICollectionViewCell {
public:
    static std::shared_ptr<PhotoKitAssetThumbnailCell> initWithFrame(platform::CGRect frame);

    const std::shared_ptr<platform::PHAsset>& asset() const { return m_asset; }
    void setAsset(std::shared_ptr<platform::PHAsset> asset);
    const std::shared_ptr<PhotoKitThumbnailFetcher>& thumbnailFetcher() const { return m_thumbnailFetcher; }
    void setThumbnailFetcher(std::shared_ptr<PhotoKitThumbnailFetcher> fetcher) { m_thumbnailFetcher = std::move(fetcher); }
    void loadAssetThumbnail();

    void prepareForReuse() override;
    void setHighlighted(bool highlighted) override;

    const std::shared_ptr<platform::UIImageView>& thumbnailView() const { return m_thumbnailView; }
    const std::shared_ptr<platform::UIView>& highlightOverlayView() const { return m_highlightOverlayView; }

private:
    explicit PhotoKitAssetThumbnailCell(platform::CGRect frame);

    std::shared_ptr<platform::UIImageView> m_thumbnailView;
    std::shared_ptr<platform::UIView> m_highlightOverlayView;
    std::shared_ptr<PhotoKitThumbnailFetcher> m_thumbnailFetcher;
    std::shared_ptr<platform::PHAsset> m_asset;
};
