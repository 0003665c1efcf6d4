/*
 * Shows the library's moments as a 4-up thumbnail grid with one section per moment that holds
 * assets. Moments are fetched newest first by end date and shown reversed, so the newest section
 * is last and earlier ones are added above it. The first load stops after a time and row budget,
 * and the rest comes from scrolling near the top or from the prefetcher's promise of every
 * moment's assets. Asset fetch results are kept by moment identifier in
 * m_assetFetchResultsForMoments and reused by every reload. Library changes arrive through
 * ChangeObserver on the main queue and either reload single sections or rebuild the moment list.
 */
#include "PhotoKitAllMomentVC.h"

#include "Clock.h"
#include "ImageAcquisitionManager.h"
#include "NSIndexSet.h"
#include "PHAsset.h"
#include "PhotoGridScrolling.h"
#include "PhotoKitAssetThumbnailCell.h"
#include "PhotoKitMomentHeaderView.h"
#include "PhotosSystem.h"
#include "PicturesLibrary.h"
#include "QMUIAppearance.h"
#include "RunLoop.h"
#include "UICollectionView.h"
#include "UIColor.h"
#include "UIViewControllerAdditions.h"
#include "UIViewControllerPopoverSizing.h"

using namespace platform;

namespace {

// A function-local static holds the test override. It stays empty until
// setThumbnailImageManagerForTesting sets it.
std::shared_ptr<PhotoKitThumbnailFetcher::ImageManager>& imageManagerForTesting()
{
    static std::shared_ptr<PhotoKitThumbnailFetcher::ImageManager> manager;
    return manager;
}

// The override is read when loadView makes the thumbnail fetcher, so it must be set before the
// view loads.
std::shared_ptr<PhotoKitThumbnailFetcher::ImageManager> thumbnailImageManager()
{
    if (auto manager = imageManagerForTesting())
        return manager;
    return PhotoKitThumbnailFetcher::defaultImageManager();
}

// Rows of a four-column grid, rounded up. For example, 5 images give 2 rows, 4 give 1 and 0 give
// 0.
int32_t rowsForImageCount(size_t count)
{
    return int32_t((count + 3) / 4);
}

} // namespace

// Takes the library's changes on its queue and hands them to the page on the main queue; holds
// the page weakly, so a change on its way never keeps a closed page alive.
class PhotoKitAllMomentVC::ChangeObserver : public PHPhotoLibraryChangeObserver {
public:
    explicit ChangeObserver(std::weak_ptr<PhotoKitAllMomentVC> page) : m_page(std::move(page)) { }
    void photoLibraryDidChange(const PHChange& change) override
    {
        // The change is copied once into a shared_ptr so the posted closure carries it to the main
        // queue. It is dropped there if the page has closed.
        RunLoop::main().post([page = m_page, change = std::make_shared<PHChange>(change)] {
            if (auto self = page.lock())
                self->applyLibraryChange(*change);
        });
    }

private:
    std::weak_ptr<PhotoKitAllMomentVC> m_page;
};

void PhotoKitAllMomentVC::setThumbnailImageManagerForTesting(std::shared_ptr<PhotoKitThumbnailFetcher::ImageManager> manager)
{
    imageManagerForTesting() = std::move(manager);
}

// The prefetcher comes from the acquisition manager, the library from the prefetcher when there is
// one and otherwise the shared library. The asset table is seeded with whatever the prefetcher has
// already fetched, so those moments load without a fresh fetch.
std::shared_ptr<PhotoKitAllMomentVC> PhotoKitAllMomentVC::initWithImageAcquirer(std::shared_ptr<ImageAcquisitionManager> acquisitionManager)
{
    std::shared_ptr<PhotoKitAllMomentVC> page(new PhotoKitAllMomentVC);
    page->m_acquisitionManager = std::move(acquisitionManager);
    page->m_prefetcher = page->m_acquisitionManager ? page->m_acquisitionManager->momentPrefetcher() : nullptr;
    page->m_library = page->m_prefetcher ? page->m_prefetcher->library() : sharedPicturesLibrary();
    page->m_assetFetchResultsForMoments = page->prefetcherSnapshot();
    // Made while the first load runs, rather than by the first frame's headers.
    PhotoKitMomentHeaderView::prepareForFirstHeaders();
    if (page->m_library) {
        // The page converts to the observer's weak_ptr here. The destructor unregisters the same
        // observer.
        page->m_changeObserver = std::make_shared<ChangeObserver>(page);
        page->m_library->registerChangeObserver(page->m_changeObserver);
        PHFetchOptions newestFirst;
        // Sorting by end date descending puts the newest moment first, which becomes the last
        // section.
        newestFirst.setSortDescriptors({ { "endDate", false } });
        page->m_allMomentsFetchResult = page->m_library->fetchMomentsWithOptions(&newestFirst);
    }
    // The first load stops only once its time budget has passed, it has at least firstLoadRows
    // rows, and the last moment needed a new fetch. Cached moments therefore never end it early.
    page->fetchMomentsUntilCondition([](int32_t rows, bool freshlyFetched, double elapsed) {
        return elapsed > firstLoadSeconds && rows >= firstLoadRows && freshlyFetched;
    });
    // Without a prefetcher this schedules nothing, and later moments come only from scrolling.
    if (!page->m_allMomentsLoaded)
        page->scheduleDelayedAllMomentLoading();
    return page;
}

// Unregisters the observer made in initWithImageAcquirer, so the library holds no observer for a
// destroyed page.
PhotoKitAllMomentVC::~PhotoKitAllMomentVC()
{
    if (m_library && m_changeObserver)
        m_library->unregisterChangeObserver(m_changeObserver.get());
}

PhotoKitAllMomentVC::MomentAssetTable PhotoKitAllMomentVC::prefetcherSnapshot() const
{
    return m_prefetcher ? m_prefetcher->snapshotFetchedMomentsAssetsFetchResults() : MomentAssetTable();
}

bool PhotoKitAllMomentVC::isViewVisible() const
{
    auto view = viewIfLoaded();
    return view && view->window();
}

// Sections count from the oldest loaded moment. For example, with 3 moments, section 0 is
// m_moments[2], section 2 is m_moments[0], and section 3 gives index -1, so null.
std::shared_ptr<PHAssetCollection> PhotoKitAllMomentVC::momentForSection(int64_t section) const
{
    const int64_t index = int64_t(m_moments.size()) - 1 - section;
    if (section < 0 || index < 0)
        return nullptr;
    return m_moments[size_t(index)];
}

std::shared_ptr<PHAsset> PhotoKitAllMomentVC::assetForIndexPath(NSIndexPath indexPath) const
{
    // Checked before the subtraction in momentForSection, so an index past the loaded moments
    // gives null.
    if (indexPath.section >= m_moments.size())
        return nullptr;
    auto moment = momentForSection(int64_t(indexPath.section));
    auto found = moment ? m_assetFetchResultsForMoments.find(moment->localIdentifier()) : m_assetFetchResultsForMoments.end();
    if (found == m_assetFetchResultsForMoments.end() || indexPath.item >= found->second.count())
        return nullptr;
    return found->second.objectAtIndex(indexPath.item);
}

PHFetchResult<PHAsset> PhotoKitAllMomentVC::assetsOfMoment(const PHAssetCollection& moment, bool* freshlyFetched)
{
    // With a prefetcher, its cache is used, and the fetch counts as fresh only when it was not
    // cached.
    if (m_prefetcher) {
        bool cached = false;
        auto assets = m_prefetcher->fetchResultForAssetCollection_wasAlreadyCached(moment, &cached);
        *freshlyFetched = !cached;
        return assets;
    }
    *freshlyFetched = true;
    // Without a prefetcher, only images are fetched, and each fetch counts as fresh.
    // freshlyFetched must point to a bool in both cases.
    PHFetchOptions images;
    images.setPredicate("mediaType == %d ", int(PHAssetMediaType::Image));
    return m_library ? m_library->fetchAssetsInAssetCollection_options(moment, &images) : PHFetchResult<PHAsset>();
}

// ---- Loads ---------------------------------------------------------------------------------------

void PhotoKitAllMomentVC::fetchMomentsUntilCondition(const LoadCondition& condition)
{
    // Read from the run loop's clock, so that tests drive the first load's time budget.
    const double start = Clock::current()->uptime();
    // Rebuilds the moment list from the start of the fetch result on every call, reusing known
    // asset results and fetching the rest. Moments without assets get no section and add no rows.
    // The condition sees the rows so far, whether this moment was just fetched, and the elapsed
    // time.
    std::vector<std::shared_ptr<PHAssetCollection>> moments;
    int32_t rows = 0;
    bool stoppedEarly = false;
    const size_t count = m_allMomentsFetchResult.count();
    for (size_t i = 0; i < count; ++i) {
        const std::shared_ptr<PHAssetCollection> moment = m_allMomentsFetchResult.objectAtIndex(i);
        if (!moment)
            continue;
        bool freshlyFetched = false;
        PHFetchResult<PHAsset> assets;
        auto known = m_assetFetchResultsForMoments.find(moment->localIdentifier());
        if (known != m_assetFetchResultsForMoments.end())
            assets = known->second;
        else
            assets = assetsOfMoment(*moment, &freshlyFetched);
        // Only moments with assets are kept, so empty moments never appear as empty sections.
        if (assets.count() > 0) {
            moments.push_back(moment);
            rows += rowsForImageCount(assets.count());
            m_assetFetchResultsForMoments.insert_or_assign(moment->localIdentifier(), assets);
        }
        // A condition met at the last moment is not an early stop, so reaching the end always
        // marks every moment loaded.
        if (condition && condition(rows, freshlyFetched, Clock::current()->uptime() - start) && i + 1 < count) {
            stoppedEarly = true;
            break;
        }
    }
    // Section numbers follow the same reversal as momentForSection: moments[i] maps to size - 1 -
    // i.
    m_sectionIndexForMoment.clear();
    for (size_t i = 0; i < moments.size(); ++i)
        m_sectionIndexForMoment[moments[i]->localIdentifier()] = int64_t(moments.size() - 1 - i);
    m_numThumbnailRows = rows;
    // The scroll indicator appears only once the whole list is loaded.
    if (!stoppedEarly) {
        m_allMomentsLoaded = true;
        if (m_collectionView)
            m_collectionView->setShowsVerticalScrollIndicator(true);
    }
    // Assigned last, after the map and row count built from the same list.
    m_moments = std::move(moments);
}

void PhotoKitAllMomentVC::loadEarlierMomentsWithThumbnailRowLimit(int32_t limit)
{
    // Reloads the table only when the moment count or row count changed.
    loadEarlierMoments(limit, false);
}

void PhotoKitAllMomentVC::loadEarlierMoments(int32_t limit, bool reloadEvenWhenUnchanged)
{
    // Holds the page for the length of the call, through the reload and offset change.
    const auto keep = shared_from_this();
    const CGFloat oldHeight = m_collectionView ? m_collectionView->collectionViewContentSize().height : 0;
    const CGPoint oldOffset = m_collectionView ? m_collectionView->contentOffset() : CGPoint {};
    const size_t oldMoments = m_moments.size();
    const int32_t oldRows = m_numThumbnailRows;
    // Only a freshly fetched moment that pushes the rows past the limit ends the load.
    // Already-known moments are always taken in.
    fetchMomentsUntilCondition([limit](int32_t rows, bool freshlyFetched, double) { return freshlyFetched && rows > limit; });
    // Scrolling asks again and again; a change that replaced days with others of the same size
    // must still show the new ones.
    if (!reloadEvenWhenUnchanged && m_moments.size() == oldMoments && m_numThumbnailRows == oldRows)
        return;
    if (!m_collectionView)
        return;
    // The flag makes scrollViewDidScroll ignore the scrolls that reloadData and setContentOffset
    // cause, so they do not start another load.
    m_loadingEarlierMoments = true;
    m_collectionView->reloadData();
    const CGFloat newHeight = m_collectionView->collectionViewContentSize().height;
    // Earlier moments are added above, so the offset moves down by the added height to keep the
    // same thumbnails in view. For example, a height going from 2000 to 2600 with offset 100 gives
    // offset 700.
    m_collectionView->setContentOffset(CGPoint { oldOffset.x, oldOffset.y + newHeight - oldHeight });
    m_loadingEarlierMoments = false;
}

void PhotoKitAllMomentVC::scheduleDelayedAllMomentLoading()
{
    // The promise comes only from the prefetcher.
    if (!m_prefetcher)
        return;
    std::weak_ptr<PhotoKitAllMomentVC> weakSelf = std::static_pointer_cast<PhotoKitAllMomentVC>(shared_from_this());
    // The promise's table replaces the page's table, and errors are ignored. The page is held
    // weakly, so a closed page is not loaded.
    m_prefetcher->promiseAllMomentAssetsFetchResults().done(
        [weakSelf](const MomentAssetTable& table) {
            auto self = weakSelf.lock();
            if (!self)
                return;
            self->m_assetFetchResultsForMoments = table;
            // A reload during a drag or deceleration would jump the grid, so it is deferred to
            // scrollingFinished.
            if (self->m_collectionView && (self->m_collectionView->isDecelerating() || self->m_collectionView->isDragging()))
                self->m_momentsNeedToBeReloadedAfterScrollingStops = true;
            else
                self->loadEarlierMomentsWithThumbnailRowLimit(allRows);
        },
        [](const Error&) { });
}

// Reached when a drag ends without momentum or the deceleration ends. It runs the deferred load
// only once per request.
void PhotoKitAllMomentVC::scrollingFinished()
{
    if (!m_momentsNeedToBeReloadedAfterScrollingStops)
        return;
    m_momentsNeedToBeReloadedAfterScrollingStops = false;
    loadEarlierMomentsWithThumbnailRowLimit(allRows);
}

// ---- Library changes -----------------------------------------------------------------------------

void PhotoKitAllMomentVC::applyLibraryChange(const PHChange& change)
{
    // Visible sections are collected first, because an updated moment or an unchanged asset count
    // reloads its section only if that section is on screen.
    const auto keep = shared_from_this();
    std::set<int64_t> visibleSections;
    if (m_collectionView) {
        for (const NSIndexPath& path : m_collectionView->indexPathsForVisibleItems())
            visibleSections.insert(int64_t(path.section));
    }
    std::set<int64_t> sectionsToReload;
    bool fullReload = false;

    if (auto moments = change.changeDetailsForFetchResult(m_allMomentsFetchResult)) {
        const PHFetchResultChangeDetails& details = moments->details;
        // Only updates in place keep the current sections. Insertions, removals, moves or a
        // non-incremental change rebuild the list.
        const bool merelyUpdates
            = details.hasIncrementalChanges && !details.hasMoves() && details.insertedIndexes.empty() && details.removedIndexes.empty();
        // Kept in both cases, so that the next change is told against this list and a later load
        // shows the days as they are now.
        m_allMomentsFetchResult = std::move(moments->fetchResultAfterChanges);
        fullReload = !merelyUpdates;
    }
    // A loaded moment that was deleted forces a rebuild. An updated moment replaces its object so
    // its header shows the new details.
    if (!fullReload) {
        for (size_t i = 0; i < m_moments.size(); ++i) {
            auto changed = change.changeDetailsForObject(*m_moments[i]);
            if (!changed)
                continue;
            if (!changed->objectAfterChanges) {
                fullReload = true;
                break;
            }
            m_moments[i] = changed->objectAfterChanges;
            if (visibleSections.contains(sectionForMomentIndex(int64_t(i))))
                sectionsToReload.insert(sectionForMomentIndex(int64_t(i)));
        }
    }
    // Asset results are updated for every moment in the fetch result that has one, including
    // moments not loaded yet, so a later load uses current assets.
    for (size_t i = 0; i < m_allMomentsFetchResult.count(); ++i) {
        const auto moment = m_allMomentsFetchResult.objectAtIndex(i);
        if (!moment)
            continue;
        auto known = m_assetFetchResultsForMoments.find(moment->localIdentifier());
        if (known == m_assetFetchResultsForMoments.end())
            continue;
        auto assets = change.changeDetailsForFetchResult(known->second);
        if (!assets)
            continue;
        const size_t before = known->second.count();
        const size_t after = assets->fetchResultAfterChanges.count();
        known->second = std::move(assets->fetchResultAfterChanges);
        // A moment gaining its first asset or losing its last one adds or removes a section, so
        // only a rebuild shows it. For example, going from 0 assets to 3 gives a new section.
        if ((before == 0) != (after == 0)) {
            fullReload = true;
            continue;
        }
        auto section = m_sectionIndexForMoment.find(moment->localIdentifier());
        // An unchanged count reloads the section only when it is visible, since a hidden one
        // refreshes when it scrolls in.
        if (section != m_sectionIndexForMoment.end() && !fullReload && (before != after || visibleSections.contains(section->second)))
            sectionsToReload.insert(section->second);
    }

    if (fullReload) {
        if (isViewVisible()) {
            // A visible page rebuilds and reloads now, keeping as many rows as it showed, or every
            // moment once all were loaded.
            loadEarlierMoments(m_allMomentsLoaded ? allRows : m_numThumbnailRows, true);
        } else {
            // A hidden page rebuilds its lists without touching the view and reloads the table
            // when it appears again.
            const int32_t shownRows = m_numThumbnailRows;
            fetchMomentsUntilCondition(
                [shownRows](int32_t rows, bool freshlyFetched, double) { return freshlyFetched && rows >= shownRows; });
            m_collectionViewNeedsDataReloadWhenReappearing = true;
        }
        return;
    }
    if (sectionsToReload.empty())
        return;
    if (!isViewVisible()) {
        m_collectionViewNeedsDataReloadWhenReappearing = true;
        return;
    }
    // A full reload is already pending for the next appearance, and it covers these sections.
    if (m_collectionViewNeedsDataReloadWhenReappearing)
        return;
    NSIndexSet sections;
    for (int64_t section : sectionsToReload) {
        // Negative section numbers are skipped, since NSIndexSet takes unsigned indexes.
        if (section >= 0)
            sections.addIndex(uint64_t(section));
    }
    m_collectionView->reloadSections(sections);
}

// ---- The view ------------------------------------------------------------------------------------

void PhotoKitAllMomentVC::loadView()
{
    UIViewController::loadView();
    auto layout = QMUIAppearance::flowLayoutfor4upThumbnailGrid();
    // Width 1 with headerHeight gives each section a header of that height.
    layout->setHeaderReferenceSize(CGSize { 1, headerHeight });
    m_collectionView = UICollectionView::initWithFrame_collectionViewLayout(view()->bounds(), layout);
    m_collectionView->setBackgroundColor(UIColor::clearColor());
    m_collectionView->setAlwaysBounceVertical(true);
    m_collectionView->setShowsVerticalScrollIndicator(m_allMomentsLoaded);
    m_collectionView->registerClass_forCellWithReuseIdentifier<PhotoKitAssetThumbnailCell>(cellReuseIdentifier);
    m_collectionView->registerClass_forSupplementaryViewOfKind_withReuseIdentifier<PhotoKitMomentHeaderView>(
        UICollectionElementKindSectionHeader, headerReuseIdentifier);
    // The page is the grid's data source, delegate and prefetch source, so this needs the page
    // owned by a shared_ptr.
    auto self = std::static_pointer_cast<PhotoKitAllMomentVC>(shared_from_this());
    m_collectionView->setDataSource(std::static_pointer_cast<UICollectionViewDataSource>(self));
    m_collectionView->setDelegate(std::static_pointer_cast<UICollectionViewDelegate>(self));
    m_collectionView->setPrefetchDataSource(std::static_pointer_cast<UICollectionViewDataSourcePrefetching>(self));
    view()->addSubview(m_collectionView);
    UIViewControllerAdditions::fillAreaBeneathNavigationBarWithConstrainedSubview(*this, m_collectionView);
    // The fetcher asks for thumbnails at the layout's item size and uses the test image manager
    // when one is set.
    m_thumbnailFetcher = std::make_shared<PhotoKitThumbnailFetcher>(layout->itemSize(), thumbnailImageManager());
}

void PhotoKitAllMomentVC::viewDidLayoutSubviews()
{
    UIViewController::viewDidLayoutSubviews();
    // Tried on each layout until the scroll to the newest item succeeds, then never again.
    if (m_startAtBottom && !m_scrolledToBottom && m_collectionView)
        m_scrolledToBottom = scrollPhotoGridToLastItem(*m_collectionView);
}

void PhotoKitAllMomentVC::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    // Sizes the popover to the grid's content height without forcing it to shrink.
    if (m_collectionView)
        UIViewControllerPopoverSizing::setAppropriatePopoverSizeForContentLength_forceShrinking(
            *this, m_collectionView->collectionViewContentSize().height, false);
    if (!m_collectionViewNeedsDataReloadWhenReappearing)
        return;
    if (m_collectionView)
        m_collectionView->reloadData();
    m_collectionViewNeedsDataReloadWhenReappearing = false;
    // The delayed load is scheduled again on each appearance while moments are still missing.
    if (!m_allMomentsLoaded)
        scheduleDelayedAllMomentLoading();
}

// ---- The grid's data -----------------------------------------------------------------------------

int64_t PhotoKitAllMomentVC::numberOfSectionsInCollectionView(UICollectionView&)
{
    return int64_t(m_moments.size());
}

int64_t PhotoKitAllMomentVC::collectionView_numberOfItemsInSection(UICollectionView&, int64_t section)
{
    // Zero items for a section past the loaded moments or for a moment with no asset result.
    auto moment = momentForSection(section);
    if (!moment)
        return 0;
    auto found = m_assetFetchResultsForMoments.find(moment->localIdentifier());
    return found == m_assetFetchResultsForMoments.end() ? 0 : int64_t(found->second.count());
}

std::shared_ptr<UICollectionViewCell> PhotoKitAllMomentVC::collectionView_cellForItemAtIndexPath(UICollectionView& collectionView,
                                                                                                  NSIndexPath indexPath)
{
    auto cell = collectionView.dequeueReusableCellWithReuseIdentifier_forIndexPath(cellReuseIdentifier, indexPath);
    if (auto thumbnail = std::dynamic_pointer_cast<PhotoKitAssetThumbnailCell>(cell)) {
        // Each cell gets the page's fetcher and its asset. The asset is null for an index path
        // outside the loaded data.
        thumbnail->setThumbnailFetcher(m_thumbnailFetcher);
        thumbnail->setAsset(assetForIndexPath(indexPath));
    }
    return cell;
}

std::shared_ptr<UICollectionReusableView> PhotoKitAllMomentVC::collectionView_viewForSupplementaryElementOfKind_atIndexPath(
    UICollectionView& collectionView, const std::string& kind, NSIndexPath indexPath)
{
    // Only section headers are supplied; any other kind gets null.
    if (kind != UICollectionElementKindSectionHeader)
        return nullptr;
    auto view = collectionView.dequeueReusableSupplementaryViewOfKind_withReuseIdentifier_forIndexPath(kind, headerReuseIdentifier, indexPath);
    if (auto header = std::dynamic_pointer_cast<PhotoKitMomentHeaderView>(view))
        header->setMoment(momentForSection(int64_t(indexPath.section)));
    return view;
}

void PhotoKitAllMomentVC::collectionView_prefetchItemsAtIndexPaths(UICollectionView&, const std::vector<NSIndexPath>& indexPaths)
{
    // Prefetching does nothing until loadView has made the fetcher.
    if (!m_thumbnailFetcher)
        return;
    for (const NSIndexPath& path : indexPaths) {
        if (auto asset = assetForIndexPath(path))
            m_thumbnailFetcher->prefetchThumbnailForAsset(*asset);
    }
}

void PhotoKitAllMomentVC::collectionView_cancelPrefetchingForItemsAtIndexPaths(UICollectionView&,
                                                                              const std::vector<NSIndexPath>& indexPaths)
{
    if (!m_thumbnailFetcher)
        return;
    for (const NSIndexPath& path : indexPaths) {
        if (auto asset = assetForIndexPath(path))
            m_thumbnailFetcher->cancelPrefetchingForAsset(*asset);
    }
}

void PhotoKitAllMomentVC::collectionView_didSelectItemAtIndexPath(UICollectionView& collectionView, NSIndexPath indexPath)
{
    // The asset is read from the cell on screen, and nothing is sent when there is no acquisition
    // manager.
    auto cell = std::dynamic_pointer_cast<PhotoKitAssetThumbnailCell>(collectionView.cellForItemAtIndexPath(indexPath));
    if (cell && cell->asset() && m_acquisitionManager)
        m_acquisitionManager->photoPickerSelectedPHAsset(cell->asset());
}

void PhotoKitAllMomentVC::scrollViewDidScroll(UIScrollView& scrollView)
{
    if (m_loadingEarlierMoments || m_allMomentsLoaded)
        return;
    // A zero content height, before the first layout, would meet the offset test at 0 and start a
    // load, so it is excluded.
    if (scrollView.contentSize().height > 0 && scrollView.contentOffset().y < earlierMomentsDistance) {
        // The prefetcher's snapshot replaces the table, so moments it fetched in the background
        // load without new fetches.
        if (m_prefetcher)
            m_assetFetchResultsForMoments = prefetcherSnapshot();
        loadEarlierMomentsWithThumbnailRowLimit(earlierMomentsRows);
    }
}

void PhotoKitAllMomentVC::scrollViewDidEndDragging_willDecelerate(UIScrollView&, bool decelerate)
{
    // With momentum, scrollViewDidEndDecelerating ends the scroll instead.
    if (!decelerate)
        scrollingFinished();
}

void PhotoKitAllMomentVC::scrollViewDidEndDecelerating(UIScrollView&)
{
    scrollingFinished();
}
