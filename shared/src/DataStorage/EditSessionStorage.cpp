#include "EditSessionStorage.h"

#include "BackgroundResult.h"
#include "Clock.h"
#include "Compositor.h"
#include "DataStore.h"
#include "DataStoreIO.h"
#include "DiskCachedImage.h"
#include "EditSessionRenderer.h"
#include "FileErrorException.h"
#include "FreedMemory.h"
#include "GLStateScope.h"
#include "ImageDecoder.h"
#include "ImageDrawing.h"
#include "ImageEncoder.h"
#include "ImageManipSettings.h"
#include "ImageTexture.h"
#include "KeyValueObserving.h"
#include "MaskSnapshot.h"
#include "NSBundle.h"
#include "NSFileManager.h"
#include "NSPropertyListSerialization.h"
#include "NamedException.h"
#include "OffscreenRenderBuffer.h"
#include "OpenGLUtils.h"
#include "PrecomputedCompositor.h"
#include "RealtimeCompositor.h"
#include "RenderingErrors.h"
#include "RunLengthCodec.h"
#include "SingleChannelTexture.h"
#include "StoredTexture.h"
#include "SystemLog.h"
#include "TavricEditSessionSnapshot.h"
#include "TavricSavedSession.h"
#include "TiledGreyscaleCompositor.h"
#include "UIDevice.h"
#include "ViewTransform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

constexpr std::string_view logCategory = "storage";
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
// stored, positive and within the GL limit. Without one of them (or both) the colour image's size
// serves, as it does for folders older than the keys.
bool storedMaskSize(TavricSavedSession& folder, std::optional<QMSize>& size, Error& error)
{
    const Value properties = folder.sessionProperties();
    const Value* width = properties.find(kMaskWidthKey);
    const Value* height = properties.find(kMaskHeightKey);
    size.reset();
    if (!width || !height)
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

// Whether a mask of this size can be a texture of the current context.
bool maskSizeFitsTexture(QMSize size)
{
    const auto limit = uint64_t(std::max(OpenGLUtils::maxTextureSize(), int32_t(0)));
    return size.width >= 1 && size.height >= 1 && size.width <= limit && size.height <= limit;
}

// A stored mask decoded for a mask texture, with whether any of its bytes shows colour (what a
// readback of the restored mask would find).
struct DecodedStoredMask {
    MaskSnapshot::DecodedMask decoded;
    bool hasAnyColor = false;
};

// A new mask of the size for a restore, which fills every pixel of it (the stored mask's, or a
// clear for the oldest folders): a grey fill first would only be drawn over.
std::shared_ptr<SingleChannelTexture> newBlendMask(QMSize size)
{
    std::shared_ptr<SingleChannelTexture> mask = SingleChannelTexture::initWithContentSize(size);
    mask->setLabel("blend mask");
    return mask;
}

BackgroundResult<DecodedStoredMask> decodeStoredMask(std::shared_ptr<MaskSnapshot> stored, QMSize size)
{
    // A mask texture's allocation is its content size.
    const uint64_t pixelCount = size.width * size.height;
    return BackgroundResult<DecodedStoredMask>([stored = std::move(stored), pixelCount] {
        DecodedStoredMask result { stored->decodedMaskWithPixelCount(pixelCount) };
        if (result.decoded.pixels)
            result.hasAnyColor = std::any_of(result.decoded.pixels->begin(), result.decoded.pixels->end(),
                                             [](uint8_t value) { return value != 255; });
        return result;
    });
}

// Which file a path names: the same pair for two paths means the same bytes, as a session's
// files are never written in place.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> fileIdentity(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return FileIdentity { uint64_t(status.st_dev), uint64_t(status.st_ino) };
}

} // namespace

class SavedSessionReadAhead {
public:
    std::optional<FileIdentity> colorFile;
    uint64_t maximumSide = 0;
    std::optional<BackgroundResult<std::optional<StoredTexture>>> color;
    std::optional<FileIdentity> maskFile;
    QMSize maskSize;
    std::optional<BackgroundResult<DecodedStoredMask>> mask;

    // The picture read of `path`, when it was read of that very file for the same limit.
    std::optional<BackgroundResult<std::optional<StoredTexture>>> takeColor(const std::string& path, uint64_t side)
    {
        if (!color || side != maximumSide || !colorFile || fileIdentity(path) != colorFile)
            return std::nullopt;
        return std::exchange(color, std::nullopt);
    }

    std::optional<BackgroundResult<DecodedStoredMask>> takeMask(const std::string& path, QMSize size)
    {
        if (!mask || !qm_size_equal_to_size(size, maskSize) || !maskFile || fileIdentity(path) != maskFile)
            return std::nullopt;
        return std::exchange(mask, std::nullopt);
    }
};

std::shared_ptr<SavedSessionReadAhead> EditSessionStorage::startReadingSavedSession(TavricSavedSession& saved)
{
    auto readAhead = std::make_shared<SavedSessionReadAhead>();
    const std::string colorPath = saved.colorImageTexturePath();
    readAhead->colorFile = fileIdentity(colorPath);
    if (readAhead->colorFile) {
        const uint64_t maximumSide = uint64_t(std::max(OpenGLUtils::maxTextureSize(), int32_t(0)));
        readAhead->maximumSide = maximumSide;
        readAhead->color.emplace([colorPath, maximumSide] { return StoredTexture::read(colorPath, maximumSide); });
    }
    // The mask only where the restore would decode it ahead too: a folder of the current format
    // that stores a size a texture can have.
    Error ignored;
    std::optional<QMSize> size;
    if (saved.sessionFormatVersion() >= 3 && storedMaskSize(saved, size, ignored) && size && maskSizeFitsTexture(*size)) {
        readAhead->maskFile = fileIdentity(saved.blendMaskTexturePath());
        if (readAhead->maskFile) {
            readAhead->maskSize = *size;
            readAhead->mask.emplace(decodeStoredMask(saved.maskSnapshot(), *size));
        }
    }
    if (!readAhead->color && !readAhead->mask)
        return nullptr;
    return readAhead;
}

EditSessionStorage::EditSessionStorage(EditSessionModel& model, EditSessionRenderer& renderer, KeyValueObservable& announcer,
                                       std::weak_ptr<DataStore> dataStore)
    : m_model(model)
    , m_renderer(renderer)
    , m_announcer(announcer)
    , m_dataStore(std::move(dataStore))
{
}

// ---- Saving and restoring ----

bool EditSessionStorage::saveSessionToDataStoreAllowingAsyncWriting(bool allowAsyncWriting, Error* failure)
{
    const auto notSaved = [failure](const char* reason) {
        if (failure)
            *failure = Error::make(TavricErrorDomain, -1, reason);
        return false;
    };
    if (!m_renderer.isReadyForDrawing())
        return notSaved("There is no photo to save.");
    if (!OpenGLUtils::canWeMakeOpenGLCalls())
        return notSaved("The session cannot be saved now.");
    const std::shared_ptr<DataStore> store = m_dataStore.lock();
    if (!store)
        return notSaved("There is no session store to save into.");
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
    // The store's error when the writer never ran (the folder's copy could not be made) or its
    // work could not be put in place.
    if ((written && !swapped) || (!written && error.description.empty()))
        error = swapError;
    if (!saved) {
        SystemLog::error(logCategory, "The session could not be saved: ", error.description);
        if (failure)
            *failure = std::move(error);
    }
    return saved;
}

bool EditSessionStorage::saveSessionToSavedSession_allowingAsyncWriting_error(TavricSavedSession& folder, bool allowAsyncWriting,
                                                                            Error* error)
{
    if (!m_renderer.isReadyForDrawing() || !OpenGLUtils::canWeMakeOpenGLCalls())
        return false;
    // The checkpoint comes first: the mask file would otherwise lag behind every other file
    // written, and a restore would bring back a mask older than the photo's other state.
    const auto& checkpoints = m_renderer.editSnapshots();
    const size_t checkpointsBefore = checkpoints.size();
    m_renderer.takeMaskSnapshot();
    std::shared_ptr<MaskSnapshot> checkpoint;
    if (checkpoints.size() != checkpointsBefore && !checkpoints.back()->isHeldInMemory())
        checkpoint = checkpoints.back()->maskSnapshot();
    // Without a checkpoint file (the temporary folder is full) the mask is encoded into the
    // session folder from the texture: the save never needs room where the checkpoints live.
    const std::shared_ptr<SingleChannelTexture>& mask = m_renderer.blendMaskTexture();
    if (!checkpoint && !mask) {
        if (error)
            *error = maskError("The mask checkpoint of the save could not be written");
        return false;
    }

    try {
        if (UIDevice::currentDevice().userInterfaceIdiom() == UIDevice::UserInterfaceIdiom::Pad)
            folder.saveThumbnailFromEditSession(*this);
        else
            folder.savePreviewFromEditSession(*this);
        folder.setColorImageTexture_allowAsyncWriting(*m_renderer.colorImageTexture(), allowAsyncWriting);
        folder.setBlendMaskTextureSize(m_renderer.blendMaskTexture()->contentSize());
        Error writeError;
        if (checkpoint)
            folder.setMaskSnapshot(*checkpoint);
        else if (!folder.setMaskPixels(mask->pixelData(), &writeError))
            throw FileErrorException("Exception while writing the mask", std::move(writeError));
        // A photo the restore could not bring in is still the folder's own file, copied into the
        // staging copy with the rest: it stays.
        if (m_model.diskCachedImage() || !m_model.originalLeftInFolder())
            folder.setDiskCachedImage(m_model.diskCachedImage());
        if (!folder.setManipSettings(m_model.manipSettings(), &writeError))
            throw FileErrorException("Exception while writing the settings", std::move(writeError));
        folder.setHasUnsavedChanges(m_model.hasUnsavedChanges());
        if (const std::optional<std::string> version = bundleVersion())
            folder.setAppVersion(*version);
        folder.setCreationDate(Date { Clock::current()->now() });
    } catch (const NamedException& exception) {
        const auto* fileError = dynamic_cast<const FileErrorException*>(&exception);
        if (error)
            *error = fileError ? fileError->error()
                               : Error::make(TavricErrorDomain, -1, exception.reason().empty() ? exception.name() : exception.reason());
        return false;
    }
    // The flag stays: a folder written here keeps the session, not the work. Only the caller
    // knows whether the work is kept elsewhere as well (a session saved into the list).
    return true;
}

bool EditSessionStorage::restorePreviousSavedSessionFromDataStoreWithError(Error* error)
{
    return restorePreviousSavedSessionFromDataStoreWithError(error, nullptr);
}

bool EditSessionStorage::restorePreviousSavedSessionFromDataStoreWithError(Error* error, std::shared_ptr<SavedSessionReadAhead> readAhead)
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
        m_announcer.willChangeValueForKey(kIsReadyForDrawing);
        m_renderer.clearTextures();
        m_model.setDiskCachedImage(nullptr);
        m_announcer.didChangeValueForKey(kIsReadyForDrawing);
        if (error)
            *error = Error::make(TavricErrorDomain, -1, NoColorImageDescription);
        return false;
    }
    return restoreFromSavedSession_error(*folder, error, std::move(readAhead));
}

bool EditSessionStorage::restoreFromSavedSession_error(TavricSavedSession& folder, Error* error, std::shared_ptr<SavedSessionReadAhead> readAhead)
{
    if (!OpenGLUtils::canWeMakeOpenGLCalls()) {
        if (error)
            *error = Error::make(SessionLoadErrorDomain, 1, SessionLoadInBackgroundDescription);
        return false;
    }
    m_announcer.willChangeValueForKey(kIsReadyForDrawing);
    EditSessionRenderer::returnFreedMemoryOfEarlierLoads();
    // The restored picture takes the storage of the one shown before, or of the texture made in
    // idle time, as a photo load does: a first restore then pays no fresh allocation. So does the
    // bake of its adjustments, when it has the size of the one before.
    m_renderer.keepColorTextureForRecycling();
    std::shared_ptr<ImageTexture> bakeStorage = m_renderer.pcCompositor()->takeStorage();
    m_renderer.clearTextures();
    m_model.setDiskCachedImage(nullptr);

    // The folder's files are read and decoded by workers while this thread waits only for what it
    // uploads next: the picture (the longest), the mask, and the copy of the original. Every one of
    // them has finished before this returns, so the restore reads the folder only while it holds
    // the store's lock, and each failure is still reported in the order of the checks below.
    const uint64_t maximumSide = uint64_t(std::max(OpenGLUtils::maxTextureSize(), int32_t(0)));
    const std::string colorPath = folder.colorImageTexturePath();
    auto colorReadAhead = readAhead ? readAhead->takeColor(colorPath, maximumSide) : std::nullopt;
    BackgroundResult<std::optional<StoredTexture>> storedColor
        = colorReadAhead ? std::move(*colorReadAhead)
                         : BackgroundResult<std::optional<StoredTexture>>([colorPath, maximumSide] { return StoredTexture::read(colorPath, maximumSide); });
    BackgroundResult<std::shared_ptr<DiskCachedImage>> storedOriginal([&folder] { return folder.diskCachedImage(); });

    // The mask's size, from the folder's properties, is known before the picture is; a folder that
    // does not store it has its mask read once the picture gives the size.
    const int64_t version = folder.sessionFormatVersion();
    Error sizeError;
    std::optional<QMSize> storedSize;
    const bool sizeReadable = storedMaskSize(folder, storedSize, sizeError);
    const std::shared_ptr<MaskSnapshot> stored = version >= 3 ? folder.maskSnapshot() : nullptr;
    const bool maskReadAhead = sizeReadable && storedSize && stored && maskSizeFitsTexture(*storedSize);
    std::optional<BackgroundResult<DecodedStoredMask>> maskDecoding;
    if (maskReadAhead) {
        if (auto decoding = readAhead ? readAhead->takeMask(folder.blendMaskTexturePath(), *storedSize) : std::nullopt)
            maskDecoding.emplace(std::move(*decoding));
        else
            maskDecoding.emplace(decodeStoredMask(stored, *storedSize));
    }
    readAhead.reset();
    std::shared_ptr<ImageManipSettings> settings = folder.manipSettings();

    // While workers read the picture and the mask, this thread makes the storage the picture and
    // the bake of its adjustments take, unless what was shown before left storage of their size:
    // the driver fills fresh storage page by page (some 22 MB each for a 24-megapixel photo),
    // which would otherwise follow the read. The picture's size follows from the mask's, of the
    // photo's proportions; storage of another size is simply not taken.
    std::shared_ptr<ImageTexture> colorStorage = m_renderer.takeRecycledColorTexture();
    if (maskReadAhead) {
        const QMSize content = ImageTexture::contentSizeForImageSize_maxSide(*storedSize, EditSessionRenderer::maxDisplayTextureSize());
        const QMSize allocation = ImageTexture::allocationSizeForContentSize_generateMipMap(content, true);
        if (allocation.width && allocation.height) {
            if (!EditSessionRenderer::colorStorageFits(colorStorage, allocation)) {
                colorStorage.reset();
                colorStorage = EditSessionRenderer::makeColorTextureStorage(allocation);
            }
            // The bake is of the picture's allocation, made when the adjustments are not the defaults.
            const bool bakes = settings && !settings->hasDefaultValues() && !m_renderer.forceRealtimeCompositor()
                && m_model.currentManipTask() == 0;
            if (bakes && !EditSessionRenderer::colorStorageFits(bakeStorage, allocation)) {
                bakeStorage.reset();
                bakeStorage = EditSessionRenderer::makeColorTextureStorage(allocation);
            }
        }
    }

    // A mask that decoded whole is handed to the renderer as its bytes, made into its texture
    // once the restored photo's first frame is out (which shows the photo in colour alone) or
    // when first needed. Any other outcome is met in its turn below.
    std::optional<Data> maskPixels;
    DecodedStoredMask decodedMask;
    if (maskDecoding) {
        decodedMask = std::exchange(maskDecoding, std::nullopt)->take();
        if (decodedMask.decoded.pixels && decodedMask.decoded.pixels->size() == storedSize->width * storedSize->height)
            maskPixels = std::exchange(decodedMask.decoded.pixels, std::nullopt);
    }

    // Every failure leaves the session without a photo: nothing of the folder is installed until
    // all of it has been read.
    const auto fail = [&](Error reason) {
        m_renderer.clearTextures();
        m_model.setDiskCachedImage(nullptr);
        m_announcer.didChangeValueForKey(kIsReadyForDrawing);
        if (error)
            *error = std::move(reason);
        return false;
    };

    // Handed over whatever comes of it: a failed restore drops it with the picture it held.
    std::optional<StoredTexture> colorPixels = storedColor.take();
    std::shared_ptr<ImageTexture> color
        = colorPixels ? ImageTexture::initFromStoredTexture(*colorPixels, std::move(colorStorage)) : nullptr;
    colorPixels.reset();
    if (!color)
        return fail(Error::make(TavricErrorDomain, -1, NoColorImageDescription));
    if (color->contentSize().width == 0 && color->contentSize().height == 0)
        return fail(Error::make(TavricErrorDomain, -1, ZeroSizeImageDescription));
    color->setLabel("color image");
    std::shared_ptr<DiskCachedImage> original = storedOriginal.take();

    QMSize maskSize = storedSize.value_or(color->contentSize());
    std::optional<Error> sizeFailure;
    if (!sizeReadable)
        sizeFailure = sizeError;
    else if (!maskSizeFitsTexture(maskSize))
        sizeFailure = maskError("The saved session's mask size is not one a texture can have");
    else if (version >= 3 && !maskFileMatchesSize(folder.blendMaskTexturePath(), maskSize, sizeError))
        sizeFailure = sizeError;
    if (sizeFailure) {
        // A damaged properties file is no reason to lose the photo and its mask: the mask has the
        // picture's size, or the one a mask of the original photo is made at (larger than the
        // picture for a photo wider than the display's limit), when its file holds as many bytes,
        // and is read at that size.
        std::optional<QMSize> fallback;
        if (version >= 3) {
            std::vector<QMSize> candidates { color->contentSize() };
            if (original && original->size().width > 0 && original->size().height > 0)
                candidates.push_back(EditSessionRenderer::maskSizeForPhotoSize(original->size()));
            for (const QMSize& candidate : candidates) {
                Error candidateError;
                if (maskSizeFitsTexture(candidate) && maskFileMatchesSize(folder.blendMaskTexturePath(), candidate, candidateError)) {
                    fallback = candidate;
                    break;
                }
            }
        }
        if (!fallback)
            return fail(*sizeFailure);
        const QMSize pictureSize = *fallback;
        SystemLog::error(logCategory, "The saved session's mask size (", sizeFailure->description, ") is taken from its photo, ",
                         std::to_string(pictureSize.width), " x ", std::to_string(pictureSize.height));
        maskSize = pictureSize;
        storedSize.reset();
        maskPixels.reset();
    }

    std::shared_ptr<SingleChannelTexture> mask;
    if (!maskPixels) {
        mask = newBlendMask(maskSize);
        if (version >= 3) {
            Error restoreError = maskError("The saved session has no mask file");
            if (!stored)
                return fail(restoreError);
            // A mask whose size the folder does not store is read only now that the picture gave it.
            if (!storedSize)
                decodedMask = decodeStoredMask(stored, maskSize).take();
            if (!stored->restoreDecodedMaskToTexture_error(decodedMask.decoded, mask, &restoreError))
                return fail(restoreError);
            decodedMask.decoded.pixels.reset();
        }
    }

    if (!settings) {
        settings = ImageManipSettings::init();
        settings->setContrastOffsetFromTexture(color);
    }

    if (maskPixels)
        m_renderer.adoptTextures_withMaskOfSize_pixels(color, maskSize, std::move(*maskPixels));
    else
        m_renderer.adoptTextures(color, mask);
    const bool originalLeftInFolder = !original && fileIdentity(folder.diskCachedImagePath());
    m_model.setDiskCachedImage(std::move(original));
    m_model.setOriginalLeftInFolder(originalLeftInFolder);
    m_model.setManipSettings(settings);
    m_renderer.attachCompositors();
    // The bake is made for the photo as the canvas shows it without the mask overlay.
    const std::shared_ptr<PrecomputedCompositor>& baked = m_renderer.pcCompositor();
    if (m_renderer.compositorForMaskMode(0) == baked) {
        baked->adoptSpareStorage(std::move(bakeStorage));
        baked->prepareForRendering();
    }

    m_announcer.willChangeValueForKey(kCanUndo);
    if (version <= 2) {
        // The strokes of the old undo stack are baked into the mask; they are not kept as steps.
        std::vector<UndoStep> stack = folder.undoStack().value_or(std::vector<UndoStep>());
        if (version == 1)
            updateSession1BrushstrokesToSession2(stack, color->contentSize(), color->pixelsHigh(), mask->contentSize(), mask->pixelsHigh());
        m_model.setUndoStackUnannounced(std::move(stack));
        mask->clearToValue(folder.invertFlag() ? 0.0f : 1.0f);
        m_renderer.replayRecordedUndoableStepsFromStep(0);
    }
    // Inside the announcement above, so observers hear of the history once.
    m_model.clearUndoHistory();
    if (version >= 3) {
        // The mask holds exactly what the stored file decodes to, so the file's encoding is the
        // base checkpoint, written in the background: the first frame waits neither for it nor for
        // a readback, and the mask's colour was found in the decoded bytes.
        m_renderer.restartCheckpointsFromEncodedMask(std::move(decodedMask.decoded.encoded));
        m_model.setHasAnyColor(decodedMask.hasAnyColor);
    } else {
        m_renderer.restartCheckpointsFrom(nullptr);
        m_model.setHasAnyColor(m_renderer.blendMaskHasNonOpaquePixels());
    }
    m_announcer.didChangeValueForKey(kCanUndo);
    m_model.setHasUnsavedChanges(folder.hasUnsavedChanges());
    m_model.refreshManipSettings();
    m_announcer.didChangeValueForKey(kIsReadyForDrawing);
    return true;
}

void EditSessionStorage::updateSession1BrushstrokesToSession2(std::vector<UndoStep>& stack, QMSize colorContentSize,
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

// ---- The finished picture ----

QMSize EditSessionStorage::bottomTextureContentSize() const { return m_renderer.bottomTextureContentSize(); }

bool EditSessionStorage::usesTiledCompositingForLargerSide(uint64_t largerSide)
{
    const std::shared_ptr<DiskCachedImage>& original = m_model.diskCachedImage();
    if (!original)
        return false;
    const QMSize full = fullResolutionOutputSize();
    if (largerSide != std::max(full.width, full.height))
        return false;
    const QMSize texture = bottomTextureContentSize();
    return largerSide > std::max(texture.width, texture.height) || !original->metadata().isNull();
}

bool EditSessionStorage::willReturnDataForOutputSize(QMSize size)
{
    return usesTiledCompositingForLargerSide(std::max(size.width, size.height));
}

std::optional<Data> EditSessionStorage::compositeImageDataForSize(QMSize)
{
    const std::optional<std::string> path = imageFileUsingTiledOpenGLCompositing();
    if (!path)
        return std::nullopt;
    Error error;
    std::optional<Data> data = NSFileManager::defaultManager().contentsAtPath(*path, &error);
    if (!data)
        SystemLog::error(logCategory, "The composite could not be read: ", error.description);
    return data;
}

std::optional<std::string> EditSessionStorage::compositeImageURLForSize(QMSize) { return imageFileUsingTiledOpenGLCompositing(); }

std::shared_ptr<Image> EditSessionStorage::compositeImageWithMaximumSize(QMSize size)
{
    return compositeImageToFit_forceUpscalingToMax(size, false);
}

std::shared_ptr<Image> EditSessionStorage::compositeImageUpscaledToFitSize(QMSize size)
{
    return compositeImageToFit_forceUpscalingToMax(size, true);
}

std::optional<EditSessionStorage::FittedOutput> EditSessionStorage::fittedOutput(QMSize maxSize, bool forceUpscaling)
{
    const QMSize full = fullResolutionOutputSize();
    if (full.width == 0 || full.height == 0)
        return std::nullopt;
    float scale = std::min(float(maxSize.width) / float(full.width), float(maxSize.height) / float(full.height));
    if (scale > 1 && !forceUpscaling)
        scale = 1;
    FittedOutput output;
    output.width = std::floor(double(scale * float(full.width)) + 0.5);
    output.height = std::floor(double(scale * float(full.height)) + 0.5);
    // Output sizes beyond any GL limit cannot be compared as integers safely; they can only be
    // rendered offscreen, which refuses them.
    const double largerSide = std::max(output.width, output.height);
    output.fromTiledFile = largerSide < 18446744073709551616.0 && usesTiledCompositingForLargerSide(uint64_t(largerSide));
    return output;
}

std::shared_ptr<Image> EditSessionStorage::compositeImageToFit_forceUpscalingToMax(QMSize maxSize, bool forceUpscaling)
{
    const std::optional<FittedOutput> output = fittedOutput(maxSize, forceUpscaling);
    if (!output)
        return nullptr;
    if (output->fromTiledFile) {
        const std::optional<std::string> path = imageFileUsingTiledOpenGLCompositing();
        return path ? ImageDecoder::imageWithContentsOfFile(*path) : nullptr;
    }
    return imageUsingOpenGLCompositingWithSize(output->width, output->height);
}

std::optional<Data> EditSessionStorage::compositeJPEGDataWithMaximumSize(QMSize size, float quality)
{
    const std::optional<FittedOutput> output = fittedOutput(size, false);
    if (!output)
        return std::nullopt;
    if (output->fromTiledFile) {
        const std::shared_ptr<Image> image = compositeImageToFit_forceUpscalingToMax(size, false);
        return image ? uprightJPEGRepresentation(*image, quality) : std::nullopt;
    }
    std::optional<Data> jpeg = renderedJPEGDataWithWidth_height(output->width, output->height, quality);
    // The picture's buffer is gone by now, and the allocator keeps its pages: handed back, what the
    // caller does next with the bytes (an upload's first request and overlay, code and fonts read
    // for the first time) does not come on top of a picture no longer held.
    platform::returnFreedMemoryToTheSystem();
    return jpeg;
}

std::optional<Data> EditSessionStorage::renderedJPEGDataWithWidth_height(double width, double height, float quality)
{
    // The buffer's rows go to the encoder a band at a time, so the picture is never held twice
    // (the buffer and a read-back of all of it).
    GLStateScope glState;
    glState.endWithFramebuffer(0);
    const std::shared_ptr<OffscreenRenderBuffer> buffer = drawnPictureWithWidth_height(width, height, glState);
    if (!buffer)
        return std::nullopt;
    constexpr int32_t kBandRows = 32;
    const auto pixelsWide = uint32_t(buffer->width()), pixelsHigh = uint32_t(buffer->height());
    const size_t rowBytes = size_t(pixelsWide) * 4;
    std::vector<uint8_t> band(rowBytes * size_t(std::min<uint32_t>(pixelsHigh, kBandRows)));
    uint32_t bandStart = 0, bandRows = 0;
    auto rowAt = [&](uint32_t row) -> const uint8_t* {
        if (row < bandStart || row >= bandStart + bandRows) {
            bandStart = row;
            bandRows = std::min<uint32_t>(kBandRows, pixelsHigh - row);
            buffer->getRGBAPixelsOfRows_count_into(int32_t(bandStart), int32_t(bandRows), band.data());
            if (glGetError() != GL_NO_ERROR)
                return nullptr;
        }
        return band.data() + size_t(row - bandStart) * rowBytes;
    };
    Error error;
    std::optional<Data> jpeg
        = ImageEncoder::JPEGRepresentationOfRows(pixelsWide, pixelsHigh, EncoderPixelLayout::RGBAPremultipliedLast, quality, rowAt, &error);
    if (!jpeg)
        SystemLog::error(logCategory, "The picture could not be encoded: ", error.description);
    // llvmpipe holds on to the storage of the framebuffer it last drew into until another takes
    // its place in its state, which waits for the next draw or clear, whenever that comes. A
    // pixel's clear hands it over now, so the buffer's storage is freed with the buffer.
    if (auto standIn = boundOutputBufferWithWidth_height(1, 1, glState))
        glState.clear(0, 0, 0, 0);
    return jpeg;
}

std::shared_ptr<OffscreenRenderBuffer> EditSessionStorage::boundOutputBufferWithWidth_height(double width, double height,
                                                                                             GLStateScope& state,
                                                                                             std::optional<CGSize> drawnPart)
{
    const double limit = double(OpenGLUtils::maxRenderbufferSize());
    if (!(width >= 1 && height >= 1 && width <= limit && height <= limit)) {
        char message[128];
        std::snprintf(message, sizeof message, "Nothing rendered: no offscreen output of %.0f x %.0f pixels (limit %.0f)", width, height, limit);
        SystemLog::error(logCategory, message);
        return nullptr;
    }
    const int32_t outputWidth = int32_t(width), outputHeight = int32_t(height);
    int32_t bufferWidth = outputWidth, bufferHeight = outputHeight;
    if (drawnPart) {
        bufferWidth = int32_t(std::clamp(drawnPart->width, 1.0, double(outputWidth)));
        bufferHeight = int32_t(std::clamp(drawnPart->height, 1.0, double(outputHeight)));
    }
    // A buffer that could not be made is gone again; the caller's scope ends with framebuffer 0.
    auto buffer = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(bufferWidth, bufferHeight, false);
    if (!buffer)
        return nullptr;
    state.bindFramebuffer(buffer->frameBuffer());
    state.setViewport(0, 0, outputWidth, outputHeight);
    return buffer;
}

std::shared_ptr<Image> EditSessionStorage::fullMaskImageWithWidth_height_modelView(double width, double height,
                                                                                 std::initializer_list<CGAffineTransform> modelView)
{
    // Declared before the buffer, so the buffer is gone before the state is given back.
    GLStateScope glState;
    glState.endWithFramebuffer(0);
    const std::shared_ptr<OffscreenRenderBuffer> buffer = fullMaskBufferWithWidth_height_modelView(width, height, modelView, glState);
    return buffer ? buffer->imageWithAlpha(false) : nullptr;
}

std::shared_ptr<OffscreenRenderBuffer> EditSessionStorage::fullMaskBufferWithWidth_height_modelView(
    double width, double height, std::initializer_list<CGAffineTransform> modelView, GLStateScope& glState)
{
    // The picture shows the mask: one a restore left to be made is made first, before the buffer is bound.
    m_renderer.makeRestoredMask();
    auto buffer = boundOutputBufferWithWidth_height(width, height, glState);
    if (!buffer)
        return nullptr;
    auto transform = buffer->pixelProjection();
    for (const CGAffineTransform& step : modelView)
        transform->applyModelViewTransform(step);
    glState.setBlending(GLBlending::Off);
    // The finished picture never shows the brush preview the canvas may be hovering.
    const std::shared_ptr<RealtimeCompositor>& greyscale = m_renderer.greyscaleCompositor();
    const float previewMultiplier = greyscale->predictedBrushMultiplier();
    greyscale->setPredictedBrushMultiplier(0);
    greyscale->drawCompositeWithViewTransform_minAlphaValue_maxAlphaValue(transform.get(), 0.0f, 1.0f);
    greyscale->setPredictedBrushMultiplier(previewMultiplier);
    return buffer;
}

std::shared_ptr<OffscreenRenderBuffer> EditSessionStorage::drawnPictureWithWidth_height(double width, double height, GLStateScope& glState)
{
    if (!m_renderer.isReadyForDrawing())
        return nullptr;
    const QMSize content = bottomTextureContentSize();
    const float scale = float(std::max(width, height)) / float(std::max(content.width, content.height));
    return fullMaskBufferWithWidth_height_modelView(
        width, height, { CGAffineTransformMakeScale(scale, scale), CGAffineTransformMake(1, 0, 0, -1, 0, std::floor(height)) }, glState);
}

std::shared_ptr<Image> EditSessionStorage::imageUsingOpenGLCompositingWithSize(double width, double height)
{
    // Declared before the buffer, so the buffer is gone before the state is given back.
    GLStateScope glState;
    glState.endWithFramebuffer(0);
    const std::shared_ptr<OffscreenRenderBuffer> buffer = drawnPictureWithWidth_height(width, height, glState);
    return buffer ? buffer->imageWithAlpha(false) : nullptr;
}

std::shared_ptr<Image> EditSessionStorage::centredCroppedThumbnailWithSize(QMSize size)
{
    if (!m_renderer.isReadyForDrawing())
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

std::shared_ptr<Image> EditSessionStorage::imageUsingOpenGLCompositingWithViewTransform_viewPort(const CGAffineTransform& viewTransform,
                                                                                               CGRect viewPort)
{
    const CGAffineTransform toViewPort =
        CGAffineTransformConcat(viewTransform, CGAffineTransformMakeTranslation(-viewPort.origin.x, -viewPort.origin.y));
    // Only the picture is drawn, over transparent black: the buffer reaches from the view port's
    // origin to just past the picture's far corner (a pixel more for the rasteriser's rounding),
    // and the rest of the image is filled with zeros after. A rotation's view port is the square
    // around the view, larger than the picture fitted in it, and every page of a fresh driver
    // buffer is faulted in and cleared on first use: a buffer of the port's size cost a first
    // snapshot several times its drawing. Starting at the origin keeps every pixel's position
    // and arithmetic that of a buffer of the whole port, so the picture is the same to the bit.
    const std::shared_ptr<Compositor> compositor = m_renderer.currentCompositor();
    const CGRect picture = CGRectApplyAffineTransform(compositor ? compositor->imageQuad() : CGRectNull, toViewPort);
    std::optional<CGSize> drawnPart;
    if (!CGRectIsNull(picture) && std::isfinite(picture.maxX()) && std::isfinite(picture.maxY()))
        drawnPart = CGSize { std::ceil(picture.maxX()) + 1, std::ceil(picture.maxY()) + 1 };
    GLStateScope glState;
    glState.endWithFramebuffer(0);
    auto buffer = boundOutputBufferWithWidth_height(viewPort.size.width, viewPort.size.height, glState, drawnPart);
    if (!buffer)
        return nullptr;
    const int32_t width = int32_t(viewPort.size.width);
    const int32_t height = int32_t(viewPort.size.height);
    glState.clear(0, 0, 0, 0);
    glState.setBlending(GLBlending::Additive);

    auto transform = ViewTransform::init();
    transform->setOrthoProjectionMatrixForScreenSize({ double(width), double(height) });
    transform->applyModelViewTransform(viewTransform);
    transform->applyModelViewTransform(CGAffineTransformMakeTranslation(-viewPort.origin.x, -viewPort.origin.y));
    transform->applyModelViewTransform(CGAffineTransformMake(1, 0, 0, -1, 0, double(height)));
    m_renderer.drawWithViewTransform(transform.get());

    return buffer->imageWithAlpha_paddedToWidth_height(true, width, height);
}

std::optional<std::string> EditSessionStorage::imageFileUsingTiledOpenGLCompositing()
{
    const std::shared_ptr<DiskCachedImage>& original = m_model.diskCachedImage();
    if (!original || !m_renderer.blendMaskTexture())
        return std::nullopt;
    GLStateScope glState;
    glState.endWithFramebuffer(0);
    // The baked grey is kept through the export: the export draws nothing with it and changes
    // nothing it shows, and its storage was held for the bake after the export anyway (a fresh
    // 2048-pixel mipmapped texture would have every page faulted in again while the user waits),
    // so baking it again only cost the export a whole bake (about 100 ms of a 24 MP export here).
    const std::shared_ptr<PrecomputedCompositor>& baked = m_renderer.pcCompositor();
    // What the drawing since the last export freed goes back first, so that the export's own
    // buffers do not come on top of it.
    platform::returnFreedMemoryToTheSystem();
    std::optional<std::string> path;
    if (auto tiled = TiledGreyscaleCompositor::init()) {
        tiled->setManipSettings(m_model.manipSettings());
        path = tiled->processImage_blendMaskTexture(original, m_renderer.blendMaskTexture());
        if (path && tiled->originalEndedEarly()) {
            ++m_exportsFromDamagedOriginal;
            SystemLog::error(logCategory, "The original photo's file is damaged (it ends early); the export's part past its end is grey: ",
                             original->imageFilePath());
        }
    }
    if (m_renderer.currentCompositor() != baked)
        baked->releaseInternalResources();
    else if (baked->bakedLevelCount() == 0)
        baked->prepareForRendering();
    // The export's strip buffers and the driver's tile textures are freed by now; without this the
    // allocator would keep their pages and every export would leave the process larger.
    platform::returnFreedMemoryToTheSystem();
    return path;
}

int32_t EditSessionStorage::offscreenCompositingLimitForMemory_renderbufferSize(uint64_t memoryReport, int32_t renderbufferSize)
{
    return memoryReport < 734'003'200 ? std::min(renderbufferSize, 2048) : renderbufferSize;
}

int32_t EditSessionStorage::maxSizeForOffscreenOpenGLCompositing()
{
    // The device's memory does not change while the process runs; the renderbuffer limit is that
    // of the context in use, which need not be the one current the first time.
    static const uint64_t memoryReport = UIDevice::currentDevice().physicalMemoryReport();
    return offscreenCompositingLimitForMemory_renderbufferSize(memoryReport, OpenGLUtils::maxRenderbufferSize());
}

QMSize EditSessionStorage::fullResolutionOutputSize()
{
    const std::shared_ptr<DiskCachedImage>& original = m_model.diskCachedImage();
    return original ? original->size() : bottomTextureContentSize();
}
