#pragma once

#include "Value.h"

#include <optional>
#include <string>

// Raw camera files re-encoded as JPEG for the photo intake: developed in sRGB, orientation
// applied, quality 0.98, with an embedded sRGB profile.
class NSDataImageDataConversion {
public:
    // `uti` is the file's type identifier, a hint only: the raw decoder recognises the format
    // itself. Nothing (logged) when the bytes cannot be developed.
    static std::optional<platform::Data> convertToJPEGDataFromUTI(const platform::Data& data, const std::string& uti);
};
