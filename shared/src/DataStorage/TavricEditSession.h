#pragma once

#include "BrushSegmentRecord.h"
#include "CGGeometry.h"
#include "CompositedImageSource.h"
#include "DataStoreIO.h"
#include "Error.h"
#include "ImageEditingSession.h"
#include "KeyValueObserving.h"
#include "QMSize.h"
#include "SliderValues.h"
#include "Value.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class BrushStrokeRenderer;
class Compositor;
class DataStore;
class DiskCachedImage;
class DisplayLinkAnimationController;
class GLStateScope;
class ImageManipSettings;
class ImageTexture;
class OffscreenRenderBuffer;
class PrecomputedCompositor;
class RealtimeCompositor;
class ScreenAlignedQuad;
class SingleChannelTexture;
class TavricEditSessionSnapshot;
class TavricSavedSession;
class ViewTransform;
namespace platform {
class Image;
}

// One undo step: a finished brush stroke (its segments in painting order), an adjustment change
// (the slider state before it), one inversion of the mask, or a step of a kind this version does
// not know (kept from old session files, skipped when replaying).
struct MaskInversionUndoStep {
    bool operator==(const MaskInversionUndoStep&) const = default;
};
struct UnknownUndoStep {
    std::string description;
    bool operator==(const UnknownUndoStep&) const = default;
};
using BrushStrokeUndoStep = std::vector<BrushSegmentRecord>;
using UndoStep = std::variant<BrushStrokeUndoStep, SliderValues, MaskInversionUndoStep, UnknownUndoStep>;

// The live model of the photo being edited: its colour texture, the blend mask (255 grey, 0 full
// colour), the adjustment settings, the five compositors that draw colour and grey through the
// mask, the brush, the kept original and the undo stack with its mask checkpoints. The editor
// screen makes one, hands it every new photo and gives it to the canvas; the exporters ask it
// for the finished picture. Main thread only, with the GL context current. Observable keys:
// "isReadyForDrawing", "canUndo", "manipSettings".
class TavricEditSession : public ImageEditingSession, public CompositedImageSource, public DataStoreIO, public platform::KeyValueObservable {
public:
    static constexpr int32_t checkpointInterval = 50;

    static std::shared_ptr<TavricEditSession> initWithDataStore(const std::shared_ptr<DataStore>& dataStore);
    ~TavricEditSession() override;

    // ---- Photos ----
    // A decoded photo and its metadata (a null Value for none). Kept as a disk-cached original
    // when metadata is given or the photo is larger than the display texture. With GL calls
    // forbidden only the completion runs.
    void loadNewImage_withMetadata_onCompletion(const std::shared_ptr<platform::Image>& image, platform::Value metadata,
                                                std::function<void()> completion);
    // The original file's bytes, kept as the disk-cached original and decoded for the textures
    // (at reduced size when decoding it whole would exceed the save-allocation limit).
    void loadNewImageFromData_withImageOrientation_appropriateFileExtension_onCompletion(const platform::Data& data,
                                                                                       int64_t orientation,
                                                                                       const std::string& fileExtension,
                                                                                       std::function<void()> completion);
    void clearSession();
    // Builds and readies the shader programs a new photo, the canvas and the full-size export
    // use, drawing small stand-ins through them, so the user never waits for the driver's first-use
    // work. The session posts it to the run loop when it is made, to run in the first idle turn
    // after start-up. The GL state and the session are left as they were.
    void warmUpShaderPrograms();
    // Takes the image, so that a decode made for it is released as soon as the texture exists.
    void setTexturesFromImage(std::shared_ptr<platform::Image> image);
    // The same for an image decoded at reduced size from a photo of `photoSize` points: the
    // colour texture has the content size the whole photo would give it, and the mask the size
    // the whole photo would give it.
    void setTexturesFromImage_ofPhotoSize(std::shared_ptr<platform::Image> image, QMSize photoSize);
    void loadTexturesFromDiskCachedImage();
    void clearTextures();

    // ---- Display ----
    void scheduleColorToGrayFade();
    float colorToGrayFadeValue() const { return m_colorToGrayFadeValue; }
    int32_t maskMode() const { return m_maskMode; }
    void setMaskMode(int32_t mode) { m_maskMode = mode; }
    std::shared_ptr<Compositor> currentCompositor() const;
    void applyBlockToCompositors(const std::function<void(Compositor&)>& block) const;
    bool forceRealtimeCompositor() const { return m_forceRealtimeCompositor; }
    void setForceRealtimeCompositor(bool force) { m_forceRealtimeCompositor = force; }
    std::weak_ptr<DisplayLinkAnimationController> animationController() const { return m_animationController; }
    void setAnimationController(std::weak_ptr<DisplayLinkAnimationController> controller)
    {
        m_animationController = std::move(controller);
    }

    // ---- Adjustments ----
    const std::shared_ptr<ImageManipSettings>& manipSettings() const { return m_manipSettings; }
    void setManipSettings(std::shared_ptr<ImageManipSettings> settings);
    void refreshManipSettings();
    // Commits the settings' current positions as one undo step.
    void sliderValuesDidChange();
    const SliderValues& lastSliderValues() const { return m_lastSliderValues; }

    // ---- Mask ----
    void invertMask();
    bool hasAnyColor() const { return m_hasAnyColor; }
    float brushOpacity() const;
    platform::CGAffineTransform screenToBlendMaskTransformForViewTransform(const platform::CGAffineTransform& viewTransform) const;

    // ---- Undo ----
    void addUndoableAction(UndoStep step);
    void takeMaskSnapshot();
    void replayRecordedUndoableStepsFromStep(int32_t step);
    // Removes and reverts the newest step. False when the mask could not be rebuilt: the stack
    // and the mask are then as they were and `error` says why.
    bool undoWithError(platform::Error* error);

    // ---- State for the rest of the storage layer and for tests ----
    const std::vector<UndoStep>& undoStack() const { return m_undoStack; }
    const std::vector<BrushSegmentRecord>& currentBrushTrace() const { return m_currentBrushTrace; }
    const std::vector<std::shared_ptr<TavricEditSessionSnapshot>>& editSnapshots() const { return m_editSnapshots; }
    float fractionalBrushPoints() const { return m_fractionalBrushPoints; }
    const std::shared_ptr<ImageTexture>& colorImageTexture() const { return m_colorImageTexture; }
    const std::shared_ptr<SingleChannelTexture>& blendMaskTexture() const { return m_blendMaskTexture; }
    const std::shared_ptr<DiskCachedImage>& diskCachedImage() const { return m_diskCachedImage; }
    const std::shared_ptr<BrushStrokeRenderer>& brushStroker() const { return m_brushStroker; }
    const std::shared_ptr<PrecomputedCompositor>& pcCompositor() const { return m_pcCompositor; }
    const std::shared_ptr<RealtimeCompositor>& noManipGreyscaleCompositor() const { return m_noManipGreyscaleCompositor; }
    const std::shared_ptr<RealtimeCompositor>& greyscaleCompositor() const { return m_greyscaleCompositor; }
    const std::shared_ptr<RealtimeCompositor>& noManipRubylithCompositor() const { return m_noManipRubylithCompositor; }
    const std::shared_ptr<RealtimeCompositor>& rubylithCompositor() const { return m_rubylithCompositor; }
    std::weak_ptr<DataStore> dataStore() const override { return m_dataStore; }
    static int32_t maxBlendMaskTextureSize();

    // ---- Output ----
    // The picture fitted into `maxSize` (enlarged only when asked): from the full-resolution file
    // when the size is the full resolution and the file is worth it, else rendered offscreen.
    std::shared_ptr<platform::Image> compositeImageToFit_forceUpscalingToMax(QMSize maxSize, bool forceUpscaling);
    // The colour texture, the adjusted grey and the whole mask rendered offscreen at width x
    // height pixels, opaque and upright. Null (logged) when the size is not a renderable one.
    std::shared_ptr<platform::Image> imageUsingOpenGLCompositingWithSize(double width, double height);
    // Writes the kept original through the mask at full resolution ("tiledComposite.jpg" in the
    // temporary directory, rewritten every time). Nothing without an original or when the export
    // fails; an older file is then never handed out.
    std::optional<std::string> imageFileUsingTiledOpenGLCompositing();
    // The renderbuffer side allowed for offscreen output on a device with `memoryReport` bytes of
    // physical memory: the GL limit, at most 2048 below 700 MiB.
    static int32_t offscreenCompositingLimitForMemory_renderbufferSize(uint64_t memoryReport, int32_t renderbufferSize);

    // ---- CompositedImageSource ----
    bool willReturnDataForOutputSize(QMSize size) override;
    // Read into memory rather than mapped: the next export rewrites the file in place.
    std::optional<platform::Data> compositeImageDataForSize(QMSize size) override;
    std::shared_ptr<platform::Image> compositeImageWithMaximumSize(QMSize size) override;
    std::optional<std::string> compositeImageURLForSize(QMSize size) override;
    std::shared_ptr<platform::Image> compositeImageUpscaledToFitSize(QMSize size) override;
    std::shared_ptr<platform::Image> centredCroppedThumbnailWithSize(QMSize size) override;
    // Leaves framebuffer 0 bound, like every output route: the offscreen buffer is gone by then.
    // The rest of the GL state is given back as it was found.
    std::shared_ptr<platform::Image> imageUsingOpenGLCompositingWithViewTransform_viewPort_withFrameEffects(
        const platform::CGAffineTransform& viewTransform, platform::CGRect viewPort, bool frameEffects) override;
    // Computed once per process.
    int32_t maxSizeForOffscreenOpenGLCompositing() override;
    QMSize fullResolutionOutputSize() override;
    // Over forceRealtimeCompositor: on, the precomputed compositor's bake goes and the compositor
    // choice never picks it; off, it is baked again when it is the current compositor.
    void setConserveMemoryMode(bool conserve) override;
    bool shouldExportOriginalImageMetadata() override { return true; }
    platform::Value originalImageMetadata() override;

    // ---- DataStoreIO (DataStoreIO.cpp) ----
    bool saveSessionToDataStoreAllowingAsyncWriting(bool allowAsyncWriting) override;
    bool restorePreviousSavedSessionFromDataStoreWithError(platform::Error* error) override;
    // The same with the folder given rather than the store's current one. The save writes
    // nothing when the new mask checkpoint cannot be made; a failed restore leaves the session
    // without a photo.
    bool saveSessionToSavedSession_allowingAsyncWriting_error(TavricSavedSession& folder, bool allowAsyncWriting,
                                                              platform::Error* error);
    bool restoreFromSavedSession_error(TavricSavedSession& folder, platform::Error* error);
    // Moves the records of a format-1 legacy stack into the frame of format 2.
    static void updateSession1BrushstrokesToSession2(std::vector<UndoStep>& stack, QMSize colorContentSize,
                                                     uint64_t colorPixelsHigh, QMSize maskContentSize, uint64_t maskPixelsHigh);
    bool blendMaskHasNonOpaquePixels();

    // ---- ImageEditingSession ----
    bool canUndo() const override { return !m_undoStack.empty(); }
    size_t undoStepCount() const override { return m_undoStack.size(); }
    // Failures are logged; undoWithError reports them.
    void undo() override;
    void drawWithViewTransform_viewScale_withFrameEffects(const ViewTransform* transform, float viewScale,
                                                          bool frameEffects) override;
    void drawForLoupeWithViewTransform(const ViewTransform* transform) override;
    bool isReadyForDrawing() const override { return m_colorImageTexture && m_blendMaskTexture; }
    int32_t maxDisplayTextureSize() const override;
    platform::CGRect addBrushStrokeSegmentFrom_To_withViewTransform(platform::CGPoint from, platform::CGPoint to,
                                                                   const platform::CGAffineTransform& viewTransform) override;
    platform::CGRect setupDrawingPredictedBrushAtPosition_withViewTransform(platform::CGPoint position,
                                                                           const platform::CGAffineTransform& viewTransform) override;
    void finishBrushStroke() override;
    QMSize bottomTextureContentSize() const override;
    QMSize topTextureContentSize() const override { return bottomTextureContentSize(); }
    QMSize fitTextureContentSize() const override { return bottomTextureContentSize(); }
    float brushRadius() const override;
    int32_t currentManipTask() const override { return m_currentManipTask; }
    void setCurrentManipTask(int32_t task) override;
    bool drawingErasesAlpha() const override { return m_drawingErasesAlpha; }
    void setDrawingErasesAlpha(bool erases) override { m_drawingErasesAlpha = erases; }
    float brushScale() const override { return m_brushScale; }
    void setBrushScale(float scale) override { m_brushScale = scale; }
    bool useSmoothBrush() const override { return m_useSmoothBrush; }
    void setUseSmoothBrush(bool smooth) override { m_useSmoothBrush = smooth; }
    bool useTransparentBrush() const override { return m_useTransparentBrush; }
    void setUseTransparentBrush(bool transparent) override { m_useTransparentBrush = transparent; }
    bool hasUnsavedChanges() const override { return m_hasUnsavedChanges; }
    void setHasUnsavedChanges(bool hasUnsavedChanges) override { m_hasUnsavedChanges = hasUnsavedChanges; }

private:
    TavricEditSession() = default;
    void drawWithMinAlpha(const ViewTransform* transform);
    // Steps 1 to 4 of an inversion: the mask inverted through `scratch` (made when null).
    void doActualMaskInversionWithRenderTarget(std::shared_ptr<SingleChannelTexture>& scratch);
    void drawSegmentIntoMask(const BrushSegmentRecord& record);
    void dropCheckpointsAboveStackSize(size_t size);
    // setTexturesFromImage's steps; the texture's content size comes from `photoSize` when the
    // image is a reduced decode, else from the image.
    void buildTexturesFromImage(std::shared_ptr<platform::Image> image, QMSize photoSize, bool reducedDecode);
    // The checkpoint of a new photo's mask, all 255: nothing needs reading back.
    void takeNewPhotoMaskSnapshot();
    // Whether output whose larger side is `largerSide` pixels comes from the full-resolution file.
    bool usesTiledCompositingForLargerSide(uint64_t largerSide);
    // An offscreen buffer of the size (whole pixels), bound through `state`, the viewport over it;
    // null (logged) when the size is empty or beyond the renderbuffer limit.
    static std::shared_ptr<OffscreenRenderBuffer> boundOutputBufferWithWidth_height(double width, double height,
                                                                                   GLStateScope& state);
    // The adjusted greyscale compositor over the full mask (no fade), drawn at the size through
    // the buffer's pixel projection with `modelView` applied in order, read back opaque.
    std::shared_ptr<platform::Image> fullMaskImageWithWidth_height_modelView(
        double width, double height, std::initializer_list<platform::CGAffineTransform> modelView);

    std::vector<BrushSegmentRecord> m_currentBrushTrace;
    std::vector<UndoStep> m_undoStack;
    std::shared_ptr<BrushStrokeRenderer> m_brushStroker;
    float m_fractionalBrushPoints = 0;
    std::vector<std::shared_ptr<Compositor>> m_compositors;
    std::shared_ptr<RealtimeCompositor> m_noManipGreyscaleCompositor;
    std::shared_ptr<RealtimeCompositor> m_greyscaleCompositor;
    std::shared_ptr<RealtimeCompositor> m_noManipRubylithCompositor;
    std::shared_ptr<RealtimeCompositor> m_rubylithCompositor;
    std::shared_ptr<PrecomputedCompositor> m_pcCompositor;
    std::shared_ptr<DiskCachedImage> m_diskCachedImage;
    std::shared_ptr<ImageTexture> m_colorImageTexture;
    // A colour texture whose storage the next photo's takes: the one made in the start-up's idle
    // turn until the first photo, or the previous photo's during a load. Every road that gives
    // the session its textures consumes or drops it, so it never outlives the wait it shortens.
    std::shared_ptr<ImageTexture> m_recycledColorTexture;
    std::shared_ptr<SingleChannelTexture> m_blendMaskTexture;
    std::shared_ptr<ScreenAlignedQuad> m_invertAlphaRenderQuad;
    std::vector<std::shared_ptr<TavricEditSessionSnapshot>> m_editSnapshots;
    bool m_hasAnyColor = false;
    float m_colorToGrayFadeValue = 0;
    SliderValues m_lastSliderValues;
    bool m_drawingErasesAlpha = false;
    bool m_useSmoothBrush = false;
    bool m_useTransparentBrush = false;
    bool m_hasUnsavedChanges = false;
    bool m_forceRealtimeCompositor = false;
    float m_brushScale = 2.2f;
    int32_t m_currentManipTask = 0;
    int32_t m_maskMode = 0;
    std::weak_ptr<DataStore> m_dataStore;
    std::shared_ptr<ImageManipSettings> m_manipSettings;
    std::weak_ptr<DisplayLinkAnimationController> m_animationController;
    // Ends the pending fade start when the session goes first.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
