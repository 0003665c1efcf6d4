#pragma once

#include "BackgroundResult.h"
#include "CGGeometry.h"
#include "EditSessionModel.h"
#include "Error.h"
#include "ImageTexture.h"
#include "QMSize.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class BrushStrokeRenderer;
class Compositor;
class DiskCachedImage;
class DisplayLinkAnimationController;
class MaskSnapshot;
class PrecomputedCompositor;
class RLEData;
class RealtimeCompositor;
class ScreenAlignedQuad;
class SingleChannelTexture;
class TavricEditSessionSnapshot;
class ViewTransform;
namespace platform {
class Image;
class NSTimer;
class KeyValueObservable;
}

// The edit session's GPU side: the photo's colour texture and the blend mask (255 grey, 0 full
// colour), the five compositors that draw colour and grey through the mask and the choice among
// them, the brush that paints segments into the mask, the mask's inversion and the undo
// checkpoints the mask is rebuilt from. It reads and records the edit through the model it is
// given, which outlives it; "isReadyForDrawing" changes are announced on the observable given
// (the session front). Main thread only, with the GL context current.
class EditSessionRenderer {
public:
    EditSessionRenderer(EditSessionModel& model, platform::KeyValueObservable& announcer);
    ~EditSessionRenderer();
    EditSessionRenderer(const EditSessionRenderer&) = delete;
    EditSessionRenderer& operator=(const EditSessionRenderer&) = delete;

    // ---- Photos ----
    // A decoded photo and its metadata (a null Value for none); kept as a disk-cached original
    // when metadata is given or the photo is larger than the display texture. Nothing with GL
    // calls forbidden.
    void loadNewImage_withMetadata(const std::shared_ptr<platform::Image>& image, platform::Value metadata);
    // The original file's bytes, kept as the disk-cached original and decoded for the textures.
    // The bytes are decoded before the current photo is let go: false, with the current photo and
    // its edits untouched, when they cannot be (or GL calls are forbidden).
    bool loadNewImageFromData_withImageOrientation_appropriateFileExtension(const platform::Data& data, int64_t orientation,
                                                                            const std::string& fileExtension);
    // The same for the photo file at the path, copied as the disk-cached original without being
    // read into memory; the decoders read the copy through their own buffers.
    bool loadNewImageFromFileAtPath_withImageOrientation_appropriateFileExtension(const std::string& path, int64_t orientation,
                                                                                  const std::string& fileExtension);
    // Why the latest of the two loads above failed, in the decoder's words ("animated WebP files
    // are not read"); empty after a load that worked, or one that was not tried (GL calls forbidden).
    const std::string& loadFailureReason() const { return m_loadFailureReason; }
    void clearSession();
    // The session's drawing readied with stand-ins in this context (its programs, the brush's
    // dabs, every compositor unless a photo is shown) and the first photo's colour texture made
    // ahead; the GL state is left as it was.
    void warmUpShaderPrograms();
    // The same drawing with objects of its own, for a context of the main one's share group on
    // the background warm-up's thread: the driver's shader cache then holds what the session's
    // own first draws need. Touches nothing of any session.
    static void warmUpShaderProgramsInCurrentContext();
    // Only a dab of the brush the next stroke paints with (its kind as the session is set now),
    // into a mask of a few pixels in this context: what a stroke's first touch event draws into
    // the mask. The GL state is left as it was.
    void warmUpBrushDabs();
    // The storage the first photo's colour texture takes (see warmUpShaderPrograms), made in the
    // current context: the background warm-up makes it in its context of the share group and
    // the session adopts it on the main thread, where the warm-up then makes none.
    static std::shared_ptr<ImageTexture> makeFirstPhotoTextureStorage();
    // What the loads before freed and have not yet handed back to the system goes back now: a
    // load hands its freed buffers back a moment after it, and a load or a restore that comes
    // sooner calls this first. Main thread.
    static void returnFreedMemoryOfEarlierLoads();
    // Storage a photo's mipmapped colour texture of this allocation takes, made in the current context.
    static std::shared_ptr<ImageTexture> makeColorTextureStorage(QMSize allocation);
    // Whether a photo's colour texture of that allocation can take the storage of `texture`.
    static bool colorStorageFits(const std::shared_ptr<ImageTexture>& texture, QMSize allocation);
    void adoptFirstPhotoTextureStorage(std::shared_ptr<ImageTexture> texture);
    // Asked for the storage made ahead (which it hands to adoptFirstPhotoTextureStorage) when a
    // photo file's load needs storage, once its decode is under way.
    void setFirstPhotoStorageClaim(std::function<void()> claim) { m_claimFirstPhotoStorage = std::move(claim); }
    void setTexturesFromImage(std::shared_ptr<platform::Image> image);
    void setTexturesFromImage_ofPhotoSize(std::shared_ptr<platform::Image> image, QMSize photoSize);
    // Decoded at reduced size when decoding it whole would exceed the save-allocation limit.
    void loadTexturesFromDiskCachedImage();
    void clearTextures();
    // The colour texture shown now becomes the storage the next one takes, unless one is kept
    // already; takeRecycledColorTexture hands it over (null when none is kept).
    void keepColorTextureForRecycling();
    std::shared_ptr<ImageTexture> takeRecycledColorTexture();
    // Installs textures read elsewhere (a restore) without touching the history or checkpoints.
    void adoptTextures(std::shared_ptr<ImageTexture> color, std::shared_ptr<SingleChannelTexture> mask);
    // The same with a mask still to be made from `maskPixels` (the mask's bytes, a row of
    // maskSize.width at a time): a stand-in shows it until it is made, a moment later or as soon
    // as anything depends on it. The canvas's frame does not while it shows the photo in colour
    // alone (no overlay, the fade to grey not begun), as it does after a restore: that frame
    // does not wait for the mask's fresh storage.
    void adoptTextures_withMaskOfSize_pixels(std::shared_ptr<ImageTexture> color, QMSize maskSize, platform::Data maskPixels);
    // Points every compositor at the textures and the model's settings.
    void attachCompositors();

    // ---- Display ----
    bool isReadyForDrawing() const { return m_colorImageTexture && m_blendMaskTexture; }
    static int32_t maxDisplayTextureSize();
    // Half the current context's texture limit (1024 at most on the oldest phones).
    static int32_t maxBlendMaskTextureSize();
    // The mask's size for a photo of this size.
    static QMSize maskSizeForPhotoSize(QMSize photoSize);
    QMSize bottomTextureContentSize() const;
    void scheduleColorToGrayFade();
    float colorToGrayFadeValue() const { return m_colorToGrayFadeValue; }
    std::weak_ptr<DisplayLinkAnimationController> animationController() const { return m_animationController; }
    void setAnimationController(std::weak_ptr<DisplayLinkAnimationController> controller)
    {
        m_animationController = std::move(controller);
    }
    std::shared_ptr<Compositor> currentCompositor() const;
    // The compositor the choice would make with the overlay in `maskMode`.
    std::shared_ptr<Compositor> compositorForMaskMode(int32_t maskMode) const;
    void applyBlockToCompositors(const std::function<void(Compositor&)>& block) const;
    bool forceRealtimeCompositor() const { return m_forceRealtimeCompositor; }
    void setForceRealtimeCompositor(bool force) { m_forceRealtimeCompositor = force; }
    // Over forceRealtimeCompositor: on, the precomputed compositor's bake goes and the choice
    // never picks it; off, it is baked again when it is the current compositor.
    void setConserveMemoryMode(bool conserve);
    void setCurrentManipTask(int32_t task);
    void drawWithViewTransform(const ViewTransform* transform);

    // ---- Adjustments ----
    // Commits the settings' current positions as one undo step.
    void sliderValuesDidChange();

    // ---- Mask ----
    void invertMask();
    platform::CGAffineTransform screenToBlendMaskTransformForViewTransform(const platform::CGAffineTransform& viewTransform) const;
    platform::CGRect addBrushStrokeSegmentFrom_To_withViewTransform(platform::CGPoint from, platform::CGPoint to,
                                                                   const platform::CGAffineTransform& viewTransform);
    platform::CGRect setupDrawingPredictedBrushAtPosition_withViewTransform(platform::CGPoint position,
                                                                           const platform::CGAffineTransform& viewTransform);
    void finishBrushStroke();
    // Reads the mask back: whether any pixel shows colour.
    bool blendMaskHasNonOpaquePixels();

    // ---- Undo and checkpoints ----
    void addUndoableAction(UndoStep step);
    void takeMaskSnapshot();
    // The checkpoints start again from `base`, a checkpoint file of the mask as it is now at
    // history size 0; from the mask itself when there is none.
    void restartCheckpointsFrom(std::shared_ptr<MaskSnapshot> base);
    // The same with the base checkpoint's file written from `encoded`, the encoding of the mask as
    // it is now, by a worker thread: the first frame need not wait for the file. The checkpoint
    // joins the list the first time anything uses the list (an undo, a new checkpoint, a save,
    // editSnapshots), which waits for the file; when the file could not be written, the mask the
    // encoding holds is kept in memory as the base instead.
    void restartCheckpointsFromEncodedMask(std::shared_ptr<const RLEData> encoded);
    void replayRecordedUndoableStepsFromStep(int32_t step);
    // Removes and reverts the newest step. False when the mask could not be rebuilt: the history
    // and the mask are then as they were and `error` says why.
    bool undoWithError(platform::Error* error);

    // ---- Parts, for the storage side and for tests ----
    // With a base checkpoint still being written, waits for it first.
    const std::vector<std::shared_ptr<TavricEditSessionSnapshot>>& editSnapshots();
    const std::shared_ptr<ImageTexture>& colorImageTexture() const { return m_colorImageTexture; }
    // The mask a restore left to be made (see adoptTextures_withMaskOfSize_pixels), made now: for
    // drawing that depends on the mask; a stand-in for a grey mask shows the same and stays.
    void makeRestoredMask()
    {
        if (m_maskPixelsToMake)
            makeMaskOfItsSize();
    }
    // The mask at its size: a new photo's is made now when a stand-in still shows it.
    const std::shared_ptr<SingleChannelTexture>& blendMaskTexture()
    {
        makeMaskOfItsSize();
        return m_blendMaskTexture;
    }
    const std::shared_ptr<BrushStrokeRenderer>& brushStroker() const { return m_brushStroker; }
    const std::shared_ptr<PrecomputedCompositor>& pcCompositor() const { return m_pcCompositor; }
    const std::shared_ptr<RealtimeCompositor>& noManipGreyscaleCompositor() const { return m_noManipGreyscaleCompositor; }
    const std::shared_ptr<RealtimeCompositor>& greyscaleCompositor() const { return m_greyscaleCompositor; }
    const std::shared_ptr<RealtimeCompositor>& noManipRubylithCompositor() const { return m_noManipRubylithCompositor; }
    const std::shared_ptr<RealtimeCompositor>& rubylithCompositor() const { return m_rubylithCompositor; }

private:
    // The programs a session draws with: made by each session, and by the background warm-up.
    struct DrawingObjects {
        std::shared_ptr<BrushStrokeRenderer> brushStroker;
        std::shared_ptr<PrecomputedCompositor> pcCompositor;
        std::shared_ptr<RealtimeCompositor> noManipGreyscaleCompositor;
        std::shared_ptr<RealtimeCompositor> greyscaleCompositor;
        std::shared_ptr<RealtimeCompositor> noManipRubylithCompositor;
        std::shared_ptr<RealtimeCompositor> rubylithCompositor;
    };
    static DrawingObjects makeDrawingObjects();
    // Draws stand-ins through the objects: a small photo's texture and mipmaps, the export's
    // program, brush dabs of every kind and, with `drawCompositors`, every compositor once.
    static void drawWithStandIns(const DrawingObjects& objects, int32_t maxTextureSide, bool drawCompositors);
    struct BrushKind {
        bool erases = false;
        bool soft = false;
    };
    // Dabs of every kind, or of the one given.
    static void drawBrushDabsWithStandIns(BrushStrokeRenderer& brushStroker, std::optional<BrushKind> only = std::nullopt);

    // Steps 1 to 4 of an inversion: the mask inverted through `scratch` (made when null).
    void doActualMaskInversionWithRenderTarget(std::shared_ptr<SingleChannelTexture>& scratch);
    void drawSegmentIntoMask(const BrushSegmentRecord& record);
    void dropCheckpointsAboveStackSize(size_t size);
    // Puts the base checkpoint being written, if any, at the front of the list; every use of the
    // list comes after it.
    void settlePendingBaseCheckpoint();
    // A photo decoded for the display texture, not yet installed: the image (null when it could
    // not be decoded) and, for a reduced decode, the size of the photo it stands for.
    struct DisplayDecode {
        std::shared_ptr<platform::Image> image;
        QMSize photoSize;
        bool reducedDecode = false;
        // The image drawn for the colour texture, when the decode's worker drew it.
        std::optional<ImageTexture::UprightPixels> drawn;
        // Why there is no image.
        std::string failure;
    };
    // What a photo's display decode is to be, from its header and this context's limits: worked
    // out on the main thread, so that the decode itself can run on a worker.
    struct DisplayPlan {
        int32_t maxSide = 0;
        bool reducedRoad = false;
        // For a photo whose header gives its size: the size it stands for and the content of its
        // colour texture.
        std::optional<QMSize> photoSize;
        QMSize content;
    };
    DisplayPlan planDisplayDecode(DiskCachedImage& original) const;
    // Makes no GL call: runs on any thread.
    static DisplayDecode decodeForDisplay(DiskCachedImage& original, const DisplayPlan& plan);
    // Storage for the colour texture of the photo being decoded, made while it decodes unless the
    // session holds a texture it can take. Answers whether it made one.
    bool prepareStorageForDecode(const DisplayPlan& plan);
    // Both roads of a photo file: decoded before the current photo goes.
    bool loadNewOriginal(std::shared_ptr<DiskCachedImage> original);
    void installDisplayDecode(DisplayDecode decoded);
    // setTexturesFromImage's steps; the texture's content size comes from `photoSize` when the
    // image is a reduced decode, else from the image.
    void buildTexturesFromImage(std::shared_ptr<platform::Image> image, QMSize photoSize, bool reducedDecode,
                                std::optional<ImageTexture::UprightPixels> drawn = std::nullopt);
    // The checkpoint of a new photo's mask, all 255: nothing needs reading back.
    void takeNewPhotoMaskSnapshot();
    // A mask of one pixel shown in place of the mask of `size`, which holds `pixels` (all grey
    // without them); scheduleMaskMaking makes that mask a moment later.
    void showMaskStandIn(QMSize size, std::optional<platform::Data> pixels);
    void scheduleMaskMaking();
    // The mask of the size m_maskSizeToMake holds, of the pixels m_maskPixelsToMake holds or else
    // all grey, in place of its stand-in (taking the storage of m_recycledMaskTexture when it has
    // that size); nothing when there is none to make.
    void makeMaskOfItsSize();
    // The size of the mask shown, or of the one its stand-in stands for.
    QMSize maskContentSize() const;
    // At a load: the mask shown becomes the storage the next mask may take, unless a stand-in
    // shows (the mask kept before it then stays); after it, that storage goes unless a mask is
    // still to be made.
    void keepMaskForRecycling();
    void dropRecycledMaskUnlessWanted();
    // A checkpoint in memory when its file could not be written and there is no other to fall
    // back on: without one no stroke could ever be undone.
    void keepFirstCheckpointInMemory(platform::Data pixels);

    EditSessionModel& m_model;
    platform::KeyValueObservable& m_announcer;
    std::shared_ptr<BrushStrokeRenderer> m_brushStroker;
    std::vector<std::shared_ptr<Compositor>> m_compositors;
    std::shared_ptr<RealtimeCompositor> m_noManipGreyscaleCompositor;
    std::shared_ptr<RealtimeCompositor> m_greyscaleCompositor;
    std::shared_ptr<RealtimeCompositor> m_noManipRubylithCompositor;
    std::shared_ptr<RealtimeCompositor> m_rubylithCompositor;
    std::shared_ptr<PrecomputedCompositor> m_pcCompositor;
    std::shared_ptr<ImageTexture> m_colorImageTexture;
    // A colour texture whose storage the next photo's takes: the one made in the start-up's idle
    // turn until the first photo, or the previous photo's during a load. Every road that gives
    // the session its textures consumes or drops it, so it never outlives the wait it shortens.
    std::shared_ptr<ImageTexture> m_recycledColorTexture;
    std::string m_loadFailureReason;
    // The same for the mask during a load: the next photo's mask takes its storage when it has
    // the same size (photos from one camera), and it goes when the load ends, or with the making
    // of the new mask where a stand-in shows it meanwhile.
    std::shared_ptr<SingleChannelTexture> m_recycledMaskTexture;
    std::function<void()> m_claimFirstPhotoStorage;
    std::shared_ptr<SingleChannelTexture> m_blendMaskTexture;
    // A new photo's mask is all grey, which a mask of one grey pixel shows just as well (every
    // compositor samples the same value from either): that stand-in is shown while this holds the
    // size of the mask it stands for, which is made a moment after the load (or at its first
    // use). A fresh mask's storage is filled by the driver page by page, some 24 MB for a
    // 24-megapixel photo, which the user would otherwise wait for before seeing the photo.
    std::optional<QMSize> m_maskSizeToMake;
    // A restored mask's bytes, where the stand-in stands for them instead of a grey mask: it then
    // shows the same as the mask only in frames the mask takes no part in.
    std::optional<platform::Data> m_maskPixelsToMake;
    // Makes that mask a moment after the load; stopped when it is made sooner or not wanted.
    std::shared_ptr<platform::NSTimer> m_maskTimer;
    void stopMaskTimer();
    std::shared_ptr<ScreenAlignedQuad> m_invertAlphaRenderQuad;
    std::vector<std::shared_ptr<TavricEditSessionSnapshot>> m_editSnapshots;
    // The base checkpoint a worker is writing, with the encoding it writes (kept for the fallback
    // in memory). The worker has its own pointer to the encoding, which nobody changes.
    struct PendingBaseCheckpoint {
        BackgroundResult<std::shared_ptr<MaskSnapshot>> file;
        std::shared_ptr<const RLEData> encoded;
    };
    std::optional<PendingBaseCheckpoint> m_pendingBaseCheckpoint;
    float m_colorToGrayFadeValue = 0;
    bool m_forceRealtimeCompositor = false;
    std::weak_ptr<DisplayLinkAnimationController> m_animationController;
    // Ends the pending fade start when the renderer goes first.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
