// The tutorial's keys in the window: Escape closes it once "Done" is offered, and not on the
// slides the first launch makes the user page through. Keys come through SDL's queue as the
// window system would send them; movies come from a player that never opens.

#include "WindowHostTestSupport.h"

#include "TestSupport.h"

#include "AVPlayer.h"
#include "NSBundle.h"
#include "TutorialSlidesProvider.h"
#include "TutorialViewController.h"
#include "UINavigationController.h"
#include "UIViewController.h"

#include <filesystem>
#include <string>

using namespace platform;
using namespace tavric::test;

namespace {

// SetUp writes this many slides. The test pages with the arrow key only through the two
// unskippable ones.
constexpr int slideCount = 4;

// Adds nothing to AVPlayer but the URL it is built with. The factory hands one out for every movie
// URL.
class UnopenedPlayer final : public AVPlayer {
public:
    explicit UnopenedPlayer(std::string url)
        : AVPlayer(std::move(url))
    {
    }
};

class TutorialKeysWindowTest : public WindowHostTest {
protected:
    void SetUp() override
    {
        WindowHostTest::SetUp();
        // Saved so TearDown can point the main bundle back after this test's temporary folder
        // replaces it.
        previousResources = NSBundle::mainBundle().resourceDirectory();
        NSBundle::mainBundle().setResourceDirectory(bundle.path().string());
        std::filesystem::create_directories(bundle / "tutorial");
        // Builds {"slides": [{"title": "Title 0", "text": "Text"}, ...]}, with a comma before
        // every entry but the first.
        std::string text = R"({"slides": [)";
        for (int i = 0; i < slideCount; ++i)
            text += std::string(i ? "," : "") + R"({"title": "Title )" + std::to_string(i) + R"(", "text": "Text"})";
        writeTextFile(bundle / "tutorial" / "slidesText.json", text + "]}");
        // Slides 0 and 1 are the ones where Escape is ignored unless Done is always shown.
        writeTextFile(bundle / "tutorial" / "slidesConfig.json", R"({"numUnskippableSlides": 2})");
        // TearDown installs an empty factory again, so later tests are not handed this player.
        AVPlayer::setFactory([](const std::string& url) { return std::make_shared<UnopenedPlayer>(url); });
        base = UIViewController::init();
        window->setRootViewController(base);
        // Lets the window take its root controller before any test presents over it.
        host->processEvents();
    }
    void TearDown() override
    {
        // The tutorial is dismissed without animation if it is still up, and the loop is advanced
        // so the dismissal finishes. Only then are the root, the tutorial and the global settings
        // undone, before the base fixture tears the window down.
        if (base->presentedViewController())
            base->dismissViewControllerAnimated_completion(false, nullptr);
        loop.advance(1);
        window->setRootViewController(nullptr);
        tutorial.reset();
        AVPlayer::setFactory({});
        NSBundle::mainBundle().setResourceDirectory(previousResources);
        WindowHostTest::TearDown();
    }

    void present(bool alwaysShowDone)
    {
        tutorial = TutorialViewController::initWithNibName_bundle(nullptr, nullptr);
        tutorial->setDataSource(TutorialSlidesProvider::initWithBaseDirectory("tutorial"));
        tutorial->setAlwaysShowDoneButton(alwaysShowDone);
        // Counts closes, so a test can tell that Escape ran what follows the tutorial exactly
        // once.
        tutorial->setPostDismissBlock([this] { ++closed; });
        base->presentViewController_animated_completion(UINavigationController::initWithRootViewController(tutorial), true,
                                                        nullptr);
        // Runs the animated presentation to its end and draws a frame, so the slide index can be
        // read.
        loop.advance(1);
        host->displayFrameIfNeeded();
    }
    // A key pressed and released in the window, then the animations it started run to their end.
    void press(SDL_Keycode sym)
    {
        SDL_Event down {};
        down.type = SDL_KEYDOWN;
        // The window ID routes the event to the host's window. The scancode is derived from the
        // key so both fields agree.
        down.key.windowID = host->sdlWindowID();
        down.key.state = SDL_PRESSED;
        down.key.keysym.sym = sym;
        down.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
        // The release copies the press and changes only its type and state.
        SDL_Event up = down;
        up.type = SDL_KEYUP;
        up.key.state = SDL_RELEASED;
        push({ down, up });
        loop.advance(1);
        host->displayFrameIfNeeded();
    }
    bool presented() const { return base->presentedViewController() != nullptr; }

    TemporaryFolder bundle;
    std::string previousResources;
    std::shared_ptr<UIViewController> base;
    std::shared_ptr<TutorialViewController> tutorial;
    int closed = 0;
};

TEST_F(TutorialKeysWindowTest, EscapeClosesTheTutorialOnlyWhereDoneIsOffered)
{
    present(false);
    // Two rounds, matching numUnskippableSlides: Escape must do nothing on each, and the right
    // arrow pages on.
    for (int slide = 0; slide < 2; ++slide) {
        SCOPED_TRACE("unskippable slide " + std::to_string(slide));
        ASSERT_EQ(tutorial->currentSlideIndex(), slide);
        press(SDLK_ESCAPE);
        EXPECT_TRUE(presented()) << "the first launch's first slides cannot be skipped";
        EXPECT_EQ(closed, 0);
        press(SDLK_RIGHT);
    }
    ASSERT_EQ(tutorial->currentSlideIndex(), 2);
    press(SDLK_ESCAPE);
    EXPECT_FALSE(presented());
    EXPECT_EQ(closed, 1) << "Escape closes as Done does, running what follows the tutorial";
}

TEST_F(TutorialKeysWindowTest, EscapeClosesTheTutorialOpenedFromHelpOnItsFirstSlide)
{
    // With Done always shown, even slide 0 closes on Escape.
    present(true);
    press(SDLK_ESCAPE);
    EXPECT_FALSE(presented());
    EXPECT_EQ(closed, 1);
    press(SDLK_ESCAPE);
    EXPECT_EQ(closed, 1) << "a second Escape finds nothing of the tutorial left to close";
}

} // namespace
