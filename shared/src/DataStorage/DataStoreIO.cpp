// The edit session's saving into a session folder and its rebuilding from one.

#include "DataStoreIO.h"

#include "Clock.h"
#include "Compositor.h"
#include "DataStore.h"
#include "DiskCachedImage.h"
#include "ImageManipSettings.h"
#include "ImageTexture.h"
#include "MaskSnapshot.h"
#include "NSBundle.h"
#include "NSFileManager.h"
#include "NSPropertyListSerialization.h"
#include "NamedException.h"
#include "OpenGLUtils.h"
#include "PrecomputedCompositor.h"
#include "RenderingErrors.h"
#include "RunLengthCodec.h"
#include "SingleChannelTexture.h"
#include "SystemLog.h"
#include "TavricEditSession.h"
#include "TavricEditSessionSnapshot.h"
#include "TavricSavedSession.h"
#include "UIDevice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

using namespace platform;

namespace {

constexpr const char* kIsReadyForDrawing = "isReadyForDrawing";
constexpr const char* kCanUndo = "canUndo";
constexpr const char* kMaskWidthKey = "alphaTextureWidth";
constexpr const char* kMaskHeightKey = "alphaTextureHeight";

Error maskError(const std::string& description)
{
    return Error::make(QuillmoorErrorDomain, QuillmoorMaskRestoreError, description);
}

// "CFBundleVersion" of the bundle's "Info.plist", when the bundle has one.
std::optional<std::string> bundleVersion()
{
    const std::optional<std::string> path = NSBundle::mainBundle().pathForResource("Info", "plist");
    if (!path)
        return std::nullopt;
    const std::optional<Value> info = NSPropertyListSerialization::propertyListWithContentsOfFile(*path);
    const std::string* version = info && info->isDictionary() ? (*info)[std::string("CFBundleVersion")].asString() : nullptr;
    return version ? std::optional<std::string>(*version) : std::nullopt;
}

// The mask size the folder's properties give, checked before any texture is made: both sides
// stored, positive and within the GL limit, or neither (then the colour image's size serves).
bool storedMaskSize(TavricSavedSession& folder, std::optional<QMSize>& size, Error& error)
{
    const Value properties = folder.sessionProperties();
    const Value* width = properties.find(kMaskWidthKey);
    const Value* height = properties.find(kMaskHeightKey);
    size.reset();
    if (!width && !height)
        return true;
    const int64_t limit = OpenGLUtils::maxTextureSize();
    const auto side = [limit](const Value* value) -> std::optional<uint64_t> {
        const std::optional<int64_t> number = value ? value->asInteger() : std::nullopt;
        if (!number || *number < 1 || *number > limit)
            return std::nullopt;
        return uint64_t(*number);
    };
    const std::optional<uint64_t> w = side(width), h = side(height);
    if (!w || !h) {
        error = maskError("The saved session's mask size is not one a texture can have");
        return false;
    }
    size = qm_size_make(*w, *h);
    return true;
}

// Whether the folder's mask file claims exactly width x height bytes; read from its header alone.
bool maskFileMatchesSize(const std::string& path, QMSize size, Error& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    FILE* file = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    if (fd >= 0 && !file)
        ::close(fd);
    uint8_t header[kRLEHeaderLength] = {};
    const bool read = file && std::fread(header, 1, sizeof header, file) == sizeof header;
    if (file)
        std::fclose(file);
    if (!read) {
        error = maskError("The saved session has no readable mask file");
        return false;
    }
    const uint64_t claimed = rle_decoded_length(header, sizeof header);
    const uint64_t expected = size.width * size.height;
    if (claimed != expected) {
        error = maskError(std::string("The saved session's mask file holds ")
                              .append(std::to_string(claimed))
                              .append(" bytes, not ")
                              .append(std::to_string(size.width))
                              .append(" x ")
                              .append(std::to_string(size.height)));
        return false;
    }
    return true;
}

} // namespace

bool TavricEditSession::saveSessionToDataStoreAllowingAsyncWriting(bool allowAsyncWriting)
{
    if (!isReadyForDrawing() || !OpenGLUtils::canWeMakeOpenGLCalls())
        return false;
    const std::shared_ptr<DataStore> store = m_dataStore.lock();
    if (!store)
        return false;
    // The migration rewrites folders under this lock; a save never meets a folder half rewritten.
    auto folders = store->lockSessionFolders();
    Error error;
    // Written into a staging copy of the folder that replaces it whole: a process killed during
    // the save leaves the previous save or this one, never files of both. With asynchronous
    // writing the copy goes in once the write tasks of its picture have landed.
    bool written = false;
    Error swapError;
    const bool swapped = store->writeCurrentSession(
        [&](SavedSession& staging) {
            auto* folder = dynamic_cast<TavricSavedSession*>(&staging);
            written = folder && saveSessionToSavedSession_allowingAsyncWriting_error(*folder, allowAsyncWriting, &error);
            return written;
        },
        &swapError, allowAsyncWriting);
    const bool saved = written && swapped;
    if (written && !swapped)
        error = swapError;
    if (!saved)
        SystemLog::write(std::string("ERROR the session could not be saved: ").append(error.description));
    return saved;
}

bool TavricEditSession::saveSessionToSavedSession_allowingAsyncWriting_error(TavricSavedSession& folder, bool allowAsyncWriting,
                                                                            Error* error)
{
    if (!isReadyForDrawing() || !OpenGLUtils::canWeMakeOpenGLCalls())
        return false;
    // The checkpoint comes first: the mask file would otherwise lag behind every other file
    // written, and a restore would bring back a mask older than the photo's other state.
    const size_t checkpointsBefore = m_editSnapshots.size();
    takeMaskSnapshot();
    if (m_editSnapshots.size() == checkpointsBefore || m_editSnapshots.back()->isHeldInMemory()) {
        if (error)
            *error = maskError("The mask checkpoint of the save could not be written");
        return false;
    }
    const std::shared_ptr<MaskSnapshot> checkpoint = m_editSnapshots.back()->maskSnapshot();

    try {
        if (UIDevice::currentDevice().userInterfaceIdiom() == UIDevice::UserInterfaceIdiom::Pad)
            folder.saveThumbnailFromEditSession(*this);
        else
            folder.savePreviewFromEditSession(*this);
        folder.setColorImageTexture_allowAsyncWriting(*m_colorImageTexture, allowAsyncWriting);
        folder.setBlendMaskTextureSize(m_blendMaskTexture->contentSize());
        folder.setMaskSnapshot(*checkpoint);
        folder.setDiskCachedImage(m_diskCachedImage);
        folder.setManipSettings(m_manipSettings);
        if (const std::optional<std::string> version = bundleVersion())
            folder.setAppVersion(*version);
        folder.setCreationDate(Date { Clock::current()->now() });
    } catch (const NamedException& exception) {
        if (error)
            *error = Error::make(TavricErrorDomain, -1, exception.reason().empty() ? exception.name() : exception.reason());
        return false;
    }
    m_hasUnsavedChanges = false;
    return true;
}

bool TavricEditSession::restorePreviousSavedSessionFromDataStoreWithError(Error* error)
{
    if (!OpenGLUtils::canWeMakeOpenGLCalls()) {
        if (error)
            *error = Error::make(SessionLoadErrorDomain, 1, SessionLoadInBackgroundDescription);
        return false;
    }
    const std::shared_ptr<DataStore> store = m_dataStore.lock();
    // A restore never reads a folder the migration is still rewriting.
    std::unique_lock<std::recursive_mutex> folders;
    if (store)
        folders = store->lockSessionFolders();
    const std::shared_ptr<TavricSavedSession> folder = store ? store->currentSessionAs<TavricSavedSession>() : nullptr;
    if (!folder) {
        willChangeValueForKey(kIsReadyForDrawing);
        clearTextures();
        m_diskCachedImage.reset();
        didChangeValueForKey(kIsReadyForDrawing);
        if (error)
            *error = Error::make(TavricErrorDomain, -1, NoColorImageDescription);
        return false;
    }
    return restoreFromSavedSession_error(*folder, error);
}

bool TavricEditSession::restoreFromSavedSession_error(TavricSavedSession& folder, Error* error)
{
    if (!OpenGLUtils::canWeMakeOpenGLCalls()) {
        if (error)
            *error = Error::make(SessionLoadErrorDomain, 1, SessionLoadInBackgroundDescription);
        return false;
    }
    willChangeValueForKey(kIsReadyForDrawing);
    // The restored picture takes the storage of the one shown before, or of the texture made in
    // idle time, as a photo load does: a first restore then pays no fresh allocation.
    if (!m_recycledColorTexture)
        m_recycledColorTexture = m_colorImageTexture;
    clearTextures();
    m_diskCachedImage.reset();
    // Every failure leaves the session without a photo: nothing of the folder is installed until
    // all of it has been read.
    const auto fail = [&](Error reason) {
        clearTextures();
        m_diskCachedImage.reset();
        didChangeValueForKey(kIsReadyForDrawing);
        SystemLog::write(std::string("ERROR the saved session could not be restored: ").append(reason.description));
        if (error)
            *error = std::move(reason);
        return false;
    };

    // Handed over whatever comes of it: a failed restore drops it with the picture it held.
    std::shared_ptr<ImageTexture> color = ImageTexture::initFromFile(folder.colorImageTexturePath(), std::move(m_recycledColorTexture));
    m_recycledColorTexture.reset();
    if (!color)
        return fail(Error::make(TavricErrorDomain, -1, NoColorImageDescription));
    if (color->contentSize().width == 0 && color->contentSize().height == 0)
        return fail(Error::make(TavricErrorDomain, -1, ZeroSizeImageDescription));
    color->setLabel("color image");
    std::shared_ptr<DiskCachedImage> original = folder.diskCachedImage();

    const int64_t version = folder.sessionFormatVersion();
    Error sizeError;
    std::optional<QMSize> storedSize;
    if (!storedMaskSize(folder, storedSize, sizeError))
        return fail(sizeError);
    const QMSize maskSize = storedSize.value_or(color->contentSize());
    if (maskSize.width < 1 || maskSize.height < 1 || maskSize.width > uint64_t(OpenGLUtils::maxTextureSize())
        || maskSize.height > uint64_t(OpenGLUtils::maxTextureSize()))
        return fail(maskError("The saved session's mask size is not one a texture can have"));
    if (version >= 3 && !maskFileMatchesSize(folder.blendMaskTexturePath(), maskSize, sizeError))
        return fail(sizeError);

    std::shared_ptr<SingleChannelTexture> mask = SingleChannelTexture::initWithContentSize(maskSize);
    mask->clearToValue(1.0f);
    mask->setLabel("blend mask");
    std::shared_ptr<MaskSnapshot> stored;
    if (version >= 3) {
        stored = folder.maskSnapshot();
        Error restoreError = maskError("The saved session has no mask file");
        if (!stored || !stored->restoreToTexture_error(mask, &restoreError))
            return fail(restoreError);
    }

    std::shared_ptr<ImageManipSettings> settings = folder.manipSettings();
    if (!settings) {
        settings = ImageManipSettings::init();
        settings->setContrastOffsetFromTexture(color);
    }

    m_colorImageTexture = color;
    m_blendMaskTexture = mask;
    m_diskCachedImage = std::move(original);
    setManipSettings(settings);
    applyBlockToCompositors([&](Compositor& compositor) {
        compositor.setImage(m_colorImageTexture);
        compositor.setBlendMask(m_blendMaskTexture);
        compositor.setManipSettings(m_manipSettings);
    });
    const int32_t maskMode = m_maskMode;
    m_maskMode = 0;
    if (currentCompositor() == m_pcCompositor)
        m_pcCompositor->prepareForRendering();
    m_maskMode = maskMode;

    willChangeValueForKey(kCanUndo);
    if (version <= 2) {
        // The strokes of the old undo stack are baked into the mask; they are not kept as steps.
        m_undoStack = folder.undoStack().value_or(std::vector<UndoStep>());
        if (version == 1)
            updateSession1BrushstrokesToSession2(m_undoStack, m_colorImageTexture->contentSize(), m_colorImageTexture->pixelsHigh(),
                                                 m_blendMaskTexture->contentSize(), m_blendMaskTexture->pixelsHigh());
        m_blendMaskTexture->clearToValue(folder.invertFlag() ? 0.0f : 1.0f);
        replayRecordedUndoableStepsFromStep(0);
    }
    m_undoStack.clear();
    m_currentBrushTrace.clear();
    m_fractionalBrushPoints = 0;
    m_editSnapshots.clear();
    // The mask holds exactly what the stored file decodes to, so a copy of the file is the base
    // checkpoint; reading the mask back and encoding it again would only cost the wait.
    std::shared_ptr<MaskSnapshot> base = stored && version >= 3
        ? stored->adoptedCopyWithUndoStackSize_pixelCount(0, m_blendMaskTexture->pixelsWide() * m_blendMaskTexture->pixelsHigh())
        : nullptr;
    if (base)
        m_editSnapshots.push_back(TavricEditSessionSnapshot::initWithUndoStackSize_maskSnapshot(0, std::move(base)));
    else
        takeMaskSnapshot();
    m_hasAnyColor = blendMaskHasNonOpaquePixels();
    didChangeValueForKey(kCanUndo);
    m_hasUnsavedChanges = false;
    refreshManipSettings();
    didChangeValueForKey(kIsReadyForDrawing);
    return true;
}

void TavricEditSession::updateSession1BrushstrokesToSession2(std::vector<UndoStep>& stack, QMSize colorContentSize,
                                                             uint64_t colorPixelsHigh, QMSize maskContentSize, uint64_t maskPixelsHigh)
{
    const float colorSide = float(std::max(colorContentSize.width, colorContentSize.height));
    const float maskSide = float(std::max(maskContentSize.width, maskContentSize.height));
    if (stack.empty() || colorSide <= 0)
        return;
    const float shift = std::trunc(maskSide / colorSide * float(colorPixelsHigh) - float(maskPixelsHigh));
    if (shift == 0 || !std::isfinite(shift))
        return;
    for (UndoStep& step : stack) {
        if (auto* stroke = std::get_if<BrushStrokeUndoStep>(&step)) {
            for (BrushSegmentRecord& record : *stroke) {
                record.startPoint.y -= shift;
                record.endPoint.y -= shift;
            }
        }
    }
}

bool TavricEditSession::blendMaskHasNonOpaquePixels()
{
    if (!m_blendMaskTexture)
        return false;
    const Data pixels = m_blendMaskTexture->pixelData();
    return std::any_of(pixels.begin(), pixels.end(), [](uint8_t value) { return value != 255; });
}
