// The tutorial screen: its slides around the current one, paging (by offset, dragging, the page
// control's keys), the title's fade, "Done" and the dismissal, the slide view's poster and movie,
// and the help screen's road into it. Movies come from a fake player; time is virtual.

#include "ToolkitFixture.h"

#include "AVAudioSession.h"
#include "AVPlayer.h"
#include "AnalyticsManager.h"
#include "AnalyticsRecorder.h"
#include "FileURL.h"
#include "HelpViewController.h"
#include "ImageEncoder.h"
#include "NSBundle.h"
#include "NSLocale.h"
#include "NSNotificationCenter.h"
#include "NSUserDefaults.h"
#include "QMMoviePlayerView.h"
#include "ServerSyncedSettings.h"
#include "SystemLog.h"
#include "TestSupport.h"
#include "TouchSynthesizer.h"
#include "TutorialSlideModel.h"
#include "TutorialSlideWithMovie.h"
#include "TutorialSlidesProvider.h"
#include "TutorialViewController.h"
#include "UIApplication.h"
#include "UIBarButtonItem.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UINavigationBar.h"
#include "UINavigationController.h"
#include "UINavigationItem.h"
#include "UIPageControl.h"
#include "UIScrollView.h"
#include "UIViewRenderer.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using namespace platform;

namespace {

// The number of slides SetUp writes (texts, posters and movie files), so the pages run from 0 to 4
// and page 4 is the last.
constexpr int slideCount = 5;

// A player whose status the test decides.
class FakePlayer final : public AVPlayer {
public:
    // The URL is kept by AVPlayer; playerFor later finds a slide's player by searching url() for
    // the slide's movie file name.
    explicit FakePlayer(std::string url)
        : AVPlayer(std::move(url))
    {
    }
    // Nothing plays on its own: the tests expect a slide to keep its poster and hide its movie
    // until this status change arrives.
    void becomeReady() { setStatus(AVPlayerStatus::ReadyToPlay); }
    // A failed status with an error; the recycled-slide test expects the poster to stay shown and
    // the next activation to make a fresh player.
    void fail() { setStatus(AVPlayerStatus::Failed, Error::make("test", 1, "broken movie")); }
};

// Writes a flat grey JPEG; SetUp passes 40 * i + 40, so slides 0 to 4 get greys 40, 80, 120, 160
// and 200 and no two posters match. The default 64 x 48 keeps the 4:3 shape.
void writePoster(const std::filesystem::path& path, uint8_t grey, uint32_t width = 64, uint32_t height = 48)
{
    // Every byte, alpha included, starts at the grey level, so the loop below has to set alpha.
    std::vector<uint8_t> pixels(size_t(width) * height * 4, grey);
    // Alpha is every fourth byte from index 3; making it 255 keeps the premultiplied RGBA opaque
    // and its colour exactly the grey.
    for (size_t i = 3; i < pixels.size(); i += 4)
        pixels[i] = 255;
    auto jpeg = ImageEncoder::JPEGRepresentation(pixels.data(), width, height, width * 4,
                                                 EncoderPixelLayout::RGBAPremultipliedLast, 0.9f);
    // A fatal assertion here only leaves this helper; the calling SetUp or test goes on and fails
    // later on the missing file.
    ASSERT_TRUE(jpeg);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
}

// A bundle whose "tutorial" folder holds five slides (texts, posters, placeholder movies), a
// plain controller in a key window to present from, and fake players.
class TutorialScreenTest : public tavric::test::ToolkitTest {
protected:
    // Sets up a temporary bundle with the five slides and points the main bundle at it before
    // anything reads from it.
    void SetUp() override
    {
        ToolkitTest::SetUp();
        // Saved before the redirect so TearDown can give later tests the resource directory they
        // started with.
        previousResources = NSBundle::mainBundle().resourceDirectory();
        NSBundle::mainBundle().setResourceDirectory(bundle.path().string());
        const auto folder = bundle / "tutorial";
        std::filesystem::create_directories(folder);
        // The JSON is built by hand: a comma precedes every entry but the first, and the titles
        // "Title 0" to "Title 4" are what the layout and title tests compare against.
        std::string text = R"({"slides": [)";
        for (int i = 0; i < slideCount; ++i) {
            text += std::string(i ? "," : "") + R"({"title": "Title )" + std::to_string(i) + R"(", "text": "Text )"
                + std::to_string(i) + R"(: paint the colour back with a brush."})";
            writePoster(folder / ("tutorialPosterimage_" + std::to_string(i) + ".jpg"), uint8_t(40 * i + 40));
            // The movie files hold text, not video: they only have to exist, since every player is
            // a FakePlayer that never decodes.
            tavric::test::writeTextFile(folder / ("tutorialMovie_" + std::to_string(i) + ".mov"), "not decoded");
        }
        text += "]}";
        tavric::test::writeTextFile(folder / "slidesText.json", text);
        // The default for tests that do not call setUnskippable themselves.
        setUnskippable("3");
        // Every player the code under test creates is kept here in creation order, so tests can
        // drive its status later and count how many were made.
        AVPlayer::setFactory([this](const std::string& url) {
            auto player = std::make_shared<FakePlayer>(url);
            players.push_back(player);
            return player;
        });
        // The presenting controller shown in a key window; present() and the help test present
        // from it.
        base = UIViewController::init();
        window = tavric::test::keyWindowShowing(base);
    }
    // Unwinds in reverse: anything still presented is dismissed first and the loop advanced so
    // pending completions run before the controllers they touch are released.
    void TearDown() override
    {
        if (base->presentedViewController())
            base->dismissViewControllerAnimated_completion(false, nullptr);
        loop.advance(1);
        tutorial.reset();
        navigation.reset();
        window.reset();
        base.reset();
        players.clear();
        // Clearing the factory and the resource directory keeps these test-only settings from
        // reaching other tests.
        AVPlayer::setFactory({});
        NSBundle::mainBundle().setResourceDirectory(previousResources);
        ToolkitTest::TearDown();
    }

    // The value is pasted into the JSON unquoted, so "3", "99" or "-1" become integers and the
    // controller reads the same number the test names.
    void setUnskippable(const std::string& value)
    {
        tavric::test::writeTextFile(bundle / "tutorial" / "slidesConfig.json", R"({"numUnskippableSlides": )" + value + "}");
    }

    // Presents the tutorial as the first launch does (or the help screen, with "Done" always).
    void present(bool alwaysShowDone = false)
    {
        // A fresh controller each call, so one test can present several times, as the Done cases
        // do.
        tutorial = TutorialViewController::initWithNibName_bundle(nullptr, nullptr);
        // "tutorial" is resolved against the bundle redirected in SetUp.
        tutorial->setDataSource(TutorialSlidesProvider::initWithBaseDirectory("tutorial"));
        tutorial->setAlwaysShowDoneButton(alwaysShowDone);
        // Counts runs so the analytics test can check the block runs once and only after the
        // dismissal.
        tutorial->setPostDismissBlock([this] { ++postDismissRuns; });
        navigation = UINavigationController::initWithRootViewController(tutorial);
        QMUIAppearance::setAppearanceForModalIPadNavigationBar(*navigation->navigationBar());
        // Presented animated; advancing the loop by a second runs the animation to its end and the
        // layout gives the scroll view its width.
        base->presentViewController_animated_completion(navigation, true, nullptr);
        loop.advance(1);
        window->layoutIfNeeded();
    }

    // One page is one scroll-view width, so page n sits at offset n * width(); it is 0 before
    // layout or in a shrunk window.
    CGFloat width() const { return tutorial->scrollView()->bounds().width(); }
    // An animated scroll to a page, as the page control makes, run to its end.
    void scrollToPage(int page)
    {
        // Animated, so the controller hears of the scroll ending only when the loop advances, as
        // with a tap on the page control.
        tutorial->scrollView()->setContentOffset_animated(CGPointMake(width() * page, 0), true);
        loop.advance(1);
    }
    // Done counts as shown only when the right bar button item is the controller's own Done
    // button.
    bool doneShown() const { return tutorial->navigationItem()->rightBarButtonItem() == tutorial->doneButton(); }
    // Searches from the newest player back, so after a slide reopens its movie the latest player
    // is returned; null when the slide never opened one.
    std::shared_ptr<FakePlayer> playerFor(int slide) const
    {
        for (auto it = players.rbegin(); it != players.rend(); ++it)
            if ((*it)->url().find("tutorialMovie_" + std::to_string(slide) + ".mov") != std::string::npos)
                return *it;
        return nullptr;
    }
    // The view the controller has assigned to that slide index, or null when no view is assigned
    // to it.
    std::shared_ptr<TutorialSlideWithMovie> slide(int index) const
    {
        auto it = tutorial->slides().find(index);
        return it == tutorial->slides().end() ? nullptr : it->second;
    }

    tavric::test::TemporaryFolder bundle;
    std::string previousResources;
    std::shared_ptr<UIViewController> base;
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<TutorialViewController> tutorial;
    std::shared_ptr<UINavigationController> navigation;
    // Owned here so the fake players stay alive, and reachable, after the code under test lets go
    // of them.
    std::vector<std::shared_ptr<FakePlayer>> players;
    int postDismissRuns = 0;
};

TEST_F(TutorialScreenTest, DoneWaitsForTheConfiguredSlideAndStaysOnceShown)
{
    struct Case {
        const char* unskippable;
        bool alwaysShowDone;
        int firstSlideWithDone;
    };
    // A count at or past the number of slides would never offer "Done": the last slide does.
    const Case cases[] = { { "3", false, 3 }, { "0", false, 0 }, { "3", true, 0 }, { "99", false, 4 }, { "-1", false, 0 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.unskippable) + (c.alwaysShowDone ? " always" : ""));
        // Written before present() so the new controller's data source reads this case's count.
        setUnskippable(c.unskippable);
        present(c.alwaysShowDone);
        for (int page = 0; page < slideCount; ++page) {
            // Page 0 is current right after present(), so only later pages need a scroll.
            if (page)
                scrollToPage(page);
            EXPECT_EQ(tutorial->currentSlideIndex(), page);
            EXPECT_EQ(doneShown(), page >= c.firstSlideWithDone) << "slide " << page;
        }
        // Going back to slide 0 checks that Done, once offered, is not withdrawn.
        scrollToPage(0);
        EXPECT_TRUE(doneShown());
        // Dismissed without animation so the next case presents from a base with nothing on it.
        base->dismissViewControllerAnimated_completion(false, nullptr);
    }
}

TEST_F(TutorialScreenTest, DoneOnTheSecondSlideLogsTwoSlidesAndRunsThePostDismissBlockAfterTheDismissal)
{
    // Defaults and the analytics log both live in this folder for this test only.
    tavric::test::TemporaryFolder state;
    NSUserDefaults::setStandardUserDefaultsPathForTesting((state / "defaults.plist").string());
    NSUserDefaults::standardUserDefaults().setObject_forKey(Value("ABCDEFGHIJ0123456789"),
                                                            AnalyticsManager::analyticsKeySettingKey);
    AnalyticsRecorder recorder((state / "analytics.jsonl").string());
    // The analytics manager is cleared, the synced settings reset, and only then is the recorder
    // installed, so events go to the recorder's file.
    AnalyticsManager::resetSharedInstanceForTesting(nullptr);
    ServerSyncedSettings::resetSharedInstanceForTesting();
    AnalyticsManager::resetSharedInstanceForTesting(&recorder);
    // Analytics are recorded only with this setting on; without it the event count below would be
    // 0.
    ServerSyncedSettings::sharedServerSyncedSettings().setSettings(Value::dictionary({ { "GATHER_ANALYTICS", true } }));
    NSLocale::setPreferredLanguagesForTesting({ "de-DE", "en" });

    // With 0 unskippable slides Done is offered from the first slide, so it can be pressed on
    // slide 1.
    setUnskippable("0");
    present();
    scrollToPage(1);
    // Done is pressed twice before the loop runs the dismissal; the test expects one block run and
    // one dismissal event, not two.
    tutorial->doneButton()->performAction();
    EXPECT_EQ(postDismissRuns, 0) << "the block waits for the dismissal";
    tutorial->doneButton()->performAction();
    loop.advance(1);
    EXPECT_EQ(postDismissRuns, 1);
    EXPECT_FALSE(base->presentedViewController());

    std::ifstream in(recorder.path());
    std::vector<std::string> events;
    for (std::string line; std::getline(in, line);)
        if (line.find("TutorialSlidesDismissed") != std::string::npos)
            events.push_back(line);
    ASSERT_EQ(events.size(), 1u);
    // Slides 0 and 1 were seen, so two; the value is logged as a string.
    EXPECT_NE(events[0].find(R"("slidesViewed":"2")"), std::string::npos) << events[0];
    EXPECT_NE(events[0].find(R"("language":"de-DE")"), std::string::npos) << events[0];

    // Restores the global locale, analytics and defaults so later tests do not record into this
    // test's folder.
    NSLocale::setPreferredLanguagesForTesting({});
    AnalyticsManager::resetSharedInstanceForTesting(nullptr);
    ServerSyncedSettings::resetSharedInstanceForTesting();
    NSUserDefaults::setStandardUserDefaultsPathForTesting({});
}

TEST_F(TutorialScreenTest, TheTitleFadesOutHalfWayBetweenPagesAndPastEitherEnd)
{
    present();
    struct Case {
        double pages;
        double alpha;
    };
    // Alpha depends on the distance d to the nearest page: 1 up to d = 0.25, then linear to 0 at d
    // = 0.5, e.g. 0.375 gives (0.5 - 0.375) / 0.25 = 0.5; -0.375 gives the same, and 4.5 lies past
    // the last page.
    const Case cases[] = { { 0, 1 },     { 0.25, 1 },  { 0.375, 0.5 }, { 0.5, 0 },   { 0.75, 1 },
                           { 1, 1 },     { 2.5, 0 },   { -0.25, 1 },   { -0.375, 0.5 }, { 4.5, 0 } };
    for (const Case& c : cases) {
        // Set without animation, so the title's alpha is updated at once with no loop advance.
        tutorial->scrollView()->setContentOffset(CGPointMake(width() * c.pages, 0));
        EXPECT_NEAR(tutorial->titleLabel()->alpha(), c.alpha, 1e-9) << c.pages << " pages";
    }
}

TEST_F(TutorialScreenTest, ThreeSlideViewsServeAllSlidesAndTheLeavingOneIsReused)
{
    present();
    const CGFloat w = width();
    ASSERT_GT(w, 0);
    // The container is as wide as all five pages side by side.
    EXPECT_EQ(tutorial->slideContainer()->frame().width(), w * slideCount);
    std::set<TutorialSlideWithMovie*> made;
    auto check = [&](int page) {
        SCOPED_TRACE("page " + std::to_string(page));
        // At most three views are assigned at once, the current slide and its two neighbours, and
        // no more than three exist counting the unused pool.
        EXPECT_LE(tutorial->slides().size(), 3u);
        EXPECT_LE(tutorial->slides().size() + tutorial->unusedSlides().size(), 3u);
        for (const auto& [index, view] : tutorial->slides()) {
            made.insert(view.get());
            EXPECT_LE(std::abs(index - page), 1);
            // Each view is centred on its page, e.g. index 2 with w = 1024 centres at 2560.
            EXPECT_DOUBLE_EQ(view->center().x, index * w + w / 2);
            EXPECT_EQ(view->frame().width(), w);
            EXPECT_EQ(view->model()->slideTitle, "Title " + std::to_string(index));
        }
        EXPECT_EQ(tutorial->titleLabel()->text(), "Title " + std::to_string(page));
    };
    check(0);
    // Slide 0's view is noted before the scrolls; after reaching page 2 it is the view that serves
    // slide 3.
    auto leaving = slide(0);
    scrollToPage(1);
    check(1);
    scrollToPage(2);
    check(2);
    EXPECT_EQ(slide(3), leaving) << "slide 0's view was the one that left";
    for (int page : { 3, 4, 3, 2, 1, 0 }) {
        scrollToPage(page);
        check(page);
    }
    // However far the pages go, only three distinct views are ever made.
    EXPECT_EQ(made.size(), 3u);
}

TEST_F(TutorialScreenTest, OnlyTheCurrentSlidePlaysAndShowsItsPosterUntilItsMovieIsReady)
{
    present();
    auto first = slide(0);
    ASSERT_TRUE(first);
    // Opening a movie is left to the current slide; neighbours keep only their posters.
    ASSERT_EQ(players.size(), 1u) << "only the current slide opens its movie";
    // The tutorial's movies use the ambient audio category and no external playback.
    EXPECT_EQ(AVAudioSession::sharedInstance().category(), AVAudioSessionCategoryAmbient);
    EXPECT_FALSE(players[0]->allowsExternalPlayback());
    EXPECT_TRUE(first->movieView()->playbackLoops());
    EXPECT_FALSE(first->posterImageView()->isHidden());
    EXPECT_TRUE(first->posterImageView()->image());
    EXPECT_TRUE(first->movieView()->isHidden());
    EXPECT_FALSE(first->movieIsReadyToPlay());
    players[0]->becomeReady();
    EXPECT_FALSE(first->movieView()->isHidden());
    EXPECT_TRUE(first->movieIsReadyToPlay());
    EXPECT_TRUE(first->movieView()->isPlaying());

    // A drag pauses the slide under the viewport; the page it settles on plays.
    TouchSynthesizer touches(window);
    // A drag from x = 700 left by 40 points every 16 ms, ten times, moves the content 400 points.
    touches.down(1, CGPointMake(700, 300));
    for (int step = 1; step <= 10; ++step) {
        touches.move(1, CGPointMake(700 - 40 * step, 300));
        loop.advance(0.016);
    }
    // Mid-drag the slide that was playing is paused.
    EXPECT_FALSE(first->movieView()->isPlaying());
    touches.up(1);
    // Two seconds let the deceleration and the snap to a page finish; the drag settles on page 1,
    // one width in.
    loop.advance(2);
    EXPECT_EQ(tutorial->currentSlideIndex(), 1);
    EXPECT_DOUBLE_EQ(tutorial->scrollView()->contentOffset().x, width());
    auto second = playerFor(1);
    ASSERT_TRUE(second);
    second->becomeReady();
    EXPECT_TRUE(slide(1)->movieView()->isPlaying());
    // The slide left behind is no longer visible and its player is rewound to the start.
    EXPECT_FALSE(first->visible());
    EXPECT_EQ(players[0]->currentTime(), 0);
}

// A page turn only draws posters: each comes at the size it shows at (a larger one would be
// filtered down on every frame of the turn), read while its slide is a neighbour out of view.
TEST_F(TutorialScreenTest, PostersComeToTheNeighboursAtTheSizeTheyShow)
{
    const auto folder = bundle / "tutorial";
    // Posters of 1600 x 1200 pixels, larger than any slide shows, so a poster kept at its full
    // size would fail the size check.
    for (int i = 0; i < slideCount; ++i)
        writePoster(folder / ("tutorialPosterimage_" + std::to_string(i) + ".jpg"), uint8_t(40 * i + 40), 1600, 1200);
    present();
    auto posterOf = [&](int index) {
        auto view = slide(index);
        return view && view->model() ? view->model()->posterFrameImage : nullptr;
    };
    // A poster counts only when it is the one the image view shows and its pixels equal the frame
    // times the screen scale, rounded, e.g. 768 x 576 points at scale 2 give 1536 x 1152.
    auto shownAtItsSize = [&](int index) {
        const auto poster = posterOf(index);
        const CGRect shown = slide(index)->posterImageView()->frame();
        const double scale = window->screen().scale();
        return poster && slide(index)->posterImageView()->image() == poster
            && poster->CGImage()->pixelWidth() == uint32_t(std::lround(shown.width() * scale))
            && poster->CGImage()->pixelHeight() == uint32_t(std::lround(shown.height() * scale));
    };
    // Without this the full-size poster could pass as correctly sized.
    ASSERT_LT(slide(0)->posterImageView()->frame().width() * window->screen().scale(), 1600);
    for (int page : { 0, 1, 2, 3, 4, 3 }) {
        SCOPED_TRACE("page " + std::to_string(page));
        if (page)
            scrollToPage(page);
        // The current page and its neighbours, clamped to the slides: page 0 checks 0 and 1, page
        // 4 checks 3 and 4.
        const int first = std::max(page - 1, 0), last = std::min(page + 1, slideCount - 1);
        // Posters arrive asynchronously, so the test waits until every one in range is ready.
        EXPECT_TRUE(runUntil([&] {
            for (int index = first; index <= last; ++index)
                if (!shownAtItsSize(index))
                    return false;
            return true;
        }));
        // Posters of slides more than a page away must have been released.
        for (const auto& [index, poster] : tutorial->posters())
            EXPECT_LE(std::abs(index - page), 1) << "slide " << index << "'s poster is kept";
    }
}

TEST_F(TutorialScreenTest, ARecycledSlideNeverShowsTheMovieOfTheSlideItShowedBefore)
{
    // A slide view used on its own, outside any controller, to follow one view through several
    // models.
    auto view = TutorialSlideWithMovie::initWithFrame(CGRectMake(0, 0, 768, 900));
    auto provider = TutorialSlidesProvider::initWithBaseDirectory("tutorial");
    view->setModel(provider->slideModelForSlideAtIndex(0));
    view->activateSlide();
    ASSERT_EQ(players.size(), 1u);
    auto old = players[0];

    // Switching the model detaches and pauses the old player.
    view->setModel(provider->slideModelForSlideAtIndex(3));
    EXPECT_FALSE(view->movieView()->player()) << "the previous player goes with the previous model";
    EXPECT_EQ(old->rate(), 0);
    // A late ready from the old player must not reveal a movie under the new model.
    old->becomeReady();
    EXPECT_FALSE(view->movieIsReadyToPlay());
    EXPECT_TRUE(view->movieView()->isHidden());

    // Activation opens a second player, for slide 3's movie.
    view->activateSlide();
    ASSERT_EQ(players.size(), 2u);
    EXPECT_NE(players[1]->url().find("tutorialMovie_3.mov"), std::string::npos);
    players[1]->becomeReady();
    EXPECT_TRUE(view->movieIsReadyToPlay());
    EXPECT_EQ(view->movieView()->player(), players[1]);

    // A failed movie keeps the poster; the next activation tries again.
    view->setModel(provider->slideModelForSlideAtIndex(4));
    view->activateSlide();
    players.back()->fail();
    EXPECT_TRUE(view->movieView()->isHidden());
    EXPECT_FALSE(view->posterImageView()->isHidden());
    view->activateSlide();
    // Four players: slide 0, slide 3, slide 4's failed one and slide 4's retry.
    EXPECT_EQ(players.size(), 4u);
}

TEST_F(TutorialScreenTest, TheSlideLayoutFollowsTheShapeOfTheSlide)
{
    struct Case {
        CGFloat width, height;
        CGRect movie;
        CGFloat margin;
    };
    const Case cases[] = {
        { 768, 960, CGRectMake(0, 0, 768, 576), 154 }, // taller than wide: the movie spans the width
        { 1024, 704, CGRectMake(0, 0, 2 * 704 / 3.0 * 4 / 3, 2 * 704 / 3.0), 225 },
    };
    for (const Case& c : cases) {
        auto view = TutorialSlideWithMovie::initWithFrame(CGRectMake(0, 0, c.width, c.height));
        view->layoutIfNeeded();
        const CGRect movie = view->movieView()->frame();
        EXPECT_NEAR(movie.width(), c.movie.width(), 1e-9);
        EXPECT_NEAR(movie.height(), c.movie.height(), 1e-9);
        EXPECT_NEAR(movie.origin.x, (c.width - c.movie.width()) / 2, 1e-9);
        EXPECT_EQ(view->posterImageView()->frame(), movie);
        EXPECT_EQ(view->contentContainerView()->frame().width(), c.width);
        // The bottom view fills from the movie's bottom edge to the slide's.
        EXPECT_NEAR(view->bottomView()->frame().origin.y, c.movie.height(), 1e-9);
        EXPECT_NEAR(view->bottomView()->frame().maxY(), c.height, 1e-9);
        EXPECT_EQ(view->textLabel()->frame().origin.x, c.margin);
        EXPECT_EQ(view->textLabel()->frame().origin.y, 10);
    }
}

TEST_F(TutorialScreenTest, ScrollReportsWithoutWidthAreIgnored)
{
    // Before any layout the scroll view has no width.
    auto early = TutorialViewController::initWithNibName_bundle(nullptr, nullptr);
    early->setDataSource(TutorialSlidesProvider::initWithBaseDirectory("tutorial"));
    early->loadViewIfNeeded();
    early->scrollView()->setFrame(CGRectZero);
    early->scrollView()->setContentOffset(CGPointMake(300, 0));
    early->scrollViewDidScroll(*early->scrollView());
    early->scrollViewDidEndDecelerating(*early->scrollView());
    // Zero-width reports leave the current slide at 0 and the title fully shown.
    EXPECT_EQ(early->currentSlideIndex(), 0);
    EXPECT_EQ(early->titleLabel()->alpha(), 1);

    // A window shrunk to nothing.
    present();
    scrollToPage(2);
    // The navigation view is shrunk to no width after reaching page 2, so the scroll view's width
    // becomes 0.
    navigation->view()->setFrame(CGRectMake(0, 0, 0, 600));
    navigation->view()->layoutIfNeeded();
    tutorial->view()->layoutIfNeeded();
    ASSERT_EQ(width(), 0);
    tutorial->scrollView()->setContentOffset(CGPointMake(500, 0));
    // The current slide stays 2 and the title alpha is not NaN, as it would be from an offset
    // divided by a zero width.
    EXPECT_EQ(tutorial->currentSlideIndex(), 2);
    EXPECT_FALSE(std::isnan(tutorial->titleLabel()->alpha()));
}

TEST_F(TutorialScreenTest, AWindowTallerThanWideKeepsTheCurrentSlideInViewPlayingInThePortraitLayout)
{
    present();
    scrollToPage(2);
    ASSERT_TRUE(playerFor(2));
    playerFor(2)->becomeReady();
    ASSERT_TRUE(slide(2)->movieView()->isPlaying());
    // Screen, window and navigation view are all made portrait, then laid out from the outside in.
    UIScreen::mainScreen().setBounds(CGRectMake(0, 0, 768, 1024));
    window->setFrame(CGRectMake(0, 0, 768, 1024));
    navigation->view()->setFrame(CGRectMake(0, 0, 768, 1024));
    window->layoutIfNeeded();
    navigation->view()->layoutIfNeeded();
    tutorial->view()->layoutIfNeeded();
    ASSERT_EQ(width(), 768);
    ASSERT_GT(tutorial->scrollView()->bounds().height(), 768);
    // The offset follows the new width to stay on page 2: 2 * 768 = 1536, the slide centred at
    // 1536 + 384 = 1920.
    EXPECT_EQ(tutorial->scrollView()->contentOffset().x, 2 * 768);
    EXPECT_EQ(tutorial->currentSlideIndex(), 2);
    EXPECT_DOUBLE_EQ(slide(2)->center().x, 2 * 768 + 384);
    EXPECT_EQ(slide(2)->movieView()->frame().width(), 768) << "the movie spans the width";
    EXPECT_TRUE(slide(2)->movieView()->isPlaying());
}

TEST_F(TutorialScreenTest, LeftAndRightKeysTurnPagesThroughThePageControl)
{
    present();
    int pageChanges = 0;
    // Counts value changes so the test can tell a key that turned a page from one that did not.
    tutorial->pageControl()->addTarget_forControlEvents([&](UIControl&, UIEvent*) { ++pageChanges; },
                                                        UIControlEventValueChanged);
    auto& application = UIApplication::sharedApplication();
    // On the first page the left key must not change the page, whether or not it is handled.
    EXPECT_FALSE(application.sendKeyInput(UIKeyInputLeftArrow, 0) && pageChanges) << "no page before the first";
    EXPECT_TRUE(application.sendKeyInput(UIKeyInputRightArrow, 0));
    loop.advance(1);
    EXPECT_EQ(tutorial->currentSlideIndex(), 1);
    EXPECT_DOUBLE_EQ(tutorial->scrollView()->contentOffset().x, width());
    ASSERT_TRUE(playerFor(1));
    playerFor(1)->becomeReady();
    // The slide plays only once its scroll has ended and its movie reports ready.
    EXPECT_EQ(playerFor(1)->rate(), 1) << "the slide plays once the scroll has ended and its movie is ready";
    application.sendKeyInput(UIKeyInputRightArrow, 0);
    loop.advance(1);
    application.sendKeyInput(UIKeyInputLeftArrow, 0);
    loop.advance(1);
    EXPECT_EQ(tutorial->currentSlideIndex(), 1);
    // Right, right, then left: three changes, ending back on slide 1.
    EXPECT_EQ(pageChanges, 3);
}

TEST_F(TutorialScreenTest, BecomingActiveResumesTheCurrentSlide)
{
    present();
    players[0]->becomeReady();
    ASSERT_TRUE(slide(0)->movieView()->isPlaying());
    // Paused directly, so only the notification below can restart playback.
    players[0]->pause(); // as the player does when the program resigns active
    NSNotificationCenter::defaultCenter().postNotificationName(UIApplication::UIApplicationDidBecomeActiveNotification,
                                                               &UIApplication::sharedApplication());
    // Runs everything the notification queued before checking.
    loop.runUntilIdle();
    EXPECT_TRUE(slide(0)->movieView()->isPlaying());
}

TEST_F(TutorialScreenTest, TheHelpScreenOpensTheTutorialWithDoneAndDoneReturnsToHelp)
{
    struct Delegate : HelpViewControllerDelegate {
        // The folder the help screen reads the slides from; "missing" holds no slides.
        std::string directory;
        std::vector<std::string> movies; // "started <url>" and "finished <url>", in order
        std::string tutorialSlidesDirectory() override { return directory; }
        void helpViewer_startedPlayingMovieAtURL(HelpViewController&, const std::string& url) override
        {
            movies.push_back("started " + url);
        }
        void helpViewer_finishedPlayingMovieAtURL(HelpViewController&, const std::string& url) override
        {
            movies.push_back("finished " + url);
        }
    } delegate;
    // The help screen is loaded by its interface name.
    auto help = HelpViewController::initWithNibName_bundle(HelpViewController::interfaceName);
    ASSERT_TRUE(help);
    help->setDelegate(&delegate);
    base->presentViewController_animated_completion(help, false, nullptr);
    loop.advance(1);

    // No slides: nothing opens, and the reason is logged.
    {
        SystemLogCapture log;
        delegate.directory = "missing";
        help->showTutorialSlides();
        loop.advance(1);
        EXPECT_FALSE(help->presentedViewController());
        // The empty case is logged exactly once.
        EXPECT_EQ(log.count("the tutorial has no slides"), 1u);
        EXPECT_TRUE(delegate.movies.empty()) << "no movie plays";
    }

    delegate.directory = "tutorial";
    help->showTutorialSlides();
    loop.advance(1);
    auto shown = std::dynamic_pointer_cast<UINavigationController>(help->presentedViewController());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->modalPresentationStyle(), UIModalPresentationStyle::FullScreen);
    tutorial = std::dynamic_pointer_cast<TutorialViewController>(shown->topViewController());
    ASSERT_TRUE(tutorial);
    // Opened from help, Done is offered from the first slide.
    EXPECT_TRUE(tutorial->alwaysShowDoneButton());
    EXPECT_TRUE(doneShown());
    // The owner hears of the movies while they cover it, and of their end once Done closed them.
    const std::string movie = TutorialSlidesProvider::initWithBaseDirectory("tutorial")->movieURLForSlideAtIndex(0);
    EXPECT_FALSE(movie.empty());
    EXPECT_EQ(delegate.movies, (std::vector<std::string> { "started " + movie }));
    // Done closes only the tutorial; help stays presented by the base controller.
    tutorial->doneButton()->performAction();
    loop.advance(1);
    EXPECT_FALSE(help->presentedViewController());
    EXPECT_EQ(base->presentedViewController(), help);
    EXPECT_EQ(delegate.movies, (std::vector<std::string> { "started " + movie, "finished " + movie }));
    // The delegate lives on this test's stack, so the help screen is detached from it before it
    // goes.
    help->setDelegate(nullptr);
}

TEST_F(TutorialScreenTest, RendersTheScreen)
{
    present();
    players[0]->becomeReady();
    window->layoutIfNeeded();
    // Writes into the folder named by the environment variable when set, otherwise into the
    // temporary bundle.
    const char* folder = std::getenv("TAVRIC_TEST_OUTPUT");
    const std::string path = std::string(folder ? folder : bundle.path().string()) + "/tutorial-screen.png";
    ASSERT_TRUE(UIViewRenderer::renderToPNG(*window, path, 1));
    // More than 1000 bytes is taken as a sign that something was drawn.
    EXPECT_GT(std::filesystem::file_size(path), 1000u);
}

} // namespace
