#pragma once

namespace platform {

// The domain and codes of the errors a player reports when its movie cannot be played.
inline constexpr const char* AVFoundationErrorDomain = "AVFoundationErrorDomain";

enum AVError : int {
    AVErrorUnknown = -11800,
    AVErrorDecodeFailed = -11821, // the stream's data does not decode
    AVErrorFileFormatNotRecognized = -11828, // not a movie of the allowed containers
    AVErrorFileNotFound = -11829, // the movie file is missing or unreadable
    AVErrorDecoderNotFound = -11833, // no video stream of an allowed codec
    AVErrorMediaDimensionsTooLarge = -11866, // a side over the limit, or a size change mid-stream
    AVErrorUnsupportedURL = -11850, // not a local file URL
};

} // namespace platform
