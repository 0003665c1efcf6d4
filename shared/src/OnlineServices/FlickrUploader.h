#pragma once

#include <memory>
#include <string>

class FlickrPrivacySetting;

// Whoever sends the current picture to the photo-sharing service once the upload page has
// closed: it composites the picture, shows the progress and reports the outcome itself.
class FlickrUploader {
public:
    virtual ~FlickrUploader() = default;
    virtual void uploadImageTitled_privacy(const std::string& title, const std::shared_ptr<FlickrPrivacySetting>& privacy) = 0;
};
