#pragma once

#include "BrushSegmentRecord.h"
#include "CGGeometry.h"
#include "CompositedImageSource.h"
#include "DataStoreIO.h"
#include "EditSessionModel.h"
#include "EditSessionRenderer.h"
#include "EditSessionStorage.h"
#include "Error.h"
#include "ImageEditingSession.h"
#include "KeyValueObserving.h"
#include "QMSize.h"
#include "SliderValues.h"
#include "Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class BrushStrokeRenderer;
class Compositor;
class DataStore;
class DiskCachedImage;
class DisplayLinkAnimationController;
class ImageManipSettings;
class ImageTexture;
class PrecomputedCompositor;
class RealtimeCompositor;
class SingleChannelTexture;
class TavricEditSessionSnapshot;
class TavricSavedSession;
class ViewTransform;
namespace platform {
class Image;
}

// The live edit of the photo, as the editor screen, the canvas and the exporters see it: the
// editor screen makes one, hands it every new photo and gives it to the canvas; the exporters ask
// it for the finished picture. It is a front: the work is done by three parts it owns, each in
// files of its own.
//   - EditSessionModel: what is not pixels, with no GL (the kept original, the mask's state and
//     the brush, the adjustment settings, the undo history, the unsaved-changes flag);
//   - EditSessionRenderer: the GPU side (the colour texture and the blend mask, the compositors
//     and their choice, brush strokes, the mask's inversion, undo's mask checkpoints);
//   - EditSessionStorage: saving to and restoring from the session store, the saved session's
//     thumbnail and preview, and the finished picture.
// Main thread only, with the GL context current. Observable keys, announced on the front:
// "isReadyForDrawing", "canUndo", "manipSettings".
class TavricEditSession : public ImageEditingSession, public CompositedImageSource, public DataStoreIO, public platform::KeyValueObservable {
public:
    static constexpr int32_t checkpointInterval = EditSessionModel::checkpointInterval;

    static std::shared_ptr<TavricEditSession> initWithDataStore(const std::shared_ptr<DataStore>& dataStore);
    ~TavricEditSession() override;

    // ---- Photos ----
    // A decoded photo and its metadata (a null Value for none). Kept as a disk-cached original
    // when metadata is given or the photo is larger than the display texture. With GL calls
    // forbidden only the completion runs.
    void loadNewImage_withMetadata_onCompletion(const std::shared_ptr<platform::Image>& image, platform::Value metadata,
                                                std::function<void()> completion);
    // The original file's bytes, kept as the disk-cached original and decoded for the textures
    // (at reduced size when decoding it whole would exceed the save-allocation limit). They are
    // decoded before the current photo goes: false, with the current photo and its edits kept,
    // when they cannot be. The completion runs either way.
    bool loadNewImageFromData_withImageOrientation_appropriateFileExtension_onCompletion(const platform::Data& data,
                                                                                       int64_t orientation,
                                                                                       const std::string& fileExtension,
                                                                                       std::function<void()> completion);
    // The same for the photo file at the path: it is copied as the disk-cached original without
    // being read into memory, so a large file is never held whole while its pixels decode. False
    // too when no regular file of any size is there.
    bool loadNewImageFromFileAtPath_withImageOrientation_appropriateFileExtension_onCompletion(const std::string& path,
                                                                                             int64_t orientation,
                                                                                             const std::string& fileExtension,
                                                                                             std::function<void()> completion);
    // Why the latest of the two loads above returned false, in the decoder's words; empty when it
    // was not tried (GL calls forbidden) or worked.
    const std::string& loadFailureReason() const;
    void clearSession();
    // Builds and readies the shader programs a new photo, the canvas and the full-size export
    // use, drawing small stand-ins through them, so the user never waits for the driver's first-use
    // work. A new session queues it on the background warm-up (BackgroundWarmUp), which runs it on
    // the main run loop once the canvas's first frame is presented and the driver's shader cache
    // has been filled off the main thread. The GL state and the session are left as they were.
    void warmUpShaderPrograms();
    void warmUpBrushDabs() override;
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
    float colorToGrayFadeValue() const { return m_renderer->colorToGrayFadeValue(); }
    int32_t maskMode() const { return m_model->maskMode(); }
    void setMaskMode(int32_t mode) { m_model->setMaskMode(mode); }
    std::shared_ptr<Compositor> currentCompositor() const;
    void applyBlockToCompositors(const std::function<void(Compositor&)>& block) const;
    bool forceRealtimeCompositor() const { return m_renderer->forceRealtimeCompositor(); }
    void setForceRealtimeCompositor(bool force) { m_renderer->setForceRealtimeCompositor(force); }
    std::weak_ptr<DisplayLinkAnimationController> animationController() const { return m_renderer->animationController(); }
    void setAnimationController(std::weak_ptr<DisplayLinkAnimationController> controller)
    {
        m_renderer->setAnimationController(std::move(controller));
    }

    // ---- Adjustments ----
    const std::shared_ptr<ImageManipSettings>& manipSettings() const { return m_model->manipSettings(); }
    void setManipSettings(std::shared_ptr<ImageManipSettings> settings);
    void refreshManipSettings();
    // Commits the settings' current positions as one undo step.
    void sliderValuesDidChange();
    const SliderValues& lastSliderValues() const { return m_model->lastSliderValues(); }

    // ---- Mask ----
    void invertMask();
    bool hasAnyColor() const { return m_model->hasAnyColor(); }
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
    const std::vector<UndoStep>& undoStack() const { return m_model->undoStack(); }
    const std::vector<BrushSegmentRecord>& currentBrushTrace() const { return m_model->currentBrushTrace(); }
    const std::vector<std::shared_ptr<TavricEditSessionSnapshot>>& editSnapshots() const { return m_renderer->editSnapshots(); }
    float fractionalBrushPoints() const { return m_model->fractionalBrushPoints(); }
    const std::shared_ptr<ImageTexture>& colorImageTexture() const { return m_renderer->colorImageTexture(); }
    const std::shared_ptr<SingleChannelTexture>& blendMaskTexture() const { return m_renderer->blendMaskTexture(); }
    const std::shared_ptr<DiskCachedImage>& diskCachedImage() const { return m_model->diskCachedImage(); }
    const std::shared_ptr<BrushStrokeRenderer>& brushStroker() const { return m_renderer->brushStroker(); }
    const std::shared_ptr<PrecomputedCompositor>& pcCompositor() const { return m_renderer->pcCompositor(); }
    const std::shared_ptr<RealtimeCompositor>& noManipGreyscaleCompositor() const { return m_renderer->noManipGreyscaleCompositor(); }
    const std::shared_ptr<RealtimeCompositor>& greyscaleCompositor() const { return m_renderer->greyscaleCompositor(); }
    const std::shared_ptr<RealtimeCompositor>& noManipRubylithCompositor() const { return m_renderer->noManipRubylithCompositor(); }
    const std::shared_ptr<RealtimeCompositor>& rubylithCompositor() const { return m_renderer->rubylithCompositor(); }
    std::weak_ptr<DataStore> dataStore() const override { return m_storage->dataStore(); }
    static int32_t maxBlendMaskTextureSize() { return EditSessionRenderer::maxBlendMaskTextureSize(); }

    // ---- The parts ----
    EditSessionModel& model() { return *m_model; }
    EditSessionRenderer& renderer() { return *m_renderer; }
    EditSessionStorage& storage() { return *m_storage; }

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
    // How many full-resolution files so far were made from an original whose file ended early:
    // complete, but grey past the end of what could be read. Compared before and after an export,
    // it tells whether that export needs a word to the user.
    uint64_t exportsFromDamagedOriginal() const;
    // The renderbuffer side allowed for offscreen output on a device with `memoryReport` bytes of
    // physical memory: the GL limit, at most 2048 below 700 MiB.
    static int32_t offscreenCompositingLimitForMemory_renderbufferSize(uint64_t memoryReport, int32_t renderbufferSize);

    // ---- CompositedImageSource ----
    bool willReturnDataForOutputSize(QMSize size) override;
    // Read into memory rather than mapped: the next export rewrites the file in place.
    std::optional<platform::Data> compositeImageDataForSize(QMSize size) override;
    std::shared_ptr<platform::Image> compositeImageWithMaximumSize(QMSize size) override;
    std::optional<platform::Data> compositeJPEGDataWithMaximumSize(QMSize size, float quality) override;
    std::optional<std::string> compositeImageURLForSize(QMSize size) override;
    std::shared_ptr<platform::Image> compositeImageUpscaledToFitSize(QMSize size) override;
    std::shared_ptr<platform::Image> centredCroppedThumbnailWithSize(QMSize size) override;
    // Leaves framebuffer 0 bound, like every output route: the offscreen buffer is gone by then.
    // The rest of the GL state is given back as it was found.
    std::shared_ptr<platform::Image> imageUsingOpenGLCompositingWithViewTransform_viewPort_withFrameEffects(
        const platform::CGAffineTransform& viewTransform, platform::CGRect viewPort, bool frameEffects) override;
    // The memory report is read once per process; the renderbuffer limit is the current context's.
    int32_t maxSizeForOffscreenOpenGLCompositing() override;
    QMSize fullResolutionOutputSize() override;
    // Over forceRealtimeCompositor: on, the precomputed compositor's bake goes and the compositor
    // choice never picks it; off, it is baked again when it is the current compositor.
    void setConserveMemoryMode(bool conserve) override;
    bool shouldExportOriginalImageMetadata() override { return true; }
    platform::Value originalImageMetadata() override;

    // ---- DataStoreIO ----
    bool saveSessionToDataStoreAllowingAsyncWriting(bool allowAsyncWriting) override;
    // The same, with why a save failed (a file system error keeps its errno value in the user info).
    bool saveSessionToDataStoreAllowingAsyncWriting(bool allowAsyncWriting, platform::Error* failure);
    bool restorePreviousSavedSessionFromDataStoreWithError(platform::Error* error) override;
    // A saved session's load: its picture and mask are read while it waits to be made current,
    // and the restore of the current folder then takes what was read of the same files.
    static std::shared_ptr<SavedSessionReadAhead> startReadingSavedSession(TavricSavedSession& saved);
    bool restorePreviousSavedSessionFromDataStoreWithError(platform::Error* error, std::shared_ptr<SavedSessionReadAhead> readAhead);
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
    bool canUndo() const override { return m_model->canUndo(); }
    size_t undoStepCount() const override { return m_model->undoStack().size(); }
    // Failures are logged; undoWithError reports them.
    void undo() override;
    void drawWithViewTransform_viewScale_withFrameEffects(const ViewTransform* transform, float viewScale,
                                                          bool frameEffects) override;
    void drawForLoupeWithViewTransform(const ViewTransform* transform) override;
    bool isReadyForDrawing() const override { return m_renderer->isReadyForDrawing(); }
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
    int32_t currentManipTask() const override { return m_model->currentManipTask(); }
    void setCurrentManipTask(int32_t task) override;
    bool drawingErasesAlpha() const override { return m_model->drawingErasesAlpha(); }
    void setDrawingErasesAlpha(bool erases) override { m_model->setDrawingErasesAlpha(erases); }
    float brushScale() const override { return m_model->brushScale(); }
    void setBrushScale(float scale) override { m_model->setBrushScale(scale); }
    bool useSmoothBrush() const override { return m_model->useSmoothBrush(); }
    void setUseSmoothBrush(bool smooth) override { m_model->setUseSmoothBrush(smooth); }
    bool useTransparentBrush() const override { return m_model->useTransparentBrush(); }
    void setUseTransparentBrush(bool transparent) override { m_model->setUseTransparentBrush(transparent); }
    bool hasUnsavedChanges() const override { return m_model->hasUnsavedChanges(); }
    void setHasUnsavedChanges(bool hasUnsavedChanges) override { m_model->setHasUnsavedChanges(hasUnsavedChanges); }

private:
    explicit TavricEditSession(const std::shared_ptr<DataStore>& dataStore);

    // The first photo's texture storage that the warm-up makes ahead, shared with its job.
    struct FirstPhotoStorage;
    std::shared_ptr<FirstPhotoStorage> m_firstPhotoStorage;
    // A load that starts before the warm-up has handed the storage over takes it here, waiting
    // for it only while it is being made, or stops it from being made: otherwise the load's own
    // texture and the storage would both be held while the photo decodes.
    void claimFirstPhotoStorage();

    // Declared in this order so that they go in the reverse: the storage and the renderer borrow
    // the model.
    std::unique_ptr<EditSessionModel> m_model;
    std::unique_ptr<EditSessionRenderer> m_renderer;
    std::unique_ptr<EditSessionStorage> m_storage;
};
