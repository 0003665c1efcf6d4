#pragma once

#include "UICollectionView.h"

// What the photo grids that open at their newest photo share: the last item of the last section
// scrolled to the top of the view, without animation. False while there is no such item yet (the
// grid is empty or not loaded), so the page tries again at its next layout.
inline bool scrollPhotoGridToLastItem(platform::UICollectionView& collectionView)
{
    const int64_t sections = collectionView.numberOfSections();
    if (sections == 0)
        return false;
    const int64_t items = collectionView.numberOfItemsInSection(sections - 1);
    if (items == 0)
        return false;
    collectionView.scrollToItemAtIndexPath_atScrollPosition_animated(
        platform::NSIndexPath::indexPathForItem_inSection(uint64_t(items - 1), uint64_t(sections - 1)),
        platform::UICollectionViewScrollPosition::Top, false);
    return true;
}
