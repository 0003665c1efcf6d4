/*
 * Checks the bar styling QMUIAppearance applies to navigation bars, toolbars, tab bars and bar
 * button items. Each check configures a freshly created bar or item and reads back its bar style,
 * colours, images, title attributes and appearance object. Tests start from the fixture's default
 * device, which the first test treats as an iPad on a system version of 13 or later. They then
 * move to phone-sized screens, older system versions or other hardware identifiers through the
 * device's testing setters. Because blur support is computed once, resetForTesting is called
 * before each change of hardware identifier.
 */
#include "ToolkitFixture.h"

#include "PixelTestSupport.h"
#include "QMUIAppearance.h"
#include "UIBarAppearance.h"
#include "UIBarButtonItem.h"
#include "UIBarButtonItemAppearanceProxy.h"
#include "UIBarButtonItemView.h"
#include "UIBlurEffect.h"
#include "UIColor.h"
#include "UIFont.h"
#include "UIImage.h"
#include "UILabel.h"
#include "UINavigationBar.h"
#include "UINavigationItem.h"
#include "UITabBar.h"
#include "UIToolbar.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

using QMUIAppearanceBarsTest = tavric::test::ToolkitTest;

// Compares through UIColor::isEqual rather than pointer equality, so two separately created
// colours with equal components count as the same; a null colour is passed straight through to
// isEqual.
bool sameColour(const std::shared_ptr<UIColor>& a, const std::shared_ptr<UIColor>& b) { return UIColor::isEqual(a, b); }

TEST_F(QMUIAppearanceBarsTest, NavigationBarsOfMenusAndScreensOnTheIPad)
{
    // Each case pairs the inMenu flag with what that placement should produce: menus get a clear
    // background and the standard title font, screens get the navigation bar background colour and
    // the larger title font.
    struct Case {
        bool inMenu;
        std::shared_ptr<UIColor> background;
        std::shared_ptr<UIFont> titleFont;
    };
    for (const Case& c : { Case { true, UIColor::clearColor(), QMUIAppearance::navigationBarTitleFont() },
                           Case { false, QMUIAppearance::iOS7NavigationBarBackgroundColor(),
                                  QMUIAppearance::largerNavigationBarTitleFont() } }) {
        // Labels any failure inside the loop with the case it came from, since both cases run the
        // same assertions.
        SCOPED_TRACE(c.inMenu ? "menu" : "screen");
        // A new bar for every case, so styling left over from the previous case cannot satisfy
        // this one's expectations.
        auto bar = UINavigationBar::init();
        QMUIAppearance::setAppearanceForNavigationBar_inMenuOrPopover(*bar, c.inMenu);
        EXPECT_EQ(bar->barStyle(), UIBarStyle::Default);
        // The bar tint is clear in both placements; the colour that differs is set through
        // backgroundColor instead.
        EXPECT_TRUE(sameColour(bar->barTintColor(), UIColor::clearColor()));
        EXPECT_TRUE(sameColour(bar->backgroundColor(), c.background));
        // On the iPad no appearance object is installed; everything is set through the bar's own
        // properties.
        EXPECT_EQ(bar->standardAppearance(), nullptr);
        // The empty background image: nothing drawn over the bar's own colour.
        auto backgroundImage = bar->backgroundImageForBarPosition_barMetrics(UIBarPosition::Any, UIBarMetrics::Default);
        ASSERT_NE(backgroundImage, nullptr);
        // Index 3 is the alpha channel; zero means the background image's first pixel is fully
        // transparent.
        EXPECT_EQ(tavric::test::pixelAt(*backgroundImage->CGImage(), 0, 0)[3], 0);
        EXPECT_EQ(bar->shadowImage(), UIImage::imageNamed("toolbar_shadow_iPad"));
        ASSERT_TRUE(bar->titleTextAttributes());
        // Fonts are compared by value through the dereferenced pointers, not by identity.
        EXPECT_EQ(*bar->titleTextAttributes()->font, *c.titleFont);
        EXPECT_TRUE(sameColour(bar->titleTextAttributes()->foregroundColor, QMUIAppearance::textColor()));
        EXPECT_TRUE(sameColour(bar->tintColor(), QMUIAppearance::tintColor()));
    }
}

TEST_F(QMUIAppearanceBarsTest, NavigationBarsOnPhones)
{
    // A phone without a notch: as on the iPad, with the phone's shadow and the Medium title.
    standInForPhone(375, 667);
    // A new bar after the device change, so the phone branch is chosen when the appearance is
    // applied.
    auto bar = UINavigationBar::init();
    QMUIAppearance::setAppearanceForNavigationBar_inMenuOrPopover(*bar, false);
    // Grey 0.12 at alpha 0.9 is the phone value of iOS7NavigationBarBackgroundColor; the iPad
    // value of the same colour is fully opaque.
    EXPECT_TRUE(sameColour(bar->backgroundColor(), UIColor::colorWithWhite_alpha(0.12, 0.9)));
    EXPECT_EQ(bar->shadowImage(), UIImage::imageNamed("toolbar_shadow"));
    EXPECT_EQ(*bar->titleTextAttributes()->font, *QMUIAppearance::navigationBarTitleFont());

    // A notched phone on system version 13 or later: an opaque appearance of grey 0.15.
    standInForPhone(375, 812);
    // The notched phone's screen size, set just above, applies to this bar.
    bar = UINavigationBar::init();
    QMUIAppearance::setAppearanceForNavigationBar_inMenuOrPopover(*bar, true);
    ASSERT_NE(bar->standardAppearance(), nullptr);
    EXPECT_TRUE(sameColour(bar->standardAppearance()->backgroundColor(), UIColor::colorWithWhite_alpha(0.15, 1)));
    // No blur effect, so the appearance shows only the opaque grey.
    EXPECT_EQ(bar->standardAppearance()->backgroundEffect(), nullptr);
    // With the appearance object in use, no legacy background image is set.
    EXPECT_EQ(bar->backgroundImageForBarPosition_barMetrics(UIBarPosition::Any, UIBarMetrics::Default), nullptr);
    EXPECT_EQ(*bar->effectiveTitleTextAttributes().font, *QMUIAppearance::navigationBarTitleFont());

    // Earlier system versions: the black style.
    UIDevice::currentDevice().setSystemVersionForTesting("12.4.1");
    // The system version override and the notched screen both stay in effect for this bar.
    bar = UINavigationBar::init();
    QMUIAppearance::setAppearanceForNavigationBar_inMenuOrPopover(*bar, true);
    EXPECT_EQ(bar->standardAppearance(), nullptr);
    // Below version 13 the bar is styled through barStyle, with no appearance object.
    EXPECT_EQ(bar->barStyle(), UIBarStyle::Black);
}

TEST_F(QMUIAppearanceBarsTest, ModalIPadNavigationBar)
{
    // The modal iPad bar is black and carries a 1×1 opaque background image of RGB 33, 33, 33,
    // with the iPad shadow and the larger title font.
    auto bar = UINavigationBar::init();
    QMUIAppearance::setAppearanceForModalIPadNavigationBar(*bar);
    EXPECT_EQ(bar->barStyle(), UIBarStyle::Black);
    auto background = bar->backgroundImageForBarPosition_barMetrics(UIBarPosition::Any, UIBarMetrics::Default);
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(background->size(), CGSizeMake(1, 1));
    EXPECT_EQ(tavric::test::pixelAt(*background->CGImage(), 0, 0), (tavric::test::RGBA { 33, 33, 33, 255 }));
    EXPECT_EQ(bar->shadowImage(), UIImage::imageNamed("toolbar_shadow_iPad"));
    EXPECT_EQ(*bar->titleTextAttributes()->font, *QMUIAppearance::largerNavigationBarTitleFont());
    EXPECT_TRUE(sameColour(bar->titleTextAttributes()->foregroundColor, QMUIAppearance::textColor()));
    EXPECT_TRUE(sameColour(bar->tintColor(), QMUIAppearance::tintColor()));
}

TEST_F(QMUIAppearanceBarsTest, ToolbarsAndTabBars)
{
    // The shared bar appearance: a translucent near-black over an ultra-thin dark blur, with
    // neither a shadow colour nor a shadow image.
    auto appearance = QMUIAppearance::ios13BarAppearance();
    EXPECT_TRUE(sameColour(appearance->backgroundColor(), UIColor::colorWithWhite_alpha(0.05, 0.55)));
    ASSERT_NE(appearance->backgroundEffect(), nullptr);
    EXPECT_EQ(appearance->backgroundEffect()->style(), UIBlurEffectStyle::SystemUltraThinMaterialDark);
    EXPECT_EQ(appearance->shadowColor(), nullptr);
    EXPECT_EQ(appearance->shadowImage(), nullptr);
    // Each call builds a new appearance object, so callers get their own object to adjust.
    EXPECT_NE(QMUIAppearance::ios13BarAppearance(), appearance);

    // System version 13 and later: the appearance and nothing else.
    auto toolbar = UIToolbar::init();
    // Still on the fixture's default system version, so the toolbar gets an appearance object.
    QMUIAppearance::configureDarkTranslucentToolBar(*toolbar);
    ASSERT_NE(toolbar->standardAppearance(), nullptr);
    // Compared by colour with the appearance from above, because the toolbar holds a different
    // object.
    EXPECT_TRUE(sameColour(toolbar->standardAppearance()->backgroundColor(), appearance->backgroundColor()));
    EXPECT_EQ(toolbar->standardAppearance()->backgroundEffect()->style(), UIBlurEffectStyle::SystemUltraThinMaterialDark);
    // The legacy style and tint stay at their defaults when the appearance object is used.
    EXPECT_EQ(toolbar->barStyle(), UIBarStyle::Default);
    EXPECT_EQ(toolbar->barTintColor(), nullptr);
    auto tabBar = UITabBar::init();
    QMUIAppearance::configureDarkTranslucentTabBar(*tabBar);
    ASSERT_NE(tabBar->standardAppearance(), nullptr);
    EXPECT_TRUE(sameColour(tabBar->tintColor(), QMUIAppearance::tintColor()));

    // Earlier: black when the device blurs well, else the default style tinted grey 0.15.
    UIDevice::currentDevice().setSystemVersionForTesting("12.4");
    // Each case is a hardware identifier with the bar style and tint it should yield on version
    // 12.4; these two identifiers give true and false from currentDeviceSupportsBlurEffect
    // respectively.
    struct Case {
        const char* identifier;
        UIBarStyle style;
        bool tinted;
    };
    for (const Case& c : { Case { "iPad7,3", UIBarStyle::Black, false }, Case { "iPad2,4", UIBarStyle::Default, true } }) {
        // Blur support is remembered after its first computation, so it must be cleared before
        // switching the identifier.
        QMUIAppearance::resetForTesting();
        UIDevice::currentDevice().setHardwareIdentifierForTesting(c.identifier);
        auto older = UIToolbar::init();
        // Starting opaque shows that configuring the toolbar turns translucency back on.
        older->setTranslucent(false);
        QMUIAppearance::configureDarkTranslucentToolBar(*older);
        EXPECT_EQ(older->standardAppearance(), nullptr) << c.identifier;
        EXPECT_TRUE(older->isTranslucent()) << c.identifier;
        EXPECT_EQ(older->barStyle(), c.style) << c.identifier;
        // Comparing with c.tinted checks both sides: the non-blurring device gets the grey tint
        // and the blurring one does not.
        EXPECT_EQ(sameColour(older->barTintColor(), QMUIAppearance::iOS7NonBlurredToolBarBackgroundColor()), c.tinted);
        auto olderTabBar = UITabBar::init();
        QMUIAppearance::configureDarkTranslucentTabBar(*olderTabBar);
        EXPECT_EQ(olderTabBar->barStyle(), c.style) << c.identifier;
    }
}

TEST_F(QMUIAppearanceBarsTest, TextBarButtonsAndMenuStyling)
{
    int activations = 0;
    // The size argument is ignored; the block only counts activations, so each performAction below
    // can be traced.
    auto item = QMUIAppearance::rightBarButtonWithSize_withTitle_activationBlock({ 500, 3 }, "Upload", [&] { ++activations; });
    EXPECT_EQ(item->title(), "Upload");
    EXPECT_EQ(item->style(), UIBarButtonItemStyle::Plain);
    EXPECT_EQ(item->width(), 0); // the size has no effect
    auto normal = item->titleTextAttributesForState(UIControlStateNormal);
    auto disabled = item->titleTextAttributesForState(UIControlStateDisabled);
    ASSERT_TRUE(normal && disabled);
    EXPECT_EQ(*normal->font, *QMUIAppearance::barButtonFont());
    EXPECT_TRUE(sameColour(normal->foregroundColor, QMUIAppearance::tintColor()));
    EXPECT_EQ(*disabled->font, *QMUIAppearance::barButtonFont());
    EXPECT_TRUE(sameColour(disabled->foregroundColor, QMUIAppearance::disabledTintColor()));
    // performAction runs the block and returns true while the item is enabled; once disabled it
    // returns false and skips the block, so the count stays at 1.
    EXPECT_TRUE(item->performAction());
    item->setEnabled(false);
    EXPECT_FALSE(item->performAction());
    EXPECT_EQ(activations, 1);

    // In a menu's navigation bar, plain items take the menu styling; elsewhere they do not.
    QMUIAppearance::setupAppearance();
    // setupAppearance installs the appearance rules that the effective-attribute lookups below
    // resolve against.
    auto plain = UIBarButtonItem::initWithTitle_style_action("Done", UIBarButtonItemStyle::Plain, nullptr);
    // The container class names the item is looked up under; matching the menu navigation
    // controller is what selects the menu styling.
    const std::vector<std::string> inMenu { "UINavigationBar", QMUIAppearance::menuNavigationControllerClassName };
    // The last argument is a fallback colour; null is enough here because the menu rule supplies
    // the colour.
    const NSTextAttributes menu = plain->effectiveTitleTextAttributesForState(UIControlStateNormal, inMenu, nullptr);
    EXPECT_EQ(*menu.font, *QMUIAppearance::barButtonFont());
    EXPECT_TRUE(sameColour(menu.foregroundColor, QMUIAppearance::tintColor()));
    const NSTextAttributes elsewhere
        = plain->effectiveTitleTextAttributesForState(UIControlStateNormal, { "UINavigationBar" }, UIColor::redColor());
    // With no matching rule the item keeps the system font of size 17 and takes the fallback
    // colour passed in, red.
    EXPECT_EQ(*elsewhere.font, *UIFont::systemFontOfSize(17));
    EXPECT_TRUE(sameColour(elsewhere.foregroundColor, UIColor::redColor()));

    // Through a real bar: its containers reach the item's view.
    auto bar = UINavigationBar::initWithFrame(CGRectMake(0, 0, 320, 50));
    // The bar is given the menu controller as its container, so items laid out inside it should
    // resolve to the menu styling.
    bar->setAppearanceContainerClassNames({ QMUIAppearance::menuNavigationControllerClassName });
    auto navigationItem = UINavigationItem::initWithTitle("Albums");
    navigationItem->setRightBarButtonItem(plain);
    bar->pushNavigationItem_animated(navigationItem, false);
    // Layout creates the item's view, which viewForBarButtonItem then looks up by the item's raw
    // pointer.
    bar->layoutIfNeeded();
    auto view = std::dynamic_pointer_cast<UIBarButtonItemView>(bar->viewForBarButtonItem(plain.get()));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(*view->currentTitleTextAttributes().font, *QMUIAppearance::barButtonFont());
}

} // namespace
