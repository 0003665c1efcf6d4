#pragma once

#include "CGGeometry.h"
#include "GLES.h"
#include "LoupeGeometry.h"
#include "RenderingForward.h"

#include <memory>

class BrushTip;
class MainEditorView;

// The canvas's loupe: while the user paints, a framed square near a top corner shows the picture
// around the finger at the canvas's own scale, with the brush outline in its middle. It keeps out
// of the finger's way: when the brush comes near, it goes to the other top corner (sliding when it
// was already shown in this stroke, else at once); a stroke that starts more than 2 s after the
// last one finds it back in its usual corner, which the user's handedness chooses; and when a
// stroke ends it fades out. The move and the fade run on the canvas's animation slot, whose
// display-link frames draw everything; between them the loupe is drawn over every frame and the
// old one erased by a scissored redraw of its area only.
//
// Made with the canvas, which owns it, forwards its settings and calls it from its frames and
// from the stroke begin and end. Main thread, with the canvas's GL context current.
class Loupe {
public:
    static constexpr double moveDuration = 0.5;
    static constexpr double fadeOutDuration = 0.35;
    // A stroke starting longer than this after the last one ended finds the loupe in its usual
    // corner; within a quick series of strokes it stays where it last went.
    static constexpr double returnToPrimaryPositionAfter = 2.0;

    explicit Loupe(MainEditorView& canvas);
    ~Loupe();
    Loupe(const Loupe&) = delete;
    Loupe& operator=(const Loupe&) = delete;

    // The user's settings; off until set.
    bool showLoupe() const { return m_showLoupe; }
    void setShowLoupe(bool show) { m_showLoupe = show; }
    bool leftieMode() const { return m_leftieMode; }
    void setLeftieMode(bool leftie) { m_leftieMode = leftie; }
    // Vertical offsets (points): the tablet's toolbar height keeps the loupe below the toolbar.
    float loupeYOffsetPrimary() const { return m_loupeYOffsetPrimary; }
    void setLoupeYOffsetPrimary(float offset) { m_loupeYOffsetPrimary = offset; }
    float loupeYOffsetSecondary() const { return m_loupeYOffsetSecondary; }
    void setLoupeYOffsetSecondary(float offset) { m_loupeYOffsetSecondary = offset; }

    // YES while the loupe is shown for the current stroke.
    bool currentlyDrawingLoupe() const { return m_currentlyDrawingLoupe; }
    void setCurrentlyDrawingLoupe(bool drawing) { m_currentlyDrawingLoupe = drawing; }
    bool drawLoupeInPrimaryPosition() const { return m_drawLoupeInPrimaryPosition; }
    void setDrawLoupeInPrimaryPosition(bool primary) { m_drawLoupeInPrimaryPosition = primary; }
    bool loupeHasBeenDrawnDuringThisPaintStroke() const { return m_loupeHasBeenDrawnDuringThisPaintStroke; }
    void setLoupeHasBeenDrawnDuringThisPaintStroke(bool drawn) { m_loupeHasBeenDrawnDuringThisPaintStroke = drawn; }
    bool loupeIsMoving() const { return m_loupeIsMoving; }
    bool isAnimatingLoupeFadeOut() const { return m_isAnimatingLoupeFadeOut; }
    // While the loupe moves: its rectangle and its frame's (GL orientation, points).
    platform::CGRect loupeAnimationRect() const { return m_loupeAnimationRect; }
    platform::CGRect frameAnimationRect() const { return m_frameAnimationRect; }
    // Where the frame was drawn last (GL orientation, points), erased before the next loupe is
    // drawn; null when nothing is owed.
    platform::CGRect loupeFrameRectToClearNextFrame() const { return m_loupeFrameRectToClearNextFrame; }
    // The fading picture's opacity.
    float fadeAlpha() const { return m_fadeAlpha; }

    // The geometry for the canvas's current size, brush and settings.
    LoupeGeometry geometry() const;
    platform::CGRect rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(bool primary, bool flipped,
                                                                               bool includingFrame) const
    {
        return geometry().rectForLoupeInPrimaryPosition_withFlippedY_includingFrame(primary, flipped, includingFrame);
    }

    // A stroke begins at `now` (the clock's uptime) after the last one ended at `lastStrokeEnded`:
    // with the setting on, the loupe is shown for it, not yet drawn, and back in its usual corner
    // when more than 2 s have passed.
    void prepareForStroke(double now, double lastStrokeEnded);
    // A stroke ends: a loupe shown for it fades out.
    void finishStroke();

    // Over every frame, after the screen content: the live loupe while it is shown for the
    // stroke, else the fading picture while the fade runs, else nothing.
    void drawLoupe();
    // Captures the loupe with its frame and fades it out over 0.35 s; a moving loupe is simply
    // no longer drawn.
    void startLoupeFadeOut();

    // The steps of drawing. Rectangles are in GL orientation, in points.
    void renderLoupe();
    // The frame over F, the picture around the touch in L and the brush outline in its middle,
    // into the canvas.
    void renderLoupeRect_frameRect(platform::CGRect loupeRect, platform::CGRect frameRect);
    void drawLoupeFrame(platform::CGSize frameSize);
    void drawCircleInRectSize(platform::CGSize loupeSize);
    void renderLoupeToTexture();
    void renderFadingLoupe();
    // The frame, the picture, the outline and the fading picture once, into a few pixels at the
    // bottom left of the framebuffer: what a first loupe frame and fade would draw.
    void warmUpInto(GLuint framebuffer);

    // The frame's image and the programs, made at the first call (the first loupe drawn, or the
    // canvas's warm-up); later calls do nothing.
    void loadResources();
    const std::shared_ptr<ImageTexture>& loupeFrameTexture() const { return m_loupeFrameTexture; }
    const std::shared_ptr<ImageTexture>& loupeFadeOutTexture() const { return m_loupeFadeOutTexture; }

private:
    void makeResources();
    void renderLoupeIntoFramebuffer(GLuint framebuffer, platform::CGRect loupeRect, platform::CGRect frameRect);
    // The state every loupe draw starts from: the target bound, no scissor or depth test, and
    // blending of premultiplied colour.
    void beginDrawingInto(GLuint framebuffer);
    // The rectangle (points, GL orientation) times the view scale, each value truncated toward zero.
    void setViewportToRect(platform::CGRect rect);
    void startMove(platform::CGRect fromLoupe, platform::CGRect fromFrame, platform::CGRect toLoupe, platform::CGRect toFrame);
    float brushRadius() const;

    // The canvas owns this object, and the brush outline drawn in its middle.
    MainEditorView& m_canvas;

    std::shared_ptr<ImageTexture> m_loupeFrameTexture;
    std::shared_ptr<ImageTexture> m_loupeFadeOutTexture;
    bool m_resourcesLoaded = false;
    // The shared stretchable quad (its program is built by the canvas's warm-up after the first
    // frame, not during a stroke's first loupe frame).
    std::shared_ptr<ResizableScreenAlignedQuad> m_frameQuad;
    std::shared_ptr<ScreenAlignedQuad> m_alphaQuad;
    std::shared_ptr<ShaderUniform> m_alphaUniform;

    bool m_showLoupe = false;
    bool m_leftieMode = false;
    bool m_currentlyDrawingLoupe = false;
    bool m_drawLoupeInPrimaryPosition = true;
    bool m_loupeHasBeenDrawnDuringThisPaintStroke = false;
    bool m_loupeIsMoving = false;
    bool m_isAnimatingLoupeFadeOut = false;
    float m_loupeYOffsetPrimary = 0;
    float m_loupeYOffsetSecondary = 0;
    float m_fadeAlpha = 1;
    platform::CGRect m_loupeAnimationRect = platform::CGRectZero;
    platform::CGRect m_frameAnimationRect = platform::CGRectZero;
    platform::CGRect m_loupeFrameRectToClearNextFrame = platform::CGRectNull;
};
