#pragma once

#include <string>

// Operations the application adds to the platform's string class. Texts are written once, in
// English, with placeholders for the product's names, its hashtag and the device's model, so
// one text serves every product variant and device.
class NSStringAdditions {
public:
    // The product constants the placeholders expand to.
    static constexpr const char* applicationName = "Tavric for iPad";
    static constexpr const char* shortApplicationName = "Tavric";
    static constexpr const char* hashtag = "#Tavric";

    // Every "{APPONDEVICE}", "{HASHTAG}", "{DEVICE}", "{APPSHORTNAME}" and "{APPNAME}" replaced,
    // in that order, literally and case-sensitively.
    static std::string stringByExpandingPlaceholders(const std::string& text);
};
