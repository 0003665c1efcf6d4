#pragma once

#include "CGGeometry.h"
#include "DisplayLinkAnimationController.h"
#include "DisplayLinkAnimator.h"
#include "EAGLView.h"
#include "QMSize.h"
#include "TouchGestureHandlerDelegates.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class BrushTip;
class ImageEditingSession;
class Loupe;
class TouchGestureHandler;
namespace platform {
class NSUserDefaults;
}

// The canvas in the middle of the editor screen: draws the edit session's photo into the GL
// surface under the view transform, on demand (there is no render loop), fits the photo to the
// view, and runs one short animation at a time on a display link that runs only while the
// animation is installed. The edit session runs its colour-to-grey fade through it, as its
// animation controller. Nothing is drawn before GL is set up, while the canvas is in the
// background or while GL calls are forbidden; the next frame after that shows the current state.
// The editor screens make it, hand it the session and the gesture handler, and ask it to draw
// after every change of the picture.
//
// Once the session can draw, the editor screens make it the gesture handler's paint and transform
// delegate: paths of touch samples become brush segments of the session, the brush grows with the
// touch force, only the part of the screen a path changed is redrawn, and pinches and pans move
// the picture. Main thread only.
class MainEditorView : public EAGLView,
                       public DisplayLinkAnimationController,
                       public TouchGestureHandlerPaintDelegate,
                       public TouchGestureHandlerTransformDelegate {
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
    // The frame after the view took a new size without an animation (a window dragged to another
    // size): the last whole frame drawn before the size began to change, moved and scaled to where
    // the picture now lies, a textured quad where a whole frame shades every pixel again; the whole
    // frame follows once the size has kept still for resizeSettleDelay. Without such a frame (no
    // picture shown then), the whole frame at once.
    void drawViewAfterResize();
    static constexpr double resizeSettleDelay = 0.15;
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

    // ---- Painting (the gesture handler's paint delegate) ----
    void paintStrokeBeganAtPoint(platform::CGPoint point) override;
    // Paints the path, then counts it.
    void paintStrokeAddPath_withPredictedPath_andTouchEventDelay(const TouchPath& path, const TouchPath& predictedPath,
                                                               double delay) override;
    void paintStrokeEnded() override;
    // A transform took over the stroke: a stroke of at most this many paths is taken back when
    // the transform ends.
    static constexpr int32_t maximumPathsOfAnUndoneStroke = 12;
    void paintStrokeCancelled() override;
    // The segments of the path into the mask, the predicted brush, and one partial redraw.
    void paintActualPath_andPredictedPath_withTouchEventDelay(const TouchPath& path, const TouchPath& predictedPath,
                                                             double delay);
    // The session's brush scale from the user's brush size and the device's point size.
    void resetBrushSizeFromUserDefaults(const platform::NSUserDefaults& defaults);
    void hidePredictedBrushTip();

    // The brush scale for one segment whose samples have the forces: nothing when there is no
    // force (the scale stays as it is), else the user's size grown between the two thresholds.
    // Thresholds that leave no span between them make the growth a step at the lower one.
    struct PressureSettings {
        float brushSize = 0;
        float lowerThreshold = 0;
        float upperThreshold = 0;
        float maximumSizeIncrease = 0;
        float deviceFactor = 1;
    };
    static std::optional<float> brushScaleForForces(double olderForce, double newerForce, const PressureSettings& settings);
    static PressureSettings pressureSettingsFromUserDefaults(const platform::NSUserDefaults& defaults);

    // Where the brush tip and the loupe are drawn: the latest touch (view points, top left).
    platform::CGPoint positionToDrawBrushTipAndLoupeAt() const { return m_positionToDrawBrushTipAndLoupeAt; }
    int32_t numContinuousPaintMoveEvents() const { return m_numContinuousPaintMoveEvents; }
    bool userIsCurrentlyDrawing() const { return m_userIsCurrentlyDrawing; }
    // Stopping also forgets the area owed to the next partial redraw.
    void setUserIsCurrentlyDrawing(bool drawing);
    // The clock's uptime when the last stroke ended; 0 before the first.
    double timeOfLastSingleTouchFinished() const { return m_timeOfLastSingleTouchFinished; }
    bool currentlyPanningOrZooming() const { return m_currentlyPanningOrZooming; }
    bool undoLastBrushStrokeAfterTouchTransformEnds() const { return m_undoLastBrushStrokeAfterTouchTransformEnds; }
    bool shouldPassTouchTransformToEditSession() const { return m_shouldPassTouchTransformToEditSession; }
    void setShouldPassTouchTransformToEditSession(bool pass) { m_shouldPassTouchTransformToEditSession = pass; }

    // ---- View transforms (the gesture handler's transform delegate) ----
    void touchTransformBegan() override;
    void touchTransformChangedTo(const platform::CGAffineTransform& transform) override;
    void touchTransformEnded() override;
    // Folds the gesture's transform into viewTransform; the picture is then no longer fitted.
    void applyTemporaryTransforms();

    // ---- The loupe and the brush tip (their logic lives in Loupe and BrushTip) ----
    // The user's settings, which the editor screens apply; all off until set.
    bool showLoupe() const;
    void setShowLoupe(bool show);
    bool showBrushTip() const;
    void setShowBrushTip(bool show);
    bool leftieMode() const;
    void setLeftieMode(bool leftie);
    // YES while the loupe is shown for the current stroke.
    bool currentlyDrawingLoupe() const;
    void setCurrentlyDrawingLoupe(bool drawing);
    float loupeYOffsetPrimary() const;
    void setLoupeYOffsetPrimary(float offset);
    float loupeYOffsetSecondary() const;
    void setLoupeYOffsetSecondary(float offset);
    // The loupe of a stroke that ends fades out.
    void startLoupeFadeOut();
    platform::CGRect rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(bool primary, bool flipped,
                                                                               bool includingFrame) const;
    Loupe& loupe() const { return *m_loupe; }
    // Made at its first use (a stroke's tip, the loupe, the warm-up after the first frame): an
    // empty editor draws no outline, so its images are not read before the window shows.
    BrushTip& brushTip() const;
    // Runs `make` (which creates GL objects) in the middle of drawing: the framebuffer binding,
    // blending and the active unit's texture binding are given back as they were.
    static void makeGLObjectsKeepingDrawingState(const std::function<void()>& make);

    // Draws once, into a few pixels of a framebuffer of its own, every state combination a
    // stroke's first touch event and first loupe frame draw with (the scissored redraw, the
    // loupe's frame, picture, outline and fade), so that a driver that builds code per state does
    // so here rather than under the user's finger. Leaves the GL state and the canvas's pixels as
    // they were. Runs on the main run loop once the first frame is presented and the background
    // warm-up's earlier jobs are done (BackgroundWarmUp); nothing without GL.
    void warmUpDrawing();

protected:
    explicit MainEditorView(platform::CGRect frame);
    bool canDraw() const;
    // Starts the warm-up of the driver's first-use work, after the first present.
    void warmUpAfterFirstFrame();
    // warmUpDrawing, the loupe's part only when asked for.
    void warmUpDrawingInto(bool withLoupe);
    // What a stroke's first touch event draws (the session's dabs, the partial redraw with the
    // predicted brush, the loupe when shown), readied once a photo is shown; queued for the turn
    // after the first frame that shows one.
    void warmUpStrokeDrawing();
    // Paint and transform input reach the session only while it holds a picture.
    bool sessionTakesInput() const;
    // The overlays drawn over every frame, after the screen content (Loupe.cpp, BrushTip.cpp).
    virtual void drawLoupe();
    virtual void drawBrushTip();
    // The loupe's part of a stroke's begin and end.
    void prepareLoupeForStroke();
    void finishLoupeForStroke();

    // Keeps the whole frame the storage holds as the picture that frames drawn after a resize scale.
    void colorStorageWillBeReplaced() override;

private:
    // Binds the view framebuffer with the viewport over the whole backing.
    void bindViewFramebuffer();
    // Clears the picture's part of the storage (within the scissor box when one is on).
    void clearPicture(GLbitfield buffers);
    // Draws a frame of the canvas (its storage, of the size given in points), through the
    // transform from its points to the view's now, over the view.
    // `usedPart`: the fraction of the texture's width and height the frame takes.
    void drawScaledFrame(const platform::GLTexture2D& frame, platform::CGSize usedPart, platform::CGSize frameSizeInPoints,
                         const platform::CGAffineTransform& toView);
    // drawScreenContent, with the clear of the picture's part of the storage left out when asked.
    void drawScreenContentClearing(bool clear);
    // What the colour storage holds: a frame that shows the picture as drawn whole (with the view
    // transform and size it had), a frame scaled from the one kept for a resize, other pixels of
    // the frame shown (the grey of a rotation's background), or nothing of it (new storage, or a
    // frame of the grey alone, which the layer was told instead of having it drawn).
    enum class StorageContent { Other, Picture, ScaledForResize, Unfilled };
    StorageContent m_storageContent = StorageContent::Unfilled;
    platform::CGAffineTransform m_storageTransform = platform::CGAffineTransformIdentity;
    platform::CGSize m_storageSizeInPoints {};
    // The last whole frame before the size began to change, its transform and size, and its
    // texture's size and the part of it the frame takes; given back to the layer at the next
    // whole frame.
    platform::GLTexture2D m_frameKeptForResize;
    std::pair<int32_t, int32_t> m_frameKeptTextureSize {};
    platform::CGAffineTransform m_frameKeptTransform = platform::CGAffineTransformIdentity;
    platform::CGSize m_frameKeptSizeInPoints {};
    platform::CGSize m_frameKeptUsedPart {};
    uint64_t m_resizeFrames = 0;

    std::shared_ptr<ImageEditingSession> m_editSession;
    std::shared_ptr<TouchGestureHandler> m_gestureHandler;
    platform::CGAffineTransform m_viewTransform = platform::CGAffineTransformIdentity;
    platform::CGAffineTransform m_currentTouchTransform = platform::CGAffineTransformIdentity;
    platform::CGRect m_regionToRedrawNextFrame = platform::CGRectNull;
    bool m_viewIsFitToImage = false;
    bool m_inBackground = true;
    bool m_openGLIsInitialized = false;
    bool m_firstFramePresented = false;
    bool m_strokeDrawingWarmUpQueued = false;
    bool m_drawImageFrameEffects = false;
    bool m_drawImageFrameEffectsUserSetting = false;
    int64_t m_animationFrameInterval = 1;
    DisplayLinkAnimator m_animator;

    platform::CGPoint m_positionToDrawBrushTipAndLoupeAt {};
    int32_t m_numContinuousPaintMoveEvents = 0;
    bool m_userIsCurrentlyDrawing = false;
    // The stroke or transform under way began while the session took no input: it is ignored to its end.
    bool m_ignoringStroke = false;
    // Keeps the background warm-up from competing with a stroke's drawing until the stroke ends.
    std::shared_ptr<void> m_warmUpPauseDuringStroke;
    bool m_ignoringTransform = false;
    bool m_currentlyPanningOrZooming = false;
    bool m_undoLastBrushStrokeAfterTouchTransformEnds = false;
    bool m_shouldPassTouchTransformToEditSession = false;
    double m_timeOfLastSingleTouchFinished = 0;
    // The session's undo step count just after the last stroke made itself a step; none when the
    // last stroke made none. Undoing an interrupted stroke checks it, so that a stroke that never
    // became a step cannot take an earlier, unrelated step with it.
    std::optional<size_t> m_undoStepCountAfterLastStroke;

    // Declared after the animator: they go first, and the animator then drops their closures
    // uncalled.
    mutable std::unique_ptr<BrushTip> m_brushTip;
    // The tip's setting until the tip is made.
    bool m_showBrushTip = false;
    std::unique_ptr<Loupe> m_loupe;
    // Tells the idle warm-up posted by the constructor whether the canvas is still there.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
