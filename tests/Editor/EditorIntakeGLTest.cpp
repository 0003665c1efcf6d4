#include "EditorTestSupport.h"

#include "CAEAGLLayer.h"
#include "HUDManager.h"
#include "TouchGestureHandler.h"

using namespace platform;
using namespace tavric::test;

namespace {

class EditorIntakeGLTest : public EditorAppTest { };

} // namespace

// A photo that arrives while the application is leaving the foreground is not loaded, but the
// editor still finishes its set-up on the session it has: the overlay goes, the mode is colour
// again, and nothing is drawn until GL calls are allowed again.
TEST_F(EditorIntakeGLTest, APhotoArrivingWhileGLCallsAreForbiddenFinishesTheSetUpOnTheUnchangedSession)
{
    launch();
    loadPhoto();
    auto session = controller->editSession();
    const QMSize before = session->fullResolutionOutputSize();
    controller->setInteractionMode(InteractionModeGrey);
    controller->hudManager()->displayMessageHUDWithText("Loading");
    const uint64_t frames = framesPresented();

    OpenGLUtils::setOpenGLCallsProhibited(true);
    controller->acquisitionManagerDidAcquireImage_withMetadata(makeTestPhoto(120, 90), Value());
    controller->acquisitionManagerDidAcquireImageData_withImageOrientation_appropriateFileExtension(Data(16, 0xFF), 0,
                                                                                                  "jpg");
    loop.advance(2);
    EXPECT_FALSE(controller->hudManager()->isHUDBeingDisplayed());
    EXPECT_EQ(controller->interactionMode(), InteractionModeColor);
    EXPECT_TRUE(session->drawingErasesAlpha());
    EXPECT_EQ(framesPresented(), frames) << "nothing drawn while GL calls are forbidden";
    ASSERT_TRUE(session->isReadyForDrawing()) << "the earlier photo stays";
    EXPECT_EQ(session->fullResolutionOutputSize().width, before.width);
    EXPECT_EQ(session->fullResolutionOutputSize().height, before.height);

    OpenGLUtils::setOpenGLCallsProhibited(false);
    canvas().drawView();
    EXPECT_GT(framesPresented(), frames);
}

// Without any photo yet, the same arrival leaves the session empty, and the canvas neither fits
// nor draws a picture it does not have.
TEST_F(EditorIntakeGLTest, APhotoArrivingWhileGLCallsAreForbiddenBeforeAnyPhotoLeavesTheEditorEmpty)
{
    launch();
    OpenGLUtils::setOpenGLCallsProhibited(true);
    controller->acquisitionManagerDidAcquireImage_withMetadata(makeTestPhoto(120, 90), Value());
    loop.advance(2);
    OpenGLUtils::setOpenGLCallsProhibited(false);
    EXPECT_FALSE(controller->editSession()->isReadyForDrawing());
    EXPECT_FALSE(controller->gestureHandler()->paintDelegate());
    EXPECT_EQ(controller->interactionMode(), InteractionModeColor);
}
