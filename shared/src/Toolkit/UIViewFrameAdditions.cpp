/*
 * Every getter returns one field of the view's frame as it is at the time of the call. Every
 * setter goes through changeFrame, so it calls setFrame with a whole rectangle even when the new
 * value equals the old one.
 */
#include "UIViewFrameAdditions.h"

#include "UIView.h"

using platform::CGFloat;
using platform::CGPoint;
using platform::CGRect;
using platform::CGSize;
using platform::UIView;

namespace {

// Reads the frame, lets the lambda change one field of the copy, then writes the whole copy back.
// The untouched fields keep the values they had when the frame was read; for example,
// set$width(view, 40) on {10, 20, 100, 50} gives {10, 20, 40, 50}.
template<typename Change>
void changeFrame(UIView& view, Change change)
{
    CGRect frame = view.frame();
    change(frame);
    view.setFrame(frame);
}

} // namespace

CGFloat UIViewFrameAdditions::$x(const UIView& view) { return view.frame().origin.x; }
void UIViewFrameAdditions::set$x(UIView& view, CGFloat x)
{
    changeFrame(view, [&](CGRect& frame) { frame.origin.x = x; });
}

CGFloat UIViewFrameAdditions::$y(const UIView& view) { return view.frame().origin.y; }
void UIViewFrameAdditions::set$y(UIView& view, CGFloat y)
{
    changeFrame(view, [&](CGRect& frame) { frame.origin.y = y; });
}

CGFloat UIViewFrameAdditions::$width(const UIView& view) { return view.frame().size.width; }
void UIViewFrameAdditions::set$width(UIView& view, CGFloat width)
{
    changeFrame(view, [&](CGRect& frame) { frame.size.width = width; });
}

CGFloat UIViewFrameAdditions::$height(const UIView& view) { return view.frame().size.height; }
void UIViewFrameAdditions::set$height(UIView& view, CGFloat height)
{
    changeFrame(view, [&](CGRect& frame) { frame.size.height = height; });
}

CGPoint UIViewFrameAdditions::$origin(const UIView& view) { return view.frame().origin; }
void UIViewFrameAdditions::set$origin(UIView& view, CGPoint origin)
{
    changeFrame(view, [&](CGRect& frame) { frame.origin = origin; });
}

CGSize UIViewFrameAdditions::$size(const UIView& view) { return view.frame().size; }
void UIViewFrameAdditions::set$size(UIView& view, CGSize size)
{
    changeFrame(view, [&](CGRect& frame) { frame.size = size; });
}
