#pragma once

#include "Compositor.h"

#include <cstdint>

// The cheap compositor for a still picture: bakes the adjusted colour and grey once per settings
// change into a power-of-two, mipmapped texture and per frame only reassembles it with the mask.
// The edit session bakes it (prepareForRendering) after every settings change, undo and restore
// while it is the compositor in use, and releases the bake when it is not needed.
class PrecomputedCompositor : public Compositor {
public:
    // Compiles the bake and reassembly programs.
    static std::shared_ptr<PrecomputedCompositor> init();

    // A different image drops the bake; the image already held keeps it.
    void setImage(std::shared_ptr<ImageTexture> image) override;
    // Bakes the held image with the held settings; nothing without either.
    void prepareForRendering();
    void releaseInternalResources();
    // Drops the bake but keeps its texture's storage aside for the next bake of the same size,
    // which then needs no new storage faulted in (the full-size export releases the bake and
    // bakes again afterwards); releaseInternalResources and a new image drop it.
    void releaseInternalResourcesKeepingStorage();
    // The bake's texture, or the storage kept aside, handed over and dropped here: for a caller
    // that changes the image and gives the storage back with adoptSpareStorage afterwards.
    std::shared_ptr<ImageTexture> takeStorage();
    // Storage the next bake takes when it has the bake's size; dropped by what drops the bake.
    void adoptSpareStorage(std::shared_ptr<ImageTexture> storage);
    // Makes the (unbaked) target when missing.
    void createInternalResources();
    // Renders every level of the target (down to a side of 17 to 33 pixels), each straight from
    // the colour image, and returns how many it rendered: none when an argument is missing or a
    // side of the target is below 17 pixels.
    int32_t computeMipMapsForTexture_fromImage_manipSettings(const std::shared_ptr<ImageTexture>& target,
                                                             const std::shared_ptr<ImageTexture>& image,
                                                             const std::shared_ptr<CompositorSettings>& settings);

    // Draws the bake; nothing without one. A photo too small for any baked level (a side of 16
    // pixels or less) is drawn by the realtime program instead.
    void drawMaskedImageWithViewTransform_minAlphaValue_maxAlphaValue(const ViewTransform* transform, float minAlpha,
                                                                      float maxAlpha) override;

    const std::shared_ptr<ImageTexture>& bakedTexture() const { return m_bakedTexture; }
    int32_t bakedLevelCount() const { return m_bakedLevelCount; }

private:
    PrecomputedCompositor() = default;

    std::shared_ptr<ImageTexture> m_bakedTexture;
    // A former bake's texture whose storage the next target takes.
    std::shared_ptr<ImageTexture> m_spareStorage;
    int32_t m_bakedLevelCount = 0;
    std::shared_ptr<ShaderProgramPipeline> m_bakeProgram;
    // The adjusted realtime program, for photos too small to bake.
    std::shared_ptr<ShaderProgramPipeline> m_unbakedProgram;
};
