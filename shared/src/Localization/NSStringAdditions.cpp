#include "NSStringAdditions.h"

#include "NSBundle.h"
#include "UIDevice.h"

#include <string_view>

namespace {

void replaceAll(std::string& text, std::string_view placeholder, std::string_view replacement)
{
    // Searching on after the inserted text, so a replacement that holds the placeholder itself
    // cannot loop.
    for (size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + replacement.size())) {
        text.replace(at, placeholder.size(), replacement);
    }
}

} // namespace

std::string NSStringAdditions::stringByExpandingPlaceholders(const std::string& text)
{
    const std::string model = platform::UIDevice::currentDevice().model();
    std::string result = text;
    // The application's own name already says where it runs, so only another product or device
    // spells the device out.
    if (std::string_view(applicationName) == "Tavric for iPad" && model == "iPad")
        replaceAll(result, "{APPONDEVICE}", "{APPNAME}");
    else
        replaceAll(result, "{APPONDEVICE}", platform::NSLocalizedString("{APPNAME} on my {DEVICE}"));
    replaceAll(result, "{HASHTAG}", hashtag);
    replaceAll(result, "{DEVICE}", model);
    replaceAll(result, "{APPSHORTNAME}", shortApplicationName);
    replaceAll(result, "{APPNAME}", applicationName);
    return result;
}
