/*
 * Drives gesture recognisers with synthesized touches on a TouchTest fixture and checks the
 * actions they log and the states they are left in. Each test adds views and attaches recognisers
 * through the fixture's recognizer helper. It then sends fingers down, moved and up through
 * `touches`, lets time pass with `wait`, and compares `actions()` with lines such as "pan began".
 * The tap tests share a fixture in which a single tap has to wait for a double tap to fail. The
 * other tests cover pan translation and velocity, coalesced and predicted samples, pinch and
 * rotation together, switching recognisers off mid-gesture, delegates, and which state changes are
 * accepted.
 */
#include "TouchTestSupport.h"

#include "SystemLog.h"
#include "UIGestureRecognizerDelegate.h"
#include "UIPanGestureRecognizer.h"
#include "UIPinchGestureRecognizer.h"
#include "UIRotationGestureRecognizer.h"
#include "UITapGestureRecognizer.h"

#include <cmath>
#include <numbers>

using namespace platform;
using tavric::test::TouchTest;
using Log = std::vector<std::string>;

namespace {

// The longest gap allowed between the taps of a multi-tap. The tests wait just under it to keep
// the double tap possible, or just over it to make the double tap fail.
constexpr double tapDelay = UITapGestureRecognizer::maximumIntervalBetweenSuccessiveTaps;

// Answers the simultaneous-recognition question one way for every pair.
class SimultaneousDelegate : public UIGestureRecognizerDelegate {
public:
    explicit SimultaneousDelegate(bool allow)
        : m_allow(allow)
    {
    }
    // Asked about a pair of recognisers. When it answers false, OneRecognizerAtATimeUnlessAllowed
    // and the pinch test show that the recogniser that begins first keeps the gesture and the
    // other does not act.
    bool gestureRecognizer_shouldRecognizeSimultaneouslyWithGestureRecognizer(UIGestureRecognizer&,
                                                                              UIGestureRecognizer&) override
    {
        return m_allow;
    }

private:
    // Set once in the constructor, so the delegate gives the same answer for the whole life of the
    // test.
    bool m_allow;
};

// Only the location is set and every other field keeps its default. That is enough for the
// coalesced and predicted lists in the sampling test, which only read locations.
TouchSynthesizer::Sample sampleAt(CGPoint location)
{
    TouchSynthesizer::Sample sample;
    sample.location = location;
    return sample;
}

// A pan that keeps, for every event, the samples of its touch since the last event and the
// predicted ones, as a painting canvas needs them.
class SamplingPan : public UIPanGestureRecognizer {
public:
    static std::shared_ptr<SamplingPan> make() { return std::shared_ptr<SamplingPan>(new SamplingPan); }

    // Each override stores the event's samples before handing the touches to the pan. So when the
    // pan calls its targets for this event, recent, predicted and eventTime already describe that
    // same event.
    void touchesBegan_withEvent(const UITouchSet& touches, UIEvent* event) override
    {
        keep(touches, event);
        UIPanGestureRecognizer::touchesBegan_withEvent(touches, event);
    }
    void touchesMoved_withEvent(const UITouchSet& touches, UIEvent* event) override
    {
        keep(touches, event);
        UIPanGestureRecognizer::touchesMoved_withEvent(touches, event);
    }
    void touchesEnded_withEvent(const UITouchSet& touches, UIEvent* event) override
    {
        keep(touches, event);
        UIPanGestureRecognizer::touchesEnded_withEvent(touches, event);
    }

    // The coalesced touches of the first touch in the set for the latest event, including that
    // event's own sample, as the expected paths show.
    UITouchSet recent;
    UITouchSet predicted;
    // The timestamp of the latest event seen, and 0 before any event arrives.
    double eventTime = 0;

private:
    // Only the first touch of the set is kept, so the pan is meant for one finger. The set must
    // not be empty and the event must not be null, because front() and the event calls run without
    // a check.
    void keep(const UITouchSet& touches, UIEvent* event)
    {
        recent = event->coalescedTouchesForTouch(touches.front());
        predicted = event->predictedTouchesForTouch(touches.front());
        eventTime = event->timestamp();
    }
};

} // namespace

// MARK: Taps

class TapTest : public TouchTest {
protected:
    // Two tap recognisers share one 600 x 600 view. The single tap depends on the double tap
    // failing, so a lone tap reaches the single tap only after the double tap gives up, tapDelay
    // later.
    void SetUp() override
    {
        TouchTest::SetUp();
        view = addView("view", CGRectMake(0, 0, 600, 600));
        doubleTap = recognizer<UITapGestureRecognizer>("double", *view);
        doubleTap->setNumberOfTapsRequired(2);
        singleTap = recognizer<UITapGestureRecognizer>("single", *view);
        singleTap->requireGestureRecognizerToFail(doubleTap);
    }
    // Finger 0 goes down and up at the same point with no time in between and no move, so the tap
    // recognisers count it as exactly one tap.
    void tap(CGPoint at)
    {
        touches->down(0, at);
        touches->up(0);
    }

    std::shared_ptr<tavric::test::TouchLogView> view;
    std::shared_ptr<UITapGestureRecognizer> doubleTap;
    std::shared_ptr<UITapGestureRecognizer> singleTap;
};

TEST_F(TapTest, ASingleTapWaitsForTheDoubleTapToFail)
{
    tap(CGPointMake(100, 100));
    EXPECT_TRUE(actions().empty());
    EXPECT_EQ(singleTap->state(), UIGestureRecognizerState::Possible);
    // Just under tapDelay the double tap could still get its second tap, so the single tap has to
    // hold back.
    wait(tapDelay - 0.01);
    EXPECT_TRUE(actions().empty());
    // This crosses tapDelay by 0.01 s. The double tap fails and the held-back single tap ends.
    wait(0.02);
    EXPECT_EQ(actions(), (Log { "single ended" }));
    // With no finger down, both recognisers are back in Possible once the single tap has ended.
    EXPECT_EQ(singleTap->state(), UIGestureRecognizerState::Possible);
    EXPECT_EQ(doubleTap->state(), UIGestureRecognizerState::Possible);
}

TEST_F(TapTest, ADoubleTapIsNeverAlsoASingleTap)
{
    tap(CGPointMake(100, 100));
    wait(0.2);
    // The second tap comes 0.2 s later and lands (8, -4) from the first. That is close enough in
    // time and place to complete the double tap.
    tap(CGPointMake(108, 96));
    EXPECT_EQ(actions(), (Log { "double ended" }));
    // A full second later the single tap still has not fired, because the double tap succeeded
    // instead of failing.
    wait(1);
    EXPECT_EQ(actions(), (Log { "double ended" }));
}

TEST_F(TapTest, TapsTooFarApartInTimeOrPlaceAreTwoSingleTaps)
{
    tap(CGPointMake(100, 100));
    // Each wait passes tapDelay by 0.05 s, so each tap stands alone as a single tap.
    wait(tapDelay + 0.05);
    tap(CGPointMake(100, 100));
    wait(tapDelay + 0.05);
    EXPECT_EQ(actions(), (Log { "single ended", "single ended" }));
    // Emptying log starts the next check from nothing, since actions() reports from it.
    log.clear();

    // The second tap lands too far from the first: the double tap fails at once, so the first
    // tap is a single tap, and so is the second, with no double tap left to wait for.
    tap(CGPointMake(100, 100));
    wait(0.1);
    // Finger down 200 points right of the first tap. The double tap fails on touch-down, and that
    // at once releases the first tap as a single tap, before the finger lifts.
    touches->down(0, CGPointMake(300, 100));
    EXPECT_EQ(actions(), (Log { "single ended" }));
    // The second tap ends with no double tap left to wait for, so it is a single tap straight
    // away.
    touches->up(0);
    EXPECT_EQ(actions(), (Log { "single ended", "single ended" }));
    wait(tapDelay + 0.05);
    EXPECT_EQ(actions().size(), 2u);
}

TEST_F(TapTest, AFingerThatMovesOrStaysTooLongIsNoTap)
{
    touches->down(0, CGPointMake(100, 100));
    // An 11-point move. The test expects this to be too far for either tap recogniser to count the
    // stroke as a tap.
    touches->move(0, CGPointMake(100, 100 + 11));
    touches->up(0);
    touches->down(0, CGPointMake(100, 100));
    // The finger is held 0.1 s past maximumTapDuration before it lifts.
    wait(UITapGestureRecognizer::maximumTapDuration + 0.1);
    touches->up(0);
    // The wait also lets any pending single or double tap decide; neither fires.
    wait(1);
    EXPECT_TRUE(actions().empty());
}

TEST_F(TouchTest, TapsCountTheirFingers)
{
    auto view = addView("view", CGRectMake(0, 0, 600, 600));
    std::vector<std::shared_ptr<UITapGestureRecognizer>> taps;
    std::vector<size_t> touchesInAction;
    // Three recognisers need one, two and three fingers. Each target records numberOfTouches at
    // the moment its action runs.
    for (size_t fingers = 1; fingers <= 3; ++fingers) {
        auto tap = recognizer<UITapGestureRecognizer>(std::to_string(fingers) + "-finger", *view);
        tap->setNumberOfTouchesRequired(fingers);
        tap->addTarget([&](UIGestureRecognizer& r) { touchesInAction.push_back(r.numberOfTouches()); });
        taps.push_back(tap);
    }
    struct Case {
        std::vector<CGPoint> fingers;
        bool oneByOne;
        std::string expected;
    };
    // When oneByOne is set, the fingers go down and then up 20 ms apart each; otherwise they all
    // go down together and all lift together.
    const Case cases[] = {
        { { { 100, 100 } }, false, "1-finger ended" },
        { { { 100, 100 }, { 160, 100 } }, false, "2-finger ended" },
        { { { 100, 100 }, { 160, 100 } }, true, "2-finger ended" },
        { { { 100, 100 }, { 160, 100 }, { 220, 100 } }, false, "3-finger ended" },
        { { { 100, 100 }, { 160, 100 }, { 220, 100 } }, true, "3-finger ended" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected + (c.oneByOne ? " one by one" : " together"));
        log.clear();
        touchesInAction.clear();
        if (c.oneByOne) {
            for (size_t i = 0; i < c.fingers.size(); ++i) {
                touches->down(static_cast<int>(i), c.fingers[i]);
                wait(0.02);
            }
            for (size_t i = 0; i < c.fingers.size(); ++i) {
                touches->up(static_cast<int>(i));
                wait(0.02);
            }
        } else {
            touches->downAll(c.fingers);
            touches->upAll();
        }
        // Only the recogniser whose finger count matches fires, whether the fingers came together
        // or staggered.
        EXPECT_EQ(actions(), Log { c.expected });
        // The action sees every finger of the gesture, for example 3 in the three-finger cases,
        // even when they lift one by one.
        EXPECT_EQ(touchesInAction, std::vector<size_t> { c.fingers.size() });
        // Each recogniser ends back in Possible; the streamed count shows which one failed the
        // check.
        for (const auto& tap : taps)
            EXPECT_EQ(tap->state(), UIGestureRecognizerState::Possible) << tap->numberOfTouchesRequired();
    }
}

// MARK: Pan

TEST_F(TouchTest, APanFollowsTheFingerAfterItsHysteresis)
{
    auto view = addView("view", CGRectMake(100, 100, 500, 500));
    view->setTransform(CGAffineTransformMakeScale(2, 2)); // the pan's view counts in half points
    auto pan = recognizer<UIPanGestureRecognizer>("pan", *view);
    std::vector<CGPoint> translations;
    // Each action records the translation in window coordinates, taken at the moment the pan
    // reports.
    pan->addTarget([&](UIGestureRecognizer&) { translations.push_back(pan->translationInView(nullptr)); });

    touches->down(0, CGPointMake(300, 300));
    wait(0.04);
    // An 8-point move stays within the pan's hysteresis, so no action runs yet.
    touches->move(0, CGPointMake(308, 300));
    EXPECT_EQ(pan->state(), UIGestureRecognizerState::Possible);
    wait(0.04);
    // A 20-point move from where the finger went down begins the pan.
    touches->move(0, CGPointMake(320, 300));
    EXPECT_EQ(pan->state(), UIGestureRecognizerState::Began);
    // The translation counts from the touch-down point (300, 300), not from where the threshold
    // was crossed: (320 - 300, 0) = (20, 0). In the view, which is scaled by 2, that is (10, 0).
    EXPECT_EQ(pan->translationInView(nullptr), CGPointMake(20, 0));
    EXPECT_EQ(pan->translationInView(view.get()), CGPointMake(10, 0));
    EXPECT_EQ(pan->locationInView(nullptr), CGPointMake(320, 300));
    EXPECT_EQ(pan->locationInView(view.get()), view->convertPoint_fromView(CGPointMake(320, 300), nullptr));

    // Resetting the translation to zero in the view makes later translations count from the
    // finger's position at this moment, (320, 300).
    pan->setTranslation_inView(CGPointZero, view.get());
    wait(0.04);
    touches->move(0, CGPointMake(340, 290));
    // (340 - 320, 290 - 300) = (20, -10) in the window, and half of that, (10, -5), in the view.
    EXPECT_EQ(pan->translationInView(nullptr), CGPointMake(20, -10));
    EXPECT_EQ(pan->translationInView(view.get()), CGPointMake(10, -5));
    // Over the samples of the last 0.1 s: from (308, 300) 0.08 s ago.
    EXPECT_NEAR(pan->velocityInView(nullptr).x, 32 / 0.08, 1e-6);
    EXPECT_NEAR(pan->velocityInView(nullptr).y, -10 / 0.08, 1e-6);
    // The same x velocity in the view's half points: 16 / 0.08 = 200.
    EXPECT_NEAR(pan->velocityInView(view.get()).x, 16 / 0.08, 1e-6);

    // A finger that rests before lifting leaves no speed.
    wait(0.5);
    // After 0.5 s without a move, no sample falls inside the velocity window, so the speed at lift
    // is zero.
    touches->up(0);
    EXPECT_NEAR(pan->velocityInView(nullptr).x, 0, 1e-6);
    EXPECT_EQ(actions().back(), "pan ended");
    // Three actions were recorded: began at the 20-point move, changed at the move to (340, 290),
    // and ended at the lift.
    EXPECT_EQ(translations.size(), 3u);
}

TEST_F(TouchTest, APanCountsItsFingers)
{
    auto view = addView("view", CGRectMake(0, 0, 600, 600));
    view->setMultipleTouchEnabled(true);
    auto twoFingers = recognizer<UIPanGestureRecognizer>("two", *view);
    // The two-finger pan needs at least two touches and the one-finger pan allows at most one. The
    // same strokes therefore split between them by finger count.
    twoFingers->setMinimumNumberOfTouches(2);
    auto oneFinger = recognizer<UIPanGestureRecognizer>("one", *view);
    oneFinger->setMaximumNumberOfTouches(1);
    auto allow = std::make_shared<SimultaneousDelegate>(true);
    twoFingers->setDelegate(allow);

    // One finger: only the one-finger pan.
    touches->down(0, CGPointMake(100, 100));
    touches->move(0, CGPointMake(150, 100));
    touches->up(0);
    // Two fingers from the start: the one-finger pan fails; the two-finger pan follows their
    // centre, which does not jump when a third finger comes or one lifts.
    touches->downAll({ CGPointMake(100, 100), CGPointMake(200, 100) });
    // Both fingers move 30 points, so their centre goes from (150, 100) to (180, 100), giving a
    // translation of (30, 0).
    touches->moveAll({ { 0, CGPointMake(130, 100) }, { 1, CGPointMake(230, 100) } });
    EXPECT_EQ(twoFingers->translationInView(nullptr), CGPointMake(30, 0));
    EXPECT_EQ(twoFingers->numberOfTouches(), 2u);
    // The third finger shifts the centre of the fingers. The translation stays (30, 0), so the pan
    // takes up that jump rather than reporting it.
    touches->down(2, CGPointMake(400, 400));
    EXPECT_EQ(twoFingers->translationInView(nullptr), CGPointMake(30, 0));
    // Moving one of three fingers 30 points moves their centre by 30 / 3 = 10, so the translation
    // becomes 30 + 10 = 40.
    touches->move(2, CGPointMake(430, 400));
    EXPECT_NEAR(twoFingers->translationInView(nullptr).x, 40, 1e-9);
    EXPECT_NEAR(twoFingers->translationInView(nullptr).y, 0, 1e-9);
    touches->up(2);
    touches->up(1);
    touches->up(0);
    // The one-finger stroke has a single move, so its pan begins and ends with no changed action
    // in between.
    EXPECT_EQ(actions(), (Log { "one began", "one ended", "two began", "two changed", "two ended" }));
}

TEST_F(TouchTest, APanReportsTheCoalescedAndPredictedSamplesOfEachEvent)
{
    auto view = addView("view", CGRectMake(0, 0, 600, 600));
    // Attached directly rather than through the recognizer helper. The test reads its samples and
    // not the action log.
    auto pan = SamplingPan::make();
    view->addGestureRecognizer(pan);
    std::vector<std::vector<CGPoint>> paths;
    std::vector<size_t> predictedCounts;
    pan->addTarget([&](UIGestureRecognizer& r) {
        // The painting canvas's path: where the last event left off, then every sample.
        std::vector<CGPoint> path { pan->recent.front()->previousLocationInView(r.view()) };
        // Every coalesced sample in the pan's view, including the event's own final sample.
        for (const auto& sample : pan->recent)
            path.push_back(sample->locationInView(r.view()));
        paths.push_back(path);
        predictedCounts.push_back(pan->predicted.size());
    });

    touches->down(0, CGPointMake(100, 100));
    // One event for finger 0 with its main sample at (130, 100). It carries two earlier coalesced
    // samples and two predicted ones ahead of it.
    TouchSynthesizer::Input input;
    input.identifier = 0;
    input.sample.location = CGPointMake(130, 100);
    input.coalesced = { sampleAt(CGPointMake(110, 100)), sampleAt(CGPointMake(120, 100)) };
    input.predicted = { sampleAt(CGPointMake(140, 100)), sampleAt(CGPointMake(150, 100)) };
    wait(0.016);
    touches->send({ input });
    input.sample.location = CGPointMake(160, 100);
    input.coalesced = { sampleAt(CGPointMake(145, 100)) };
    input.predicted = {};
    wait(0.016);
    auto event = touches->send({ input });
    // The override that ran last stored the timestamp of the very event that send returns.
    EXPECT_DOUBLE_EQ(pan->eventTime, event->timestamp());
    touches->up(0);

    ASSERT_EQ(paths.size(), 3u);
    // The first move: the previous location 100, then the coalesced 110 and 120, then the event's
    // own 130.
    EXPECT_EQ(paths[0], (std::vector<CGPoint> { { 100, 100 }, { 110, 100 }, { 120, 100 }, { 130, 100 } }));
    EXPECT_EQ(paths[1], (std::vector<CGPoint> { { 130, 100 }, { 145, 100 }, { 160, 100 } }));
    // The lift brings no new samples, so its path is the previous location and the single current
    // one, both at 160.
    EXPECT_EQ(paths[2], (std::vector<CGPoint> { { 160, 100 }, { 160, 100 } }));
    // Only the first move carried predicted samples, two of them; the second move and the lift
    // have none.
    EXPECT_EQ(predictedCounts, (std::vector<size_t> { 2, 0, 0 }));
}

// MARK: Pinch and rotation

TEST_F(TouchTest, PinchAndRotationRecognizeTogetherWhenTheDelegateAllows)
{
    for (bool allow : { true, false }) {
        SCOPED_TRACE(allow);
        auto view = addView("view", CGRectMake(0, 0, 800, 700));
        auto pinch = recognizer<UIPinchGestureRecognizer>("pinch", *view);
        auto rotation = recognizer<UIRotationGestureRecognizer>("rotation", *view);
        // Only the pinch asks the delegate. With false, the pinch and the rotation cannot act
        // together, and the pinch, which is told first, keeps the gesture.
        auto delegate = std::make_shared<SimultaneousDelegate>(allow);
        pinch->setDelegate(delegate);
        log.clear();

        // Two fingers 200 points apart about (400, 300) spread to 400 and turn a quarter, in
        // ten steps of 20 ms.
        touches->downAll({ CGPointMake(300, 300), CGPointMake(500, 300) });
        double scale = 0;
        double turned = 0;
        for (int step = 1; step <= 10; ++step) {
            wait(0.02);
            // r is half the distance between the fingers, going from 110 at step 1 to 200 at step
            // 10. Against the starting 100, the final scale is 200 / 100 = 2.
            double r = 100 + 10 * step;
            // The angle grows by pi / 20 each step and reaches pi / 2, a quarter turn, at step 10.
            double a = std::numbers::pi / 2 * step / 10;
            touches->moveAll({ { 0, CGPointMake(400 - r * std::cos(a), 300 - r * std::sin(a)) },
                               { 1, CGPointMake(400 + r * std::cos(a), 300 + r * std::sin(a)) } });
            // Both values are overwritten each step, so after the loop they hold the step-10
            // readings.
            scale = pinch->scale();
            turned = rotation->rotation();
            if (step == 10) {
                // At the last step the scale goes from 190 / 100 to 200 / 100: 0.1 in 0.02 s, a
                // velocity of 5.
                EXPECT_NEAR(pinch->velocity(), 0.1 / 0.02, 1e-6);
                if (allow) {
                    // Each step turns pi / 20 in 0.02 s. This is only checked when the rotation is
                    // allowed to run.
                    EXPECT_NEAR(rotation->velocity(), std::numbers::pi / 20 / 0.02, 1e-6);
                }
                // The fingers stay symmetric about (400, 300), so the pinch's location never
                // leaves that point.
                EXPECT_NEAR(pinch->locationInView(nullptr).x, 400, 1e-9);
                EXPECT_NEAR(pinch->locationInView(nullptr).y, 300, 1e-9);
            }
        }
        touches->up(1);
        touches->up(0);
        // Both cross their thresholds at the first step; the pinch hears of it first.
        Log expected { "pinch began" };
        if (allow)
            expected.push_back("rotation began");
        for (int step = 2; step <= 10; ++step) {
            expected.push_back("pinch changed");
            if (allow)
                expected.push_back("rotation changed");
        }
        expected.push_back("pinch ended");
        if (allow)
            expected.push_back("rotation ended");
        EXPECT_EQ(actions(), expected);
        EXPECT_NEAR(scale, 2, 1e-9);
        if (allow) {
            EXPECT_NEAR(turned, std::numbers::pi / 2, 1e-9);
        } else {
            EXPECT_EQ(rotation->state(), UIGestureRecognizerState::Possible);
        }
        // Removing the view drops it with its recognisers, so the next pass starts from a fresh
        // view.
        view->removeFromSuperview();
    }
}

// MARK: Enabling, delegates, states

TEST_F(TouchTest, DisablingARecognizerMidGestureCancelsItAfterTheRunningAction)
{
    // A painting pan of one finger, and a pinch that, when it begins, switches the painting off
    // and on again: the stroke is cancelled once the pinch's action has returned.
    auto view = addView("view", CGRectMake(0, 0, 800, 700));
    // The pinch needs two fingers on this view, so the view has to accept several touches.
    view->setMultipleTouchEnabled(true);
    auto allow = std::make_shared<SimultaneousDelegate>(true);
    auto paint = recognizer<UIPanGestureRecognizer>("paint", *view);
    paint->setMaximumNumberOfTouches(1);
    paint->setDelegate(allow);
    // Created directly rather than through the helper. Its own target writes its log lines,
    // including its state.
    auto pinch = UIPinchGestureRecognizer::init();
    pinch->setDelegate(allow);
    view->addGestureRecognizer(pinch);
    pinch->addTarget([&](UIGestureRecognizer& r) {
        log.push_back("pinch " + tavric::test::stateName(r.state()));
        if (r.state() == UIGestureRecognizerState::Began) {
            // Switching paint off and on inside the pinch's action leaves paint in Began while
            // that action runs. The cancel comes after the action returns, and the re-enable does
            // not undo it.
            paint->setEnabled(false);
            paint->setEnabled(true);
            log.push_back("paint is still " + tavric::test::stateName(paint->state()));
        }
    });

    touches->down(0, CGPointMake(100, 100));
    // A 50-point move with one finger begins paint.
    touches->move(0, CGPointMake(150, 100));
    touches->down(1, CGPointMake(300, 100));
    // The second finger's move begins the pinch, and the pinch's action then runs the off-and-on
    // switch.
    touches->move(1, CGPointMake(350, 100));
    touches->move(1, CGPointMake(360, 100));
    touches->upAll();
    EXPECT_EQ(actions(), (Log { "paint began", "pinch began", "paint is still began", "paint cancelled", "pinch changed",
                          "pinch ended" }));

    // The next stroke paints again.
    log.clear();
    // Re-enabled, paint recognises the next stroke as usual.
    touches->down(0, CGPointMake(100, 100));
    touches->move(0, CGPointMake(150, 100));
    touches->up(0);
    EXPECT_EQ(actions(), (Log { "paint began", "paint ended" }));
}

TEST_F(TouchTest, ARecognizerThatSwitchesItselfOffHearsNothingMoreOfTheGesture)
{
    auto view = addView("view", CGRectMake(0, 0, 600, 600));
    auto pan = recognizer<UIPanGestureRecognizer>("pan", *view);
    pan->addTarget([&](UIGestureRecognizer& r) {
        // The isEnabled check makes the switch-off happen only on the first changed action.
        if (r.state() == UIGestureRecognizerState::Changed && r.isEnabled()) {
            r.setEnabled(false);
            log.push_back("pan switched off");
        }
    });
    touches->down(0, CGPointMake(100, 100));
    touches->move(0, CGPointMake(150, 100));
    // These moves bring no more actions: the disabled pan receives nothing further of this
    // gesture.
    touches->move(0, CGPointMake(160, 100));
    touches->move(0, CGPointMake(170, 100));
    touches->up(0);
    // The cancelled action follows the switch-off. Neither the later moves nor the lift add
    // anything.
    EXPECT_EQ(actions(), (Log { "pan began", "pan changed", "pan switched off", "pan cancelled" }));
    EXPECT_EQ(pan->state(), UIGestureRecognizerState::Possible);

    log.clear();
    // Turning it back on lets the next stroke begin and end normally.
    pan->setEnabled(true);
    touches->down(0, CGPointMake(100, 100));
    touches->move(0, CGPointMake(150, 100));
    touches->up(0);
    EXPECT_EQ(actions(), (Log { "pan began", "pan ended" }));
}

TEST_F(TouchTest, ADisabledRecognizerThatCouldStillRecognizeFailsSilently)
{
    auto view = addView("view", CGRectMake(0, 0, 600, 600));
    auto doubleTap = recognizer<UITapGestureRecognizer>("double", *view);
    doubleTap->setNumberOfTapsRequired(2);
    auto singleTap = recognizer<UITapGestureRecognizer>("single", *view);
    singleTap->requireGestureRecognizerToFail(doubleTap);

    touches->down(0, CGPointMake(100, 100));
    touches->up(0);
    // The double tap is switched off while still waiting for a second tap. It fails at once with
    // no action, so the single tap fires straight away instead of after tapDelay.
    doubleTap->setEnabled(false);
    EXPECT_EQ(actions(), (Log { "single ended" }));
    EXPECT_EQ(doubleTap->state(), UIGestureRecognizerState::Possible);

    // Disabled, it receives nothing; enabled again, it works.
    log.clear();
    // While the double tap is off, this tap is a single tap with no wait.
    touches->down(0, CGPointMake(100, 100));
    touches->up(0);
    doubleTap->setEnabled(true);
    // Re-enabled, two quick taps give a double tap again, and no single tap follows.
    touches->down(0, CGPointMake(100, 100));
    touches->up(0);
    touches->down(0, CGPointMake(100, 100));
    touches->up(0);
    EXPECT_EQ(actions(), (Log { "single ended", "double ended" }));
}

TEST_F(TouchTest, TheDelegateDecidesWhatARecognizerSeesAndWhetherItBegins)
{
    // As on the painting canvas: recognisers take only touches that begin on their own view,
    // and none may begin while the canvas is locked.
    class CanvasDelegate : public UIGestureRecognizerDelegate {
    public:
        bool locked = false;
        // While locked, the pan may not begin, so it fails the moment it would have begun.
        bool gestureRecognizerShouldBegin(UIGestureRecognizer&) override { return !locked; }
        bool gestureRecognizer_shouldReceiveTouch(UIGestureRecognizer& r, UITouch& touch) override
        {
            // A touch is offered only to recognisers whose view is the view the touch landed on. A
            // touch on the snapshot subview therefore never reaches the canvas's pan.
            return touch.view() == r.view();
        }
    };
    auto canvas = addView("canvas", CGRectMake(0, 0, 600, 600));
    auto snapshot = addView("snapshot", CGRectMake(0, 0, 100, 100), canvas.get());
    auto delegate = std::make_shared<CanvasDelegate>();
    auto pan = recognizer<UIPanGestureRecognizer>("pan", *canvas);
    pan->setDelegate(delegate);

    // (50, 50) falls inside the snapshot, so no recogniser is attached to the touch.
    touches->down(0, CGPointMake(50, 50));
    EXPECT_TRUE(touches->touch(0)->gestureRecognizers().empty());
    touches->move(0, CGPointMake(90, 50));
    touches->up(0);
    // The full log, not actions(), so the views' own touch records are checked as well.
    EXPECT_EQ(log, (Log { "snapshot began 1", "snapshot moved 1", "snapshot ended 1" }));

    log.clear();
    delegate->locked = true;
    touches->down(0, CGPointMake(300, 300));
    // A touch on the canvas itself is offered to the pan.
    EXPECT_EQ(touches->touch(0)->gestureRecognizers(), (std::vector<std::shared_ptr<UIGestureRecognizer>> { pan }));
    touches->move(0, CGPointMake(350, 300));
    // The 50-point move would begin the pan, but the locked canvas refuses it, so the pan fails.
    EXPECT_EQ(pan->state(), UIGestureRecognizerState::Failed);
    touches->up(0);
    EXPECT_EQ(pan->state(), UIGestureRecognizerState::Possible);
    // A failed pan cancels nothing, so the canvas receives the whole touch sequence.
    EXPECT_EQ(log, (Log { "canvas began 1", "canvas moved 1", "canvas ended 1" }));
}

TEST_F(TouchTest, OneRecognizerAtATimeUnlessAllowed)
{
    // A pan and a tap of a view and a pan of its superview: the first pan to begin fails the
    // others; the tap fails when the finger moves anyway.
    auto outer = addView("outer view", CGRectMake(0, 0, 600, 600));
    auto inner = addView("inner view", CGRectMake(100, 100, 300, 300), outer.get());
    auto outerPan = recognizer<UIPanGestureRecognizer>("outer pan", *outer);
    auto innerPan = recognizer<UIPanGestureRecognizer>("inner pan", *inner);
    auto tap = recognizer<UITapGestureRecognizer>("tap", *inner);
    // (200, 200) lies inside the inner view, whose frame runs from 100 to 400, and inside the
    // outer view too.
    touches->down(0, CGPointMake(200, 200));
    // A 40-point move begins the inner pan. Without simultaneous recognition, the outer pan fails
    // and the tap fails because the finger moved.
    touches->move(0, CGPointMake(240, 200));
    EXPECT_EQ(innerPan->state(), UIGestureRecognizerState::Began);
    EXPECT_EQ(outerPan->state(), UIGestureRecognizerState::Failed);
    EXPECT_EQ(tap->state(), UIGestureRecognizerState::Failed);
    touches->up(0);
    EXPECT_EQ(actions(), (Log { "inner pan began", "inner pan ended" }));
    // After the lift the failed outer pan is ready again.
    EXPECT_EQ(outerPan->state(), UIGestureRecognizerState::Possible);
}

TEST_F(TouchTest, StateChangesThePlatformDoesNotAllowAreIgnored)
{
    // A recogniser that a test drives by hand.
    class Manual : public UIGestureRecognizer {
    public:
        static std::shared_ptr<Manual> make() { return std::shared_ptr<Manual>(new Manual); }
        using UIGestureRecognizer::setState;
    };
    auto view = addView("view", CGRectMake(0, 0, 100, 100));
    auto manual = Manual::make();
    view->addGestureRecognizer(manual);
    std::vector<std::string> states;
    manual->addTarget([&](UIGestureRecognizer& r) { states.push_back(tavric::test::stateName(r.state())); });

    SystemLogCapture capture;
    // Changed straight from Possible is refused and logged; no action runs.
    manual->setState(UIGestureRecognizerState::Changed);
    manual->setState(UIGestureRecognizerState::Began);
    // Possible from Began is refused too; the next Changed from Began is accepted.
    manual->setState(UIGestureRecognizerState::Possible);
    manual->setState(UIGestureRecognizerState::Changed);
    manual->setState(UIGestureRecognizerState::Ended);
    EXPECT_EQ(states, (std::vector<std::string> { "began", "changed", "ended" }));
    // Only the two refused changes, Changed from Possible and Possible from Began, write the log
    // line.
    EXPECT_EQ(capture.count("no change from"), 2u);
    // With no touches down, it is ready again at once.
    EXPECT_EQ(manual->state(), UIGestureRecognizerState::Possible);

    // Without a view nothing recognises.
    view->removeGestureRecognizer(manual);
    // Once removed from its view, even a change to Began runs no action.
    manual->setState(UIGestureRecognizerState::Began);
    EXPECT_EQ(states.size(), 3u);
}
