#pragma once

#include "Error.h"
#include "QMSize.h"
#include "SavedSession.h"
#include "EditSessionModel.h"

#include <memory>
#include <optional>
#include <set>
#include <string>

class DataStore;
class DiskCachedImage;
class ImageManipSettings;
class ImageTexture;
class MaskSnapshot;

// A session folder of this editor: the colour texture "bottomTexture", the blend mask
// "alphaTexture", the settings archive "imageManipSettings", the original's byte copy
// "originalImage[.ext]" with its "metadata", and, read only, the files of the oldest layouts. The
// folder's format version follows from which files exist. Every accessor goes to the disk; a
// missing or damaged file reads as none and no read changes the folder (apart from storing a
// legacy folder's creation date). Texture and mask calls need the GL context (main thread).
class TavricSavedSession : public SavedSession {
public:
    static std::shared_ptr<TavricSavedSession> initWithSaveDir(const std::string& saveDir);

    bool isComplete() override;
    // 1: no settings archive; 2: settings but no mask file; 3: both and a thumbnail; 4: both, no thumbnail.
    int64_t sessionFormatVersion();

    std::string colorImageTexturePath() const;
    std::shared_ptr<ImageTexture> colorImageTexture();
    void setColorImageTexture_allowAsyncWriting(ImageTexture& texture, bool allowAsyncWriting);
    void setColorImageTexture(ImageTexture& texture) { setColorImageTexture_allowAsyncWriting(texture, false); }

    std::string blendMaskTexturePath() const;
    std::shared_ptr<MaskSnapshot> maskSnapshot();
    void setMaskSnapshot(const MaskSnapshot& snapshot);
    // The mask's bytes (width x height, one a pixel) encoded into the mask file, for a save whose
    // checkpoint file could not be written; false, with the error, when the file could not be.
    bool setMaskPixels(const platform::Data& pixels, platform::Error* error = nullptr);
    // The stored mask size when both keys hold sizes a texture can have, else the colour
    // texture's content size (0 x 0 when there is none).
    QMSize blendMaskTextureSize();
    void setBlendMaskTextureSize(QMSize size);

    // "hasUnsavedChanges": whether the folder holds work not yet kept anywhere else (saved as a
    // session, exported). The automatic saves keep the current session without keeping the work,
    // so a session restored from it still knows. A folder without the entry holds none.
    bool hasUnsavedChanges();
    void setHasUnsavedChanges(bool hasUnsavedChanges);

    std::string undoStackPath() const { return stateDataPath(); }
    // The legacy brush strokes of versions 1 and 2, checked record by record; none when the file
    // is missing or holds neither encoding. The legacy reader is the unarchiver's delegate.
    std::optional<std::vector<UndoStep>> undoStack();

    std::string invertFlagPath() const;
    bool invertFlag();
    void setInvertFlag(bool flag);

    std::string metadataPath() const;
    // None when the file is missing or not a dictionary property list.
    std::optional<platform::Value> originalImageMetadata();
    // False (logged), with the error, when the file could not be written.
    bool setOriginalImageMetadata(const platform::Value& metadata, platform::Error* error = nullptr);

    // "OriginalImage_ext", used only when it is 1 to 10 ASCII letters and digits: it becomes part
    // of a file name. Any other stored value reads as none.
    std::optional<std::string> diskCachedImageExtension();
    void setDiskCachedImageExtension(const std::optional<std::string>& extension);
    std::string diskCachedImagePath();
    std::shared_ptr<DiskCachedImage> diskCachedImage();
    // Copies the photo's file and its metadata in and records its extension; the photo of another
    // extension goes once the copy is in. Throws platform::NamedException, with the file system's
    // error, when the copy or the metadata cannot be written. None clears both.
    void setDiskCachedImage(const std::shared_ptr<DiskCachedImage>& image);
    void clearDiskCachedImage();

    std::string manipSettingsPath() const;
    std::shared_ptr<ImageManipSettings> manipSettings();
    // False (logged), with the error, when the file could not be written.
    bool setManipSettings(const std::shared_ptr<ImageManipSettings>& settings, platform::Error* error = nullptr);

    // ---- Older layouts brought up to scheme 4 (SessionMigration.cpp); no GL ----
    // Scheme 2 or lower: every complete session's texture, then its creation date, then a
    // rescan; scheme 3: creation dates and the rescan; later schemes: nothing. The store's folder
    // lock is held throughout, so no save or restore meets a folder half rewritten.
    static void migrateSessionsFromSchemaVersion_inDataStore(int32_t schemeVersion, DataStore& store);
    // Neutral settings (the contrast offset kept) in every complete session; the count visited.
    static int32_t resetSavedManipSettingsInAllSessionsInDataStore(DataStore& store);
    void migrateSessionToJPEGTextureStorage();
    // Rewrites a texture file whose pixels are raw (inline or "_pixelData") with an "_image"
    // picture: a grey PNG for luminance textures, else a JPEG. True when the file is in that form
    // afterwards. Interrupted at any step, the file reads as before or as migrated.
    bool migrateTextureToJPEGStorage(const std::string& path);
    void migrateCreationDate();
    static void deleteTexture(const std::string& path);

    // The largest mask side a stored size may name; larger ones are taken as damage.
    static constexpr uint64_t maximumMaskSide = 16384;

private:
    using SavedSession::SavedSession;
    std::set<std::string> listing() const;
};
