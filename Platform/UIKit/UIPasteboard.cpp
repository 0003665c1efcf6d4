#include "UIPasteboard.h"

#include "Image.h"
#include "ImageDecoder.h"
#include "IncomingImage.h"
#include "PasteboardSource.h"
#include "SystemLog.h"

#include <algorithm>
#include <cctype>

namespace platform {

namespace {

std::string lowercased(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// "image/png; charset=x" and "IMAGE/PNG" are both "image/png".
std::string bareMIMEType(const std::string& type)
{
    std::string bare = lowercased(type.substr(0, type.find(';')));
    while (!bare.empty() && std::isspace(static_cast<unsigned char>(bare.back())))
        bare.pop_back();
    return bare;
}

} // namespace

UIPasteboard UIPasteboard::generalPasteboard()
{
    return UIPasteboard(PasteboardSource::general());
}

const std::vector<std::string>& UIPasteboard::imageTypes()
{
    // Lossless first: an owner offering PNG beside JPEG converted to JPEG for us.
    static const std::vector<std::string> types = { "image/png", "image/tiff", "image/webp", "image/heic",
                                                    "image/heif", "image/jpeg", "image/jpg" };
    return types;
}

std::string UIPasteboard::preferredImageType() const
{
    if (!m_source)
        return {};
    const std::vector<std::string> offered = m_source->availableTypes();
    for (const std::string& wanted : imageTypes()) {
        for (const std::string& type : offered) {
            if (bareMIMEType(type) == wanted)
                return type;
        }
    }
    return {};
}

bool UIPasteboard::hasImages() const
{
    return !preferredImageType().empty();
}

void UIPasteboard::requestImage(std::function<void(std::shared_ptr<Image>)> completion) const
{
    const std::string type = preferredImageType();
    if (type.empty()) {
        completion(nullptr);
        return;
    }
    // A PNG is decoded as its pieces come: a photo from another program comes a megabyte at a
    // time through the X server, and its decode would otherwise only begin after the last.
    std::shared_ptr<IncomingImage> incoming;
    PasteboardSource::PieceHandler pieces;
    if (bareMIMEType(type) == "image/png") {
        incoming = std::make_shared<IncomingImage>();
        pieces = [incoming](std::shared_ptr<const void> storage, std::span<const uint8_t> bytes) {
            incoming->append(std::move(storage), bytes);
        };
    }
    m_source->requestDataForType_handingOnPieces(
        type, std::move(pieces), [type, incoming, completion = std::move(completion)](std::optional<std::vector<uint8_t>> bytes) {
            if (!bytes || bytes->empty()) {
                if (incoming)
                    incoming->abandon();
                SystemLog::info("pasteboard", "the clipboard gave no bytes for ", type);
                completion(nullptr);
                return;
            }
            // The decoder refuses what is not an image of the kinds it knows, with a log line.
            if (!incoming) {
                completion(ImageDecoder::imageWithData(*bytes));
                return;
            }
            incoming->finish();
            completion(incoming->image(*bytes));
        });
}

bool UIPasteboard::setData_forPasteboardType(std::vector<uint8_t> data, const std::string& type) const
{
    if (!m_source)
        return false;
    std::string mimeType = bareMIMEType(type);
    if (mimeType == "public.jpeg")
        mimeType = "image/jpeg";
    else if (mimeType == "public.png")
        mimeType = "image/png";
    if (mimeType.find('/') == std::string::npos)
        return false;
    return m_source->writeDataForType(mimeType, std::move(data));
}

bool UIPasteboard::setString(const std::string& text) const
{
    if (!m_source)
        return false;
    return m_source->writeDataForType(textType, std::vector<uint8_t>(text.begin(), text.end()));
}

namespace {

// Asks for the types in turn until one gives bytes.
void requestFirstOf(std::shared_ptr<PasteboardSource> source, std::vector<std::string> types, size_t index,
                    std::function<void(std::optional<std::string>)> completion)
{
    if (index >= types.size()) {
        completion(std::nullopt);
        return;
    }
    const std::string type = types[index];
    source->requestDataForType(type, [source, types = std::move(types), index, completion = std::move(completion)](
                                         std::optional<std::vector<uint8_t>> bytes) mutable {
        if (bytes) {
            completion(std::string(bytes->begin(), bytes->end()));
            return;
        }
        requestFirstOf(std::move(source), std::move(types), index + 1, std::move(completion));
    });
}

} // namespace

void UIPasteboard::requestString(std::function<void(std::optional<std::string>)> completion) const
{
    if (!m_source) {
        completion(std::nullopt);
        return;
    }
    // The owner's UTF-8 text by its MIME name, else its plain text; then by X's name for UTF-8
    // text, which an X terminal offers alone, and which is asked for too when the types heard
    // of are a previous owner's.
    std::vector<std::string> types;
    const std::vector<std::string> offered = m_source->availableTypes();
    for (const std::string& wanted : { std::string(textType), std::string("text/plain") }) {
        const auto found = std::find_if(offered.begin(), offered.end(), [&](const std::string& offer) {
            return wanted == textType ? lowercased(offer) == wanted : bareMIMEType(offer) == wanted;
        });
        if (found != offered.end()) {
            types.push_back(*found);
            break;
        }
    }
    types.push_back("UTF8_STRING");
    requestFirstOf(m_source, std::move(types), 0, std::move(completion));
}

} // namespace platform
