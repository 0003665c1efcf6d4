// Session folders of older schemes brought up to scheme 4, and the reset of stored settings.

#include "DataStore.h"
#include "ImageEncoder.h"
#include "ImageManipSettings.h"
#include "NSFileManager.h"
#include "NSKeyedArchiver.h"
#include "NSKeyedUnarchiver.h"
#include "NamedException.h"
#include "SystemLog.h"
#include "TavricSavedSession.h"
#include "TextureFileSet.h"

#include <cmath>

#include <sys/stat.h>

using namespace platform;

namespace {

constexpr int32_t kLuminanceFormat = 6409;
constexpr int32_t kRGBAFormat = 6408;
constexpr float kJPEGQuality = 0.95f;
// The encoders' limit; an old file claiming more is damaged.
constexpr int64_t kLargestSide = 65535;

// What an old texture header says about its pixels.
struct LegacyTextureHeader {
    int32_t width = 0;
    int32_t height = 0;
    CGSize size {};
    int32_t pixelFormat = kRGBAFormat;
    bool usesPixelFile = false;
    bool usesImageFile = false;
};

// The pixels of an old texture: the mapped "_pixelData" file or the header's own bytes.
struct LegacyPixels {
    std::optional<TextureFileSet::MappedFile> mapped;
    Data inlineBytes;
    const uint8_t* data() const { return mapped ? mapped->data() : inlineBytes.data(); }
    uint64_t size() const { return mapped ? mapped->size() : inlineBytes.size(); }
};

void visitCompleteSessions(DataStore& store, const std::function<void(TavricSavedSession&)>& work)
{
    store.performBlockOnAllSession([&work](SavedSession& session) {
        if (auto* ours = dynamic_cast<TavricSavedSession*>(&session))
            work(*ours);
    });
}

} // namespace

void TavricSavedSession::migrateSessionsFromSchemaVersion_inDataStore(int32_t schemeVersion, DataStore& store)
{
    if (schemeVersion > 3)
        return;
    {
        auto folders = store.lockSessionFolders();
        if (schemeVersion <= 2)
            visitCompleteSessions(store, [](TavricSavedSession& session) { session.migrateSessionToJPEGTextureStorage(); });
        visitCompleteSessions(store, [](TavricSavedSession& session) { session.migrateCreationDate(); });
    }
    store.detectSavedSessions();
}

int32_t TavricSavedSession::resetSavedManipSettingsInAllSessionsInDataStore(DataStore& store)
{
    int32_t count = 0;
    auto folders = store.lockSessionFolders();
    visitCompleteSessions(store, [&count](TavricSavedSession& session) {
        ++count;
        if (std::shared_ptr<ImageManipSettings> settings = session.manipSettings()) {
            settings->setToDefaultValues();
            session.setManipSettings(settings);
        }
    });
    return count;
}

void TavricSavedSession::migrateSessionToJPEGTextureStorage()
{
    const std::string path = colorImageTexturePath();
    if (!migrateTextureToJPEGStorage(path))
        SystemLog::error("storage", "Failed to migrate texture ", path);
}

bool TavricSavedSession::migrateTextureToJPEGStorage(const std::string& path)
{
    auto& files = NSFileManager::defaultManager();
    const std::optional<Data> archive = files.contentsAtPath(path);
    if (!archive)
        return false;
    try {
        LegacyTextureHeader header;
        LegacyPixels pixels;
        {
            auto decoder = NSKeyedUnarchiver::initForReadingWithData(*archive);
            if (!decoder)
                return false;
            header.width = decoder->decodeInt32ForKey("width");
            header.height = decoder->decodeInt32ForKey("height");
            if (decoder->containsValueForKey("size")) {
                header.size = decoder->decodeCGSizeForKey("size");
            } else {
                // Headers of the first scheme-3 writer give the content size as two integers.
                const auto side = [&decoder](const char* key) {
                    const ArchivedObject object = decoder->decodeObjectForKey(key);
                    const Value* value = object.value();
                    return double(value ? value->asInteger().value_or(0) : 0);
                };
                header.size = CGSize { side("contentWidth"), side("contentHeight") };
            }
            header.pixelFormat = decoder->decodeInt32ForKey("pixelFormat");
            if (header.pixelFormat == 0)
                header.pixelFormat = kRGBAFormat;
            // The texture reader takes these two only: pixels of any other format, migrated, would
            // be refused on reading, and the old pixels would be gone.
            if (header.pixelFormat != kRGBAFormat && header.pixelFormat != kLuminanceFormat)
                return false;
            header.usesPixelFile = decoder->decodeBoolForKey("usesPixelFile");
            header.usesImageFile = decoder->decodeBoolForKey("usesImageFile");
            // A header of today's writer lists its side files: nothing of it is raw.
            if (header.usesImageFile || decoder->containsValueForKey("sideFilesListed"))
                return true;
            if (header.width < 1 || header.height < 1 || header.width > kLargestSide || header.height > kLargestSide)
                return false;
            // A content size outside the pixels is damage the texture reader refuses; migrated, it
            // would still be refused, and the old pixels would be gone.
            const auto withinSide = [](double side, int32_t allocated) {
                return std::isfinite(side) && side >= 1 && side < double(allocated) + 1;
            };
            if (!withinSide(header.size.width, header.width) || !withinSide(header.size.height, header.height))
                return false;
            // No writer of raw pixels made an alpha plane, and the texture reader lays one over the
            // picture the migration writes: a plane that is not the picture's would leave a texture
            // that reads wrong or not at all, so such a set is left as it is.
            struct stat stray {};
            if (::lstat((path + TextureFileSet::suffix(TextureFileSet::Side::ImageAlpha)).c_str(), &stray) == 0)
                return false;
            if (!header.usesPixelFile) {
                // A pixel file beside a header that holds its own pixels is what a reader takes
                // first: the two disagree, and the texture is left as it is rather than migrated
                // from the pixels the reader never used.
                if (::lstat((path + TextureFileSet::suffix(TextureFileSet::Side::PixelData)).c_str(), &stray) == 0)
                    return false;
                pixels.inlineBytes = decoder->decodeBytesForKey("pixels");
            }
        }
        // Sizes from old files are taken as damage until they fit: all arithmetic in 64 bits.
        const uint64_t bytesPerPixel = header.pixelFormat == kLuminanceFormat ? 1 : 4;
        const uint64_t needed = uint64_t(header.width) * uint64_t(header.height) * bytesPerPixel;
        if (header.usesPixelFile) {
            std::string reason;
            pixels.mapped = TextureFileSet::MappedFile::map(
                path + TextureFileSet::suffix(TextureFileSet::Side::PixelData), [needed](uint64_t length) { return length >= needed; },
                &reason);
            if (!pixels.mapped)
                return false;
        }
        if (pixels.size() == 0 || pixels.size() < needed)
            return false;

        Error encodeError;
        const std::optional<Data> picture = header.pixelFormat == kLuminanceFormat
            ? ImageEncoder::PNGRepresentation(pixels.data(), uint32_t(header.width), uint32_t(header.height), size_t(header.width),
                                              EncoderPixelLayout::Grey, 6, &encodeError)
            : ImageEncoder::JPEGRepresentation(pixels.data(), uint32_t(header.width), uint32_t(header.height),
                                               size_t(header.width) * 4, EncoderPixelLayout::RGBXSkipLast, kJPEGQuality, &encodeError);
        if (!picture)
            return false;
        // The picture goes first and the old pixels last: cut short anywhere, the header at the
        // path still points at pixels that exist.
        if (!files.writeDataAtomically(*picture, path + TextureFileSet::suffix(TextureFileSet::Side::Image)))
            return false;
        NSKeyedArchiver archiver;
        archiver.encodeInt32_forKey(header.width, "width");
        archiver.encodeInt32_forKey(header.height, "height");
        archiver.encodeCGSize_forKey(header.size, "size");
        archiver.encodeBool_forKey(true, "usesImageFile");
        archiver.encodeInt32_forKey(header.pixelFormat, "pixelFormat");
        if (!files.writeDataAtomically(archiver.finishEncoding(), path))
            return false;
        if (header.usesPixelFile) {
            pixels.mapped.reset();
            files.removeItemAtPath(path + TextureFileSet::suffix(TextureFileSet::Side::PixelData));
        }
        return true;
    } catch (const NamedException&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void TavricSavedSession::migrateCreationDate()
{
    struct stat attributes {};
    if (::stat(thumbnailPath().c_str(), &attributes) != 0)
        return;
    setCreationDate(Date::fromUnixTime(double(attributes.st_mtim.tv_sec)));
}

void TavricSavedSession::deleteTexture(const std::string& path)
{
    auto& files = NSFileManager::defaultManager();
    files.removeItemAtPath(path);
    files.removeItemAtPath(path + TextureFileSet::suffix(TextureFileSet::Side::PixelData));
    files.removeItemAtPath(path + TextureFileSet::suffix(TextureFileSet::Side::Image));
}
