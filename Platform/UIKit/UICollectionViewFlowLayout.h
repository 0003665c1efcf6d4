#pragma once

#include "CGGeometry.h"

#include <memory>

namespace platform {

enum class UICollectionViewScrollDirection { Vertical = 0, Horizontal = 1 };

// The layout of a grid of equal items, as a record of its measures: the item size, the least
// spacing between items of a line and between lines, the insets around each section, and the
// sizes of section headers and footers. Collection views lay out their items from it. Main thread.
class UICollectionViewFlowLayout {
public:
    static std::shared_ptr<UICollectionViewFlowLayout> init()
    {
        return std::shared_ptr<UICollectionViewFlowLayout>(new UICollectionViewFlowLayout);
    }

    // 50 x 50 points unless set, as on the platform; spacings 10, insets 0.
    CGSize itemSize() const { return m_itemSize; }
    void setItemSize(CGSize size) { m_itemSize = size; }
    CGFloat minimumInteritemSpacing() const { return m_minimumInteritemSpacing; }
    void setMinimumInteritemSpacing(CGFloat spacing) { m_minimumInteritemSpacing = spacing; }
    CGFloat minimumLineSpacing() const { return m_minimumLineSpacing; }
    void setMinimumLineSpacing(CGFloat spacing) { m_minimumLineSpacing = spacing; }
    UIEdgeInsets sectionInset() const { return m_sectionInset; }
    void setSectionInset(UIEdgeInsets insets) { m_sectionInset = insets; }
    UICollectionViewScrollDirection scrollDirection() const { return m_scrollDirection; }
    void setScrollDirection(UICollectionViewScrollDirection direction) { m_scrollDirection = direction; }
    CGSize headerReferenceSize() const { return m_headerReferenceSize; }
    void setHeaderReferenceSize(CGSize size) { m_headerReferenceSize = size; }
    CGSize footerReferenceSize() const { return m_footerReferenceSize; }
    void setFooterReferenceSize(CGSize size) { m_footerReferenceSize = size; }

private:
    UICollectionViewFlowLayout() = default;

    CGSize m_itemSize { 50, 50 };
    CGFloat m_minimumInteritemSpacing = 10;
    CGFloat m_minimumLineSpacing = 10;
    UIEdgeInsets m_sectionInset {};
    UICollectionViewScrollDirection m_scrollDirection = UICollectionViewScrollDirection::Vertical;
    CGSize m_headerReferenceSize {};
    CGSize m_footerReferenceSize {};
};

} // namespace platform
