#pragma once

#include "CGGeometry.h"
#include "UIKitForward.h"

#include <string>

// The height of a page in its menu popover (the width is always the theme's menu width): from a
// wanted length, from the page's content length between a minimum and the orientation's
// maximum, or from a height measured at an earlier appearance and remembered in the user
// defaults under "QM_cachedSize_" and the page's name, so that a menu opens at its last size,
// also in a later launch. The chosen length is kept per controller and handed to the page's
// menu manager when that manager resizes popovers (PopoverResizer).
//
// The operations that set or remember a length do nothing unless the device is an iPad. Main
// thread only.
class UIViewControllerPopoverSizing {
public:
    // The length a page reads before its first sizing.
    static constexpr float unsizedLength = 1100;
    static constexpr const char* cachedSizeKeyPrefix = "QM_cachedSize_";

    // AppropriatePopoverSizing's answer when the page has one, else the view's size that fits the
    // menu width and an unlimited height.
    static platform::CGSize preferredViewSizeForAppropriatePopoverSizing(platform::UIViewController& controller);
    // The menu width by the page's length (unsizedLength before its first sizing).
    static platform::CGSize popoverSize(const platform::UIViewController& controller);
    // The main screen's longer side less 150 (portrait) or shorter side less 168 (landscape),
    // taken once per process.
    static float defaultMaxPopoverLengthForOrientation(bool portrait);

    // The length, never below what the page shows now below its navigation bar unless forced.
    static void setPopoverSizeForLength_forceShrinking(platform::UIViewController& controller, double length,
                                                       bool forceShrinking);
    // min(maximum, max(minimum, content)); the maximum is the menu manager's when it has one.
    static void setPopoverSizeWithMinLength_forContentLength_forceShrinking(platform::UIViewController& controller,
                                                                            double minLength, double contentLength,
                                                                            bool forceShrinking);
    static void setAppropriatePopoverSizeForMinLength_forceShrinking(platform::UIViewController& controller,
                                                                     double minLength, bool forceShrinking);
    static void setAppropriatePopoverSizeForContentLength_forceShrinking(platform::UIViewController& controller,
                                                                         double contentLength, bool forceShrinking);
    static void setAppropriatePopoverSizeForceShrinking(platform::UIViewController& controller, bool forceShrinking);
    static void setAppropriatePopoverSize(platform::UIViewController& controller);

    // Stores the preferred height under the name; resizes only when asked, when it changed, when
    // the smaller of old and new is below the portrait maximum, and when the page was sized before.
    static void measureAndCacheViewSizeUsingName_resizeIfNecessary_forceShrinking(platform::UIViewController& controller,
                                                                                  const std::string& name,
                                                                                  bool resizeIfNecessary,
                                                                                  bool forceShrinking);
    // Sizes from the stored height, or from the default when none is stored.
    static void setPopoverSizeFromCacheUsingName_withDefaultLength_forceShrinking(platform::UIViewController& controller,
                                                                                 const std::string& name,
                                                                                 float defaultLength,
                                                                                 bool forceShrinking);
    // The page adopts AutoMenuManager and its manager resizes popovers.
    static bool isInPopoverMenu(const platform::UIViewController& controller);

    // The controller's class, demangled: named in messages, and how the platform's own pages are
    // recognised.
    static std::string classNameOf(const platform::UIViewController& controller);

    // The page's length, or unsizedLength.
    static float lengthInPopover(const platform::UIViewController& controller);
};
