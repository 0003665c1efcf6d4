/*
 * Loads a size-limited thumbnail from a file and wraps it again with an orientation the caller
 * gives. A quick open-and-stat check runs first, so an unreadable path or a non-regular file fails
 * before the image source is used. The decode itself is left to the platform's thumbnail call.
 */
#include "UIImageIO.h"

#include "ImageSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <limits>

namespace {

// The platform makes an image source for any file it can open; what the bytes hold is only found
// out when the thumbnail is asked for.
bool fileCanBeOpenedAsSource(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status {};
    // A directory can also be opened read-only, so only a regular file passes; the descriptor is
    // closed on both outcomes.
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    ::close(fd);
    return regular;
}

} // namespace

std::shared_ptr<platform::Image> UIImageIO::imageFromFile_withMaxSize_orientation(const std::string& path, int64_t maxSize,
                                                                                 int64_t orientation)
{
    if (!fileCanBeOpenedAsSource(path)) {
        std::cerr << "Image source is NULL." << std::endl;
        return nullptr;
    }
    std::shared_ptr<platform::Image> thumbnail;
    // Zero, negative values and values beyond the uint32_t range leave the thumbnail null, which
    // takes the failure branch below: -1 fails, while 2048 is passed through.
    if (maxSize > 0 && uint64_t(maxSize) <= std::numeric_limits<uint32_t>::max())
        thumbnail = platform::ImageSource::thumbnailAtPath_maxPixelSize(path, uint32_t(maxSize));
    if (!thumbnail) {
        std::cerr << "Thumbnail image not created from image source." << std::endl;
        return nullptr;
    }
    // Orientation 3 is kept as it is; 8 and -1 both become up.
    const auto wrappedOrientation = orientation >= 0 && orientation <= 7 ? static_cast<platform::ImageOrientation>(orientation)
                                                                          : platform::ImageOrientation::Up;
    return platform::Image::imageWithImage_orientation_scale(*thumbnail, wrappedOrientation, 1.0);
}
