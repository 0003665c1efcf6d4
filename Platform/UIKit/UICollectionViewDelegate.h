#pragma once

#include "NSIndexPath.h"
#include "UICollectionReusableView.h"
#include "UICollectionViewCell.h"
#include "UIScrollViewDelegate.h"

#include <string>

namespace platform {

class UICollectionView;

// What a collection view tells and asks its delegate; every call is optional and the defaults
// answer as the platform does for a delegate that leaves it out. The delegate is also the
// collection view's scroll view delegate.
class UICollectionViewDelegate : public UIScrollViewDelegate {
public:
    // Touches: whether the item lights up under the finger, and when it does and stops.
    virtual bool collectionView_shouldHighlightItemAtIndexPath(UICollectionView&, NSIndexPath) { return true; }
    virtual void collectionView_didHighlightItemAtIndexPath(UICollectionView&, NSIndexPath) { }
    virtual void collectionView_didUnhighlightItemAtIndexPath(UICollectionView&, NSIndexPath) { }
    // The item the user tapped; refusing selects nothing and didSelect does not come.
    virtual bool collectionView_shouldSelectItemAtIndexPath(UICollectionView&, NSIndexPath) { return true; }
    virtual void collectionView_didSelectItemAtIndexPath(UICollectionView&, NSIndexPath) { }
    virtual void collectionView_didDeselectItemAtIndexPath(UICollectionView&, NSIndexPath) { }

    // A cell or supplementary view enters or leaves the view.
    virtual void collectionView_willDisplayCell_forItemAtIndexPath(UICollectionView&, UICollectionViewCell&, NSIndexPath) { }
    virtual void collectionView_didEndDisplayingCell_forItemAtIndexPath(UICollectionView&, UICollectionViewCell&, NSIndexPath) { }
};

} // namespace platform
