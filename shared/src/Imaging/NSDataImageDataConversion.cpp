#include "NSDataImageDataConversion.h"

#include "RawImageConversion.h"
#include "SystemLog.h"

std::optional<platform::Data> NSDataImageDataConversion::convertToJPEGDataFromUTI(const platform::Data& data,
                                                                                  const std::string& uti)
{
    // Close to lossless: the JPEG stands in for the raw file from here on.
    constexpr float quality = 0.98f;
    std::string failure;
    auto jpeg = platform::RawImageConversion::JPEGDataFromRawData(data, quality, &failure);
    if (!jpeg)
        platform::SystemLog::error("imaging", "convertToJPEGDataFromUTI: cannot develop " + std::to_string(data.size())
                                              + " bytes of type " + uti + ": " + failure);
    return jpeg;
}
