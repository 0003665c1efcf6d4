#include "TavricEditSession.h"

#include "BrushStrokeRenderer.h"
#include "DiskCachedImage.h"
#include "DisplayLinkAnimationController.h"
#include "EAGLContext.h"
#include "GLStateScope.h"
#include "Image.h"
#include "ImageDecoder.h"
#include "ImageDrawing.h"
#include "ImageManipSettings.h"
#include "ImageTexture.h"
#include "LargeBuffer.h"
#include "MaskSnapshot.h"
#include "NSFileManager.h"
#include "NSNotificationCenter.h"
#include "OffscreenRenderBuffer.h"
#include "OpenGLUtils.h"
#include "PrecomputedCompositor.h"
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
#include "UIScreen.h"
#include "ViewTransform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace platform;

namespace {

constexpr const char* kIsReadyForDrawing = "isReadyForDrawing";
constexpr const char* kCanUndo = "canUndo";
constexpr const char* kManipSettings = "manipSettings";

// Texture-coordinate rectangle for copies between textures: the render-to-texture projection
// turns the picture upside down, and reading it back from (0, 1) with height -1 turns it again.
const CGRect kFlippedTextureCoordinates = CGRectMake(0, 1, 1, -1);

// The photo's upright size in whole points.
QMSize photoSizeInPoints(const Image& image)
{
    const UprightSize upright = uprightSizeOfImage(image);
    const double scale = image.scale() > 0 ? image.scale() : 1.0;
    return qm_size_make(uint64_t(double(upright.width) / scale), uint64_t(double(upright.height) / scale));
}

// Announces a change of `key` around the work when `announce` holds.
template<typename Work>
void changing(KeyValueObservable& object, const char* key, bool announce, Work&& work)
{
    if (announce)
        object.willChangeValueForKey(key);
    work();
    if (announce)
        object.didChangeValueForKey(key);
}

} // namespace

std::shared_ptr<TavricEditSession> TavricEditSession::initWithDataStore(const std::shared_ptr<DataStore>& dataStore)
{
    auto session = std::shared_ptr<TavricEditSession>(new TavricEditSession);
    session->m_dataStore = dataStore;
    session->m_brushStroker = BrushStrokeRenderer::init();
    session->m_pcCompositor = PrecomputedCompositor::init();
    session->m_noManipGreyscaleCompositor = RealtimeCompositor::initWithRubylithMode_usingImageAdjustments(false, false);
    session->m_greyscaleCompositor = RealtimeCompositor::initWithRubylithMode_usingImageAdjustments(false, true);
    session->m_noManipRubylithCompositor = RealtimeCompositor::initWithRubylithMode_usingImageAdjustments(true, false);
    session->m_rubylithCompositor = RealtimeCompositor::initWithRubylithMode_usingImageAdjustments(true, true);
    session->m_compositors = { session->m_pcCompositor, session->m_noManipGreyscaleCompositor, session->m_greyscaleCompositor,
                               session->m_noManipRubylithCompositor, session->m_rubylithCompositor };
    session->m_currentBrushTrace.reserve(100);
    session->m_undoStack.reserve(100);
    session->m_editSnapshots.reserve(100);
    session->m_invertAlphaRenderQuad = ScreenAlignedQuad::initWithFragFilename_andVertexFilename("InvertAlpha.fsh", "ImageTexCoords.vsh");
    std::weak_ptr<TavricEditSession> weakSession = session;
    RunLoop::main().post([weakSession] {
        if (auto alive = weakSession.lock())
            alive->warmUpShaderPrograms();
    });
    return session;
}

void TavricEditSession::warmUpShaderPrograms()
{
    if (!OpenGLUtils::canWeMakeOpenGLCalls() || !EAGLContext::currentContext())
        return;
    GLStateScope glState;
    // A new photo: its texture and mipmap levels drawn, its contrast measured.
    constexpr uint32_t photoSide = 64;
    auto photo = Image::imageWithPixels(photoSide, photoSide, std::vector<uint8_t>(photoSide * photoSide * 4, 160),
                                        ImageAlphaInfo::NoneSkipLast);
    auto texture = ImageTexture::initWithImage_withMaxTexSize_generateMipMap(photo, maxDisplayTextureSize(), true);
    auto settings = ImageManipSettings::init();
    if (texture)
        settings->setContrastOffsetFromTexture(texture);
    // Adjusted, so the precomputed compositor bakes and every program draws.
    settings->setSaturationSliderValue(0.5f);
    TiledGreyscaleCompositor::warmUpProgram(settings);
    // The brush: a dab of each kind, painting and erasing, into a mask of a few pixels, so the
    // first stroke's first segments find the driver's code for the mask's blending built.
    if (auto mask = SingleChannelTexture::initWithContentSize({ 3, 3 })) {
        for (const uint8_t erases : { 0, 1 })
            for (const uint8_t soft : { 0, 1 }) {
                BrushSegmentRecord dab {};
                dab.startPoint = { 1, 1 };
                dab.endPoint = { 2, 2 };
                dab.brushSize = 0.05f;
                dab.opacity = 1;
                dab.numberOfPoints = 1;
                dab.eraseFlag = erases;
                dab.softBrush = soft;
                mask->drawIntoTexture(GLBlending::Additive, [&](const ViewTransform* transform) {
                    m_brushStroker->drawBrushStrokeSegmentToTopLayer_viewTransform(&dab, transform);
                });
            }
        glFinish();
    }
    // The first photo's colour texture takes the storage of one made now, at the size most photos
    // give it, with every level written once: the storage's pages are faulted in here, in idle
    // time, rather than while the user waits for the photo.
    if (!isReadyForDrawing() && !m_recycledColorTexture) {
        const uint64_t side = uint64_t(maxDisplayTextureSize());
        LargeBuffer zeros(side * side * 4);
        if (zeros) {
            std::memset(zeros.data(), 0, zeros.size());
            m_recycledColorTexture = ImageTexture::initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_generateMipMap(
                zeros.data(), side, side, qm_size_make(side, side), GL_RGBA, true);
        }
    }
    // The canvas: every compositor once, unless a photo came first and the canvas has drawn it.
    if (!texture || isReadyForDrawing())
        return;
    auto mask = SingleChannelTexture::initWithContentSize({ 3, 3 });
    mask->clearToValue(1.0f);
    auto buffer = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(8, 8, false);
    if (!buffer)
        return;
    applyBlockToCompositors([&](Compositor& compositor) {
        compositor.setImage(texture);
        compositor.setBlendMask(mask);
        compositor.setManipSettings(settings);
    });
    // The bake draws into framebuffers of its own; the frame is bound after it.
    m_pcCompositor->prepareForRendering();
    glState.bindFramebuffer(buffer->frameBuffer());
    glState.setViewport(0, 0, 8, 8);
    auto projection = buffer->pixelProjection();
    applyBlockToCompositors([&](Compositor& compositor) {
        compositor.drawCompositeWithViewTransform_minAlphaValue_maxAlphaValue(projection.get(), 0.0f, 1.0f);
    });
    m_pcCompositor->releaseInternalResources();
    applyBlockToCompositors([](Compositor& compositor) {
        compositor.setImage(nullptr);
        compositor.setBlendMask(nullptr);
        compositor.setManipSettings(nullptr);
    });
}

TavricEditSession::~TavricEditSession()
{
    *m_alive = false;
}

// ---- Photos ----

void TavricEditSession::loadNewImage_withMetadata_onCompletion(const std::shared_ptr<Image>& image, Value metadata,
                                                               std::function<void()> completion)
{
    if (OpenGLUtils::canWeMakeOpenGLCalls() && image) {
        if (!m_recycledColorTexture)
            m_recycledColorTexture = m_colorImageTexture;
        clearTextures();
        m_diskCachedImage.reset();
        const QMSize size = photoSizeInPoints(*image);
        const uint64_t largerSide = std::max(size.width, size.height);
        if (!metadata.isNull() || largerSide > uint64_t(maxDisplayTextureSize()))
            m_diskCachedImage = DiskCachedImage::initWithImage_andMetadata(image, std::move(metadata));
        setTexturesFromImage(image);
        m_recycledColorTexture.reset();
    }
    if (completion)
        completion();
}

void TavricEditSession::loadNewImageFromData_withImageOrientation_appropriateFileExtension_onCompletion(
    const Data& data, int64_t orientation, const std::string& fileExtension, std::function<void()> completion)
{
    if (OpenGLUtils::canWeMakeOpenGLCalls() && !data.empty()) {
        if (!m_recycledColorTexture)
            m_recycledColorTexture = m_colorImageTexture;
        clearTextures();
        m_diskCachedImage.reset();
        m_diskCachedImage = DiskCachedImage::initWithImageData_andOrientation_appropriateFileExtension(data, orientation, fileExtension);
        loadTexturesFromDiskCachedImage();
        m_recycledColorTexture.reset();
    }
    if (completion)
        completion();
}

void TavricEditSession::clearSession()
{
    if (!OpenGLUtils::canWeMakeOpenGLCalls())
        return;
    clearTextures();
    m_diskCachedImage.reset();
    m_recycledColorTexture.reset();
}

void TavricEditSession::loadTexturesFromDiskCachedImage()
{
    if (!m_diskCachedImage)
        return;
    const QMSize size = m_diskCachedImage->size();
    const uint64_t encoded = uint64_t(std::max<int64_t>(m_diskCachedImage->encodedSize(), 0));
    // Sizes beyond the 64-bit range cannot come from a decodable file; saturate rather than wrap.
    const uint64_t pixels = size.width && size.height && size.width > UINT64_MAX / 4 / size.height ? UINT64_MAX
                                                                                                    : size.width * size.height * 4;
    const uint64_t needed = pixels > UINT64_MAX - encoded ? UINT64_MAX : pixels + encoded;
    const bool reducedRoad = needed > UIDevice::currentDevice().maxSaveAllocationSize();
    if (size.width && size.height) {
        // The photo is decoded only to be reduced to the display texture, so the codec reduces it
        // on the way where it can (a JPEG through the DCT): far faster and in a fraction of the
        // memory. The sizes stay the roads' own: a photo too large to decode whole is shown as
        // its display-size decode would be, mask included; any other keeps a mask of its full size.
        QMSize photoSize = size;
        if (reducedRoad) {
            const uint64_t longer = std::max(size.width, size.height), shorter = std::min(size.width, size.height);
            const uint64_t reducedLonger = std::min<uint64_t>(longer, uint64_t(maxDisplayTextureSize()));
            const uint64_t reducedShorter = std::max<uint64_t>(1, (shorter * reducedLonger + longer / 2) / longer);
            photoSize = size.width >= size.height ? qm_size_make(reducedLonger, reducedShorter) : qm_size_make(reducedShorter, reducedLonger);
        }
        const QMSize content = ImageTexture::contentSizeForImageSize_maxSide(photoSize, maxDisplayTextureSize());
        if (auto image = m_diskCachedImage->imageForDisplayCoveringSize(content)) {
            setTexturesFromImage_ofPhotoSize(std::move(image), photoSize);
            return;
        }
    }
    std::shared_ptr<Image> image;
    if (reducedRoad)
        image = m_diskCachedImage->imageScaledToMaxSize_withOrientation(maxDisplayTextureSize(),
                                                                        m_diskCachedImage->fileImageOrientation());
    else
        image = m_diskCachedImage->uiImage();
    if (!image) {
        SystemLog::write("ERROR the photo could not be decoded from " + m_diskCachedImage->imageFilePath());
        return;
    }
    setTexturesFromImage(std::move(image));
}

void TavricEditSession::setTexturesFromImage(std::shared_ptr<Image> image)
{
    if (!image)
        return;
    const QMSize photoSize = photoSizeInPoints(*image);
    buildTexturesFromImage(std::move(image), photoSize, false);
}

void TavricEditSession::setTexturesFromImage_ofPhotoSize(std::shared_ptr<Image> image, QMSize photoSize)
{
    if (!image)
        return;
    buildTexturesFromImage(std::move(image), photoSize, true);
}

void TavricEditSession::buildTexturesFromImage(std::shared_ptr<Image> image, QMSize photoSize, bool reducedDecode)
{
    willChangeValueForKey(kIsReadyForDrawing);
    const UprightSize upright = uprightSizeOfImage(*image);
    const QMSize imageSize = reducedDecode ? photoSize : qm_size_make(upright.width, upright.height);
    auto colorTexture = imageSize.width && imageSize.height
        ? ImageTexture::initWithImage_contentSize_generateMipMap(
              image, ImageTexture::contentSizeForImageSize_maxSide(imageSize, maxDisplayTextureSize()), true,
              std::move(m_recycledColorTexture))
        : ImageTexture::initWithImage_withMaxTexSize_generateMipMap(image, maxDisplayTextureSize(), true);
    m_recycledColorTexture.reset();
    // The texture keeps what it needs; the decoded pixels (a whole photo when decoded from its
    // file) go now, unless the caller still holds them.
    image.reset();
    if (!colorTexture) {
        SystemLog::write("ERROR the photo could not be made into a texture");
        clearTextures();
        didChangeValueForKey(kIsReadyForDrawing);
        return;
    }
    const int32_t maskLimit = maxBlendMaskTextureSize();
    const QMSize maskSize = size_fitting_within_size(photoSize, qm_size_make(uint64_t(maskLimit), uint64_t(maskLimit)));
    auto mask = SingleChannelTexture::initWithContentSize(qm_size_make(std::max<uint64_t>(maskSize.width, 1),
                                                                       std::max<uint64_t>(maskSize.height, 1)));
    mask->clearToValue(1.0f);
    m_colorImageTexture = colorTexture;
    m_blendMaskTexture = mask;

    setManipSettings(ImageManipSettings::init());
    m_manipSettings->setContrastOffsetFromTexture(m_colorImageTexture);
    refreshManipSettings();

    changing(*this, kCanUndo, !m_undoStack.empty(), [&] { m_undoStack.clear(); });
    m_currentBrushTrace.clear();
    m_fractionalBrushPoints = 0;
    m_hasUnsavedChanges = false;

    applyBlockToCompositors([&](Compositor& compositor) {
        compositor.setImage(m_colorImageTexture);
        compositor.setBlendMask(m_blendMaskTexture);
        compositor.setManipSettings(m_manipSettings);
    });
    m_colorImageTexture->setLabel("color image");
    m_blendMaskTexture->setLabel("blend mask");
    didChangeValueForKey(kIsReadyForDrawing);

    m_hasAnyColor = false;
    m_editSnapshots.clear();
    takeNewPhotoMaskSnapshot();
}

void TavricEditSession::clearTextures()
{
    // The steps and checkpoints belong to the mask that goes: kept, they would offer an undo that
    // can never work.
    changing(*this, kCanUndo, !m_undoStack.empty(), [&] { m_undoStack.clear(); });
    m_currentBrushTrace.clear();
    m_fractionalBrushPoints = 0;
    m_editSnapshots.clear();
    m_colorImageTexture.reset();
    m_blendMaskTexture.reset();
    m_pcCompositor->releaseInternalResources();
    applyBlockToCompositors([](Compositor& compositor) {
        compositor.setImage(nullptr);
        compositor.setBlendMask(nullptr);
    });
}

// ---- Display ----

int32_t TavricEditSession::maxDisplayTextureSize() const
{
    return std::min<int32_t>(OpenGLUtils::maxTextureSize(), 2048);
}

int32_t TavricEditSession::maxBlendMaskTextureSize()
{
    static const int32_t size = [] {
        int32_t limit = OpenGLUtils::maxTextureSize() / 2;
        if (UIDevice::currentDevice().hardwareIdentifier().starts_with("iPhone4"))
            limit = std::min(limit, 1024);
        return limit;
    }();
    return size;
}

QMSize TavricEditSession::bottomTextureContentSize() const
{
    return m_colorImageTexture ? m_colorImageTexture->contentSize() : QMSize {};
}

void TavricEditSession::scheduleColorToGrayFade()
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

std::shared_ptr<Compositor> TavricEditSession::currentCompositor() const
{
    const bool isDefault = !m_manipSettings || m_manipSettings->hasDefaultValues();
    const bool overlay = m_maskMode != 0;
    if (m_forceRealtimeCompositor) {
        if (isDefault)
            return overlay ? m_noManipRubylithCompositor : m_noManipGreyscaleCompositor;
        return overlay ? m_rubylithCompositor : m_greyscaleCompositor;
    }
    if (m_currentManipTask != 0)
        return overlay ? m_rubylithCompositor : m_greyscaleCompositor;
    if (isDefault)
        return overlay ? m_noManipRubylithCompositor : m_noManipGreyscaleCompositor;
    return overlay ? std::shared_ptr<Compositor>(m_rubylithCompositor) : std::shared_ptr<Compositor>(m_pcCompositor);
}

void TavricEditSession::applyBlockToCompositors(const std::function<void(Compositor&)>& block) const
{
    for (const auto& compositor : m_compositors)
        block(*compositor);
}

void TavricEditSession::drawWithMinAlpha(const ViewTransform* transform)
{
    if (!isReadyForDrawing())
        return;
    if (m_maskMode != 0)
        currentCompositor()->drawCompositeWithViewTransform_minAlphaValue_maxAlphaValue(transform, 0.4f, 1.0f);
    else
        currentCompositor()->drawCompositeWithViewTransform_minAlphaValue_maxAlphaValue(transform, 0.0f, m_colorToGrayFadeValue);
}

void TavricEditSession::drawWithViewTransform_viewScale_withFrameEffects(const ViewTransform* transform, float, bool)
{
    drawWithMinAlpha(transform);
}

void TavricEditSession::drawForLoupeWithViewTransform(const ViewTransform* transform)
{
    drawWithViewTransform_viewScale_withFrameEffects(transform, float(UIScreen::mainScreen().scale()), false);
}

void TavricEditSession::setCurrentManipTask(int32_t task)
{
    if (task == m_currentManipTask || !OpenGLUtils::canWeMakeOpenGLCalls())
        return;
    m_currentManipTask = task;
    if (task == 0) {
        // While memory is conserved the precomputed compositor is never chosen, so a bake would
        // only take the memory a save needs.
        if (!m_manipSettings || m_manipSettings->hasDefaultValues() || m_forceRealtimeCompositor)
            m_pcCompositor->releaseInternalResources();
        else
            m_pcCompositor->prepareForRendering();
    }
}

// ---- Adjustments ----

void TavricEditSession::setManipSettings(std::shared_ptr<ImageManipSettings> settings)
{
    willChangeValueForKey(kManipSettings);
    m_manipSettings = std::move(settings);
    didChangeValueForKey(kManipSettings);
}

void TavricEditSession::refreshManipSettings()
{
    if (m_manipSettings)
        m_lastSliderValues = m_manipSettings->currentSliderValues();
    NSNotificationCenter::defaultCenter().postNotificationName("manipSettingsUpdated", nullptr);
}

void TavricEditSession::sliderValuesDidChange()
{
    addUndoableAction(m_lastSliderValues);
    if (m_manipSettings)
        m_lastSliderValues = m_manipSettings->currentSliderValues();
    if (currentCompositor() == m_pcCompositor)
        m_pcCompositor->prepareForRendering();
    // A committed adjustment is an edit like a stroke: the unsaved-changes question must see it.
    m_hasUnsavedChanges = true;
}

// ---- Mask ----

float TavricEditSession::brushOpacity() const
{
    if (!m_useTransparentBrush)
        return 1.0f;
    return m_useSmoothBrush ? 0.03f : 0.02f;
}

float TavricEditSession::brushRadius() const
{
    return m_brushScale * BrushStrokeRenderer::brushRadiusForBrushWithFeathering(m_useSmoothBrush);
}

CGAffineTransform TavricEditSession::screenToBlendMaskTransformForViewTransform(const CGAffineTransform& viewTransform) const
{
    if (!m_blendMaskTexture || !m_colorImageTexture)
        return CGAffineTransformInvert(viewTransform);
    const float k = float(m_blendMaskTexture->contentSize().width) / float(m_colorImageTexture->contentSize().width);
    const double contentHeight = double(m_blendMaskTexture->contentSize().height);
    const double pixelsHigh = double(m_blendMaskTexture->pixelsHigh());
    CGAffineTransform transform = CGAffineTransformInvert(viewTransform);
    transform = CGAffineTransformConcat(transform, CGAffineTransformMakeScale(k, k));
    transform = CGAffineTransformConcat(transform, CGAffineTransformMake(1, 0, 0, -1, 0, contentHeight));
    transform = CGAffineTransformConcat(transform, CGAffineTransformMakeTranslation(0, pixelsHigh - contentHeight));
    return transform;
}

void TavricEditSession::invertMask()
{
    if (!m_blendMaskTexture)
        return;
    std::shared_ptr<SingleChannelTexture> scratch;
    doActualMaskInversionWithRenderTarget(scratch);
    m_hasAnyColor = true;
    addUndoableAction(MaskInversionUndoStep {});
    // An inversion is an edit like a stroke: the unsaved-changes question must see it.
    m_hasUnsavedChanges = true;
}

void TavricEditSession::doActualMaskInversionWithRenderTarget(std::shared_ptr<SingleChannelTexture>& scratch)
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

void TavricEditSession::drawSegmentIntoMask(const BrushSegmentRecord& record)
{
    m_blendMaskTexture->drawIntoTexture(GLBlending::Additive, [&](const ViewTransform* transform) {
        m_brushStroker->drawBrushStrokeSegmentToTopLayer_viewTransform(&record, transform);
    });
}

CGRect TavricEditSession::addBrushStrokeSegmentFrom_To_withViewTransform(CGPoint from, CGPoint to,
                                                                        const CGAffineTransform& viewTransform)
{
    const double dx = from.x - to.x;
    const double dy = from.y - to.y;
    const float distance = std::sqrt(float(dx * dx + dy * dy));
    const float dabs = distance / (4.0f * m_brushScale);
    int32_t count = int32_t(m_fractionalBrushPoints + dabs);
    if (count <= 1 && !m_useTransparentBrush)
        count = 1;
    m_fractionalBrushPoints = std::max(m_fractionalBrushPoints + dabs - float(count), 0.0f);

    const CGAffineTransform toMask = screenToBlendMaskTransformForViewTransform(viewTransform);
    const float scale = affine_transform_scale(toMask);
    const CGPoint start = CGPointApplyAffineTransform(from, toMask);
    const CGPoint end = CGPointApplyAffineTransform(to, toMask);

    BrushSegmentRecord record {};
    record.startPoint = { float(start.x), float(start.y) };
    record.endPoint = { float(end.x), float(end.y) };
    record.brushSize = scale * m_brushScale;
    record.opacity = brushOpacity();
    record.numberOfPoints = count;
    record.eraseFlag = m_drawingErasesAlpha ? 1 : 0;
    record.softBrush = m_useSmoothBrush ? 1 : 0;
    m_currentBrushTrace.push_back(record);

    if (m_blendMaskTexture)
        drawSegmentIntoMask(record);
    m_hasUnsavedChanges = true;

    const float minX = std::min(float(from.x), float(to.x));
    const float minY = std::min(float(from.y), float(to.y));
    const float maxX = std::max(float(from.x), float(to.x));
    const float maxY = std::max(float(from.y), float(to.y));
    const double grow = double(m_brushScale) * double(m_brushStroker->brushTextureSize().width) * 0.5 + 1.0 / scale;
    return CGRectInset(CGRectMake(minX, minY, maxX - minX, maxY - minY), -grow, -grow);
}

CGRect TavricEditSession::setupDrawingPredictedBrushAtPosition_withViewTransform(CGPoint position,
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
    const float D = scale * m_brushScale * brushWidth;
    const float W = float(m_blendMaskTexture->contentSize().width);
    const float H = float(m_blendMaskTexture->contentSize().height);
    const CGPoint m = CGPointApplyAffineTransform(position, toMask);
    const float mx = float(m.x);
    const float my = float(m.y);

    float multiplier = 2.0f * brushOpacity();
    if (m_drawingErasesAlpha)
        multiplier = -multiplier;
    GLKMatrix3 texCoords;
    texCoords.m = { W / D, 0, 0, 0, H / D, 0, -(mx - D / 2) / D, -((H - my) - D / 2) / D, 1 };
    const auto& brushTexture = m_useSmoothBrush ? m_brushStroker->softBrushTexture() : m_brushStroker->hardBrushTexture();
    applyBlockToCompositors([&](Compositor& compositor) {
        compositor.setPredictedBrushMultiplier(multiplier);
        compositor.setPredictedBrushTexCoordTransform(texCoords);
        compositor.setPredictedBrushTexture(brushTexture);
    });
    const double grow = double(m_brushScale) * double(brushWidth) * 0.5 + 1.0;
    return CGRectInset(CGRectMake(position.x, position.y, 0, 0), -grow, -grow);
}

void TavricEditSession::finishBrushStroke()
{
    if (!m_currentBrushTrace.empty()) {
        m_hasAnyColor = true;
        addUndoableAction(BrushStrokeUndoStep(m_currentBrushTrace));
        m_currentBrushTrace.clear();
    }
    m_fractionalBrushPoints = 0;
}

// ---- Undo ----

void TavricEditSession::addUndoableAction(UndoStep step)
{
    changing(*this, kCanUndo, m_undoStack.empty(), [&] { m_undoStack.push_back(std::move(step)); });
    if (m_undoStack.size() % checkpointInterval == 0)
        takeMaskSnapshot();
}

void TavricEditSession::takeMaskSnapshot()
{
    if (!m_blendMaskTexture)
        return;
    const auto size = int32_t(m_undoStack.size());
    if (auto file = MaskSnapshot::initWithUndoStackSize_mask(uint64_t(size), *m_blendMaskTexture)) {
        m_editSnapshots.push_back(TavricEditSessionSnapshot::initWithUndoStackSize_maskSnapshot(size, std::move(file)));
    } else if (m_editSnapshots.empty()) {
        // Without a base checkpoint no stroke could ever be undone; keep this one in memory.
        SystemLog::write("WARNING the first mask checkpoint is kept in memory: its file could not be written");
        m_editSnapshots.push_back(TavricEditSessionSnapshot::initWithUndoStackSize_maskPixels(size, m_blendMaskTexture->pixelData()));
    }
}

void TavricEditSession::takeNewPhotoMaskSnapshot()
{
    if (!m_blendMaskTexture)
        return;
    const auto size = int32_t(m_undoStack.size());
    const uint64_t width = m_blendMaskTexture->pixelsWide(), height = m_blendMaskTexture->pixelsHigh();
    if (auto file = MaskSnapshot::initWithUndoStackSize_uniformMaskWidth_height_value(uint64_t(size), width, height, 255)) {
        m_editSnapshots.push_back(TavricEditSessionSnapshot::initWithUndoStackSize_maskSnapshot(size, std::move(file)));
    } else {
        // Without a base checkpoint no stroke could ever be undone; keep this one in memory.
        SystemLog::write("WARNING the first mask checkpoint is kept in memory: its file could not be written");
        m_editSnapshots.push_back(TavricEditSessionSnapshot::initWithUndoStackSize_maskPixels(size, Data(width * height, 255)));
    }
}

void TavricEditSession::dropCheckpointsAboveStackSize(size_t size)
{
    while (!m_editSnapshots.empty() && size_t(m_editSnapshots.back()->undoStackSize()) > size)
        m_editSnapshots.pop_back();
}

void TavricEditSession::replayRecordedUndoableStepsFromStep(int32_t step)
{
    if (!m_blendMaskTexture)
        return;
    std::shared_ptr<SingleChannelTexture> scratch;
    for (size_t index = size_t(std::max(step, 0)); index < m_undoStack.size(); ++index) {
        const UndoStep& entry = m_undoStack[index];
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

void TavricEditSession::undo()
{
    Error error;
    if (!undoWithError(&error))
        SystemLog::write("Error while restoring alpha mask during undo: " + error.description);
}

bool TavricEditSession::undoWithError(Error* error)
{
    if (!OpenGLUtils::canWeMakeOpenGLCalls() || m_undoStack.empty())
        return true;
    const size_t remaining = m_undoStack.size() - 1;
    const bool lastStep = m_undoStack.size() == 1;

    if (const auto* values = std::get_if<SliderValues>(&m_undoStack.back())) {
        const SliderValues previous = *values;
        changing(*this, kCanUndo, lastStep, [&] {
            m_undoStack.pop_back();
            dropCheckpointsAboveStackSize(remaining);
            if (m_manipSettings)
                m_manipSettings->setSliderValues(previous);
            if (currentCompositor() == m_pcCompositor)
                m_pcCompositor->prepareForRendering();
            refreshManipSettings();
        });
        return true;
    }

    // The newest checkpoint that does not already hold the step being undone, restored before
    // anything else changes: a checkpoint that cannot be read leaves the stack as it was. An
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
    changing(*this, kCanUndo, lastStep, [&] {
        m_undoStack.pop_back();
        dropCheckpointsAboveStackSize(remaining);
        replayRecordedUndoableStepsFromStep(checkpoint->undoStackSize());
    });
    return true;
}

// ---- Output ----

bool TavricEditSession::usesTiledCompositingForLargerSide(uint64_t largerSide)
{
    if (!m_diskCachedImage)
        return false;
    const QMSize full = fullResolutionOutputSize();
    if (largerSide != std::max(full.width, full.height))
        return false;
    const QMSize texture = bottomTextureContentSize();
    return largerSide > std::max(texture.width, texture.height) || !m_diskCachedImage->metadata().isNull();
}

bool TavricEditSession::willReturnDataForOutputSize(QMSize size)
{
    return usesTiledCompositingForLargerSide(std::max(size.width, size.height));
}

std::optional<Data> TavricEditSession::compositeImageDataForSize(QMSize)
{
    const std::optional<std::string> path = imageFileUsingTiledOpenGLCompositing();
    if (!path)
        return std::nullopt;
    Error error;
    std::optional<Data> data = NSFileManager::defaultManager().contentsAtPath(*path, &error);
    if (!data)
        SystemLog::write("ERROR the composite could not be read: " + error.description);
    return data;
}

std::optional<std::string> TavricEditSession::compositeImageURLForSize(QMSize) { return imageFileUsingTiledOpenGLCompositing(); }

std::shared_ptr<Image> TavricEditSession::compositeImageWithMaximumSize(QMSize size)
{
    return compositeImageToFit_forceUpscalingToMax(size, false);
}

std::shared_ptr<Image> TavricEditSession::compositeImageUpscaledToFitSize(QMSize size)
{
    return compositeImageToFit_forceUpscalingToMax(size, true);
}

std::shared_ptr<Image> TavricEditSession::compositeImageToFit_forceUpscalingToMax(QMSize maxSize, bool forceUpscaling)
{
    const QMSize full = fullResolutionOutputSize();
    if (full.width == 0 || full.height == 0)
        return nullptr;
    float scale = std::min(float(maxSize.width) / float(full.width), float(maxSize.height) / float(full.height));
    if (scale > 1 && !forceUpscaling)
        scale = 1;
    const double width = std::floor(double(scale * float(full.width)) + 0.5);
    const double height = std::floor(double(scale * float(full.height)) + 0.5);
    // Output sizes beyond any GL limit cannot be compared as integers safely; they can only be
    // rendered offscreen, which refuses them.
    const double largerSide = std::max(width, height);
    if (largerSide < 18446744073709551616.0 && usesTiledCompositingForLargerSide(uint64_t(largerSide))) {
        const std::optional<std::string> path = imageFileUsingTiledOpenGLCompositing();
        return path ? ImageDecoder::imageWithContentsOfFile(*path) : nullptr;
    }
    return imageUsingOpenGLCompositingWithSize(width, height);
}

std::shared_ptr<OffscreenRenderBuffer> TavricEditSession::boundOutputBufferWithWidth_height(double width, double height,
                                                                                            GLStateScope& state)
{
    const double limit = double(OpenGLUtils::maxRenderbufferSize());
    if (!(width >= 1 && height >= 1 && width <= limit && height <= limit)) {
        char message[128];
        std::snprintf(message, sizeof message, "ERROR no offscreen output of %.0f x %.0f pixels (limit %.0f)", width, height, limit);
        SystemLog::write(message);
        return nullptr;
    }
    // A buffer that could not be made is gone again; the caller's scope ends with framebuffer 0.
    auto buffer = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(int32_t(width), int32_t(height), false);
    if (!buffer)
        return nullptr;
    state.bindFramebuffer(buffer->frameBuffer());
    state.setViewport(0, 0, buffer->width(), buffer->height());
    return buffer;
}

std::shared_ptr<Image> TavricEditSession::fullMaskImageWithWidth_height_modelView(double width, double height,
                                                                                std::initializer_list<CGAffineTransform> modelView)
{
    // Declared before the buffer, so the buffer is gone before the state is given back.
    GLStateScope glState;
    glState.endWithFramebuffer(0);
    auto buffer = boundOutputBufferWithWidth_height(width, height, glState);
    if (!buffer)
        return nullptr;
    auto transform = buffer->pixelProjection();
    for (const CGAffineTransform& step : modelView)
        transform->applyModelViewTransform(step);
    glState.setBlending(GLBlending::Off);
    // The finished picture never shows the brush preview the canvas may be hovering.
    const float previewMultiplier = m_greyscaleCompositor->predictedBrushMultiplier();
    m_greyscaleCompositor->setPredictedBrushMultiplier(0);
    m_greyscaleCompositor->drawCompositeWithViewTransform_minAlphaValue_maxAlphaValue(transform.get(), 0.0f, 1.0f);
    m_greyscaleCompositor->setPredictedBrushMultiplier(previewMultiplier);
    return buffer->imageWithAlpha(false);
}

std::shared_ptr<Image> TavricEditSession::imageUsingOpenGLCompositingWithSize(double width, double height)
{
    if (!isReadyForDrawing())
        return nullptr;
    const QMSize content = bottomTextureContentSize();
    const float scale = float(std::max(width, height)) / float(std::max(content.width, content.height));
    return fullMaskImageWithWidth_height_modelView(
        width, height, { CGAffineTransformMakeScale(scale, scale), CGAffineTransformMake(1, 0, 0, -1, 0, std::floor(height)) });
}

std::shared_ptr<Image> TavricEditSession::centredCroppedThumbnailWithSize(QMSize size)
{
    if (!isReadyForDrawing())
        return nullptr;
    const QMSize content = bottomTextureContentSize();
    const float width = float(size.width);
    const float height = float(size.height);
    const float scale = std::max(width / float(content.width), height / float(content.height));
    const float tx = (width - scale * float(content.width)) * 0.5f;
    const float ty = (height - scale * float(content.height)) * 0.5f;
    return fullMaskImageWithWidth_height_modelView(double(size.width), double(size.height),
                                                   { CGAffineTransformMakeScale(scale, scale), CGAffineTransformMakeTranslation(tx, ty),
                                                     CGAffineTransformMake(1, 0, 0, -1, 0, double(size.height)) });
}

std::shared_ptr<Image> TavricEditSession::imageUsingOpenGLCompositingWithViewTransform_viewPort_withFrameEffects(
    const CGAffineTransform& viewTransform, CGRect viewPort, bool)
{
    GLStateScope glState;
    glState.endWithFramebuffer(0);
    auto buffer = boundOutputBufferWithWidth_height(viewPort.size.width, viewPort.size.height, glState);
    if (!buffer)
        return nullptr;
    const double width = double(buffer->width());
    const double height = double(buffer->height());
    glState.clear(0, 0, 0, 0);
    glState.setBlending(GLBlending::Additive);

    auto transform = ViewTransform::init();
    transform->setOrthoProjectionMatrixForScreenSize({ width, height });
    transform->applyModelViewTransform(viewTransform);
    transform->applyModelViewTransform(CGAffineTransformMakeTranslation(-viewPort.origin.x, -viewPort.origin.y));
    transform->applyModelViewTransform(CGAffineTransformMake(1, 0, 0, -1, 0, height));
    drawWithViewTransform_viewScale_withFrameEffects(transform.get(), 1.0f, false);

    return buffer->imageWithAlpha(true);
}

std::optional<std::string> TavricEditSession::imageFileUsingTiledOpenGLCompositing()
{
    if (!m_diskCachedImage || !m_blendMaskTexture)
        return std::nullopt;
    GLStateScope glState;
    glState.endWithFramebuffer(0);
    // The baked grey is released for the export and baked again after it. Its texture's storage is
    // kept for that bake: the export's own tile and buffer are a few megabytes, and a fresh
    // 2048-pixel mipmapped texture would have every page faulted in again while the user waits.
    m_pcCompositor->releaseInternalResourcesKeepingStorage();
    std::optional<std::string> path;
    if (auto tiled = TiledGreyscaleCompositor::init()) {
        tiled->setManipSettings(m_manipSettings);
        path = tiled->processImage_blendMaskTexture(m_diskCachedImage, m_blendMaskTexture);
    }
    if (currentCompositor() == m_pcCompositor)
        m_pcCompositor->prepareForRendering();
    else
        m_pcCompositor->releaseInternalResources();
    return path;
}

int32_t TavricEditSession::offscreenCompositingLimitForMemory_renderbufferSize(uint64_t memoryReport, int32_t renderbufferSize)
{
    return memoryReport < 734'003'200 ? std::min(renderbufferSize, 2048) : renderbufferSize;
}

int32_t TavricEditSession::maxSizeForOffscreenOpenGLCompositing()
{
    static const int32_t size = offscreenCompositingLimitForMemory_renderbufferSize(UIDevice::currentDevice().physicalMemoryReport(),
                                                                                   OpenGLUtils::maxRenderbufferSize());
    return size;
}

QMSize TavricEditSession::fullResolutionOutputSize()
{
    return m_diskCachedImage ? m_diskCachedImage->size() : bottomTextureContentSize();
}

void TavricEditSession::setConserveMemoryMode(bool conserve)
{
    if (conserve == m_forceRealtimeCompositor)
        return;
    m_forceRealtimeCompositor = conserve;
    if (conserve)
        m_pcCompositor->releaseInternalResources();
    else if (currentCompositor() == m_pcCompositor)
        m_pcCompositor->prepareForRendering();
}

Value TavricEditSession::originalImageMetadata() { return m_diskCachedImage ? m_diskCachedImage->metadata() : Value(); }
