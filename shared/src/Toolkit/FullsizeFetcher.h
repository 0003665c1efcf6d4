#pragma once

#include <optional>
#include <string>

// The photo intake's side of a list of remote photos: a page hands it the address of the photo
// the user chose, for loading at full size. A source that has no address for the photo still
// calls, without one, and the intake ends that like a failed download.
class FullsizeFetcher {
public:
    virtual ~FullsizeFetcher() = default;
    virtual void selectedPhotoAtURL(const std::optional<std::string>& url) = 0;
};
