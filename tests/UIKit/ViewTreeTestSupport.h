#pragma once

#include "../Platform/VirtualTimeFixture.h"

#include "UIApplication.h"
#include "UIColor.h"
#include "UIScreen.h"
#include "UIView.h"
#include "UIWindow.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace platform {

inline std::ostream& operator<<(std::ostream& out, const CGPoint& p) { return out << "(" << p.x << ", " << p.y << ")"; }
inline std::ostream& operator<<(std::ostream& out, const CGRect& r)
{
    return out << "(" << r.origin.x << ", " << r.origin.y << ", " << r.size.width << ", " << r.size.height << ")";
}
inline std::ostream& operator<<(std::ostream& out, const UIEdgeInsets& i)
{
    return out << "{" << i.top << ", " << i.left << ", " << i.bottom << ", " << i.right << "}";
}

} // namespace platform

namespace tavric::test {

// A window over the whole screen showing `root`, made key and laid out.
inline std::shared_ptr<platform::UIWindow> keyWindowShowing(std::shared_ptr<platform::UIViewController> root)
{
    auto window = platform::UIWindow::init();
    window->setRootViewController(std::move(root));
    window->makeKeyAndVisible();
    window->layoutIfNeeded();
    return window;
}

// A view tree test: the virtual clock over an empty run loop, the main screen as it starts
// (1024 x 768 points at scale 2, landscape) and the status bar shown; all of it put back after
// (PlatformResetListener).
class ViewTreeTest : public VirtualTimeFixture {
protected:
    void SetUp() override
    {
        VirtualTimeFixture::SetUp();
    }
    void TearDown() override
    {
        loop.runUntilIdle();
        VirtualTimeFixture::TearDown();
    }

    static std::shared_ptr<platform::UIView> makeView(double x, double y, double w, double h,
                                                      std::shared_ptr<platform::UIColor> background = nullptr)
    {
        auto view = platform::UIView::initWithFrame(platform::CGRectMake(x, y, w, h));
        view->setBackgroundColor(std::move(background));
        return view;
    }
};

} // namespace tavric::test
