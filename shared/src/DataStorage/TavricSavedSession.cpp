/*
 * Reads and writes the files of one session folder. Each accessor builds its path with pathForFile
 * and goes to the disk on every call. The mask size, the unsaved-changes flag and the original's
 * extension live in the shared session properties, read with sessionProperties and changed with
 * updateSessionProperties. The invert flag and the settings are keyed archives, and the metadata
 * is a property list. The original photo is stored as "originalImage" with an optional checked
 * extension, found from the properties or, when they fail, from the folder listing. Missing or
 * malformed files read as none, false or null, while setDiskCachedImage throws when a write fails.
 */
#include "TavricSavedSession.h"

#include "DiskCachedImage.h"
#include "FileErrorException.h"
#include "FoundationErrors.h"
#include "ImageManipSettings.h"
#include "ImageTexture.h"
#include "LegacyUndoStackReader.h"
#include "MaskSnapshot.h"
#include "NSFileManager.h"
#include "NSKeyedArchiver.h"
#include "NSKeyedUnarchiver.h"
#include "NSPropertyListSerialization.h"
#include "OwnFileContents.h"
#include "RLEData.h"
#include "SystemLog.h"
#include "UIDevice.h"

#include <sys/stat.h>

namespace {

constexpr std::string_view logCategory = "storage";
// These strings are the names stored in existing folders, so renaming one makes its stored value
// unreachable.
constexpr const char* extensionKey = "OriginalImage_ext";
constexpr const char* maskWidthKey = "alphaTextureWidth";
constexpr const char* maskHeightKey = "alphaTextureHeight";
constexpr const char* unsavedChangesKey = "hasUnsavedChanges";
// This is also the stem of every original's file name. The prefix matches below treat any listed
// name that begins with it as an original.
constexpr const char* originalImagePrefix = "originalImage";

// The folder's own file at `path`, read without following a link in its place.
std::optional<platform::Data> ownFile(const std::string& path, platform::Error* error = nullptr)
{
    return platform::contentsOfOwnFileAtPath(path, error);
}

// Accepts only an integer entry from 1 to maximumMaskSide. For example, 0, -5, 20000 or a string
// all give none, and the caller then falls back to the colour texture.
std::optional<uint64_t> storedMaskSide(const platform::Value& properties, const char* key)
{
    const platform::Value* value = properties.find(key);
    if (!value || !value->isInteger())
        return std::nullopt;
    const int64_t side = *value->asInteger();
    if (side < 1 || uint64_t(side) > TavricSavedSession::maximumMaskSide)
        return std::nullopt;
    return uint64_t(side);
}

} // namespace

std::shared_ptr<TavricSavedSession> TavricSavedSession::initWithSaveDir(const std::string& saveDir)
{
    return std::shared_ptr<TavricSavedSession>(new TavricSavedSession(saveDir));
}

// The result is empty when folderIsOwn fails or the folder cannot be listed, so every check built
// on it then sees a folder with no files.
std::set<std::string> TavricSavedSession::listing() const
{
    std::set<std::string> names;
    if (!folderIsOwn())
        return names;
    if (auto contents = platform::NSFileManager::defaultManager().contentsOfDirectoryAtPath(saveDir()))
        names.insert(contents->begin(), contents->end());
    return names;
}

// The version is decided only by which files exist, tested in order. For example,
// imageManipSettings and alphaTexture without a thumbnail give version 4.
int64_t TavricSavedSession::sessionFormatVersion()
{
    const std::set<std::string> names = listing();
    if (!names.contains("imageManipSettings"))
        return 1;
    if (!names.contains("alphaTexture"))
        return 2;
    return names.contains("thumbnail") ? 3 : 4;
}

bool TavricSavedSession::isComplete()
{
    if (!folderIsOwn())
        return false;
    const std::set<std::string> names = listing();
    const int64_t version = sessionFormatVersion();
    if (!names.contains("bottomTexture"))
        return false;
    // On any idiom other than the pad the preview file is required; on the pad its absence is
    // accepted.
    if (!names.contains("preview") && platform::UIDevice::currentDevice().userInterfaceIdiom() != platform::UIDevice::UserInterfaceIdiom::Pad)
        return false;
    // Versions 3 and 4 need the mask file, while versions 1 and 2 need the legacy editor-state
    // file instead.
    if (version >= 3 ? !names.contains("alphaTexture") : !names.contains("MainEditorView_state"))
        return false;
    // A thumbnail is required except in version 4, which is defined by having none.
    return names.contains("thumbnail") || version == 4;
}

std::string TavricSavedSession::colorImageTexturePath() const { return pathForFile("bottomTexture"); }
std::string TavricSavedSession::blendMaskTexturePath() const { return pathForFile("alphaTexture"); }
std::string TavricSavedSession::invertFlagPath() const { return pathForFile("invertFlag"); }
std::string TavricSavedSession::metadataPath() const { return pathForFile("metadata"); }
std::string TavricSavedSession::manipSettingsPath() const { return pathForFile("imageManipSettings"); }

std::shared_ptr<ImageTexture> TavricSavedSession::colorImageTexture()
{
    return ImageTexture::initFromFile(colorImageTexturePath());
}

void TavricSavedSession::setColorImageTexture_allowAsyncWriting(ImageTexture& texture, bool allowAsyncWriting)
{
    // A photo unchanged since its set was written is that set already, brought into this folder
    // with the rest of the session; encoding its JPEG again would lose a little at every save.
    if (texture.isStoredAsSetAtPath(colorImageTexturePath()))
        return;
    // The flags ask for compressed pixel data with the alpha channel not split into its own file.
    texture.saveGLTextureToFile_shouldCompressPixelData_shouldSplitAlphaChannel_allowAsyncWriting(colorImageTexturePath(), true, false,
                                                                                                  allowAsyncWriting);
}

std::shared_ptr<MaskSnapshot> TavricSavedSession::maskSnapshot()
{
    // The mask is read with an undo stack size of 0, whatever the stack held when it was saved.
    return MaskSnapshot::initWithUndoStackSize_fromFilePath(0, blendMaskTexturePath());
}

void TavricSavedSession::setMaskSnapshot(const MaskSnapshot& snapshot)
{
    snapshot.saveToFilePath(blendMaskTexturePath());
}

QMSize TavricSavedSession::blendMaskTextureSize()
{
    const platform::Value properties = sessionProperties();
    const std::optional<uint64_t> width = storedMaskSide(properties, maskWidthKey);
    const std::optional<uint64_t> height = storedMaskSide(properties, maskHeightKey);
    // Both sides must pass storedMaskSide. If only one does, both are ignored and the colour
    // texture is loaded from its file just to read its size.
    if (width && height)
        return { *width, *height };
    if (std::shared_ptr<ImageTexture> texture = colorImageTexture())
        return texture->contentSize();
    return {};
}

void TavricSavedSession::setBlendMaskTextureSize(QMSize size)
{
    // The sides are stored unchecked, so a side of 0 or one above maximumMaskSide is written but
    // reads back as missing.
    updateSessionProperties([size](platform::Value& properties) {
        properties.set(maskWidthKey, uint64_t(size.width));
        properties.set(maskHeightKey, uint64_t(size.height));
    });
}

bool TavricSavedSession::hasUnsavedChanges()
{
    const platform::Value properties = sessionProperties();
    const platform::Value* stored = properties.find(unsavedChangesKey);
    // Only a stored boolean true counts. A missing entry, or one of another type such as the
    // integer 1, reads as false.
    return stored && stored->isBoolean() && stored->boolValue();
}

void TavricSavedSession::setHasUnsavedChanges(bool hasUnsavedChanges)
{
    updateSessionProperties(
        [hasUnsavedChanges](platform::Value& properties) { properties.set(unsavedChangesKey, platform::Value(hasUnsavedChanges)); });
}

std::optional<std::vector<UndoStep>> TavricSavedSession::undoStack()
{
    return LegacyUndoStackReader::undoStackAtPath(undoStackPath());
}

bool TavricSavedSession::invertFlag()
{
    if (!platform::NSFileManager::defaultManager().fileExistsAtPath(invertFlagPath()))
        return false;
    const std::optional<platform::Data> contents = ownFile(invertFlagPath());
    std::optional<platform::ArchivedObject> root = contents ? platform::NSKeyedUnarchiver::unarchivedObjectFromData(*contents) : std::nullopt;
    // A missing or unreadable file, or a root that is not a number, reads as false. Any number is
    // taken as a boolean.
    if (!root || !root->value() || !root->value()->isNumber())
        return false;
    return root->value()->boolValue();
}

void TavricSavedSession::setInvertFlag(bool flag)
{
    platform::NSKeyedArchiver::archiveRootObject_toFile(platform::ArchivedObject(platform::Value(flag)), invertFlagPath());
}

std::optional<platform::Value> TavricSavedSession::originalImageMetadata()
{
    if (!platform::NSFileManager::defaultManager().fileExistsAtPath(metadataPath()))
        return std::nullopt;
    const std::optional<platform::Data> contents = ownFile(metadataPath());
    std::optional<platform::Value> metadata = contents ? platform::NSPropertyListSerialization::propertyListWithData(*contents) : std::nullopt;
    if (!metadata || !metadata->isDictionary())
        return std::nullopt;
    return metadata;
}

bool TavricSavedSession::setOriginalImageMetadata(const platform::Value& metadata, platform::Error* error)
{
    // A null value deletes the file instead of writing one, and that path always reports success.
    if (metadata.isNull()) {
        platform::NSFileManager::defaultManager().removeItemAtPath(metadataPath());
        return true;
    }
    platform::Error failure;
    if (platform::NSPropertyListSerialization::writePropertyList(metadata, metadataPath(),
            platform::NSPropertyListSerialization::PropertyListFormat::XML, &failure))
        return true;
    // The failure is logged whether or not the caller asked for the error.
    platform::SystemLog::error(logCategory, "Could not write the original's metadata: ", failure.description);
    if (error)
        *error = std::move(failure);
    return false;
}

std::optional<std::string> TavricSavedSession::diskCachedImageExtension()
{
    const platform::Value properties = sessionProperties();
    const std::string* extension = properties[extensionKey].asString();
    // A stored extension is used only when DiskCachedImage accepts it, because it becomes part of
    // a path.
    if (extension && DiskCachedImage::isAcceptableFileExtension(*extension))
        return *extension;
    // Properties that were damaged or lost must not cost the original: the one file that is
    // named as an original says its own extension. A later save writes it into the properties.
    const std::set<std::string> names = listing();
    // A bare "originalImage" file means the original has no extension, so none is the answer even
    // if extended names also exist.
    if (names.contains(originalImagePrefix))
        return std::nullopt;
    std::optional<std::string> found;
    for (const std::string& name : names) {
        const std::string prefix = std::string(originalImagePrefix) + ".";
        if (!name.starts_with(prefix) || !DiskCachedImage::isAcceptableFileExtension(name.substr(prefix.size())))
            continue;
        // Exactly one acceptable "originalImage.<ext>" is needed. With both "originalImage.jpg"
        // and "originalImage.png" the answer is ambiguous and none is given.
        if (found)
            return std::nullopt;
        found = name.substr(prefix.size());
    }
    return found;
}

void TavricSavedSession::setDiskCachedImageExtension(const std::optional<std::string>& extension)
{
    updateSessionProperties([&extension](platform::Value& properties) {
        if (extension && DiskCachedImage::isAcceptableFileExtension(*extension))
            properties.set(extensionKey, *extension);
        else
            properties.remove(extensionKey);
    });
}

std::string TavricSavedSession::diskCachedImagePath()
{
    // With the extension "jpg" this becomes "<folder>/originalImage.jpg"; with none, the bare name
    // is used.
    std::string path = pathForFile(originalImagePrefix);
    if (std::optional<std::string> extension = diskCachedImageExtension())
        path += "." + *extension;
    return path;
}

std::shared_ptr<DiskCachedImage> TavricSavedSession::diskCachedImage()
{
    const std::string path = diskCachedImagePath();
    // The original is read by path, later and in many ways: a link in its place is refused here.
    struct stat status {};
    // A missing file, a directory or anything other than a regular file gives null before
    // DiskCachedImage is asked.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return nullptr;
    // Missing or malformed metadata is passed as a null value rather than failing the load.
    return DiskCachedImage::initWithImageFileAtPath_andMetadata(path, originalImageMetadata().value_or(platform::Value()));
}

void TavricSavedSession::setDiskCachedImage(const std::shared_ptr<DiskCachedImage>& image)
{
    // Clearing removes the metadata file first and then every original file.
    if (!image) {
        setOriginalImageMetadata(platform::Value());
        clearDiskCachedImage();
        return;
    }
    // The photo is the one file of the session nothing else can bring back: the copy replaces
    // the one there (of the same name) only whole, and a copy that cannot be written (a full
    // disk) fails the save, whose folder then never replaces the one from before.
    std::optional<std::string> extension = image->imageFileExtension();
    // An extension the check rejects is dropped, and the copy is stored under the bare name
    // instead.
    if (extension && !DiskCachedImage::isAcceptableFileExtension(*extension))
        extension.reset();
    const std::string name = extension ? std::string(originalImagePrefix) + "." + *extension : std::string(originalImagePrefix);
    platform::Error error;
    // The copy is made first. If it throws, the metadata, the recorded extension and the older
    // originals are all left as they were.
    if (!image->copyImageFileToNewPath(pathForFile(name), &error))
        throw platform::FileErrorException("Exception while copying the original photo", std::move(error));
    if (!setOriginalImageMetadata(image->metadata(), &error))
        throw platform::FileErrorException("Exception while writing the original photo's metadata", std::move(error));
    // The extension is recorded only after both writes have succeeded.
    setDiskCachedImageExtension(extension);
    auto& files = platform::NSFileManager::defaultManager();
    // Only now are originals under other names removed, such as "originalImage.png" after a JPEG
    // replaced it. The file just written is kept.
    for (const std::string& other : listing())
        if (other.starts_with(originalImagePrefix) && other != name)
            files.removeItemAtPath(pathForFile(other));
}

void TavricSavedSession::clearDiskCachedImage()
{
    auto& files = platform::NSFileManager::defaultManager();
    // Every listed name that begins with the prefix is removed, with or without an extension.
    for (const std::string& name : listing())
        if (name.starts_with(originalImagePrefix))
            files.removeItemAtPath(pathForFile(name));
}

std::shared_ptr<ImageManipSettings> TavricSavedSession::manipSettings()
{
    if (!platform::NSFileManager::defaultManager().fileExistsAtPath(manipSettingsPath()))
        return nullptr;
    ImageManipSettings::registerForUnarchiving();
    platform::Error error;
    const std::optional<platform::Data> contents = ownFile(manipSettingsPath(), &error);
    std::optional<platform::ArchivedObject> root = contents ? platform::NSKeyedUnarchiver::unarchivedObjectFromData(*contents, &error) : std::nullopt;
    // The result is null both when reading or decoding fails and when the root decodes to another
    // class. The log message below tells the two cases apart.
    std::shared_ptr<ImageManipSettings> settings = root ? root->instanceAs<ImageManipSettings>() : nullptr;
    if (!settings)
        platform::SystemLog::error(logCategory, "Error reading manipSettings from session: ",
                                   root ? std::string("the root object is not an ImageManipSettings") : error.description);
    return settings;
}

bool TavricSavedSession::setManipSettings(const std::shared_ptr<ImageManipSettings>& settings, platform::Error* error)
{
    if (!settings) {
        // A null settings object deletes the file, and that path always reports success.
        platform::NSFileManager::defaultManager().removeItemAtPath(manipSettingsPath());
        return true;
    }
    platform::Error failure;
    if (platform::NSKeyedArchiver::archiveRootObject_toFile(platform::ArchivedObject(settings), manipSettingsPath(), &failure))
        return true;
    // The failure is logged whether or not the caller asked for the error.
    platform::SystemLog::error(logCategory, "Could not write the settings: ", failure.description);
    if (error)
        *error = std::move(failure);
    return false;
}

bool TavricSavedSession::setMaskPixels(const platform::Data& pixels, platform::Error* error)
{
    const std::shared_ptr<RLEData> encoded = RLEData::initWithData(pixels);
    // The bytes are run-length encoded before writing. A failed encoding has no file system error
    // to pass on, so a generic write error is made for it.
    if (!encoded) {
        if (error)
            *error = platform::Error::make(platform::NSCocoaErrorDomain, platform::NSFileWriteUnknownError,
                                           "The mask could not be encoded.");
        return false;
    }
    // The error from the encoded data's own write goes straight to the caller through the same
    // pointer.
    return encoded->saveToFile(blendMaskTexturePath(), error);
}
