#pragma once

#include "KeyValueObserving.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {
class Image;
class UIImage;
}

// The account side of the file-hosting upload screen: the folder uploads go to, the extension of
// the uploaded files and the upload itself. The folder is observable by the name
// "uploadFolderPath"; observers hear every setUploadFolderPath, also one that keeps the value.
// The optional operations answer as an uploader without them would; the answers* calls say which
// are real. Main thread.
class DBUploader : public platform::KeyValueObservable {
public:
    ~DBUploader() override = default;

    // A path that begins with "/", without a doubled or trailing slash; "/" is the root.
    virtual std::string uploadFolderPath() const = 0;
    virtual void setUploadFolderPath(const std::string& path) = 0;
    // Without the dot, as "jpg".
    virtual std::string uploadFileExtension() const = 0;
    virtual void setUploadFileExtension(const std::string& extension) = 0;

    // Hands the destination over to an uploader that makes its own file.
    virtual bool answersUploadToDestination() const { return false; }
    virtual void uploadToDestination(const std::string& destinationPath) { (void)destinationPath; }

    // Encodes the image and sends it to the destination path, replacing a file there when
    // overwrite is set. Answers whether the upload started: only then does the uploader show its
    // progress and its outcome, and the caller may put up the "Uploading" overlay.
    virtual bool answersUploadImage() const { return false; }
    virtual bool uploadImage_destination_overwrite(const std::shared_ptr<platform::Image>& image,
                                                   const std::string& destinationPath, bool overwrite)
    {
        (void)image;
        (void)destinationPath;
        (void)overwrite;
        return false;
    }

    // The names of the files uploaded into the current folder during this run, which a listing
    // of the folder may not show yet.
    virtual bool answersRecentFilenames() const { return false; }
    virtual std::vector<std::string> recentFilenamesForUploadFolderPath() { return {}; }

    // The upload button's title in place of the screen's own.
    virtual bool answersSubmitButtonTitle() const { return false; }
    virtual std::string submitButtonTitle() { return {}; }

    virtual bool answersPreviewImage() const { return false; }
    virtual std::shared_ptr<platform::UIImage> previewImage() { return nullptr; }
    virtual void setPreviewImage(std::shared_ptr<platform::UIImage> image) { (void)image; }
};
