#pragma once

#include "CGGeometry.h"
#include "UIKitForward.h"

// Shortcuts to one component of a view's frame, which the kit adds to the platform's view
// class. Each getter reads the view's frame; each setter writes the frame back with only that
// component changed. Points. Main thread.
class UIViewFrameAdditions {
public:
    static platform::CGFloat $x(const platform::UIView& view);
    static void set$x(platform::UIView& view, platform::CGFloat x);
    static platform::CGFloat $y(const platform::UIView& view);
    static void set$y(platform::UIView& view, platform::CGFloat y);
    static platform::CGFloat $width(const platform::UIView& view);
    static void set$width(platform::UIView& view, platform::CGFloat width);
    static platform::CGFloat $height(const platform::UIView& view);
    static void set$height(platform::UIView& view, platform::CGFloat height);
    static platform::CGPoint $origin(const platform::UIView& view);
    static void set$origin(platform::UIView& view, platform::CGPoint origin);
    static platform::CGSize $size(const platform::UIView& view);
    static void set$size(platform::UIView& view, platform::CGSize size);
};
