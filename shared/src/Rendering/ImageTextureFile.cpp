// The texture file set of ImageTexture: reading the texture back and saving it as a set, loading
// a set into a texture, and the file operations on sets. The files are written by
// TextureSetWriter and read by StoredTexture, neither of which needs GL.
#include "ImageTexture.h"

#include "FileErrorException.h"
#include "NSFileManager.h"
#include "NamedException.h"
#include "OpenGLUtils.h"
#include "StoredTexture.h"
#include "TextureFileSet.h"
#include "TextureSetWriter.h"

#include <algorithm>
#include <mutex>
#include <span>
#include <utility>

using platform::NSFileManager;

namespace {

// The one exception name of every save failure here: a read-back that failed, pixels that do not
// fill the texture, and a set that could not be written.
constexpr const char* kSaveExceptionName = "Exception while saving image texture";

// The encoders' (and the PNG and JPEG formats') largest side: the bound of a set read without GL.
constexpr uint64_t kLargestEncodedSide = 65535;

// The test observer with its lock; setTextureWriteObserverForTesting sets it on one thread while
// write tasks read it on theirs.
struct WriteObserverSlot {
    std::mutex mutex;
    ImageTexture::TextureWriteObserver observer;
};

WriteObserverSlot& writeObserverSlot()
{
    // Made once and never deleted, so it stays valid through static destruction for a write task
    // that runs late.
    static auto* slot = new WriteObserverSlot;
    return *slot;
}

void notifyWriteObserver(const std::string& basePath, ImageTexture::TextureWriteEvent event)
{
    // Copied under the lock and called outside it, so an observer that blocks at Started holds
    // back only its task, and the observer can still be replaced meanwhile.
    ImageTexture::TextureWriteObserver observer;
    {
        std::lock_guard lock(writeObserverSlot().mutex);
        observer = writeObserverSlot().observer;
    }
    if (observer)
        observer(basePath, event);
}

// The plain values a header records, taken here on the main thread so a write task never touches
// the texture or its GL objects.
StoredTexture::Fields fieldsOf(const ImageTexture& texture)
{
    return { texture.pixelsWide(), texture.pixelsHigh(), texture.hasNoAlpha(), texture.contentSize(), int32_t(texture.pixelFormat()) };
}

// A synchronous save that failed left the old set: the caller hears of it as of a header that
// could not be written.
void raiseUnless(bool written, const platform::Error& error)
{
    if (!written)
        throw platform::FileErrorException(kSaveExceptionName, error);
}

void checkFills(const ImageTexture& texture, const platform::Data& pixels)
{
    // The pixels must be the whole allocation exactly: a 1024 x 512 allocation needs 1024 * 512 *
    // 4 = 2,097,152 bytes, neither more nor fewer.
    if (pixels.size() != texture.pixelsWide() * texture.pixelsHigh() * 4)
        throw platform::NamedException(kSaveExceptionName, "The pixel data does not fill the texture.");
}

} // namespace

// ---- Loading ---------------------------------------------------------------------------------

std::shared_ptr<ImageTexture> ImageTexture::initFromFile(const std::string& path, std::shared_ptr<ImageTexture> recycled)
{
    // A negative maximum from GL is held to 0 before it turns unsigned; it is the largest side the
    // read accepts.
    const auto stored = StoredTexture::read(path, uint64_t(std::max(OpenGLUtils::maxTextureSize(), int32_t(0))));
    if (!stored)
        return nullptr;
    return initFromStoredTexture(*stored, std::move(recycled));
}

std::shared_ptr<ImageTexture> ImageTexture::initFromStoredTexture(const StoredTexture& stored, std::shared_ptr<ImageTexture> recycled)
{
    // Always an RGBA upload with mipmaps; the recycled texture is handed over only here, after the
    // set has been read whole.
    auto texture = initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_generateMipMap(
        stored.pixels(), stored.width(), stored.height(), stored.contentSize(), GL_RGBA, true, std::move(recycled));
    // Whether the texture is opaque comes from the header, not from the pixels.
    texture->m_hasNoAlpha = stored.hasNoAlpha();
    // The header bytes as read; isStoredAsSetAtPath compares them with the file at the path later.
    texture->m_storedSet->header = stored.listedHeader();
    return texture;
}

// ---- Saving ----------------------------------------------------------------------------------

void ImageTexture::saveGLTextureToFile_shouldCompressPixelData_shouldSplitAlphaChannel_allowAsyncWriting(const std::string& path,
                                                                                                          bool compress,
                                                                                                          bool splitAlpha,
                                                                                                          bool allowAsync)
{
    platform::Data pixels = newRGBAPixelData();
    // Nothing of the old set is touched when there is nothing to replace it with.
    if (pixels.empty() || pixels.size() != pixelsWide() * pixelsHigh() * 4)
        throw platform::NamedException(kSaveExceptionName, "The texture could not be read back.");
    // Splitting the alpha takes precedence over `compress` and `allowAsync`: a split set is always
    // written synchronously.
    if (splitAlpha)
        splitAlphaAndSaveToFile_withPixelData(path, pixels);
    else
        saveToFile_withPixelData_shouldCompressPixelData_allowAsyncWriting(path, std::move(pixels), compress, allowAsync);
}

void ImageTexture::saveToFile_withPixelData_shouldCompressPixelData_allowAsyncWriting(const std::string& path, platform::Data pixels,
                                                                                     bool compress, bool allowAsync)
{
    checkFills(*this, pixels);
    // Taken before anything is written, so this save's place among the saves of the path is fixed
    // before any earlier write task can finish.
    const uint64_t save = TextureSetWriter::beginSave(path);
    const StoredTexture::Fields fields = fieldsOf(*this);
    platform::Error error;
    // A fresh record before writing: a pending task of an earlier save fills only its own old
    // record, and a save that throws leaves the texture claiming no set.
    forgetStoredSet();
    // The task holds this record, not the texture, so it stays alive even when a later save
    // replaces m_storedSet.
    const std::shared_ptr<StoredSetRecord> record = m_storedSet;
    if (!compress) {
        // A raw save leaves the record empty, so isStoredAsSetAtPath is false after it.
        raiseUnless(TextureSetWriter::writeRawPixels(path, fields, pixels, save, &error), error);
        return;
    }
    if (!allowAsync) {
        platform::Data header;
        // Filled by the writer with the header it put in place.
        raiseUnless(TextureSetWriter::writePicture(path, fields, pixels, !m_hasNoAlpha, m_shouldUseLosslessCompressionWhenSaving,
                                                   save, &error, &header),
                    error);
        // Locked because isStoredAsSetAtPath reads the record under the same mutex.
        std::lock_guard lock(record->mutex);
        record->header = std::move(header);
        return;
    }
    // The header goes in now, owning no picture: the set stays incomplete until the task puts the
    // picture and a header owning it in place. The task holds the pixels and plain values only:
    // the texture stays on the main thread with its GL objects.
    raiseUnless(TextureSetWriter::writePictureLater(path, fields, std::make_shared<const platform::Data>(std::move(pixels)),
                                                    !m_hasNoAlpha, m_shouldUseLosslessCompressionWhenSaving, save, &error,
                                                    [path](bool finished, bool published) {
                                                        // (finished, published) maps to Started when not
                                                        // finished, else Published or Dropped; `path` is
                                                        // captured by value since the task outlives this
                                                        // call.
                                                        notifyWriteObserver(path, !finished ? TextureWriteEvent::Started
                                                                                      : published ? TextureWriteEvent::Published
                                                                                                  : TextureWriteEvent::Dropped);
                                                    },
                                                    [record](const platform::Data& header) {
                                                        // Runs on the task's thread once its set is in
                                                        // place; the lock pairs with the read in
                                                        // isStoredAsSetAtPath.
                                                        std::lock_guard lock(record->mutex);
                                                        record->header = header;
                                                    }),
                error);
}

void ImageTexture::splitAlphaAndSaveToFile_withPixelData(const std::string& path, const platform::Data& pixels)
{
    checkFills(*this, pixels);
    // The record stays empty after a split save, so that set is never reported as holding this
    // texture.
    forgetStoredSet();
    platform::Error error;
    raiseUnless(TextureSetWriter::writeSplitAlpha(path, fieldsOf(*this), pixels, TextureSetWriter::beginSave(path), &error), error);
}

void ImageTexture::compressAndSaveToFile_rgbaData(const std::string& path, const platform::Data& rgba)
{
    // The record stays empty even when the write succeeds; the result and error of the write are
    // dropped.
    forgetStoredSet();
    TextureSetWriter::writePicture(path, fieldsOf(*this), rgba, !m_hasNoAlpha, m_shouldUseLosslessCompressionWhenSaving,
                                   TextureSetWriter::beginSave(path), nullptr);
}

bool ImageTexture::saveRGBAPixelData_withAlphaChannel_width_height_toPath_forceLosslessCompression(const platform::Data& rgba,
                                                                                                  bool alphaChannel, uint64_t width,
                                                                                                  uint64_t height,
                                                                                                  const std::string& filePath,
                                                                                                  bool lossless)
{
    // Nothing on a size mismatch or a failed encoding, and then no file is written.
    const auto encoded = TextureSetWriter::encodePicture(rgba, alphaChannel, width, height, lossless);
    return encoded && NSFileManager::defaultManager().writeDataAtomically(*encoded, filePath);
}

// ---- Sets as files ---------------------------------------------------------------------------

bool ImageTexture::isStoredAsSetAtPath(const std::string& path) const
{
    // Copied under the lock so the file lookup and comparison run without holding it.
    std::optional<platform::Data> header;
    {
        std::lock_guard lock(m_storedSet->mutex);
        header = m_storedSet->header;
    }
    if (!header)
        return false;
    const auto found = TextureFileSet::find(path);
    // A set that does not list its side files, is not whole, or has `previous` set never counts,
    // whatever its header bytes.
    return found && found->listsSideFiles && found->whole && !found->previous && found->headerBytes == *header;
}

bool ImageTexture::textureExistsAtPath(const std::string& path) { return NSFileManager::defaultManager().fileExistsAtPath(path); }

bool ImageTexture::textureFileIsComplete(const std::string& path) { return StoredTexture::isComplete(path); }

void ImageTexture::clearTextureAtPath(const std::string& path) { TextureSetWriter::clear(path); }

void ImageTexture::copyTextureFrom_to(const std::string& from, const std::string& to) { TextureSetWriter::copy(from, to); }

std::string ImageTexture::compressCachedImageTexture_forceLosslessCompression(const std::string& path, bool lossless)
{
    auto found = TextureFileSet::find(path);
    if (!found)
        return {};
    // A set that already has an encoded picture is used in place.
    if (found->side(TextureFileSet::Side::Image))
        return path;
    // No GL here: the sides are bounded by what the encoders take, and the raw pixel file's
    // length is held to the header's size before it is read.
    const auto stored = StoredTexture::read(std::move(*found), kLargestEncodedSide);
    if (!stored)
        return {};
    // A fixed name: each call replaces the copy the previous call left there.
    const std::string copy = platform::NSTemporaryDirectory() + "recompressedImageTexture";
    // The header values come from the stored set, not from a texture, with the format always
    // GL_RGBA.
    const StoredTexture::Fields fields { stored->width(), stored->height(), stored->hasNoAlpha(), stored->contentSize(), GL_RGBA };
    // A view of the stored pixels without a copy; `stored` outlives the synchronous write below.
    const std::span<const uint8_t> pixels(stored->pixels(), size_t(stored->pixelByteCount()));
    const uint64_t save = TextureSetWriter::beginSave(copy);
    // Alpha and lossless encoding as the stored set and the caller ask; any failure gives an empty
    // path.
    if (!TextureSetWriter::writePicture(copy, fields, pixels, !stored->hasNoAlpha(), lossless, save, nullptr))
        return {};
    return copy;
}

void ImageTexture::setTextureWriteObserverForTesting(TextureWriteObserver observer)
{
    std::lock_guard lock(writeObserverSlot().mutex);
    // An empty function is never called, since notifyWriteObserver tests it first.
    writeObserverSlot().observer = std::move(observer);
}
