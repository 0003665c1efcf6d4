#pragma once

#include <cstddef>
#include <string>

// Operations the application adds to the platform's string class. Texts are written once, in
// English, with placeholders for the product's names, its hashtag and the device's model, so
// one text serves every product variant and device.
class NSStringAdditions {
public:
    // The product constants the placeholders expand to, and the device the program is made for:
    // texts about it need not name it.
    static constexpr const char* applicationName = "Tavric";
    static constexpr const char* shortApplicationName = "Tavric";
    static constexpr const char* hashtag = "#Tavric";
    static constexpr const char* ownDevice = "computer";

    // Every "{APPONDEVICE}", "{HASHTAG}", "{DEVICE}", "{APPSHORTNAME}" and "{APPNAME}" replaced,
    // in that order, literally and case-sensitively.
    static std::string stringByExpandingPlaceholders(const std::string& text);

    // Plain tests on UTF-8 text, byte for byte. `contains` with an empty argument is false;
    // `beginsWith` and `endsWith` with an empty argument are true.
    static bool contains(const std::string& text, const std::string& part);
    static bool beginsWith(const std::string& text, const std::string& prefix);
    static bool endsWith(const std::string& text, const std::string& suffix);

    // Whether a uniform type identifier conforms to "public.camera-raw-image": that type itself or
    // one of the cameras' raw formats (compared without regard to case, as identifiers are).
    static bool isRawImageUTI(const std::string& uniformTypeIdentifier);

    // A new random UUID in its 36-character text form, upper-case hexadecimal digits and hyphens.
    static std::string stringWithNewUUID();

    // The text's length in characters, as the user sees them: grapheme clusters, so that an
    // accented letter written with a combining mark or a flag of two code points counts once.
    // A byte that is not part of valid UTF-8 counts as a character of its own.
    static size_t characterCount(const std::string& text);
    // "…" when the text has fewer than 2 characters; else the text without its last 2
    // characters, followed by "…". Cuts fall between characters, never inside one.
    static std::string stringByTruncatingWithEllipsis(const std::string& text);
    // "…" when the text has fewer than 2 characters; else "…" followed by the text without its
    // first 2 characters.
    static std::string stringByFrontTruncatingWithEllipsis(const std::string& text);
};
