/*
 * Shows one asset's thumbnail in a grid cell, with a veil over it while highlighted. The
 * constructor builds two subviews that fill the cell. setAsset stores the asset and calls
 * loadAssetThumbnail, which asks the fetcher given earlier through setThumbnailFetcher. The image
 * is applied only if the cell still holds an equal asset when it arrives. prepareForReuse cancels
 * a request whose image has not come, then clears the asset, veil and image so the next setAsset
 * starts fresh.
 */
#include "PhotoKitAssetThumbnailCell.h"

#include "PHAsset.h"
#include "PhotoKitThumbnailFetcher.h"
#include "UIColor.h"
#include "UIImage.h"
#include "UIImageView.h"

using namespace platform;

std::shared_ptr<PhotoKitAssetThumbnailCell> PhotoKitAssetThumbnailCell::initWithFrame(CGRect frame)
{
    return std::shared_ptr<PhotoKitAssetThumbnailCell>(new PhotoKitAssetThumbnailCell(frame));
}

PhotoKitAssetThumbnailCell::PhotoKitAssetThumbnailCell(CGRect frame)
    : UICollectionViewCell(frame)
{
    // Both subviews take the content view's bounds and resize with it, so later changes to the
    // cell's size need no layout code here.
    const CGRect whole = contentView()->bounds();
    const UIViewAutoresizing flexible = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
    m_thumbnailView = UIImageView::initWithFrame(whole);
    m_thumbnailView->setAutoresizingMask(flexible);
    m_thumbnailView->setContentMode(UIViewContentMode::ScaleAspectFill);
    m_thumbnailView->setClipsToBounds(true);
    m_thumbnailView->setBackgroundColor(UIColor::colorWithWhite_alpha(0.1, 0.2));
    contentView()->addSubview(m_thumbnailView);

    // Added after the thumbnail view, so it lies above it.
    m_highlightOverlayView = UIView::initWithFrame(whole);
    m_highlightOverlayView->setAutoresizingMask(flexible);
    m_highlightOverlayView->setBackgroundColor(UIColor::colorWithWhite_alpha(0.05, 0.25));
    m_highlightOverlayView->setHidden(true);
    contentView()->addSubview(m_highlightOverlayView);
}

void PhotoKitAssetThumbnailCell::setAsset(std::shared_ptr<PHAsset> asset)
{
    // An equal asset that already shows an image skips the fetch, while an equal asset still
    // waiting for its thumbnail asks again. A null asset clears m_asset and fetches nothing,
    // leaving any shown image in place.
    const bool same = asset == m_asset || (asset && m_asset && *asset == *m_asset);
    if (same && m_thumbnailView->image())
        return;
    m_asset = std::move(asset);
    if (m_asset)
        loadAssetThumbnail();
}

void PhotoKitAssetThumbnailCell::loadAssetThumbnail()
{
    if (!m_asset || !m_thumbnailFetcher)
        return;
    const auto requested = m_asset;
    // The handler holds the cell weakly, so a pending thumbnail does not keep a discarded cell
    // alive. `requested` is kept so it can be compared with whatever asset the cell holds when the
    // image lands.
    std::weak_ptr<UIResponder> weakSelf = weak_from_this();
    m_thumbnailFetcher->promiseImageThumbnailForAsset(*requested).done(
        [weakSelf, requested](const std::shared_ptr<UIImage>& image) {
            auto self = std::static_pointer_cast<PhotoKitAssetThumbnailCell>(weakSelf.lock());
            // The cell may have moved on to another photo while this one was on its way.
            if (!image || !self || !self->m_asset || !(*self->m_asset == *requested))
                return;
            self->m_thumbnailView->setImage(image);
        },
        // A thumbnail that cannot be made leaves the cell empty; nothing asks again.
        [](const Error&) { });
}

void PhotoKitAssetThumbnailCell::prepareForReuse()
{
    UICollectionViewCell::prepareForReuse();
    // No image yet means the request is taken as still pending; once an image is shown there is
    // nothing to cancel.
    if (!m_thumbnailView->image() && m_asset && m_thumbnailFetcher)
        m_thumbnailFetcher->cancelThumbnailRequestForAsset(*m_asset);
    m_asset.reset();
    m_highlightOverlayView->setHidden(true);
    m_thumbnailView->setImage(nullptr);
}

void PhotoKitAssetThumbnailCell::setHighlighted(bool highlighted)
{
    m_highlightOverlayView->setHidden(!highlighted);
    UICollectionViewCell::setHighlighted(highlighted);
}
