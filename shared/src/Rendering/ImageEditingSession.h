#pragma once

#include "CGGeometry.h"
#include "QMSize.h"

#include <cstddef>
#include <cstdint>

class ViewTransform;

// What the canvas and the brush popover need of the edit session: drawing the photo through its
// mask, painting brush segments into the mask, the brush preview, undo, readiness and the brush
// state. The edit session of the storage layer is the one implementation. Main thread only.
class ImageEditingSession {
public:
    virtual ~ImageEditingSession() = default;

    virtual bool canUndo() const = 0;
    // How many steps undo can take back: whether an action added one shows in the difference.
    virtual size_t undoStepCount() const = 0;
    virtual void undo() = 0;
    virtual void drawWithViewTransform_viewScale_withFrameEffects(const ViewTransform* transform, float viewScale,
                                                                  bool frameEffects) = 0;
    virtual void drawForLoupeWithViewTransform(const ViewTransform* transform) = 0;
    virtual bool isReadyForDrawing() const = 0;
    virtual int32_t maxDisplayTextureSize() const = 0;
    // `viewTransform` maps colour-texture pixels to canvas points. Returns the canvas rectangle
    // to redraw.
    virtual platform::CGRect addBrushStrokeSegmentFrom_To_withViewTransform(platform::CGPoint from, platform::CGPoint to,
                                                                           const platform::CGAffineTransform& viewTransform) = 0;
    // The zero point hides the preview and returns the null rectangle.
    virtual platform::CGRect setupDrawingPredictedBrushAtPosition_withViewTransform(
        platform::CGPoint position, const platform::CGAffineTransform& viewTransform) = 0;
    virtual void finishBrushStroke() = 0;
    // Readies the driver's first-use work for the dabs the next stroke draws into the mask,
    // leaving the mask and the GL state as they were; the canvas asks once a photo is shown.
    // Nothing by default.
    virtual void warmUpBrushDabs() { }
    virtual QMSize bottomTextureContentSize() const = 0;
    virtual QMSize topTextureContentSize() const = 0;
    virtual QMSize fitTextureContentSize() const = 0;
    virtual float brushRadius() const = 0;
    virtual int32_t currentManipTask() const = 0;
    virtual void setCurrentManipTask(int32_t task) = 0;
    virtual bool drawingErasesAlpha() const = 0;
    virtual void setDrawingErasesAlpha(bool erases) = 0;
    // The brush scales the user can choose (the brush popover's slider); a stored size outside
    // them is read as the nearest end.
    static constexpr float minimumBrushScale = 0.1f;
    static constexpr float maximumBrushScale = 4.5f;
    virtual float brushScale() const = 0;
    virtual void setBrushScale(float scale) = 0;
    virtual bool useSmoothBrush() const = 0;
    virtual void setUseSmoothBrush(bool smooth) = 0;
    virtual bool useTransparentBrush() const = 0;
    virtual void setUseTransparentBrush(bool transparent) = 0;
    virtual bool hasUnsavedChanges() const = 0;
    virtual void setHasUnsavedChanges(bool hasUnsavedChanges) = 0;
};
