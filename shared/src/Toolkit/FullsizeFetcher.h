#pragma once

#include <string>

// The photo intake's side of a list of remote photos: a page hands it the address of the photo
// the user chose, for loading at full size.
class FullsizeFetcher {
public:
    virtual ~FullsizeFetcher() = default;
    virtual void fetchFullsizeImageFromURL(const std::string& url) = 0;
};
