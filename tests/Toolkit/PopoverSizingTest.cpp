/*
 * Tests how menu pages in a popover are sized: a length is set directly, clamped between a minimum
 * and the orientation's maximum, or read from and written to a per-name cache in user defaults.
 * Every size is sent to the page's menu manager only when that manager also implements
 * PopoverResizer. Resizer records the sizes it is sent, and Page reports a fixed width of 320 with
 * a settable height. User defaults live in a file in a temporary folder, so pointing them at the
 * same file again stands for a relaunch that still finds earlier cached heights.
 */
#include "ToolkitFixture.h"

#include "AppropriatePopoverSizing.h"
#include "AutoMenuManager.h"
#include "MenuManager.h"
#include "NSUserDefaults.h"
#include "PopoverResizer.h"
#include "SystemLog.h"
#include "TestSupport.h"
#include "UINavigationController.h"
#include "UIViewControllerPopoverSizing.h"

#include <filesystem>
#include <optional>
#include <vector>

using namespace platform;
using Sizing = UIViewControllerPopoverSizing;

namespace {

// Records each size it is sent in order; its portrait maximum is unset by default, which leaves
// the sizing code to its own portrait limit.
class Resizer : public MenuManager,
                public PopoverResizer {
public:
    void setPopoverSize(CGSize size) override { sizes.push_back(size); }
    std::optional<float> maxPopoverLengthPortrait() const override { return portraitMaximum; }
    std::vector<CGSize> sizes;
    std::optional<float> portraitMaximum;
};

// A menu page of a given content height.
class Page : public UIViewController,
             public AutoMenuManager,
             public AppropriatePopoverSizing {
public:
    static std::shared_ptr<Page> make(double contentHeight)
    {
        auto page = std::shared_ptr<Page>(new Page);
        page->contentHeight = contentHeight;
        return page;
    }
    // Held weakly, so the page does not keep its manager alive; the fixture owns the resizer.
    std::shared_ptr<MenuManager> menuManager() const override { return m_manager.lock(); }
    void setMenuManager(const std::shared_ptr<MenuManager>& manager) override { m_manager = manager; }
    // Width fixed at 320; the height is read at each call, so tests change contentHeight between
    // measurements.
    CGSize preferredViewSizeForAppropriatePopoverSizing() override { return { 320, contentHeight }; }
    double contentHeight = 0;

private:
    // Private, so pages are made only through make and always live in a shared_ptr.
    Page() = default;
    std::weak_ptr<MenuManager> m_manager;
};

class PopoverSizingTest : public tavric::test::ToolkitTest {
protected:
    void SetUp() override
    {
        ToolkitTest::SetUp();
        // Every test reads and writes defaults in the same temporary file; setting the path again
        // later simulates a new launch.
        NSUserDefaults::setStandardUserDefaultsPathForTesting(settingsPath.string());
    }
    // A page whose view shows only a sliver, so that every length asked for is taken.
    std::shared_ptr<Page> smallPage(double contentHeight)
    {
        auto page = Page::make(contentHeight);
        page->view()->setFrame(CGRectMake(0, 0, 320, 10));
        // Links the page to the fixture's resizer so the sizes set reach it.
        page->setMenuManager(resizer);
        return page;
    }

    tavric::test::TemporaryFolder folder;
    std::filesystem::path settingsPath = folder.path() / "Preferences.plist";
    std::shared_ptr<Resizer> resizer = std::make_shared<Resizer>();
};

TEST_F(PopoverSizingTest, APopoverNeverShrinksBelowWhatIsShownUnlessForced)
{
    auto page = Page::make(0);
    page->setMenuManager(resizer);
    auto navigation = UINavigationController::initWithRootViewController(page);
    navigation->view()->setFrame(CGRectMake(0, 0, 320, 550));
    navigation->view()->layoutIfNeeded();
    // Before any size is set the page reports unsizedLength, and popoverSize falls back to a fixed
    // default.
    EXPECT_EQ(Sizing::lengthInPopover(*page), Sizing::unsizedLength);
    EXPECT_EQ(Sizing::popoverSize(*page), (CGSize { 320, 1100 }));

    // 550 points of view, 50 of them under the navigation bar: 500 available.
    Sizing::setPopoverSizeForLength_forceShrinking(*page, 300, false);
    // Without forcing, a request of 300 below the 500 shown is raised to 500; forcing gives 300,
    // and growing to 700 needs no force.
    EXPECT_EQ(Sizing::lengthInPopover(*page), 500);
    Sizing::setPopoverSizeForLength_forceShrinking(*page, 300, true);
    EXPECT_EQ(Sizing::lengthInPopover(*page), 300);
    Sizing::setPopoverSizeForLength_forceShrinking(*page, 700, false);
    EXPECT_EQ(Sizing::lengthInPopover(*page), 700);
    // Each call sends the resizer the 320-wide size with the length it settled on.
    EXPECT_EQ(resizer->sizes, (std::vector<CGSize> { { 320, 500 }, { 320, 300 }, { 320, 700 } }));
}

TEST_F(PopoverSizingTest, ContentLengthsAreHeldBetweenTheMinimumAndTheOrientationsMaximum)
{
    struct Case {
        const char* name;
        double content;
        UIInterfaceOrientation orientation;
        std::optional<float> managerPortraitMaximum;
        float expected;
    };
    const std::vector<Case> cases = {
        { "raised to the minimum", 50, UIInterfaceOrientation::LandscapeLeft, std::nullopt, 100 },
        { "within the limits", 420, UIInterfaceOrientation::LandscapeLeft, std::nullopt, 420 },
        { "landscape limit", 5000, UIInterfaceOrientation::LandscapeLeft, std::nullopt, 600 },
        { "portrait limit", 5000, UIInterfaceOrientation::Portrait, std::nullopt, 874 },
        { "the manager's portrait limit", 5000, UIInterfaceOrientation::Portrait, 700.0f, 700 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UIScreen::mainScreen().rotateToInterfaceOrientation(c.orientation);
        // When set, the manager's portrait maximum replaces the default portrait limit: 700
        // instead of 874 in the last case.
        resizer->portraitMaximum = c.managerPortraitMaximum;
        auto page = smallPage(0);
        Sizing::setAppropriatePopoverSizeForContentLength_forceShrinking(*page, c.content, false);
        EXPECT_EQ(Sizing::lengthInPopover(*page), c.expected);
        // Resets the screen so each case starts from a known orientation.
        UIScreen::mainScreen().resetForTesting();
    }
    // The preferred height stands in for the content length.
    auto page = smallPage(333);
    // Takes the preferred height, 333 here, as the content length; it lies between the limits, so
    // it is kept.
    Sizing::setAppropriatePopoverSize(*page);
    EXPECT_EQ(Sizing::lengthInPopover(*page), 333);
}

TEST_F(PopoverSizingTest, MeasuredHeightsAreRememberedAcrossLaunches)
{
    auto first = smallPage(420);
    // The first measurement stores the height and, the page never having been sized, resizes nothing.
    Sizing::measureAndCacheViewSizeUsingName_resizeIfNecessary_forceShrinking(*first, "LoadMenu", true, false);
    EXPECT_TRUE(resizer->sizes.empty());
    // Stored under QM_cachedSize_ followed by the given name.
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().doubleForKey("QM_cachedSize_LoadMenu"), 420);

    // The next launch reads the height before it measures anything.
    NSUserDefaults::setStandardUserDefaultsPathForTesting(settingsPath.string());
    auto next = smallPage(0);
    // The cached 420 is used instead of the default 250; a name never measured falls back to the
    // default.
    Sizing::setPopoverSizeFromCacheUsingName_withDefaultLength_forceShrinking(*next, "LoadMenu", 250, false);
    EXPECT_EQ(Sizing::lengthInPopover(*next), 420);
    auto unknown = smallPage(0);
    Sizing::setPopoverSizeFromCacheUsingName_withDefaultLength_forceShrinking(*unknown, "NeverMeasured", 250, false);
    EXPECT_EQ(Sizing::lengthInPopover(*unknown), 250);

    // A sized page that has grown is resized; one whose height did not change, or that is not
    // asked to, is not.
    next->contentHeight = 480;
    resizer->sizes.clear();
    // The page is sized at 420, so growing to 480 sends one resize; measuring again at 480 sends
    // nothing, and shrinking to 300 with resizeIfNecessary false only updates the cache.
    Sizing::measureAndCacheViewSizeUsingName_resizeIfNecessary_forceShrinking(*next, "LoadMenu", true, false);
    EXPECT_EQ(resizer->sizes, (std::vector<CGSize> { { 320, 480 } }));
    Sizing::measureAndCacheViewSizeUsingName_resizeIfNecessary_forceShrinking(*next, "LoadMenu", true, false);
    next->contentHeight = 300;
    Sizing::measureAndCacheViewSizeUsingName_resizeIfNecessary_forceShrinking(*next, "LoadMenu", false, false);
    EXPECT_EQ(resizer->sizes.size(), 1u);
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().doubleForKey("QM_cachedSize_LoadMenu"), 300);
}

TEST_F(PopoverSizingTest, OnlyTheIPadSizesAndOnlyAMenuManagerThatResizesIsTold)
{
    auto orphan = Page::make(200);
    orphan->view()->setFrame(CGRectMake(0, 0, 320, 10));
    {
        // Captures the system log; a page with no menu manager gets exactly one warning naming its
        // class.
        SystemLogCapture log;
        Sizing::setPopoverSizeForLength_forceShrinking(*orphan, 400, false);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.contains("WARNING: trying to set popover size for invalid class"));
        EXPECT_TRUE(log.contains("Page, or invalid MenuManager"));
    }
    EXPECT_EQ(Sizing::lengthInPopover(*orphan), 400) << "the length is kept all the same";
    // Without a menu manager the page does not count as being in a popover menu.
    EXPECT_FALSE(Sizing::isInPopoverMenu(*orphan));

    auto page = smallPage(200);
    EXPECT_TRUE(Sizing::isInPopoverMenu(*page));
    // On a phone-sized screen nothing is sized: the length stays unsized, the resizer gets nothing
    // and no height is cached, even with forcing.
    standInForPhone(375, 667);
    Sizing::setPopoverSizeForLength_forceShrinking(*page, 400, false);
    Sizing::measureAndCacheViewSizeUsingName_resizeIfNecessary_forceShrinking(*page, "Phone", true, true);
    EXPECT_EQ(Sizing::lengthInPopover(*page), Sizing::unsizedLength);
    EXPECT_TRUE(resizer->sizes.empty());
    EXPECT_FALSE(NSUserDefaults::standardUserDefaults().hasPersistentValueForKey("QM_cachedSize_Phone"));
}

} // namespace
