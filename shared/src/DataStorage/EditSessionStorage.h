#pragma once

#include "CGGeometry.h"
#include "EditSessionModel.h"
#include "Error.h"
#include "QMSize.h"
#include "SessionPictureSource.h"
#include "Value.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DataStore;
class EditSessionRenderer;
class GLStateScope;
class OffscreenRenderBuffer;
class SavedSessionReadAhead;
class TavricSavedSession;
namespace platform {
class Image;
class KeyValueObservable;
}

// The edit session's storage and export: saving into a session folder of the store and
// rebuilding from one (format-1 stroke records moved into the current frame on the way), the
// folder's thumbnail and preview, and the finished picture at any size, offscreen, or at full
// resolution as a JPEG file from the kept original. It works on the model and the renderer it is
// given, which outlive it; a restore announces "isReadyForDrawing" and "canUndo" on the
// observable given (the session front). Main thread, with the GL context current.
class EditSessionStorage : public SessionPictureSource {
public:
    EditSessionStorage(EditSessionModel& model, EditSessionRenderer& renderer, platform::KeyValueObservable& announcer,
                       std::weak_ptr<DataStore> dataStore);
    EditSessionStorage(const EditSessionStorage&) = delete;
    EditSessionStorage& operator=(const EditSessionStorage&) = delete;

    std::weak_ptr<DataStore> dataStore() const { return m_dataStore; }

    // ---- Saving and restoring ----
    // Into the store's current-session folder; false (logged), with why in `failure` (a file
    // system error keeps its errno value in the user info), when nothing or not everything was
    // written: the folder is then the one from before.
    bool saveSessionToDataStoreAllowingAsyncWriting(bool allowAsyncWriting, platform::Error* failure = nullptr);
    bool restorePreviousSavedSessionFromDataStoreWithError(platform::Error* error);
    // A saved session's picture and mask, decoded by workers from the moment its load is chosen,
    // for the restore of the current folder once the session has been made current: that
    // folder's files are then the saved session's own, linked. The restore takes what was read
    // of the very files it finds (the same inode) and reads anything else itself; what it does
    // not take is dropped with the object. Null when there is nothing worth reading ahead.
    static std::shared_ptr<SavedSessionReadAhead> startReadingSavedSession(TavricSavedSession& saved);
    bool restorePreviousSavedSessionFromDataStoreWithError(platform::Error* error, std::shared_ptr<SavedSessionReadAhead> readAhead);
    // The same with the folder given. Where no new mask checkpoint file can be made, the mask is
    // encoded from its texture; a failed restore leaves the session without a photo.
    bool saveSessionToSavedSession_allowingAsyncWriting_error(TavricSavedSession& folder, bool allowAsyncWriting,
                                                              platform::Error* error);
    bool restoreFromSavedSession_error(TavricSavedSession& folder, platform::Error* error, std::shared_ptr<SavedSessionReadAhead> readAhead = nullptr);
    // Moves the records of a format-1 legacy stack into the frame of format 2.
    static void updateSession1BrushstrokesToSession2(std::vector<UndoStep>& stack, QMSize colorContentSize,
                                                     uint64_t colorPixelsHigh, QMSize maskContentSize, uint64_t maskPixelsHigh);

    // ---- The finished picture ----
    // Whether a request of this size is served by the full-resolution file.
    bool willReturnDataForOutputSize(QMSize size);
    // Read into memory rather than mapped: the next export rewrites the file in place. Nothing
    // (logged) when it could not be written or read.
    std::optional<platform::Data> compositeImageDataForSize(QMSize size);
    std::optional<std::string> compositeImageURLForSize(QMSize size);
    std::shared_ptr<platform::Image> compositeImageWithMaximumSize(QMSize size) override;
    std::shared_ptr<platform::Image> compositeImageUpscaledToFitSize(QMSize size);
    std::shared_ptr<platform::Image> centredCroppedThumbnailWithSize(QMSize size) override;
    QMSize bottomTextureContentSize() const override;
    // The picture fitted into `maxSize` (enlarged only when asked): from the full-resolution file
    // when the size is the full resolution and the file is worth it, else rendered offscreen.
    std::shared_ptr<platform::Image> compositeImageToFit_forceUpscalingToMax(QMSize maxSize, bool forceUpscaling);
    // compositeImageWithMaximumSize's picture as upright JPEG bytes; a rendered one is read back
    // and encoded a band of rows at a time. Nothing (logged) when it could not be made.
    std::optional<platform::Data> compositeJPEGDataWithMaximumSize(QMSize size, float quality);
    // The colour texture, the adjusted grey and the whole mask rendered offscreen at width x
    // height pixels, opaque and upright. Null (logged) when the size is not a renderable one.
    std::shared_ptr<platform::Image> imageUsingOpenGLCompositingWithSize(double width, double height);
    // What the canvas shows through `viewTransform`, over `viewPort`, with alpha. Leaves
    // framebuffer 0 bound, like every output route; the rest of the GL state is given back.
    std::shared_ptr<platform::Image> imageUsingOpenGLCompositingWithViewTransform_viewPort(const platform::CGAffineTransform& viewTransform,
                                                                                          platform::CGRect viewPort);
    // Writes the kept original through the mask at full resolution ("tiledComposite.jpg" in the
    // temporary directory, rewritten every time). Nothing without an original or when the export
    // fails; an older file is then never handed out.
    std::optional<std::string> imageFileUsingTiledOpenGLCompositing();
    // How many of those files were made from an original whose file ended early (cut short): the
    // file is whole, but the part of the photo past the end came out grey. A caller that exports
    // compares the count before and after, to tell the user once per export.
    uint64_t exportsFromDamagedOriginal() const { return m_exportsFromDamagedOriginal; }
    // The memory report is read once per process; the renderbuffer limit is the current context's.
    int32_t maxSizeForOffscreenOpenGLCompositing();
    // The renderbuffer side allowed for offscreen output on a device with `memoryReport` bytes of
    // physical memory: the GL limit, at most 2048 below 700 MiB.
    static int32_t offscreenCompositingLimitForMemory_renderbufferSize(uint64_t memoryReport, int32_t renderbufferSize);
    QMSize fullResolutionOutputSize();

private:
    // Whether output whose larger side is `largerSide` pixels comes from the full-resolution file.
    bool usesTiledCompositingForLargerSide(uint64_t largerSide);
    // An offscreen buffer of the size (whole pixels), bound through `state`, the viewport over it;
    // null (logged) when the size is empty or beyond the renderbuffer limit. Given `drawnPart`,
    // the buffer holds only that much of the output from its origin (at least a pixel, at most
    // all of it), the viewport still being the whole output's.
    static std::shared_ptr<OffscreenRenderBuffer> boundOutputBufferWithWidth_height(double width, double height,
                                                                                   GLStateScope& state,
                                                                                   std::optional<platform::CGSize> drawnPart = {});
    // The output's whole-pixel size for a fit into `maxSize`, and whether the full-resolution
    // file serves it; nothing without a picture.
    struct FittedOutput {
        double width = 0, height = 0;
        bool fromTiledFile = false;
    };
    std::optional<FittedOutput> fittedOutput(QMSize maxSize, bool forceUpscaling);
    // imageUsingOpenGLCompositingWithSize's picture drawn into a buffer bound through `state`,
    // not yet read back; null (logged) as there.
    std::shared_ptr<OffscreenRenderBuffer> drawnPictureWithWidth_height(double width, double height, GLStateScope& state);
    // That picture read back and encoded a band of rows at a time; nothing (logged) on failure.
    std::optional<platform::Data> renderedJPEGDataWithWidth_height(double width, double height, float quality);
    // The adjusted greyscale compositor over the full mask (no fade), drawn at the size through
    // the buffer's pixel projection with `modelView` applied in order, read back opaque.
    std::shared_ptr<platform::Image> fullMaskImageWithWidth_height_modelView(
        double width, double height, std::initializer_list<platform::CGAffineTransform> modelView);
    // The same drawn into a buffer bound through `state`, not read back.
    std::shared_ptr<OffscreenRenderBuffer> fullMaskBufferWithWidth_height_modelView(
        double width, double height, std::initializer_list<platform::CGAffineTransform> modelView, GLStateScope& state);

    EditSessionModel& m_model;
    EditSessionRenderer& m_renderer;
    platform::KeyValueObservable& m_announcer;
    std::weak_ptr<DataStore> m_dataStore;
    uint64_t m_exportsFromDamagedOriginal = 0;
};
