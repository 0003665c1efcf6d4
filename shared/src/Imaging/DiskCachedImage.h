#pragma once

#include "Error.h"
#include "Image.h"
#include "ImagingForward.h"
#include "QMSize.h"
#include "Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The original photo of the edit session kept as an encoded file in the private temporary
// directory, with its metadata and whether the file is a JPEG in sRGB that JPEGDecompressor can
// read strip by strip (the tiled export's fast road). Each object owns one file of its own,
// "originalImage-<UUID>[.<extension>]", and deletes it when it goes. Main thread (the start-up
// clean-up deletes on a background queue).
class DiskCachedImage {
public:
    // Writes the image to a new file: JPEG at quality 0.95 ("jpg") when it is opaque or not up,
    // otherwise PNG ("png"). Size = the image's upright size in points, fractions cut off.
    // Null for a null image, and (logged) when the file cannot be encoded or written.
    static std::shared_ptr<DiskCachedImage> initWithImage_andMetadata(const std::shared_ptr<platform::Image>& image,
                                                                      platform::Value metadata);
    // Writes the bytes unchanged, atomically, to a new file with the extension. An extension is
    // used only when it is 1 to 10 ASCII letters and digits; any other is dropped (the file then
    // has none). Null for empty bytes, and (logged) when the file cannot be written.
    static std::shared_ptr<DiskCachedImage> initWithImageData_andOrientation_appropriateFileExtension(
        const platform::Data& data, int64_t orientation, const std::string& fileExtension);
    // The same for a photo file handed over by its path (a link is followed): its bytes are copied
    // unchanged into the new file by the kernel, never read into this process's memory, so a large
    // photo is never held whole beside its pixels. Null when the path names no regular file or an
    // empty one, and (logged) when the copy fails.
    static std::shared_ptr<DiskCachedImage> initWithImageFileAtPath_andOrientation_appropriateFileExtension(
        const std::string& path, int64_t orientation, const std::string& fileExtension);
    // Copies an existing file to a new file with the same extension (checked as above); a link is
    // copied as the file it names, so the copy is always a regular file of the object's own. Null
    // when no regular file is at the path, and (logged "Error copying composite image into new
    // DiskCachedImage location: ...") when the copy fails.
    static std::shared_ptr<DiskCachedImage> initWithImageFileAtPath_andMetadata(const std::string& path,
                                                                                platform::Value metadata);
    ~DiskCachedImage();
    DiskCachedImage(const DiskCachedImage&) = delete;
    DiskCachedImage& operator=(const DiskCachedImage&) = delete;

    const std::string& imageFilePath() const { return m_imageFilePath; }
    // The image-properties dictionary; a null Value when there is none.
    const platform::Value& metadata() const { return m_metadata; }
    void setMetadata(platform::Value metadata) { m_metadata = std::move(metadata); }
    bool imageFileIsDecodableSRGBJPEG() const { return m_imageFileIsDecodableSRGBJPEG; }
    int64_t assetOrientation() const { return m_assetOrientation; }

    // The upright size in points. Made from a file or bytes, it is read from the file's
    // properties on first use (the image is decoded only when they give no size) and cached.
    QMSize size();
    // The platform orientation (0..7) the file stores, from its properties, without decoding.
    int64_t fileImageOrientation();
    // The file's size; 0 with "ERROR getting file attributes: ..." in the log when it cannot be read.
    int64_t encodedSize() const;
    // The whole image decoded from the file, its stored orientation reported (not applied).
    std::shared_ptr<platform::Image> uiImage() const;
    // Decoded at reduced size (UIImageIO), wrapped with the orientation given.
    std::shared_ptr<platform::Image> imageScaledToMaxSize_withOrientation(int64_t maxSize, int64_t orientation) const;
    // The image for a display texture of `uprightSize` pixels: a JPEG decoded at the smallest DCT
    // scale that covers it (a large scaled decode reduced to exactly that size on the way), a PNG
    // or TIFF read in strips and reduced on the way to exactly that size (the pixels the texture's
    // own reduction of a whole decode would give); other formats decoded whole. Whatever is larger
    // than that size the texture reduces. Its stored orientation is reported.
    std::shared_ptr<platform::Image> imageForDisplayCoveringSize(QMSize uprightSize);
    // The reader that gives the file's pixels strip by strip: the JPEG reader for a JPEG whose
    // pixels need nothing done to them (imageFileIsDecodableSRGBJPEG) and for any other JPEG it
    // can decode, with the colours converted strip by strip from the file's profile, if it has
    // one, as the loader would convert them; the general strip reader for every other file. Null
    // when none can read it.
    std::shared_ptr<ImageDecompressor> stripReader() const;
    // Nothing when the file name has no extension.
    std::optional<std::string> imageFileExtension() const;
    // Nothing when the destination is the own path or a file of the same bytes; otherwise
    // replaces what is there with a copy of the own file, atomically. False, with the file
    // system's error, when the own file cannot be read or the copy cannot be written (what was
    // there stays).
    bool copyImageFileToNewPath(const std::string& destination, platform::Error* error = nullptr) const;

    // Properties of the first image of the bytes; a null Value when none.
    static platform::Value metaDataInImageData(const platform::Data& data);
    // The file starts with the JPEG signature, the JPEG reader opens it and one row decodes.
    static bool decodableJPEGAtFilePath(const std::string& path);
    // The first image's profile name is exactly "sRGB IEC61966-2.1".
    static bool imageFileUsesSRGBColorSpace(const std::string& path);
    // Both tests, the profile test only when the first passes.
    static bool decodableSRGBJPEGAtFilePath(const std::string& path);
    // The private temporary directory + "originalImage-" + a new UUID, plus "." + the extension
    // when one is given and isAcceptableFileExtension. Throws platform::NamedException when no
    // private temporary directory can be had (the constructors catch it and make no object).
    static std::string pathForTemporaryFileWithExtension(const std::optional<std::string>& extension);
    // Whether an extension from outside may become part of a file name: 1 to 10 ASCII letters
    // and digits.
    static bool isAcceptableFileExtension(const std::string& extension);
    // Deletes, on a background queue, the files left in the private temporary directory whose
    // names begin with "originalImage-" (a link is removed, never followed). Called once at start;
    // `completion` (tests) runs on that queue when it is done.
    static void cleanupTempFiles(std::function<void()> completion = {});

private:
    DiskCachedImage() = default;
    // The object of a file that holds exactly the bytes handed over, made by either of the roads
    // above; `properties` when they were read from the bytes already.
    static std::shared_ptr<DiskCachedImage> initWithHandedFile(std::string path, int64_t orientation,
                                                               const std::optional<std::string>& extension,
                                                               std::optional<platform::Value> properties);
    QMSize m_cachedImageSize;
    bool m_imageFileIsDecodableSRGBJPEG = false;
    platform::Value m_metadata;
    std::string m_imageFilePath;
    int64_t m_assetOrientation = 0;
    // The own file's image properties, read once: the file never changes while the object lives.
    const platform::Value& fileProperties();
    std::optional<platform::Value> m_fileProperties;
};
