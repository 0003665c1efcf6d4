#pragma once

#include "Error.h"
#include "QMGridLayoutParameters.h"
#include "UIGestureRecognizerDelegate.h"
#include "UIScrollViewDelegate.h"
#include "UIView.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform {
class NotificationObserverToken;
class UIImage;
class UIImageView;
class UIScrollView;
class UITapGestureRecognizer;
}
class QMGridView;

// What a thumbnail grid shows: the number of thumbnails and each thumbnail, asked for one by one.
class QMGridViewDataSource {
public:
    using ThumbnailCompletion
        = std::function<void(std::shared_ptr<platform::UIImage> image, std::optional<platform::Error> error)>;

    virtual ~QMGridViewDataSource() = default;

    virtual int64_t numberOfThumbnails() = 0;
    // True when thumbnails are answered at once, so that no placeholder is shown meanwhile.
    virtual bool isSynchronous() = 0;
    // Starts loading; the source calls the completion exactly once, on the main thread, with an
    // image or an error, possibly before it returns.
    virtual void requestThumbnailForIndex_withCompletionHandler(int32_t index, ThumbnailCompletion completion) = 0;
    // The grid no longer needs that index (its tile scrolled away). Nothing by default.
    virtual void cancelThumbnailRequestForIndex(int32_t index) { (void)index; }
};

class QMGridViewDelegate {
public:
    virtual ~QMGridViewDelegate() = default;
    // The user tapped inside the thumbnail of the index (main thread).
    virtual void gridView_selectedImageAtIndex(QMGridView& gridView, int32_t index) = 0;
};

// A scrolling grid of square thumbnails that arrive one by one, mostly over the network, for the
// remote photo grids of the online services. It keeps tiles only for the rows on screen and
// reuses them while the user scrolls (a tile's tag is its thumbnail's index plus 100, or -1 when
// free), asks the data source for each thumbnail, cancels the requests of tiles that scroll away,
// drops answers that arrive for a tile meanwhile reused, fades in thumbnails that took long, and
// reports taps inside a thumbnail to its delegate. An optional header scrolls above the first row.
// Main thread only.
//
// A tile is a plain view holding one image view (the thumbnail, aspect fill) at the thumbnail
// offset. The header's frame is followed when the header announces "frame" changes (a header
// that is a platform::KeyValueObservable), and checked again at every layout.
class QMGridView : public platform::UIView,
                   public platform::UIScrollViewDelegate,
                   public platform::UIGestureRecognizerDelegate {
public:
    struct Range {
        uint64_t location = 0;
        uint64_t length = 0;
        bool operator==(const Range&) const = default;
    };

    static constexpr int64_t tileTagOffset = 100;
    static constexpr int64_t freeTileTag = -1;
    // Thumbnails answered later than this (seconds since the request) fade in over fadeDuration.
    static constexpr float fadeThreshold = 0.1f;
    static constexpr float fadeDuration = 0.3f;

    static std::shared_ptr<QMGridView> initWithFrame_andHeaderView(platform::CGRect frame,
                                                                   std::shared_ptr<platform::UIView> headerView);
    ~QMGridView() override;

    // Forgets every tile and lays the grid out again from the data source. Requests still under
    // way are not cancelled; their answers find no tile to fill.
    void reloadData();
    double contentHeight() const;
    platform::CGSize sizeThatFits(platform::CGSize size) const override;
    // Scrolls just enough to show the row of the index.
    void scrollToIndex_animated(int64_t index, bool animated);

    std::shared_ptr<QMGridViewDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<QMGridViewDelegate> delegate) { m_delegate = std::move(delegate); }
    std::shared_ptr<QMGridViewDataSource> dataSource() const { return m_dataSource.lock(); }
    void setDataSource(std::weak_ptr<QMGridViewDataSource> dataSource) { m_dataSource = std::move(dataSource); }
    // Takes effect at the next reloadData or first layout.
    QMGridLayoutParameters layoutParameters() const { return m_layoutParameters; }
    void setLayoutParameters(const QMGridLayoutParameters& parameters) { m_layoutParameters = parameters; }
    const std::shared_ptr<platform::UIImage>& errorThumbnail() const { return m_errorThumbnail; }
    void setErrorThumbnail(std::shared_ptr<platform::UIImage> image) { m_errorThumbnail = std::move(image); }
    bool allowThumbnailFadeAnimation() const { return m_allowThumbnailFadeAnimation; }
    void setAllowThumbnailFadeAnimation(bool allow) { m_allowThumbnailFadeAnimation = allow; }
    double headerHeight() const { return m_headerHeight; }
    void setHeaderHeight(double height) { m_headerHeight = height; }

    const std::shared_ptr<platform::UIScrollView>& scrollView() const { return m_scrollView; }
    const std::shared_ptr<platform::UIView>& headerView() const { return m_headerView; }
    // Every tile made so far, in order of creation (tiles are never destroyed while in use).
    const std::vector<std::shared_ptr<platform::UIView>>& allTiles() const { return m_allTiles; }
    // The thumbnail view of a tile.
    static std::shared_ptr<platform::UIImageView> imageViewOfTile(const platform::UIView& tile);
    Range previousVisibleRange() const { return m_previousVisibleRange; }
    int64_t numTiles() const { return m_numTiles; }

    // Geometry (see the class comment of the layout record): tiles per row, 0 when none fits.
    int32_t tilesPerRow() const;
    int32_t tileRowForYPosition(double y) const;
    int32_t limitRowToValidRange(int32_t row) const;
    Range visibleTilesRange() const;
    platform::CGPoint positionForTileAtIndex(int32_t index) const;
    // The index whose thumbnail holds the point (scroll view coordinates), or -1.
    int32_t thumbnailIndexAtPosition(platform::CGPoint point) const;

    void layoutSubviews() override;
    void scrollViewDidScroll(platform::UIScrollView& scrollView) override;
    bool gestureRecognizerShouldBegin(platform::UIGestureRecognizer& recognizer) override;

protected:
    QMGridView(platform::CGRect frame, std::shared_ptr<platform::UIView> headerView);

private:
    void setUp();
    void scrollViewWasTapped(platform::UIGestureRecognizer& recognizer);
    void computeContentSize();
    void prepareVisibleTiles();
    void positionTile(platform::UIView& tile) const;
    std::shared_ptr<platform::UIView> newTileView() const;
    void loadThumbnailForTile(const std::shared_ptr<platform::UIView>& tile);
    void headerFrameMayHaveChanged();
    void repositionTilesIfColumnsChanged();

    std::shared_ptr<platform::UIScrollView> m_scrollView;
    std::shared_ptr<platform::UIView> m_headerView;
    std::vector<std::shared_ptr<platform::UIView>> m_allTiles;
    std::shared_ptr<platform::UITapGestureRecognizer> m_tapRecognizer;
    std::unique_ptr<platform::NotificationObserverToken> m_headerFrameObservation;
    Range m_previousVisibleRange;
    int64_t m_numTiles = 0;
    // The tiles per row the tiles were placed with, so that a width change that alters it moves them.
    int32_t m_placedTilesPerRow = -1;
    bool m_allowThumbnailFadeAnimation = true;
    std::weak_ptr<QMGridViewDelegate> m_delegate;
    std::weak_ptr<QMGridViewDataSource> m_dataSource;
    std::shared_ptr<platform::UIImage> m_errorThumbnail;
    double m_headerHeight = 0;
    QMGridLayoutParameters m_layoutParameters { { 105, 105 }, { 100, 100 }, { 3, 3 }, { 15, 15 } };
};
