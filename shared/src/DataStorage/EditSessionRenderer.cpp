#include "EditSessionRenderer.h"

#include "BackgroundWarmUp.h"
#include "BrushStrokeRenderer.h"
#include "DiskCachedImage.h"
#include "DisplayLinkAnimationController.h"
#include "EAGLContext.h"
#include "FreedMemory.h"
#include "GLStateScope.h"
#include "Image.h"
#include "ImageDecoder.h"
#include "ImageDrawing.h"
#include "ImageManipSettings.h"
#include "ImageTexture.h"
#include "JPEGSignature.h"
#include "KeyValueObserving.h"
#include "MaskSnapshot.h"
#include "NSTimer.h"
#include "OffscreenRenderBuffer.h"
#include "OpenGLUtils.h"
#include "PrecomputedCompositor.h"
#include "RLEData.h"
#include "RealtimeCompositor.h"
#include "RenderingErrors.h"
#include "RunLoop.h"
#include "ScreenAlignedQuad.h"
#include "SingleChannelTexture.h"
#include "SystemLog.h"
#include "TavricEditSessionSnapshot.h"
#include "TiledGreyscaleCompositor.h"
#include "TransformFunctions.h"
#include "UIDevice.h"
#include "ViewTransform.h"


#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

using namespace platform;

namespace {

constexpr std::string_view logCategory = "storage";
constexpr const char* kIsReadyForDrawing = "isReadyForDrawing";
// From a load until its mask is made: past the photo's first frame, before the fade to grey.
constexpr double kMaskMakingDelay = 0.3;

// Texture-coordinate rectangle for copies between textures: the render-to-texture projection
// turns the picture upside down, and reading it back from (0, 1) with height -1 turns it again.
const CGRect kFlippedTextureCoordinates = CGRectMake(0, 1, 1, -1);

// A load's freed buffers, handed back to the system after its first frame rather than while the
// user waits for the photo (giving back tens of megabytes of pages took 6-50 ms of a load on this
// VM), or at the start of the next load or restore when that comes sooner, so that its buffers
// never come on top of them.
struct FreedMemoryOfALoad {
    bool pending = false;
    bool scheduled = false;
};

FreedMemoryOfALoad& freedMemoryOfALoad()
{
    static FreedMemoryOfALoad freed;
    return freed;
}

void returnFreedMemoryAfterTheFirstFrame()
{
    FreedMemoryOfALoad& freed = freedMemoryOfALoad();
    freed.pending = true;
    if (std::exchange(freed.scheduled, true))
        return;
    RunLoop::main().postAfter(kMaskMakingDelay, [] {
        freedMemoryOfALoad().scheduled = false;
        EditSessionRenderer::returnFreedMemoryOfEarlierLoads();
    });
}

// The photo's upright size in whole points.
QMSize photoSizeInPoints(const Image& image)
{
    const UprightSize upright = uprightSizeOfImage(image);
    const double scale = image.scale() > 0 ? image.scale() : 1.0;
    return qm_size_make(uint64_t(double(upright.width) / scale), uint64_t(double(upright.height) / scale));
}

} // namespace

EditSessionRenderer::EditSessionRenderer(EditSessionModel& model, KeyValueObservable& announcer)
    : m_model(model)
    , m_announcer(announcer)
{
    DrawingObjects objects = makeDrawingObjects();
    m_brushStroker = std::move(objects.brushStroker);
    m_pcCompositor = std::move(objects.pcCompositor);
    m_noManipGreyscaleCompositor = std::move(objects.noManipGreyscaleCompositor);
    m_greyscaleCompositor = std::move(objects.greyscaleCompositor);
    m_noManipRubylithCompositor = std::move(objects.noManipRubylithCompositor);
    m_rubylithCompositor = std::move(objects.rubylithCompositor);
    m_compositors = { m_pcCompositor, m_noManipGreyscaleCompositor, m_greyscaleCompositor, m_noManipRubylithCompositor,
                      m_rubylithCompositor };
    m_editSnapshots.reserve(100);
    m_invertAlphaRenderQuad = ScreenAlignedQuad::initWithFragFilename_andVertexFilename("InvertAlpha.fsh", "ImageTexCoords.vsh");
}

EditSessionRenderer::~EditSessionRenderer()
{
    *m_alive = false;
    stopMaskTimer();
}

EditSessionRenderer::DrawingObjects EditSessionRenderer::makeDrawingObjects()
{
    // Each links its programs: in the background warm-up, a stroke that begins meanwhile stops
    // this between them.
    DrawingObjects objects;
    objects.brushStroker = BrushStrokeRenderer::init();
    BackgroundWarmUp::pausePoint();
    objects.pcCompositor = PrecomputedCompositor::init();
    BackgroundWarmUp::pausePoint();
    objects.noManipGreyscaleCompositor = RealtimeCompositor::initWithRubylithMode_usingImageAdjustments(false, false);
    BackgroundWarmUp::pausePoint();
    objects.greyscaleCompositor = RealtimeCompositor::initWithRubylithMode_usingImageAdjustments(false, true);
    BackgroundWarmUp::pausePoint();
    objects.noManipRubylithCompositor = RealtimeCompositor::initWithRubylithMode_usingImageAdjustments(true, false);
    BackgroundWarmUp::pausePoint();
    objects.rubylithCompositor = RealtimeCompositor::initWithRubylithMode_usingImageAdjustments(true, true);
    return objects;
}

void EditSessionRenderer::warmUpShaderPrograms()
{
    if (!OpenGLUtils::canWeMakeOpenGLCalls() || !EAGLContext::currentContext())
        return;
    GLStateScope glState;
    DrawingObjects objects { m_brushStroker, m_pcCompositor, m_noManipGreyscaleCompositor, m_greyscaleCompositor,
                             m_noManipRubylithCompositor, m_rubylithCompositor };
    // The canvas: every compositor once, unless a photo came first and the canvas has drawn it.
    drawWithStandIns(objects, maxDisplayTextureSize(), !isReadyForDrawing());
    // The first photo's colour texture takes the storage of one made ahead (in the background
    // when the warm-up handed one over), at the size most photos give it: the storage's pages
    // are faulted in in idle time, rather than while the user waits for the photo.
    if (!isReadyForDrawing() && !m_recycledColorTexture)
        m_recycledColorTexture = makeFirstPhotoTextureStorage();
}

void EditSessionRenderer::returnFreedMemoryOfEarlierLoads()
{
    if (std::exchange(freedMemoryOfALoad().pending, false))
        platform::returnFreedMemoryToTheSystem();
}

std::shared_ptr<ImageTexture> EditSessionRenderer::makeFirstPhotoTextureStorage()
{
    const uint64_t side = uint64_t(maxDisplayTextureSize());
    return makeColorTextureStorage(qm_size_make(side, side));
}

std::shared_ptr<ImageTexture> EditSessionRenderer::makeColorTextureStorage(QMSize allocation)
{
    GLStateScope glState;
    // No pixels and no drawing: the driver fills new storage itself, every mipmap level of it
    // (the minification filter asks for them), which is what faults its pages in.
    return ImageTexture::initWithContentSize_pixelFormat_pixelType_generateMipMap_clearAlpha(allocation, GL_RGBA, GL_UNSIGNED_BYTE,
                                                                                           true, false);
}

bool EditSessionRenderer::colorStorageFits(const std::shared_ptr<ImageTexture>& texture, QMSize allocation)
{
    return texture && texture->pixelsWide() == allocation.width && texture->pixelsHigh() == allocation.height
        && texture->pixelFormat() == GL_RGBA && texture->pixelType() == GL_UNSIGNED_BYTE;
}

void EditSessionRenderer::adoptFirstPhotoTextureStorage(std::shared_ptr<ImageTexture> texture)
{
    if (!texture)
        return;
    texture->adoptIntoCurrentContext();
    // A photo that came first needs none; dropped here, it is deleted in this context.
    if (!isReadyForDrawing() && !m_recycledColorTexture)
        m_recycledColorTexture = std::move(texture);
}

void EditSessionRenderer::warmUpShaderProgramsInCurrentContext()
{
    if (!EAGLContext::currentContext())
        return;
    DrawingObjects objects = makeDrawingObjects();
    drawWithStandIns(objects, maxDisplayTextureSize(), true);
}

void EditSessionRenderer::warmUpBrushDabs()
{
    if (!OpenGLUtils::canWeMakeOpenGLCalls() || !EAGLContext::currentContext() || !m_brushStroker)
        return;
    GLStateScope glState;
    drawBrushDabsWithStandIns(*m_brushStroker, BrushKind { m_model.drawingErasesAlpha(), m_model.useSmoothBrush() });
}

void EditSessionRenderer::drawBrushDabsWithStandIns(BrushStrokeRenderer& brushStroker, std::optional<BrushKind> only)
{
    // A short segment of each kind, painting and erasing, so the first stroke's first segments
    // find the driver's code for the mask's blending built. Its dabs are as large as a usual
    // brush's on a photo's mask and cross several of the rasteriser's tiles, in a mask several
    // tiles wide: after dabs of a pixel or two into a tiny mask, the first real event still took
    // a few milliseconds more than the next ones (llvmpipe grew its binning storage then, on
    // fresh pages). What is drawn here goes with the stand-in mask.
    constexpr uint32_t kMaskSide = 512;
    auto mask = SingleChannelTexture::initWithContentSize({ kMaskSide, kMaskSide });
    if (!mask)
        return;
    const float dabSide = float(brushStroker.brushTextureSize().width);
    for (const uint8_t erases : { 0, 1 })
        for (const uint8_t soft : { 0, 1 }) {
            if (only && (only->erases != bool(erases) || only->soft != bool(soft)))
                continue;
            BrushSegmentRecord dab {};
            dab.startPoint = { 128, 128 };
            dab.endPoint = { 384, 320 };
            // Dabs about 128 pixels across, as a brush of a usual size paints into the mask of a
            // camera photo.
            dab.brushSize = dabSide > 0 ? 128.0f / dabSide : 1.0f;
            dab.opacity = 1;
            dab.numberOfPoints = 8;
            dab.eraseFlag = erases;
            dab.softBrush = soft;
            mask->drawIntoTexture(GLBlending::Additive, [&](const ViewTransform* transform) {
                brushStroker.drawBrushStrokeSegmentToTopLayer_viewTransform(&dab, transform);
            });
        }
    glFinish();
}

void EditSessionRenderer::drawWithStandIns(const DrawingObjects& objects, int32_t maxTextureSide, bool drawCompositors)
{
    GLStateScope glState;
    // A new photo: its texture and mipmap levels drawn, its contrast measured.
    constexpr uint32_t photoSide = 64;
    auto photo = Image::imageWithPixels(photoSide, photoSide, std::vector<uint8_t>(photoSide * photoSide * 4, 160),
                                        ImageAlphaInfo::NoneSkipLast);
    auto texture = ImageTexture::initWithImage_withMaxTexSize_generateMipMap(photo, maxTextureSide, true);
    auto settings = ImageManipSettings::init();
    if (texture)
        settings->setContrastOffsetFromTexture(texture);
    // Adjusted, so the precomputed compositor bakes and every program draws.
    settings->setSaturationSliderValue(0.5f);
    // In the background, a stroke that begins meanwhile stops this between its steps.
    BackgroundWarmUp::pausePoint();
    TiledGreyscaleCompositor::warmUpProgram(settings);
    BackgroundWarmUp::pausePoint();
    drawBrushDabsWithStandIns(*objects.brushStroker);
    BackgroundWarmUp::pausePoint();
    if (!texture || !drawCompositors)
        return;
    auto mask = SingleChannelTexture::initWithContentSize({ 3, 3 });
    mask->clearToValue(1.0f);
    auto buffer = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(8, 8, false);
    if (!buffer)
        return;
    const std::vector<std::shared_ptr<Compositor>> compositors = { objects.pcCompositor, objects.noManipGreyscaleCompositor,
                                                                  objects.greyscaleCompositor, objects.noManipRubylithCompositor,
                                                                  objects.rubylithCompositor };
    for (const auto& compositor : compositors) {
        compositor->setImage(texture);
        compositor->setBlendMask(mask);
        compositor->setManipSettings(settings);
    }
    // The bake draws into framebuffers of its own; the frame is bound after it.
    objects.pcCompositor->prepareForRendering();
    glState.bindFramebuffer(buffer->frameBuffer());
    glState.setViewport(0, 0, 8, 8);
    auto projection = buffer->pixelProjection();
    for (const auto& compositor : compositors) {
        BackgroundWarmUp::pausePoint();
        compositor->drawCompositeWithViewTransform_minAlphaValue_maxAlphaValue(projection.get(), 0.0f, 1.0f);
    }
    objects.pcCompositor->releaseInternalResources();
    for (const auto& compositor : compositors) {
        compositor->setImage(nullptr);
        compositor->setBlendMask(nullptr);
        compositor->setManipSettings(nullptr);
    }
}

// ---- Photos ----

void EditSessionRenderer::loadNewImage_withMetadata(const std::shared_ptr<Image>& image, Value metadata)
{
    if (!OpenGLUtils::canWeMakeOpenGLCalls() || !image)
        return;
    keepColorTextureForRecycling();
    keepMaskForRecycling();
    clearTextures();
    m_model.setDiskCachedImage(nullptr);
    const QMSize size = photoSizeInPoints(*image);
    const uint64_t largerSide = std::max(size.width, size.height);
    if (!metadata.isNull() || largerSide > uint64_t(maxDisplayTextureSize()))
        m_model.setDiskCachedImage(DiskCachedImage::initWithImage_andMetadata(image, std::move(metadata)));
    setTexturesFromImage(image);
    m_recycledColorTexture.reset();
    dropRecycledMaskUnlessWanted();
}

bool EditSessionRenderer::loadNewImageFromData_withImageOrientation_appropriateFileExtension(const Data& data, int64_t orientation,
                                                                                            const std::string& fileExtension)
{
    m_loadFailureReason.clear();
    if (!OpenGLUtils::canWeMakeOpenGLCalls())
        return false;
    if (data.empty()) {
        m_loadFailureReason = "the file is empty";
        return false;
    }
    return loadNewOriginal(DiskCachedImage::initWithImageData_andOrientation_appropriateFileExtension(data, orientation, fileExtension));
}

bool EditSessionRenderer::loadNewImageFromFileAtPath_withImageOrientation_appropriateFileExtension(const std::string& path,
                                                                                                  int64_t orientation,
                                                                                                  const std::string& fileExtension)
{
    m_loadFailureReason.clear();
    if (!OpenGLUtils::canWeMakeOpenGLCalls())
        return false;
    return loadNewOriginal(DiskCachedImage::initWithImageFileAtPath_andOrientation_appropriateFileExtension(path, orientation, fileExtension));
}

bool EditSessionRenderer::loadNewOriginal(std::shared_ptr<DiskCachedImage> original)
{
    if (!original) {
        m_loadFailureReason = "the file could not be kept for the session";
        return false;
    }
    // A size beyond the decoders' limits is refused from the header, before anything decodes it.
    if (const QMSize size = original->size(); size.width && size.height)
        if (const std::string beyond = ImageDecoder::sizeBeyondLimits(size.width, size.height); !beyond.empty()) {
            m_loadFailureReason = "the image is " + beyond;
            SystemLog::error(logCategory, "The photo is refused: it is ", beyond);
            return false;
        }
    returnFreedMemoryOfEarlierLoads();
    // The new photo is decoded before anything of the current one goes: bytes whose header reads
    // but whose pixels do not (a cut-off file) leave the current photo and its edits as they were.
    // A JPEG is decoded by a worker while this thread makes the storage its colour texture needs:
    // a fresh allocation, which the driver fills before use, would otherwise follow the decode.
    // A PNG or a TIFF is read here, before the storage: on a worker, the whole process's peak
    // through a 16-bit PNG's load went from 195 to 206 MiB.
    const DisplayPlan plan = planDisplayDecode(*original);
    DisplayDecode decoded;
    bool madeColorStorage = false;
    if (file_has_jpeg_signature(original->imageFilePath())) {
        BackgroundResult<DisplayDecode> decoding([original, plan] { return decodeForDisplay(*original, plan); });
        madeColorStorage = prepareStorageForDecode(plan);
        decoded = decoding.take();
    } else {
        decoded = decodeForDisplay(*original, plan);
        if (decoded.image)
            madeColorStorage = prepareStorageForDecode(plan);
    }
    if (!decoded.image) {
        // Storage made for this photo alone goes with it.
        if (madeColorStorage)
            m_recycledColorTexture.reset();
        m_loadFailureReason = std::move(decoded.failure);
        return false;
    }
    keepColorTextureForRecycling();
    keepMaskForRecycling();
    clearTextures();
    m_model.setDiskCachedImage(std::move(original));
    installDisplayDecode(std::move(decoded));
    m_recycledColorTexture.reset();
    dropRecycledMaskUnlessWanted();
    // The decode's buffers (the display-size picture, the codec's rows) are freed by now; once
    // the allocator has moved its threshold for mapping large blocks, they are freed into its
    // heap, where the next photo's buffers do not fit between what stays: every load would add
    // to the process. Handing the free pages back keeps the process flat from load to load.
    returnFreedMemoryAfterTheFirstFrame();
    if (!isReadyForDrawing())
        m_loadFailureReason = "the picture could not be made into a texture";
    return isReadyForDrawing();
}

bool EditSessionRenderer::prepareStorageForDecode(const DisplayPlan& plan)
{
    // Before any texture is made here: storage not yet begun in the background is then never
    // begun, where it would hold the driver's texture lock against this thread at a lower priority.
    if (m_claimFirstPhotoStorage)
        std::exchange(m_claimFirstPhotoStorage, nullptr)();
    if (!plan.photoSize)
        return false;
    // The colour texture's alone: it lives beside the decode's pictures anyway, where a mask made
    // now would raise the load's peak by its whole size.
    const QMSize allocation = ImageTexture::allocationSizeForContentSize_generateMipMap(plan.content, true);
    if (!allocation.width || !allocation.height || colorStorageFits(m_recycledColorTexture, allocation)
        || colorStorageFits(m_colorImageTexture, allocation))
        return false;
    m_recycledColorTexture = makeColorTextureStorage(allocation);
    return true;
}

void EditSessionRenderer::clearSession()
{
    if (!OpenGLUtils::canWeMakeOpenGLCalls())
        return;
    clearTextures();
    m_model.setDiskCachedImage(nullptr);
    m_recycledColorTexture.reset();
    m_recycledMaskTexture.reset();
}

void EditSessionRenderer::loadTexturesFromDiskCachedImage()
{
    if (const std::shared_ptr<DiskCachedImage> original = m_model.diskCachedImage())
        installDisplayDecode(decodeForDisplay(*original, planDisplayDecode(*original)));
}

void EditSessionRenderer::installDisplayDecode(DisplayDecode decoded)
{
    if (!decoded.image)
        return;
    if (decoded.reducedDecode)
        buildTexturesFromImage(std::move(decoded.image), decoded.photoSize, true, std::move(decoded.drawn));
    else
        setTexturesFromImage(std::move(decoded.image));
}

EditSessionRenderer::DisplayPlan EditSessionRenderer::planDisplayDecode(DiskCachedImage& original) const
{
    DisplayPlan plan;
    plan.maxSide = maxDisplayTextureSize();
    const QMSize size = original.size();
    const uint64_t encoded = uint64_t(std::max<int64_t>(original.encodedSize(), 0));
    // What a photo decoded whole holds: its pixels, its file's bytes while it decodes, and, for
    // as long as it is edited, a mask at its own size (a byte a pixel), which every export keeps
    // resident beside everything else. Without the mask a small file of a 24-megapixel photo was
    // decoded whole where the same picture in a larger file was not, and its export's peak went
    // past what the larger file's took by the difference of their masks. Sizes beyond the 64-bit
    // range cannot come from a decodable file; saturate rather than wrap.
    const uint64_t pixels = size.width && size.height && size.width > UINT64_MAX / 5 / size.height ? UINT64_MAX
                                                                                                    : size.width * size.height * 5;
    const uint64_t needed = pixels > UINT64_MAX - encoded ? UINT64_MAX : pixels + encoded;
    plan.reducedRoad = needed > UIDevice::currentDevice().maxSaveAllocationSize();
    if (size.width && size.height) {
        // The photo is decoded only to be reduced to the display texture, so the codec reduces it
        // on the way where it can (a JPEG through the DCT): far faster and in a fraction of the
        // memory. The sizes stay the roads' own: a photo too large to decode whole is shown as
        // its display-size decode would be, mask included; any other keeps a mask of its full size.
        QMSize photoSize = size;
        if (plan.reducedRoad) {
            const uint64_t longer = std::max(size.width, size.height), shorter = std::min(size.width, size.height);
            const uint64_t reducedLonger = std::min<uint64_t>(longer, uint64_t(plan.maxSide));
            const uint64_t reducedShorter = std::max<uint64_t>(1, (shorter * reducedLonger + longer / 2) / longer);
            photoSize = size.width >= size.height ? qm_size_make(reducedLonger, reducedShorter) : qm_size_make(reducedShorter, reducedLonger);
        }
        plan.photoSize = photoSize;
        plan.content = ImageTexture::contentSizeForImageSize_maxSide(photoSize, plan.maxSide);
    }
    return plan;
}

EditSessionRenderer::DisplayDecode EditSessionRenderer::decodeForDisplay(DiskCachedImage& original, const DisplayPlan& plan)
{
    // The decoders' reason for a photo that does not decode, for the user.
    ImageDecoder::FailureNote failure;
    if (plan.photoSize)
        if (auto image = original.imageForDisplayCoveringSize(plan.content)) {
            // Drawn for the colour texture here too, off the thread that waits for the load.
            auto drawn = ImageTexture::uprightPixelsOfImage_contentSize_generateMipMap(*image, plan.content, true);
            return { std::move(image), *plan.photoSize, true, std::move(drawn), {} };
        }
    std::shared_ptr<Image> image;
    if (plan.reducedRoad)
        image = original.imageScaledToMaxSize_withOrientation(plan.maxSide, original.fileImageOrientation());
    else
        image = original.uiImage();
    if (!image) {
        SystemLog::error(logCategory, "The photo could not be decoded from ", original.imageFilePath());
        return { nullptr, {}, false, std::nullopt, failure.reason().empty() ? "its pixels could not be read" : failure.reason() };
    }
    return { std::move(image), {}, false, std::nullopt, {} };
}

void EditSessionRenderer::setTexturesFromImage(std::shared_ptr<Image> image)
{
    if (!image)
        return;
    const QMSize photoSize = photoSizeInPoints(*image);
    buildTexturesFromImage(std::move(image), photoSize, false);
}

void EditSessionRenderer::setTexturesFromImage_ofPhotoSize(std::shared_ptr<Image> image, QMSize photoSize)
{
    if (!image)
        return;
    buildTexturesFromImage(std::move(image), photoSize, true);
}

void EditSessionRenderer::buildTexturesFromImage(std::shared_ptr<Image> image, QMSize photoSize, bool reducedDecode,
                                                 std::optional<ImageTexture::UprightPixels> drawn)
{
    m_announcer.willChangeValueForKey(kIsReadyForDrawing);
    const UprightSize upright = uprightSizeOfImage(*image);
    const QMSize imageSize = reducedDecode ? photoSize : qm_size_make(upright.width, upright.height);
    const QMSize content = ImageTexture::contentSizeForImageSize_maxSide(imageSize, maxDisplayTextureSize());
    std::shared_ptr<ImageTexture> colorTexture;
    if (drawn && imageSize.width && imageSize.height && drawn->content.width == content.width && drawn->content.height == content.height)
        colorTexture = ImageTexture::initWithUprightPixels_generateMipMap(*drawn, true, std::move(m_recycledColorTexture));
    else
        colorTexture = imageSize.width && imageSize.height
            ? ImageTexture::initWithImage_contentSize_generateMipMap(image, content, true, std::move(m_recycledColorTexture))
            : ImageTexture::initWithImage_withMaxTexSize_generateMipMap(image, maxDisplayTextureSize(), true);
    drawn.reset();
    m_recycledColorTexture.reset();
    // The texture keeps what it needs; the decoded pixels (a whole photo when decoded from its
    // file) go now, unless the caller still holds them.
    image.reset();
    if (!colorTexture) {
        SystemLog::error(logCategory, "The photo could not be made into a texture");
        clearTextures();
        m_announcer.didChangeValueForKey(kIsReadyForDrawing);
        return;
    }
    m_colorImageTexture = colorTexture;
    showMaskStandIn(maskSizeForPhotoSize(photoSize), std::nullopt);

    m_model.setManipSettings(ImageManipSettings::init());
    m_model.manipSettings()->setContrastOffsetFromTexture(m_colorImageTexture);
    m_model.refreshManipSettings();

    m_model.clearUndoHistory();
    m_model.setHasUnsavedChanges(false);

    attachCompositors();
    m_colorImageTexture->setLabel("color image");
    m_blendMaskTexture->setLabel("blend mask");
    m_announcer.didChangeValueForKey(kIsReadyForDrawing);

    m_model.setHasAnyColor(false);
    settlePendingBaseCheckpoint();
    m_editSnapshots.clear();
    takeNewPhotoMaskSnapshot();
    scheduleMaskMaking();
}

void EditSessionRenderer::showMaskStandIn(QMSize size, std::optional<Data> pixels)
{
    auto standIn = SingleChannelTexture::initWithContentSize(qm_size_make(1, 1));
    standIn->clearToValue(1.0f);
    m_blendMaskTexture = std::move(standIn);
    m_maskSizeToMake = size;
    m_maskPixelsToMake = std::move(pixels);
}

void EditSessionRenderer::scheduleMaskMaking()
{
    // Once the photo's first frame is out, ahead of the fade to grey.
    stopMaskTimer();
    std::weak_ptr<bool> alive = m_alive;
    m_maskTimer = NSTimer::scheduledTimerWithTimeInterval(kMaskMakingDelay, false, [this, alive](NSTimer&) {
        if (!alive.expired())
            makeMaskOfItsSize();
    });
}

void EditSessionRenderer::stopMaskTimer()
{
    if (auto timer = std::exchange(m_maskTimer, nullptr))
        timer->invalidate();
}

void EditSessionRenderer::makeMaskOfItsSize()
{
    if (!m_maskSizeToMake || !OpenGLUtils::canWeMakeOpenGLCalls())
        return;
    stopMaskTimer();
    // Made in the middle of a frame too (a restored mask the frame needs): the frame's texture
    // units, framebuffer and unpacking are as they were after it.
    GLStateScope glState;
    glState.keepTextureBinding(OpenGLUtils::textureUnit(uint32_t(OpenGLUtils::workTextureUnit())));
    glState.setUnpackAlignment(1);
    auto mask = SingleChannelTexture::initWithContentSize(*std::exchange(m_maskSizeToMake, std::nullopt),
                                                     std::exchange(m_recycledMaskTexture, nullptr));
    if (std::optional<Data> pixels = std::exchange(m_maskPixelsToMake, std::nullopt))
        mask->setPixelsWithPointer_length_pixelFormat_pixelType(pixels->data(), int64_t(pixels->size()), GL_RED_EXT, GL_UNSIGNED_BYTE);
    else
        mask->clearToValue(1.0f);
    mask->setLabel("blend mask");
    m_blendMaskTexture = std::move(mask);
    applyBlockToCompositors([&](Compositor& compositor) { compositor.setBlendMask(m_blendMaskTexture); });
}

QMSize EditSessionRenderer::maskContentSize() const
{
    if (m_maskSizeToMake)
        return *m_maskSizeToMake;
    return m_blendMaskTexture ? m_blendMaskTexture->contentSize() : QMSize {};
}

void EditSessionRenderer::keepMaskForRecycling()
{
    // A stand-in's storage is of no use to the next photo; the mask kept before it still is.
    if (!m_maskSizeToMake)
        m_recycledMaskTexture = m_blendMaskTexture;
}

void EditSessionRenderer::dropRecycledMaskUnlessWanted()
{
    if (!m_maskSizeToMake)
        m_recycledMaskTexture.reset();
}

void EditSessionRenderer::clearTextures()
{
    // The steps and checkpoints belong to the mask that goes: kept, they would offer an undo that
    // can never work.
    m_model.clearUndoHistory();
    settlePendingBaseCheckpoint();
    m_editSnapshots.clear();
    m_colorImageTexture.reset();
    m_blendMaskTexture.reset();
    m_maskSizeToMake.reset();
    m_maskPixelsToMake.reset();
    stopMaskTimer();
    m_pcCompositor->releaseInternalResources();
    applyBlockToCompositors([](Compositor& compositor) {
        compositor.setImage(nullptr);
        compositor.setBlendMask(nullptr);
    });
}

void EditSessionRenderer::keepColorTextureForRecycling()
{
    if (!m_recycledColorTexture)
        m_recycledColorTexture = m_colorImageTexture;
}

std::shared_ptr<ImageTexture> EditSessionRenderer::takeRecycledColorTexture() { return std::exchange(m_recycledColorTexture, nullptr); }

void EditSessionRenderer::adoptTextures(std::shared_ptr<ImageTexture> color, std::shared_ptr<SingleChannelTexture> mask)
{
    m_colorImageTexture = std::move(color);
    m_blendMaskTexture = std::move(mask);
    m_maskSizeToMake.reset();
    m_maskPixelsToMake.reset();
    stopMaskTimer();
    m_recycledMaskTexture.reset();
}

void EditSessionRenderer::adoptTextures_withMaskOfSize_pixels(std::shared_ptr<ImageTexture> color, QMSize maskSize, Data maskPixels)
{
    adoptTextures(std::move(color), nullptr);
    showMaskStandIn(maskSize, std::move(maskPixels));
    scheduleMaskMaking();
}

void EditSessionRenderer::attachCompositors()
{
    applyBlockToCompositors([&](Compositor& compositor) {
        compositor.setImage(m_colorImageTexture);
        compositor.setBlendMask(m_blendMaskTexture);
        compositor.setManipSettings(m_model.manipSettings());
    });
}

// ---- Display ----

int32_t EditSessionRenderer::maxDisplayTextureSize() { return std::min<int32_t>(OpenGLUtils::maxTextureSize(), 2048); }

QMSize EditSessionRenderer::maskSizeForPhotoSize(QMSize photoSize)
{
    const int32_t maskLimit = maxBlendMaskTextureSize();
    const QMSize maskSize = size_fitting_within_size(photoSize, qm_size_make(uint64_t(maskLimit), uint64_t(maskLimit)));
    return qm_size_make(std::max<uint64_t>(maskSize.width, 1), std::max<uint64_t>(maskSize.height, 1));
}

int32_t EditSessionRenderer::maxBlendMaskTextureSize()
{
    // Read from the context in use each time: another context may have another limit.
    int32_t limit = OpenGLUtils::maxTextureSize() / 2;
    if (UIDevice::currentDevice().hardwareIdentifier().starts_with("iPhone4"))
        limit = std::min(limit, 1024);
    return limit;
}

QMSize EditSessionRenderer::bottomTextureContentSize() const
{
    return m_colorImageTexture ? m_colorImageTexture->contentSize() : QMSize {};
}

void EditSessionRenderer::scheduleColorToGrayFade()
{
    m_colorToGrayFadeValue = 0;
    std::weak_ptr<bool> alive = m_alive;
    RunLoop::main().postAfter(0.7, [this, alive] {
        if (alive.expired())
            return;
        auto controller = m_animationController.lock();
        if (!controller)
            return;
        controller->startDisplayLinkAnimationWithBlock_duration(
            [this, alive](double progress) {
                if (!alive.expired())
                    m_colorToGrayFadeValue = float(progress);
            },
            1.0);
    });
}

std::shared_ptr<Compositor> EditSessionRenderer::currentCompositor() const { return compositorForMaskMode(m_model.maskMode()); }

std::shared_ptr<Compositor> EditSessionRenderer::compositorForMaskMode(int32_t maskMode) const
{
    const bool isDefault = m_model.hasDefaultManipSettings();
    const bool overlay = maskMode != 0;
    if (m_forceRealtimeCompositor) {
        if (isDefault)
            return overlay ? m_noManipRubylithCompositor : m_noManipGreyscaleCompositor;
        return overlay ? m_rubylithCompositor : m_greyscaleCompositor;
    }
    if (m_model.currentManipTask() != 0)
        return overlay ? m_rubylithCompositor : m_greyscaleCompositor;
    if (isDefault)
        return overlay ? m_noManipRubylithCompositor : m_noManipGreyscaleCompositor;
    return overlay ? std::shared_ptr<Compositor>(m_rubylithCompositor) : std::shared_ptr<Compositor>(m_pcCompositor);
}

void EditSessionRenderer::applyBlockToCompositors(const std::function<void(Compositor&)>& block) const
{
    for (const auto& compositor : m_compositors)
        block(*compositor);
}

void EditSessionRenderer::setConserveMemoryMode(bool conserve)
{
    if (conserve == m_forceRealtimeCompositor)
        return;
    m_forceRealtimeCompositor = conserve;
    if (conserve)
        m_pcCompositor->releaseInternalResources();
    else if (currentCompositor() == m_pcCompositor)
        m_pcCompositor->prepareForRendering();
}

void EditSessionRenderer::setCurrentManipTask(int32_t task)
{
    if (task == m_model.currentManipTask() || !OpenGLUtils::canWeMakeOpenGLCalls())
        return;
    m_model.setCurrentManipTask(task);
    if (task == 0) {
        // While memory is conserved the precomputed compositor is never chosen, so a bake would
        // only take the memory a save needs.
        if (m_model.hasDefaultManipSettings() || m_forceRealtimeCompositor)
            m_pcCompositor->releaseInternalResources();
        else
            m_pcCompositor->prepareForRendering();
    }
}

void EditSessionRenderer::drawWithViewTransform(const ViewTransform* transform)
{
    if (!isReadyForDrawing())
        return;
    // A frame that shows the photo in colour alone gives the mask no weight (the least and the
    // greatest opacity are both 0); any other needs the mask itself.
    if (m_model.maskMode() != 0 || m_colorToGrayFadeValue != 0)
        makeRestoredMask();
    if (m_model.maskMode() != 0)
        currentCompositor()->drawCompositeWithViewTransform_minAlphaValue_maxAlphaValue(transform, 0.4f, 1.0f);
    else
        currentCompositor()->drawCompositeWithViewTransform_minAlphaValue_maxAlphaValue(transform, 0.0f, m_colorToGrayFadeValue);
}

// ---- Adjustments ----

void EditSessionRenderer::sliderValuesDidChange()
{
    if (m_model.commitSliderValues())
        takeMaskSnapshot();
    if (currentCompositor() == m_pcCompositor)
        m_pcCompositor->prepareForRendering();
}

// ---- Mask ----

CGAffineTransform EditSessionRenderer::screenToBlendMaskTransformForViewTransform(const CGAffineTransform& viewTransform) const
{
    if (!m_blendMaskTexture || !m_colorImageTexture)
        return CGAffineTransformInvert(viewTransform);
    const QMSize maskSize = maskContentSize();
    const float k = float(maskSize.width) / float(m_colorImageTexture->contentSize().width);
    const double contentHeight = double(maskSize.height);
    // A mask's storage is of its content's size; so is the one a stand-in stands for.
    const double pixelsHigh = m_maskSizeToMake ? contentHeight : double(m_blendMaskTexture->pixelsHigh());
    CGAffineTransform transform = CGAffineTransformInvert(viewTransform);
    transform = CGAffineTransformConcat(transform, CGAffineTransformMakeScale(k, k));
    transform = CGAffineTransformConcat(transform, CGAffineTransformMake(1, 0, 0, -1, 0, contentHeight));
    transform = CGAffineTransformConcat(transform, CGAffineTransformMakeTranslation(0, pixelsHigh - contentHeight));
    return transform;
}

void EditSessionRenderer::invertMask()
{
    makeMaskOfItsSize();
    if (!m_blendMaskTexture)
        return;
    std::shared_ptr<SingleChannelTexture> scratch;
    doActualMaskInversionWithRenderTarget(scratch);
    if (m_model.recordMaskInversion())
        takeMaskSnapshot();
}

void EditSessionRenderer::doActualMaskInversionWithRenderTarget(std::shared_ptr<SingleChannelTexture>& scratch)
{
    const QMSize size = m_blendMaskTexture->contentSize();
    if (!scratch)
        scratch = SingleChannelTexture::initWithContentSize(size);
    const CGRect rect = CGRectMake(0, 0, double(m_blendMaskTexture->pixelsWide()), double(m_blendMaskTexture->pixelsHigh()));

    // Whatever it found, an inversion leaves blending on, the state the canvas draws in.
    GLStateScope glState;
    glState.endWithBlendingEnabled(true);
    m_invertAlphaRenderQuad->setImage(m_blendMaskTexture);
    scratch->drawIntoTexture(GLBlending::Off, [&](const ViewTransform* transform) {
        m_invertAlphaRenderQuad->drawInRect_viewTransform_coordsRect(rect, transform, kFlippedTextureCoordinates);
    });

    auto copyQuad = ScreenAlignedQuad::sharedScreenAlignedQuad();
    copyQuad->setImage(scratch);
    m_blendMaskTexture->drawIntoTexture(GLBlending::Off, [&](const ViewTransform* transform) {
        copyQuad->drawInRect_viewTransform_coordsRect(rect, transform, kFlippedTextureCoordinates);
    });
    // The shared quad must not keep the scratch texture alive.
    copyQuad->setImage(nullptr);
    m_invertAlphaRenderQuad->setImage(nullptr);
}

void EditSessionRenderer::drawSegmentIntoMask(const BrushSegmentRecord& record)
{
    makeMaskOfItsSize();
    m_blendMaskTexture->drawIntoTexture(GLBlending::Additive, [&](const ViewTransform* transform) {
        m_brushStroker->drawBrushStrokeSegmentToTopLayer_viewTransform(&record, transform);
    });
}

CGRect EditSessionRenderer::addBrushStrokeSegmentFrom_To_withViewTransform(CGPoint from, CGPoint to,
                                                                          const CGAffineTransform& viewTransform)
{
    const CGAffineTransform toMask = screenToBlendMaskTransformForViewTransform(viewTransform);
    const BrushSegmentRecord record = m_model.appendBrushSegment(from, to, toMask);
    if (m_blendMaskTexture)
        drawSegmentIntoMask(record);

    const float scale = affine_transform_scale(toMask);
    const float minX = std::min(float(from.x), float(to.x));
    const float minY = std::min(float(from.y), float(to.y));
    const float maxX = std::max(float(from.x), float(to.x));
    const float maxY = std::max(float(from.y), float(to.y));
    const double grow = double(m_model.brushScale()) * double(m_brushStroker->brushTextureSize().width) * 0.5 + 1.0 / scale;
    return CGRectInset(CGRectMake(minX, minY, maxX - minX, maxY - minY), -grow, -grow);
}

CGRect EditSessionRenderer::setupDrawingPredictedBrushAtPosition_withViewTransform(CGPoint position,
                                                                                  const CGAffineTransform& viewTransform)
{
    if (position.x == 0 && position.y == 0) {
        applyBlockToCompositors([](Compositor& compositor) { compositor.setPredictedBrushMultiplier(0); });
        return CGRectNull;
    }
    if (!m_blendMaskTexture)
        return CGRectNull;
    const CGAffineTransform toMask = screenToBlendMaskTransformForViewTransform(viewTransform);
    const float scale = affine_transform_scale(toMask);
    const float brushWidth = float(m_brushStroker->brushTextureSize().width);
    const float D = scale * m_model.brushScale() * brushWidth;
    const float W = float(maskContentSize().width);
    const float H = float(maskContentSize().height);
    const CGPoint m = CGPointApplyAffineTransform(position, toMask);
    const float mx = float(m.x);
    const float my = float(m.y);

    float multiplier = 2.0f * m_model.brushOpacity();
    if (m_model.drawingErasesAlpha())
        multiplier = -multiplier;
    GLKMatrix3 texCoords;
    texCoords.m = { W / D, 0, 0, 0, H / D, 0, -(mx - D / 2) / D, -((H - my) - D / 2) / D, 1 };
    const auto& brushTexture = m_model.useSmoothBrush() ? m_brushStroker->softBrushTexture() : m_brushStroker->hardBrushTexture();
    applyBlockToCompositors([&](Compositor& compositor) {
        compositor.setPredictedBrushMultiplier(multiplier);
        compositor.setPredictedBrushTexCoordTransform(texCoords);
        compositor.setPredictedBrushTexture(brushTexture);
    });
    const double grow = double(m_model.brushScale()) * double(brushWidth) * 0.5 + 1.0;
    return CGRectInset(CGRectMake(position.x, position.y, 0, 0), -grow, -grow);
}

void EditSessionRenderer::finishBrushStroke()
{
    if (m_model.finishBrushStroke())
        takeMaskSnapshot();
}

bool EditSessionRenderer::blendMaskHasNonOpaquePixels()
{
    makeRestoredMask();
    // A stand-in shows a mask all grey.
    if (!m_blendMaskTexture || m_maskSizeToMake)
        return false;
    const Data pixels = m_blendMaskTexture->pixelData();
    return std::any_of(pixels.begin(), pixels.end(), [](uint8_t value) { return value != 255; });
}

// ---- Undo and checkpoints ----

void EditSessionRenderer::addUndoableAction(UndoStep step)
{
    if (m_model.addUndoableAction(std::move(step)))
        takeMaskSnapshot();
}

const std::vector<std::shared_ptr<TavricEditSessionSnapshot>>& EditSessionRenderer::editSnapshots()
{
    settlePendingBaseCheckpoint();
    return m_editSnapshots;
}

void EditSessionRenderer::keepFirstCheckpointInMemory(Data pixels)
{
    SystemLog::error(logCategory, "The first mask checkpoint is kept in memory: its file could not be written");
    m_editSnapshots.push_back(TavricEditSessionSnapshot::initWithUndoStackSize_maskPixels(int32_t(m_model.undoStack().size()),
                                                                                        std::move(pixels)));
}

void EditSessionRenderer::takeMaskSnapshot()
{
    makeMaskOfItsSize();
    if (!m_blendMaskTexture)
        return;
    settlePendingBaseCheckpoint();
    const auto size = int32_t(m_model.undoStack().size());
    if (auto file = MaskSnapshot::initWithUndoStackSize_mask(uint64_t(size), *m_blendMaskTexture))
        m_editSnapshots.push_back(TavricEditSessionSnapshot::initWithUndoStackSize_maskSnapshot(size, std::move(file)));
    else if (m_editSnapshots.empty())
        keepFirstCheckpointInMemory(m_blendMaskTexture->pixelData());
}

void EditSessionRenderer::takeNewPhotoMaskSnapshot()
{
    if (!m_blendMaskTexture)
        return;
    const auto size = int32_t(m_model.undoStack().size());
    const QMSize maskSize = maskContentSize();
    const uint64_t width = maskSize.width, height = maskSize.height;
    if (auto file = MaskSnapshot::initWithUndoStackSize_uniformMaskWidth_height_value(uint64_t(size), width, height, 255))
        m_editSnapshots.push_back(TavricEditSessionSnapshot::initWithUndoStackSize_maskSnapshot(size, std::move(file)));
    else
        keepFirstCheckpointInMemory(Data(width * height, 255));
}

void EditSessionRenderer::restartCheckpointsFrom(std::shared_ptr<MaskSnapshot> base)
{
    settlePendingBaseCheckpoint();
    m_editSnapshots.clear();
    if (base)
        m_editSnapshots.push_back(TavricEditSessionSnapshot::initWithUndoStackSize_maskSnapshot(0, std::move(base)));
    else
        takeMaskSnapshot();
}

void EditSessionRenderer::restartCheckpointsFromEncodedMask(std::shared_ptr<const RLEData> encoded)
{
    settlePendingBaseCheckpoint();
    m_editSnapshots.clear();
    if (!encoded) {
        takeMaskSnapshot();
        return;
    }
    // The worker holds the encoding only: no GL object, nothing of the session.
    m_pendingBaseCheckpoint.emplace(PendingBaseCheckpoint {
        BackgroundResult<std::shared_ptr<MaskSnapshot>>([encoded]() -> std::shared_ptr<MaskSnapshot> {
            try {
                return MaskSnapshot::initWithUndoStackSize_encodedMask(0, *encoded);
            } catch (const std::exception& exception) {
                SystemLog::error(logCategory, "The restored mask's checkpoint could not be written: ", exception.what());
                return nullptr;
            }
        }),
        encoded });
}

void EditSessionRenderer::settlePendingBaseCheckpoint()
{
    if (!m_pendingBaseCheckpoint)
        return;
    PendingBaseCheckpoint pending = std::move(*m_pendingBaseCheckpoint);
    m_pendingBaseCheckpoint.reset();
    // Nothing was put in the list since the restart, so the base goes first whatever follows.
    std::shared_ptr<MaskSnapshot> file = pending.file.take();
    if (file) {
        m_editSnapshots.insert(m_editSnapshots.begin(), TavricEditSessionSnapshot::initWithUndoStackSize_maskSnapshot(0, std::move(file)));
        return;
    }
    // The mask may have been painted since; the encoding still holds it as it was restored.
    std::optional<Data> pixels = pending.encoded->data();
    if (!pixels)
        return;
    SystemLog::error(logCategory, "The first mask checkpoint is kept in memory: its file could not be written");
    m_editSnapshots.insert(m_editSnapshots.begin(), TavricEditSessionSnapshot::initWithUndoStackSize_maskPixels(0, std::move(*pixels)));
}

void EditSessionRenderer::dropCheckpointsAboveStackSize(size_t size)
{
    settlePendingBaseCheckpoint();
    while (!m_editSnapshots.empty() && size_t(m_editSnapshots.back()->undoStackSize()) > size)
        m_editSnapshots.pop_back();
}

void EditSessionRenderer::replayRecordedUndoableStepsFromStep(int32_t step)
{
    makeMaskOfItsSize();
    if (!m_blendMaskTexture)
        return;
    std::shared_ptr<SingleChannelTexture> scratch;
    const std::vector<UndoStep>& stack = m_model.undoStack();
    for (size_t index = size_t(std::max(step, 0)); index < stack.size(); ++index) {
        const UndoStep& entry = stack[index];
        if (const auto* stroke = std::get_if<BrushStrokeUndoStep>(&entry)) {
            m_blendMaskTexture->drawIntoTexture(GLBlending::Additive, [&](const ViewTransform* transform) {
                for (const BrushSegmentRecord& record : *stroke)
                    m_brushStroker->drawBrushStrokeSegmentToTopLayer_viewTransform(&record, transform);
            });
        } else if (std::holds_alternative<MaskInversionUndoStep>(entry)) {
            doActualMaskInversionWithRenderTarget(scratch);
        }
    }
}

bool EditSessionRenderer::undoWithError(Error* error)
{
    const std::vector<UndoStep>& stack = m_model.undoStack();
    if (!OpenGLUtils::canWeMakeOpenGLCalls() || stack.empty())
        return true;
    const size_t remaining = stack.size() - 1;
    // The first undo after a restore is where the base checkpoint's file is needed.
    settlePendingBaseCheckpoint();
    makeMaskOfItsSize();

    if (const auto* values = std::get_if<SliderValues>(&stack.back())) {
        const SliderValues previous = *values;
        m_model.removeNewestUndoStep([&] {
            dropCheckpointsAboveStackSize(remaining);
            if (m_model.manipSettings())
                m_model.manipSettings()->setSliderValues(previous);
            if (currentCompositor() == m_pcCompositor)
                m_pcCompositor->prepareForRendering();
            m_model.refreshManipSettings();
        });
        return true;
    }

    // The newest checkpoint that does not already hold the step being undone, restored before
    // anything else changes: a checkpoint that cannot be read leaves the history as it was. An
    // older checkpoint serves when a newer one cannot be read.
    std::shared_ptr<TavricEditSessionSnapshot> checkpoint;
    Error firstError = Error::make(QuillmoorErrorDomain, QuillmoorMaskRestoreError, "There is no mask checkpoint to rebuild the mask from");
    bool failedBefore = false;
    for (auto it = m_editSnapshots.rbegin(); it != m_editSnapshots.rend() && !checkpoint; ++it) {
        if (size_t((*it)->undoStackSize()) > remaining)
            continue;
        Error restoreError;
        if ((*it)->restoreToTexture_error(m_blendMaskTexture, &restoreError))
            checkpoint = *it;
        else if (!failedBefore) {
            firstError = restoreError;
            failedBefore = true;
        }
    }
    if (!checkpoint) {
        if (error)
            *error = firstError;
        return false;
    }
    m_model.removeNewestUndoStep([&] {
        dropCheckpointsAboveStackSize(remaining);
        replayRecordedUndoableStepsFromStep(checkpoint->undoStackSize());
    });
    return true;
}
