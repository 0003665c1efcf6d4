#pragma once

// An edit session for canvas tests and benchmarks that only draws: it has no brush, no undo and
// no unsaved changes, and a subclass says how it draws, whether it is ready and how large its
// photo is.

#include "ImageEditingSession.h"

namespace tavric::test {

class DrawingOnlySession : public ImageEditingSession {
public:
    bool canUndo() const override { return false; }
    size_t undoStepCount() const override { return 0; }
    void undo() override { }
    void drawForLoupeWithViewTransform(const ViewTransform*) override { }
    int32_t maxDisplayTextureSize() const override { return 2048; }
    platform::CGRect addBrushStrokeSegmentFrom_To_withViewTransform(platform::CGPoint, platform::CGPoint,
                                                                   const platform::CGAffineTransform&) override
    {
        return platform::CGRectNull;
    }
    platform::CGRect setupDrawingPredictedBrushAtPosition_withViewTransform(platform::CGPoint,
                                                                           const platform::CGAffineTransform&) override
    {
        return platform::CGRectNull;
    }
    void finishBrushStroke() override { }
    float brushRadius() const override { return 10; }
    int32_t currentManipTask() const override { return 0; }
    void setCurrentManipTask(int32_t) override { }
    bool drawingErasesAlpha() const override { return false; }
    void setDrawingErasesAlpha(bool) override { }
    float brushScale() const override { return 1; }
    void setBrushScale(float) override { }
    bool useSmoothBrush() const override { return false; }
    void setUseSmoothBrush(bool) override { }
    bool useTransparentBrush() const override { return false; }
    void setUseTransparentBrush(bool) override { }
    bool hasUnsavedChanges() const override { return false; }
    void setHasUnsavedChanges(bool) override { }
};

} // namespace tavric::test
