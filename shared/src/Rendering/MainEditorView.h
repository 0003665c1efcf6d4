#pragma once

#include "CGGeometry.h"
#include "DisplayLinkAnimationController.h"
#include "DisplayLinkAnimator.h"
#include "EAGLView.h"
#include "QMSize.h"

#include <functional>
#include <memory>

class ImageEditingSession;
class TouchGestureHandler;

// The canvas in the middle of the editor screen: draws the edit session's photo into the GL
// surface under the view transform, on demand (there is no render loop), fits the photo to the
// view, and runs one short animation at a time on a display link that runs only while the
// animation is installed. The edit session runs its colour-to-grey fade through it, as its
// animation controller. Nothing is drawn before GL is set up, while the canvas is in the
// background or while GL calls are forbidden; the next frame after that shows the current state.
// The editor screens make it, hand it the session and the gesture handler, and ask it to draw
// after every change of the picture. Main thread only.
class MainEditorView : public EAGLView, public DisplayLinkAnimationController {
public:
    // Maps a linear animation progress to an eased one.
    using TimingFunction = std::function<double(double progress)>;

    static std::shared_ptr<MainEditorView> initWithFrame(platform::CGRect frame);
    ~MainEditorView() override;

    // Disables dithering and enables blending, the state every frame draws with.
    void performGLInitializations();
    bool openGLIsInitialized() const { return m_openGLIsInitialized; }

    const std::shared_ptr<ImageEditingSession>& editSession() const { return m_editSession; }
    void setEditSession(std::shared_ptr<ImageEditingSession> session) { m_editSession = std::move(session); }
    const std::shared_ptr<TouchGestureHandler>& gestureHandler() const { return m_gestureHandler; }
    void setGestureHandler(std::shared_ptr<TouchGestureHandler> handler) { m_gestureHandler = std::move(handler); }

    // While in the background nothing is drawn; coming back draws a full frame at once.
    bool inBackground() const { return m_inBackground; }
    void setInBackground(bool inBackground);

    // A full frame: the session under the total view transform, then presented.
    void drawView();
    // The same frame with the photo redrawn only inside the rectangle (points, origin at the
    // bottom left); the rest of the retained picture stays.
    void drawViewWithinBounds(platform::CGRect bounds);
    // Clears to the editor grey and draws the session (into whatever part the scissor allows).
    void drawScreenContent();
    // Clears to the editor grey and presents.
    void drawOnlyBackground();
    void sessionChanged() { drawView(); }

    // Maps the session's drawing space (colour-texture pixels, top left, y down) to view points.
    const platform::CGAffineTransform& viewTransform() const { return m_viewTransform; }
    void setViewTransform(const platform::CGAffineTransform& transform) { m_viewTransform = transform; }
    // viewTransform followed by t.
    void applyToViewTransform(const platform::CGAffineTransform& t);
    // The transform of a pinch or pan in progress, applied after viewTransform.
    const platform::CGAffineTransform& currentTouchTransform() const { return m_currentTouchTransform; }
    void setCurrentTouchTransform(const platform::CGAffineTransform& transform) { m_currentTouchTransform = transform; }
    platform::CGAffineTransform totalViewTransform() const;

    bool viewIsFitToImage() const { return m_viewIsFitToImage; }
    void setViewIsFitToImage(bool fit) { m_viewIsFitToImage = fit; }
    // A linear fit animation of 0.15 s.
    void fitView();
    // Fits the photo to the view: animated when the duration is positive, else at once without
    // drawing. Nothing until the session is ready for drawing.
    void fitViewWithDuration_timingFunction(float duration, TimingFunction timing);
    virtual platform::CGAffineTransform transformToFitContentToView() const;
    // The smallest zoom a pinch may reach: a tenth of the fit's scale (0 while nothing is shown).
    float minZoomFactor() const;

    platform::CGSize viewSizeInPoints() const;
    virtual platform::CGSize drawableViewSizeInPoints() const { return viewSizeInPoints(); }

    bool drawImageFrameEffects() const { return m_drawImageFrameEffects; }
    void setDrawImageFrameEffects(bool effects) { m_drawImageFrameEffects = effects; }
    bool drawImageFrameEffectsUserSetting() const { return m_drawImageFrameEffectsUserSetting; }
    void setDrawImageFrameEffectsUserSetting(bool effects);

    // Phone-shell hooks; nothing on the tablet.
    void changeScreenOrientationTo(int orientation) { (void)orientation; }
    virtual void setFitViewAvoidsToolbars(bool avoids) { (void)avoids; }

    // The screen area (points, top left) the next partial redraw must include; null when none.
    platform::CGRect regionToRedrawNextFrame() const { return m_regionToRedrawNextFrame; }
    void setRegionToRedrawNextFrame(platform::CGRect region) { m_regionToRedrawNextFrame = region; }

    // The rectangle (points, origin at the bottom left) that a texture of the size, placed at the
    // origin of the drawing space, covers on screen.
    platform::CGRect onscreenRectForTextureSize(QMSize size) const;
    // Scales the session's photo to fit the rectangle (points, origin at the bottom left) and
    // puts it at the rectangle's corner.
    void fitBottomToRect(platform::CGRect rect);

    // The grey behind the photo. The kit's theme sets it; until then the tablet's value.
    static float backgroundGreyValue();
    static void setBackgroundGreyValue(float grey);

    // The animation slot (DisplayLinkAnimationController).
    void startDisplayLinkAnimationWithBlock_duration(std::function<void(double progress)> block, double duration) override;
    void cancelCurrentAnimation() override;
    bool isAnimationRunning() const override { return m_animator.isAnimationRunning(); }
    int64_t animationFrameInterval() const { return m_animationFrameInterval; }

    void layoutSubviews() override;

protected:
    explicit MainEditorView(platform::CGRect frame);
    bool canDraw() const;
    // The overlays drawn over every frame; none until the loupe and the brush tip exist.
    virtual void drawLoupe() { }
    virtual void drawBrushTip() { }

private:
    // Binds the view framebuffer with the viewport over the whole backing.
    void bindViewFramebuffer();

    std::shared_ptr<ImageEditingSession> m_editSession;
    std::shared_ptr<TouchGestureHandler> m_gestureHandler;
    platform::CGAffineTransform m_viewTransform = platform::CGAffineTransformIdentity;
    platform::CGAffineTransform m_currentTouchTransform = platform::CGAffineTransformIdentity;
    platform::CGRect m_regionToRedrawNextFrame = platform::CGRectNull;
    bool m_viewIsFitToImage = false;
    bool m_inBackground = true;
    bool m_openGLIsInitialized = false;
    bool m_drawImageFrameEffects = false;
    bool m_drawImageFrameEffectsUserSetting = false;
    int64_t m_animationFrameInterval = 1;
    DisplayLinkAnimator m_animator;
};
