/*
 * Builds a collection view item whose content view fills the cell, with optional background and
 * selected-background views kept below it in a fixed stacking order. Selection and highlight both
 * feed one visibility rule for the selected background, and reuse clears both states.
 */
#include "UICollectionViewCell.h"

namespace platform {

std::shared_ptr<UICollectionViewCell> UICollectionViewCell::initWithFrame(CGRect frame)
{
    return std::shared_ptr<UICollectionViewCell>(new UICollectionViewCell(frame));
}

UICollectionViewCell::UICollectionViewCell(CGRect frame)
    : UICollectionReusableView(frame)
{
    // The autoresizing mask keeps the content view tracking later size changes between layout
    // passes.
    m_contentView = UIView::initWithFrame(CGRectMake(0, 0, frame.width(), frame.height()));
    m_contentView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    addSubview(m_contentView);
}

void UICollectionViewCell::setBackgroundView(std::shared_ptr<UIView> view)
{
    // Index 0 keeps the background behind the content view and any selected background.
    if (!replaceSubviewInSlot(m_backgroundView, std::move(view), [&](const std::shared_ptr<UIView>& added) { insertSubview_atIndex(added, 0); }))
        return;
    setNeedsLayout();
}

void UICollectionViewCell::setSelectedBackgroundView(std::shared_ptr<UIView> view)
{
    // Just below the content view, so it stays above a background view at index 0.
    if (!replaceSubviewInSlot(m_selectedBackgroundView, std::move(view),
                              [&](const std::shared_ptr<UIView>& added) { insertSubview_belowSubview(added, m_contentView); }))
        return;
    updateSelectedBackground();
    setNeedsLayout();
}

void UICollectionViewCell::setSelected(bool selected)
{
    m_selected = selected;
    updateSelectedBackground();
}

void UICollectionViewCell::setHighlighted(bool highlighted)
{
    m_highlighted = highlighted;
    updateSelectedBackground();
}

void UICollectionViewCell::updateSelectedBackground()
{
    // Shown while either state is true, so a highlight on an unselected cell shows it too.
    if (m_selectedBackgroundView)
        m_selectedBackgroundView->setHidden(!(m_selected || m_highlighted));
}

void UICollectionViewCell::prepareForReuse()
{
    UICollectionReusableView::prepareForReuse();
    setHighlighted(false);
    setSelected(false);
}

void UICollectionViewCell::layoutSubviews()
{
    UICollectionReusableView::layoutSubviews();
    const CGRect b = bounds();
    // A zero origin, because subviews are placed in the cell's own coordinates.
    const CGRect whole = CGRectMake(0, 0, b.width(), b.height());
    m_contentView->setFrame(whole);
    if (m_backgroundView)
        m_backgroundView->setFrame(whole);
    if (m_selectedBackgroundView)
        m_selectedBackgroundView->setFrame(whole);
}

} // namespace platform
