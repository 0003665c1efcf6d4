#pragma once

#include "NSIndexPath.h"
#include "UICollectionReusableView.h"
#include "UICollectionViewCell.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class UICollectionView;

// The kinds of supplementary views a flow layout places: a section's header and footer.
inline constexpr const char* UICollectionElementKindSectionHeader = "UICollectionElementKindSectionHeader";
inline constexpr const char* UICollectionElementKindSectionFooter = "UICollectionElementKindSectionFooter";

// What a collection view asks of its content. The item count and the cell are required; the
// rest answer as the platform does when a data source leaves them out.
class UICollectionViewDataSource {
public:
    virtual ~UICollectionViewDataSource() = default;

    virtual int64_t numberOfSectionsInCollectionView(UICollectionView&) { return 1; }
    virtual int64_t collectionView_numberOfItemsInSection(UICollectionView& collectionView, int64_t section) = 0;
    // A cell dequeued from the collection view (dequeueReusableCellWithReuseIdentifier_forIndexPath).
    virtual std::shared_ptr<UICollectionViewCell> collectionView_cellForItemAtIndexPath(UICollectionView& collectionView,
                                                                                        NSIndexPath indexPath)
        = 0;
    // The section's header or footer (the index path's item is 0), asked only when the layout
    // gives that kind a size; null shows none.
    virtual std::shared_ptr<UICollectionReusableView> collectionView_viewForSupplementaryElementOfKind_atIndexPath(
        UICollectionView&, const std::string& /*kind*/, NSIndexPath)
    {
        return nullptr;
    }
};

// Told which items will soon scroll into view (they lie within one screen of it) so their data
// can be fetched ahead, and which of those no longer will (they left that band, or the content
// was reloaded) so the fetch can stop. Items that come into view are not cancelled.
class UICollectionViewDataSourcePrefetching {
public:
    virtual ~UICollectionViewDataSourcePrefetching() = default;

    virtual void collectionView_prefetchItemsAtIndexPaths(UICollectionView& collectionView,
                                                         const std::vector<NSIndexPath>& indexPaths)
        = 0;
    virtual void collectionView_cancelPrefetchingForItemsAtIndexPaths(UICollectionView&, const std::vector<NSIndexPath>&) { }
};

} // namespace platform
