#include "WindowHostTestSupport.h"

#include "../DataStorage/EditSessionTestSupport.h"

#include "IPadMainEditorView.h"
#include "NSFileManager.h"
#include "OpenGLUtils.h"
#include "TavricEditSession.h"

using namespace platform;
using namespace tavric::test;

namespace {

// The canvas as the editor shows it: an edit session's photo fitted on an iPad canvas inside the
// window, among other views.
class CanvasWindowTest : public WindowHostTest {
protected:
    void SetUp() override
    {
        WindowHostTest::SetUp();
        setTemporaryDirectoryForTesting(folder.path().string());
        OpenGLUtils::setOpenGLCallsProhibited(false);
    }
    void TearDown() override
    {
        canvas.reset();
        session.reset();
        setTemporaryDirectoryForTesting("");
        WindowHostTest::TearDown();
    }

    TemporaryFolder folder;
    std::shared_ptr<TavricEditSession> session;
    std::shared_ptr<IPadMainEditorView> canvas;
};

} // namespace

TEST_F(CanvasWindowTest, APhotoFittedOnTheCanvasShowsInTheWindowAsTheCanvasDrewIt)
{
    session = TavricEditSession::initWithDataStore(nullptr);
    session->loadNewImage_withMetadata_onCompletion(makeTestPhoto(300, 200), Value(), nullptr);
    ASSERT_TRUE(session->isReadyForDrawing());

    auto toolbar = makeView(0, 0, 400, 30, UIColor::colorWithRed_green_blue_alpha(0.95, 0.95, 0.95, 1));
    canvas = IPadMainEditorView::initWithFrame(CGRectMake(10, 30, 380, 260));
    canvas->setEditSession(session);
    window->addSubview(canvas);
    window->addSubview(toolbar);
    window->layoutIfNeeded(); // the canvas's first layout allocates its surface and draws
    canvas->fitViewWithDuration_timingFunction(0, nullptr);
    canvas->drawView();
    host->processEvents();

    auto shown = host->readWindowPixels();
    ASSERT_TRUE(shown);
    // The canvas's own frame, read back from its retained layer: the window shows it pixel for pixel.
    const auto drawn = canvas->eaglLayer()->readPixels();
    const uint32_t width = uint32_t(canvas->eaglLayer()->pixelsWide());
    const uint32_t height = uint32_t(canvas->eaglLayer()->pixelsHigh());
    ASSERT_EQ(width, 760u);
    ASSERT_EQ(height, 520u);
    int largest = 0;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* in = drawn.data() + (size_t(y) * width + x) * 4;
            const uint8_t* out = shown->pixel(20 + x, 60 + y);
            for (int c = 0; c < 3; ++c)
                largest = std::max(largest, std::abs(int(in[c]) - int(out[c])));
        }
    }
    EXPECT_EQ(largest, 0);
    // The photo is there, fitted: its middle is not the editor's grey, and the whole window is
    // the offscreen picture of the tree.
    const uint8_t* middle = shown->pixel(20 + width / 2, 60 + height / 2);
    const int grey = int(std::lround(MainEditorView::backgroundGreyValue() * 255));
    EXPECT_FALSE(std::abs(middle[0] - grey) <= 1 && std::abs(middle[1] - grey) <= 1 && std::abs(middle[2] - grey) <= 1);
    EXPECT_TRUE(canvas->viewIsFitToImage());
    EXPECT_LE(largestDifference(*shown, *offscreenFrame()), 1);
}
