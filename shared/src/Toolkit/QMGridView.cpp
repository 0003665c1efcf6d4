/*
 * Lays out thumbnails from a data source in a vertically scrolling grid below an optional header,
 * keeping tile views only for the rows in view and reusing those that scroll out. Each tile's tag
 * holds its index plus tileTagOffset, or freeTileTag when spare. A thumbnail request's completion
 * handler compares that tag against its own index, so an answer for a tile since reused is
 * dropped. Layout, scrolling and header frame changes all end in prepareVisibleTiles, which works
 * from the content size computeContentSize sets. Taps are turned into a thumbnail index and passed
 * to the delegate.
 */
#include "QMGridView.h"

#include "Clock.h"
#include "KeyValueObserving.h"
#include "NSBundle.h"
#include "QMUIAppearance.h"
#include "SystemLog.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UIScrollView.h"
#include "UITapGestureRecognizer.h"
#include "UIViewFrameAdditions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>

using namespace platform;

namespace {

// floor(quotient) with the quotient narrowed to a 32-bit float first, as a signed 32-bit integer.
// A zero divisor gives an infinite or undefined quotient; those are pinned to the ends of the
// range (NaN to 0) rather than converted, which would be undefined.
int32_t floorToInt32(double quotient)
{
    // Narrowing comes before the floor, so a quotient just under an integer that rounds up to it
    // as a float floors to that integer: 2.9999999999 becomes 3.0f and gives 3, not 2.
    const float narrowed = static_cast<float>(quotient);
    if (std::isnan(narrowed))
        return 0;
    const double floored = std::floor(static_cast<double>(narrowed));
    // These two comparisons also catch the infinities; NaN was handled above, so the cast below
    // always gets an in-range value.
    if (floored <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (floored >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(floored);
}

// Formats an error as Error Domain=<domain> Code=<code> "<description>" for the log, or (null)
// when the completion handler gave none.
std::string describe(const std::optional<Error>& error)
{
    if (!error)
        return "(null)";
    std::string text = "Error Domain=";
    text.append(error->domain);
    text.append(" Code=");
    text.append(std::to_string(error->code));
    text.append(" \"");
    text.append(error->description);
    text.append("\"");
    return text;
}

} // namespace

QMGridView::QMGridView(CGRect frame, std::shared_ptr<UIView> headerView)
    : UIView(frame)
    , m_headerView(std::move(headerView))
{
}

std::shared_ptr<QMGridView> QMGridView::initWithFrame_andHeaderView(CGRect frame, std::shared_ptr<UIView> headerView)
{
    // setUp runs only once the shared_ptr owns the grid, because it calls shared_from_this, which
    // needs an owner to exist.
    std::shared_ptr<QMGridView> grid(new QMGridView(frame, std::move(headerView)));
    grid->setUp();
    return grid;
}

void QMGridView::setUp()
{
    auto self = std::static_pointer_cast<QMGridView>(shared_from_this());
    // The tap target and the header observer capture only this weak reference, so neither keeps
    // the grid alive.
    std::weak_ptr<QMGridView> weakSelf = self;
    setOpaque(QMUIAppearance::themeIsOpaque());

    m_scrollView = UIScrollView::initWithFrame(bounds());
    m_scrollView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    m_scrollView->setAlwaysBounceVertical(true);
    m_scrollView->setDelegate(std::weak_ptr<UIScrollViewDelegate>(self));
    addSubview(m_scrollView);

    if (m_headerView) {
        m_scrollView->addSubview(m_headerView);
        UIViewFrameAdditions::set$width(*m_headerView, m_scrollView->bounds().width());
        m_headerView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
        // The header's bottom edge, not its height, so a header placed at y 10 with height 40
        // pushes the tiles down by 50.
        m_headerHeight = m_headerView->frame().maxY();
        // Views announce frame changes only when they choose to (a header that changes its own
        // height); layoutSubviews checks the frame again for the others.
        if (auto* observable = dynamic_cast<KeyValueObservable*>(m_headerView.get())) {
            m_headerFrameObservation = observable->addObserverForKeyPath(
                "frame", KeyValueObservable::None, [weakSelf](const std::string&, bool isPrior) {
                    if (isPrior)
                        return;
                    if (auto grid = weakSelf.lock())
                        grid->headerFrameMayHaveChanged();
                });
        }
    }

    m_tapRecognizer = UITapGestureRecognizer::initWithTarget([weakSelf](UIGestureRecognizer& recognizer) {
        if (auto grid = weakSelf.lock())
            grid->scrollViewWasTapped(recognizer);
    });
    // As delegate, the grid answers gestureRecognizerShouldBegin, which keeps taps on the header
    // from starting.
    m_tapRecognizer->setDelegate(std::weak_ptr<UIGestureRecognizerDelegate>(self));
    m_tapRecognizer->setNumberOfTapsRequired(1);
    m_tapRecognizer->setNumberOfTouchesRequired(1);
    m_scrollView->addGestureRecognizer(m_tapRecognizer);
}

QMGridView::~QMGridView()
{
    m_headerFrameObservation.reset();
    if (m_scrollView)
        m_scrollView->setDelegate({});
}

// Geometry ---------------------------------------------------------------------------------------

int32_t QMGridView::tilesPerRow() const
{
    const auto& p = m_layoutParameters;
    // A tile width that is zero, negative or NaN gives no columns, and no division happens.
    if (!(p.tileSize.width > 0))
        return 0;
    // Frame width 768, left margin 8, tile width 152: 760 / 152 gives 5 columns. The max turns a
    // frame narrower than its margin into 0 columns.
    return std::max(0, floorToInt32((frame().width() - p.tileOffset.x) / p.tileSize.width));
}

int32_t QMGridView::tileRowForYPosition(double y) const
{
    const auto& p = m_layoutParameters;
    // Rows above the first tile are negative. Top margin 10, header 50, tile height 120: y 300
    // gives 240 / 120, row 2.
    return floorToInt32((y - p.tileOffset.y - m_headerHeight) / p.tileSize.height);
}

int32_t QMGridView::limitRowToValidRange(int32_t row) const
{
    if (row < 0)
        return 0;
    const int32_t n = tilesPerRow();
    // (numTiles - 1) / n truncates toward zero, so an empty grid's last row is 0 too.
    const int32_t lastRow = n == 0 ? 0 : int32_t((m_numTiles - 1) / n);
    return std::max(0, std::min(lastRow, row));
}

QMGridView::Range QMGridView::visibleTilesRange() const
{
    const double y0 = m_scrollView->contentOffset().y;
    const double y1 = y0 + m_scrollView->bounds().height();
    const int32_t firstRow = limitRowToValidRange(tileRowForYPosition(y0));
    const int32_t r1 = tileRowForYPosition(y1);
    // The bottom edge is still above the first row (the view shows only header or margin), so no
    // tile is visible.
    if (r1 < 0)
        return {};
    const int32_t lastRow = limitRowToValidRange(r1);
    const int64_t n = tilesPerRow();
    const int64_t location = int64_t(firstRow) * n;
    // Rows 1 to 2, 5 per row, 11 tiles: location 5, last index min(14, 10) = 10, length 6. With no
    // columns, the last index is -1 and the length is 0.
    const int64_t lastIndex = std::min((int64_t(lastRow) + 1) * n - 1, m_numTiles - 1);
    const int64_t length = lastIndex - location + 1;
    if (length < 1)
        return { uint64_t(location), 0 };
    return { uint64_t(location), uint64_t(length) };
}

CGPoint QMGridView::positionForTileAtIndex(int32_t index) const
{
    const auto& p = m_layoutParameters;
    const int32_t n = tilesPerRow();
    // Without columns every tile goes to the first tile's place.
    const int32_t row = n == 0 ? 0 : index / n;
    const int32_t column = n == 0 ? 0 : index % n;
    return { p.tileSize.width * column + p.tileOffset.x, p.tileSize.height * row + p.tileOffset.y + m_headerHeight };
}

int32_t QMGridView::thumbnailIndexAtPosition(CGPoint point) const
{
    const auto& p = m_layoutParameters;
    const int32_t n = tilesPerRow();
    if (n == 0)
        return -1;
    const int32_t row = floorToInt32((point.y - p.tileOffset.y - m_headerHeight) / p.tileSize.height);
    const int32_t column = floorToInt32((point.x - p.tileOffset.x) / p.tileSize.width);
    // Finds the tile under the point first; the rectangle test below then sends taps in the gaps
    // between thumbnails to -1.
    if (row < 0 || column < 0 || column >= n)
        return -1;
    const int64_t index = int64_t(row) * n + column;
    // Also refuses a place in the last row past the final tile, as when 11 tiles leave 4 empty
    // places in a row of 5.
    if (index >= m_numTiles || index > std::numeric_limits<int32_t>::max())
        return -1;
    const CGPoint tile = positionForTileAtIndex(int32_t(index));
    const CGRect thumbnail { { tile.x + p.thumbnailOffset.x, tile.y + p.thumbnailOffset.y }, p.thumbnailSize };
    return CGRectContainsPoint(thumbnail, point) ? int32_t(index) : -1;
}

double QMGridView::contentHeight() const { return m_scrollView->contentSize().height; }

CGSize QMGridView::sizeThatFits(CGSize size) const
{
    // Keeps the offered width and takes the height of the content when that is smaller than the
    // offered height.
    return { static_cast<float>(size.width), static_cast<float>(std::min(contentHeight(), size.height)) };
}

void QMGridView::computeContentSize()
{
    auto source = dataSource();
    // Thumbnails are asked for by 32-bit index, so a larger count could not be shown anyway; held
    // to that range, the row arithmetic below cannot overflow.
    m_numTiles = source ? std::clamp<int64_t>(source->numberOfThumbnails(), 0, std::numeric_limits<int32_t>::max()) : 0;
    const auto& p = m_layoutParameters;
    const int64_t n = tilesPerRow();
    // Rounds up so a partly filled last row counts: 11 tiles at 5 per row give 3 rows.
    const int64_t rows = n == 0 ? 0 : (m_numTiles + n - 1) / n;
    m_scrollView->setContentSize({ static_cast<float>(p.tileSize.width * double(n) + p.tileOffset.x),
                                   static_cast<float>(p.tileSize.height * double(rows) + p.tileOffset.y + m_headerHeight) });
}

// Tiles ------------------------------------------------------------------------------------------

std::shared_ptr<UIImageView> QMGridView::imageViewOfTile(const UIView& tile)
{
    if (tile.subviews().empty())
        return nullptr;
    // newTileView adds the image view as the tile's only subview, so it is the last one; anything
    // else gives null.
    return std::dynamic_pointer_cast<UIImageView>(tile.subviews().back());
}

std::shared_ptr<UIView> QMGridView::newTileView() const
{
    const auto& p = m_layoutParameters;
    auto tile = UIView::initWithFrame({ CGPointZero, p.tileSize });
    tile->setOpaque(QMUIAppearance::themeIsOpaque());
    auto image = UIImageView::initWithFrame({ p.thumbnailOffset, p.thumbnailSize });
    image->setContentMode(UIViewContentMode::ScaleAspectFill);
    image->setClipsToBounds(true);
    tile->addSubview(image);
    return tile;
}

void QMGridView::positionTile(UIView& tile) const
{
    // The tag minus tileTagOffset is the tile's index.
    const CGPoint origin = positionForTileAtIndex(int32_t(tile.tag() - tileTagOffset));
    tile.setFrame({ origin, tile.frame().size });
}

void QMGridView::prepareVisibleTiles()
{
    // A width that changes the number of columns leaves every placed tile at a stale position;
    // they move to their new ones and keep their thumbnails.
    const int32_t n = tilesPerRow();
    if (n != m_placedTilesPerRow) {
        m_placedTilesPerRow = n;
        // No real visible range starts at the largest index, so this forces the range comparison
        // below to fail and the tiles to be reassigned.
        m_previousVisibleRange = { uint64_t(-1), 0 };
        UIView::performWithoutAnimation([&] {
            for (const auto& tile : m_allTiles) {
                // A free tile has no index, so it has no position to move to.
                if (tile->tag() != freeTileTag)
                    positionTile(*tile);
            }
        });
    }

    const Range range = visibleTilesRange();
    // Same range as last time: every visible tile already has its index and thumbnail.
    if (range == m_previousVisibleRange)
        return;
    m_previousVisibleRange = range;

    std::set<int64_t> needed;
    for (uint64_t i = 0; i < range.length; ++i)
        needed.insert(int64_t(range.location + i));
    std::vector<std::shared_ptr<UIView>> spare;
    auto source = dataSource();
    for (const auto& tile : m_allTiles) {
        const int64_t index = tile->tag() - tileTagOffset;
        // Unsigned subtraction makes an index below the range wrap to a huge value, so one
        // comparison tests both ends: location 5, length 6 keeps index 10 (5 < 6) and frees index
        // 3.
        if (uint64_t(index) - range.location < range.length) {
            needed.erase(index);
            continue;
        }
        spare.push_back(tile);
        if (tile->tag() != freeTileTag) {
            // The tile's request is cancelled before the tile is reused, so the source stops work
            // for a thumbnail that left the view.
            if (source)
                source->cancelThumbnailRequestForIndex(int32_t(index));
            tile->setTag(freeTileTag);
            tile->setAccessibilityLabel({});
        }
    }

    UIView::performWithoutAnimation([&] {
        for (int64_t index : needed) {
            std::shared_ptr<UIView> tile;
            // Spare tiles are reused before new ones are made; new tiles are added to the scroll
            // view and kept in m_allTiles.
            if (!spare.empty()) {
                tile = std::move(spare.back());
                spare.pop_back();
            } else {
                tile = newTileView();
                m_scrollView->addSubview(tile);
                m_allTiles.push_back(tile);
            }
            tile->setTag(index + tileTagOffset);
            // A thumbnail shows no text; it is named by its place in the grid, counted from 1.
            tile->setAccessibilityLabel(NSLocalizedString("Photo") + " " + std::to_string(index + 1));
            // Drops any animation still running from the tile's earlier use before it moves to its
            // new place.
            tile->removeAllAnimations();
            positionTile(*tile);
            loadThumbnailForTile(tile);
        }
    });
}

void QMGridView::loadThumbnailForTile(const std::shared_ptr<UIView>& tile)
{
    auto source = dataSource();
    auto imageView = imageViewOfTile(*tile);
    if (!source || !imageView)
        return;
    const int64_t index = tile->tag() - tileTagOffset;
    // Only for an asynchronous source is the old image cleared and the placeholder colour shown
    // while the request is outstanding.
    if (!source->isSynchronous()) {
        imageView->setBackgroundColor(QMUIAppearance::thumbnailPlaceholderColor());
        imageView->setImage(nullptr);
    }
    // Start time of the request, used below to decide whether a slow answer fades in.
    const double start = Clock::current()->uptime();
    std::weak_ptr<QMGridView> weakSelf = std::static_pointer_cast<QMGridView>(shared_from_this());
    std::weak_ptr<UIView> weakTile = tile;
    std::weak_ptr<UIImageView> weakImageView = imageView;
    // The handler holds only weak references, so a late answer keeps neither grid nor tile alive.
    source->requestThumbnailForIndex_withCompletionHandler(
        int32_t(index), [weakSelf, weakTile, weakImageView, start, index](std::shared_ptr<UIImage> image,
                                                                       std::optional<Error> error) {
            auto grid = weakSelf.lock();
            auto tile = weakTile.lock();
            auto imageView = weakImageView.lock();
            // The tile shows another thumbnail by now (or none): the answer is stale.
            if (!grid || !tile || !imageView || tile->tag() != index + tileTagOffset)
                return;
            if (!image) {
                SystemLog::error("toolkit", "Error loading thumbnail in QMGridView: ", describe(error));
                // A failed request shows the error thumbnail in place of the image.
                imageView->setImage(grid->m_errorThumbnail);
                return;
            }
            const float elapsed = static_cast<float>(Clock::current()->uptime() - start);
            const Range visible = grid->visibleTilesRange();
            // Same wrapping test as in prepareVisibleTiles, against the range in view when the
            // answer arrives.
            const bool stillVisible = uint64_t(index) - visible.location < visible.length;
            // Only an answer that took longer than fadeThreshold, while fading is allowed and the
            // tile is still in view, cross-dissolves; any other answer replaces the image at once.
            if (elapsed > fadeThreshold && grid->m_allowThumbnailFadeAnimation && stillVisible) {
                UIView::transitionWithView_duration_options_animations_completion(
                    tile, fadeDuration, UIViewAnimationOptionTransitionCrossDissolve,
                    [&] { imageView->setImage(image); }, nullptr);
                return;
            }
            tile->removeAllAnimations();
            imageView->setImage(image);
        });
}

// Layout, scrolling, taps ------------------------------------------------------------------------

void QMGridView::reloadData()
{
    // With every tile removed, each visible thumbnail is requested again.
    m_previousVisibleRange = {};
    for (const auto& tile : m_allTiles)
        tile->removeFromSuperview();
    m_allTiles.clear();
    computeContentSize();
    prepareVisibleTiles();
}

void QMGridView::layoutSubviews()
{
    // The header height goes first, as content size and tile positions both depend on it.
    headerFrameMayHaveChanged();
    computeContentSize();
    prepareVisibleTiles();
    UIView::layoutSubviews();
}

void QMGridView::headerFrameMayHaveChanged()
{
    if (!m_headerView)
        return;
    const double height = m_headerView->frame().maxY();
    if (height == m_headerHeight)
        return;
    m_headerHeight = height;
    // Every tile's y position includes the header height, so all tiles are rebuilt.
    reloadData();
}

void QMGridView::scrollViewDidScroll(UIScrollView&) { prepareVisibleTiles(); }

void QMGridView::scrollToIndex_animated(int64_t index, bool animated)
{
    if (index < 0 || index >= m_numTiles || index > std::numeric_limits<int32_t>::max())
        return;
    const float top = static_cast<float>(positionForTileAtIndex(int32_t(index)).y);
    const double bottom = double(top) + m_layoutParameters.tileSize.height;
    const double offset = m_scrollView->contentOffset().y;
    const double height = m_scrollView->bounds().height();
    // Scrolls as little as needed: up so the tile's top meets the top edge, or down so its bottom
    // meets the bottom edge. With offset 0, height 500 and a tile spanning 480 to 600, the offset
    // becomes 100; a tile already fully in view does not scroll.
    if (top < offset)
        m_scrollView->setContentOffset_animated({ 0, top }, animated);
    else if (bottom > offset + height)
        m_scrollView->setContentOffset_animated({ 0, bottom - height }, animated);
}

void QMGridView::scrollViewWasTapped(UIGestureRecognizer& recognizer)
{
    // Only a finished tap selects.
    if (recognizer.state() != UIGestureRecognizerState::Ended)
        return;
    const int32_t index = thumbnailIndexAtPosition(recognizer.locationInView(m_scrollView.get()));
    if (index == -1)
        return;
    if (auto target = delegate())
        target->gridView_selectedImageAtIndex(*this, index);
}

bool QMGridView::gestureRecognizerShouldBegin(UIGestureRecognizer& recognizer)
{
    if (!m_headerView)
        return true;
    // A tap that starts over the header does not begin, so it never reaches thumbnail selection.
    return !CGRectContainsPoint(m_headerView->frame(), recognizer.locationInView(m_scrollView.get()));
}
