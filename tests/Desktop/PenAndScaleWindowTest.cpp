#include "WindowHostTestSupport.h"

#include "ImageEncoder.h"
#include "NSFileManager.h"
#include "UIColor.h"
#include "UIFont.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UILabel.h"

#include <cmath>
#include <fstream>

using namespace platform;
using namespace tavric::test;

namespace {

// Keeps what each touch event said of its touch.
class PenPad : public UIView {
public:
    struct Seen {
        std::string phase;
        UITouchType type;
        CGFloat force;
        CGFloat maximumForce;
        CGFloat altitude;
        CGFloat azimuth;
        CGPoint location;
        size_t samples;
    };
    static std::shared_ptr<PenPad> make(CGRect frame) { return std::shared_ptr<PenPad>(new PenPad(frame)); }
    void touchesBegan_withEvent(const UITouchSet& touches, UIEvent* event) override { record("began", touches, event); }
    void touchesMoved_withEvent(const UITouchSet& touches, UIEvent* event) override { record("moved", touches, event); }
    void touchesEnded_withEvent(const UITouchSet& touches, UIEvent* event) override { record("ended", touches, event); }
    void touchesCancelled_withEvent(const UITouchSet& touches, UIEvent* event) override
    {
        record("cancelled", touches, event);
    }
    std::vector<Seen> seen;

private:
    explicit PenPad(CGRect frame)
        : UIView(frame)
    {
    }
    void record(const std::string& phase, const UITouchSet& touches, UIEvent* event)
    {
        for (const auto& t : touches)
            seen.push_back({ phase, t->type(), t->force(), t->maximumPossibleForce(), t->altitudeAngle(),
                             t->azimuthAngleInView(this), t->locationInView(nullptr),
                             event->coalescedTouchesForTouch(t).size() });
    }
};

TouchSynthesizer::Sample penSample(CGFloat x, CGFloat y, CGFloat force, std::optional<CGFloat> altitude = {},
                                   std::optional<CGFloat> azimuth = {})
{
    TouchSynthesizer::Sample sample;
    sample.location = { x, y };
    sample.force = force;
    sample.altitudeAngle = altitude;
    sample.azimuthAngle = azimuth;
    return sample;
}

// The pen as the XInput2 listener hands it on: a stylus touch with force and tilt, its motion
// coalesced per batch; the mouse buttons the server reports for the pen's own are not touches,
// while a real mouse click after them still is.
TEST_F(WindowHostTest, APenIsOneStylusTouchWithForceAndTiltAndItsMouseEchoIsNoTouch)
{
    auto pad = PenPad::make(CGRectMake(0, 0, 400, 300));
    window->addSubview(pad);
    DesktopTouchInput& input = host->touchInput();
    input.setWindow(window);

    input.penButtonChanged(1, true);
    input.penDown(penSample(100, 100, 1, CGFloat(M_PI / 4), CGFloat(M_PI / 2)));
    push({ mouseButton(true, 200, 200) }); // the server's echo of the tip
    input.penMoved(penSample(110, 100, 2));
    input.penMoved(penSample(120, 100, 9)); // above the maximum
    input.flush();
    input.penButtonChanged(1, false);
    input.penUp(penSample(120, 100, 0));
    push({ mouseButton(false, 240, 200) });

    ASSERT_EQ(pad->seen.size(), 3u);
    EXPECT_EQ(pad->seen[0].phase, "began");
    EXPECT_EQ(pad->seen[0].type, UITouchType::Pencil);
    EXPECT_DOUBLE_EQ(pad->seen[0].force, 1);
    EXPECT_DOUBLE_EQ(pad->seen[0].maximumForce, TouchSynthesizer::pencilMaximumPossibleForce);
    EXPECT_NEAR(pad->seen[0].altitude, M_PI / 4, 1e-6);
    EXPECT_NEAR(pad->seen[0].azimuth, M_PI / 2, 1e-6);
    EXPECT_EQ(pad->seen[1].phase, "moved");
    EXPECT_EQ(pad->seen[1].samples, 2u);
    EXPECT_DOUBLE_EQ(pad->seen[1].force, TouchSynthesizer::pencilMaximumPossibleForce);
    EXPECT_NEAR(pad->seen[1].altitude, M_PI / 2, 1e-6); // tilt not reported: upright
    EXPECT_EQ(pad->seen[2].phase, "ended");

    // A barrel button's echo (the middle button) starts no two-finger pan.
    input.penButtonChanged(2, true);
    push({ mouseButton(true, 200, 200, SDL_BUTTON_MIDDLE) });
    input.penButtonChanged(2, false);
    push({ mouseButton(false, 200, 200, SDL_BUTTON_MIDDLE) });
    EXPECT_EQ(pad->seen.size(), 3u);

    // The mouse itself stays a finger.
    push({ mouseButton(true, 200, 200) });
    push({ mouseButton(false, 200, 200) });
    ASSERT_EQ(pad->seen.size(), 5u);
    EXPECT_EQ(pad->seen[3].type, UITouchType::Indirect);
    EXPECT_NEAR(pad->seen[3].altitude, M_PI / 2, 1e-6);
}

// At the desktop's scale of 2 (TAVRIC_SCALE=2, as the window tests' host is made) the window has
// two pixels for every point and the UI is drawn at that density, not enlarged: a line one point
// high is two rows of full black with full white on either side, and text and images are drawn
// from their own pixels. The screenshot is kept beside the test program for a person to look at.
TEST_F(WindowHostTest, AtScaleTwoTheWindowDrawsTwoPixelsAPointWithNothingEnlarged)
{
    EXPECT_EQ(host->extraScale(), 2);
    EXPECT_EQ(UIScreen::mainScreen().scale(), 2);
    EXPECT_EQ(host->drawableSize(), (CGSize { 800, 600 }));
    EXPECT_EQ(UIScreen::mainScreen().bounds().size, (CGSize { 400, 300 }));

    window->setBackgroundColor(UIColor::whiteColor());
    auto line = UIView::initWithFrame(CGRectMake(20, 41, 360, 1));
    line->setBackgroundColor(UIColor::blackColor());
    window->addSubview(line);
    auto label = UILabel::initWithFrame(CGRectMake(20, 60, 360, 40));
    label->setText("Tavric at two pixels a point");
    label->setFont(UIFont::systemFontOfSize(20));
    label->setTextColor(UIColor::blackColor());
    window->addSubview(label);
    auto small = UILabel::initWithFrame(CGRectMake(20, 110, 360, 20));
    small->setText("Small text: 11 points, hairlines and edges stay sharp.");
    small->setFont(UIFont::systemFontOfSize(11));
    small->setTextColor(UIColor::darkGrayColor());
    window->addSubview(small);
    auto check = UIImageView::initWithImage(UIImage::imageNamed("flat_checkmark"));
    ASSERT_NE(check->image(), nullptr);
    EXPECT_EQ(check->image()->scale(), 2); // the @2x picture for a screen of scale 2
    check->setFrame(CGRectMake(20, 150, 20, 15));
    window->addSubview(check);
    auto arrow = UIImageView::initWithImage(UIImage::imageNamed("flat_arrow"));
    arrow->setFrame(CGRectMake(60, 150, 9, 14));
    window->addSubview(arrow);
    arrow->setBackgroundColor(UIColor::blackColor());

    std::shared_ptr<Image> shot;
    ASSERT_TRUE(waitForWindowSystem(*host, [&] {
        host->displayFrameIfNeeded();
        shot = host->readWindowPixels();
        return shot && shot->pixel(200, 83)[0] < 10 && shot->pixel(200, 82)[0] < 10;
    }));
    ASSERT_EQ(shot->pixelWidth(), 800u);
    // The one-point line: rows 82 and 83 black, 81 and 84 white.
    for (uint32_t x : { 60u, 400u, 740u }) {
        EXPECT_EQ(shot->pixel(x, 81)[0], 255) << x;
        EXPECT_EQ(shot->pixel(x, 82)[0], 0) << x;
        EXPECT_EQ(shot->pixel(x, 83)[0], 0) << x;
        EXPECT_EQ(shot->pixel(x, 84)[0], 255) << x;
    }
    // The window shows what the tree draws at scale 2, pixel for pixel.
    auto expected = offscreenFrame();
    ASSERT_NE(expected, nullptr);
    EXPECT_LE(largestDifference(*shot, *expected), 2);

    const auto png = ImageEncoder::PNGRepresentation(shot->pixels().data(), shot->pixelWidth(), shot->pixelHeight(),
                                                     size_t(shot->pixelWidth()) * 4, EncoderPixelLayout::RGBXSkipLast, 6);
    ASSERT_TRUE(png);
    std::ofstream("window-at-scale-2.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
}

} // namespace
