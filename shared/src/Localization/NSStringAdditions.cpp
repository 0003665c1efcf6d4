#include "NSStringAdditions.h"

#include "DeviceModelSource.h"
#include "NSBundle.h"
#include "NSUUID.h"
#include "UTType.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <string_view>
#include <vector>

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

constexpr std::string_view ellipsis = "\u2026";

// The byte offsets at which characters (grapheme clusters) begin, followed by the text's size.
std::vector<size_t> characterBoundaries(const std::string& text)
{
    std::vector<size_t> boundaries;
    // Plain ASCII (bar CR, whose pairing with LF makes one character of two bytes) is one
    // character a byte, which spares the break iterator for most file names and paths.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\r'; })) {
        boundaries.resize(text.size() + 1);
        for (size_t i = 0; i <= text.size(); ++i)
            boundaries[i] = i;
        return boundaries;
    }

    struct IteratorClose {
        void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
    };
    struct TextClose {
        void operator()(UText* ut) const { utext_close(ut); }
    };
    // Opening a break iterator loads its rules; one per thread is kept for the next call.
    thread_local std::unique_ptr<UBreakIterator, IteratorClose> iterator;
    UErrorCode status = U_ZERO_ERROR;
    if (!iterator)
        iterator.reset(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    // UTF-8 text's native indexes are byte offsets; ill-formed bytes read as U+FFFD, so they
    // become characters of their own and a cut never lands inside a well-formed sequence.
    std::unique_ptr<UText, TextClose> ut(utext_openUTF8(nullptr, text.data(), int64_t(text.size()), &status));
    if (U_SUCCESS(status) && iterator)
        ubrk_setUText(iterator.get(), ut.get(), &status);
    if (U_FAILURE(status) || !iterator) {
        // Without ICU's rules, code points are the characters.
        for (size_t i = 0; i < text.size(); ++i) {
            if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
                boundaries.push_back(i);
        }
        boundaries.push_back(text.size());
        return boundaries;
    }
    for (int32_t at = ubrk_first(iterator.get()); at != UBRK_DONE; at = ubrk_next(iterator.get()))
        boundaries.push_back(size_t(at));
    // The iterator keeps no pointer into text that is about to go.
    ubrk_setText(iterator.get(), nullptr, 0, &status);
    if (boundaries.empty() || boundaries.back() != text.size())
        boundaries.push_back(text.size());
    return boundaries;
}

} // namespace

std::string NSStringAdditions::stringByExpandingPlaceholders(const std::string& text)
{
    const std::string model = platform::DeviceModelSource::current().model();
    std::string result = text;
    // On the device the program is made for its name says enough, so only another device is
    // spelt out.
    if (model == ownDevice)
        replaceAll(result, "{APPONDEVICE}", "{APPNAME}");
    else
        replaceAll(result, "{APPONDEVICE}", platform::NSLocalizedString("{APPNAME} on my {DEVICE}"));
    replaceAll(result, "{HASHTAG}", hashtag);
    replaceAll(result, "{DEVICE}", model);
    replaceAll(result, "{APPSHORTNAME}", shortApplicationName);
    replaceAll(result, "{APPNAME}", applicationName);
    return result;
}

bool NSStringAdditions::contains(const std::string& text, const std::string& part)
{
    return !part.empty() && text.find(part) != std::string::npos;
}

bool NSStringAdditions::beginsWith(const std::string& text, const std::string& prefix)
{
    return std::string_view(text).starts_with(prefix);
}

bool NSStringAdditions::endsWith(const std::string& text, const std::string& suffix)
{
    return std::string_view(text).ends_with(suffix);
}

bool NSStringAdditions::isRawImageUTI(const std::string& uniformTypeIdentifier)
{
    return platform::UTType::conformsTo(uniformTypeIdentifier, platform::UTType::cameraRawImage);
}

std::string NSStringAdditions::stringWithNewUUID() { return platform::NSUUID::UUIDString(); }

size_t NSStringAdditions::characterCount(const std::string& text) { return characterBoundaries(text).size() - 1; }

std::string NSStringAdditions::stringByTruncatingWithEllipsis(const std::string& text)
{
    const std::vector<size_t> boundaries = characterBoundaries(text);
    if (boundaries.size() - 1 < 2)
        return std::string(ellipsis);
    return text.substr(0, boundaries[boundaries.size() - 3]) + std::string(ellipsis);
}

std::string NSStringAdditions::stringByFrontTruncatingWithEllipsis(const std::string& text)
{
    const std::vector<size_t> boundaries = characterBoundaries(text);
    if (boundaries.size() - 1 < 2)
        return std::string(ellipsis);
    return std::string(ellipsis) + text.substr(boundaries[2]);
}
