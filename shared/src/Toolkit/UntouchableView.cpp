/*
 * Lets touches through wherever the base hit test lands on the container itself, and returns hits
 * on its subviews unchanged.
 */
#include "UntouchableView.h"

std::shared_ptr<UntouchableView> UntouchableView::initWithFrame(platform::CGRect frame)
{
    return std::shared_ptr<UntouchableView>(new UntouchableView(frame));
}

UntouchableView::UntouchableView(platform::CGRect frame)
    : UIView(frame)
{
}

std::shared_ptr<platform::UIView> UntouchableView::hitTest_withEvent(platform::CGPoint point, platform::UIEvent* event)
{
    auto hit = UIView::hitTest_withEvent(point, event);
    // A null result means this view takes no touch at that point.
    return hit.get() == this ? nullptr : hit;
}
