#pragma once

#include "Compositor.h"

// Computes the adjustments per frame: the compositor for moving sliders, the red mask overlay
// ("rubylith") and the neutral settings. Four variants: overlay on or off, adjustments on or off.
class RealtimeCompositor : public Compositor {
public:
    static std::shared_ptr<RealtimeCompositor> initWithRubylithMode_usingImageAdjustments(bool rubylith, bool adjustments);
    // Refused: throws the "NSInternalInconsistencyException" platform::NamedException.
    static std::shared_ptr<RealtimeCompositor> init();

    void drawMaskedImageWithViewTransform_minAlphaValue_maxAlphaValue(const ViewTransform* transform, float minAlpha,
                                                                      float maxAlpha) override;

    // The fragment file and program label of a variant.
    static std::string fragmentFilenameForRubylithMode_usingImageAdjustments(bool rubylith, bool adjustments);
    static std::string labelForRubylithMode_usingImageAdjustments(bool rubylith, bool adjustments);

private:
    RealtimeCompositor() = default;
};
