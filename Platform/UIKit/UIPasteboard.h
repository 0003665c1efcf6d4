#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Image;
class PasteboardSource;

// The general pasteboard as the intake reads it and the clipboard export writes it: whether the clipboard offers an image, answered
// from the types last heard of the clipboard's owner (never blocks), and the image itself, read
// from the owner and decoded with the platform's decoders. Main thread.
class UIPasteboard {
public:
    // Over PasteboardSource::general() as it is when asked.
    static UIPasteboard generalPasteboard();
    explicit UIPasteboard(std::shared_ptr<PasteboardSource> source) : m_source(std::move(source)) { }

    // The image MIME types taken from a clipboard, in the order they are preferred when an owner
    // offers several.
    static const std::vector<std::string>& imageTypes();

    bool hasImages() const;
    // The owner's first preferred image type; empty when it offers none.
    std::string preferredImageType() const;
    // Reads and decodes the image. The completion runs once on the main queue, with null when the
    // clipboard holds no image, the owner gives nothing (refused, timed out, over the size cap)
    // or the bytes do not decode.
    void requestImage(std::function<void(std::shared_ptr<Image>)> completion) const;

    // Puts the bytes on the clipboard as the type: a MIME type, or "public.jpeg" / "public.png"
    // for JPEG / PNG. False when the type is unknown or the clipboard could not be taken.
    bool setData_forPasteboardType(std::vector<uint8_t> data, const std::string& type) const;

    // Text, as the text fields copy and paste it: UTF-8 under this MIME type, which the desktop's
    // clipboard also offers by X's name for it.
    static constexpr const char* textType = "text/plain;charset=utf-8";
    bool setString(const std::string& text) const;
    // Reads the clipboard's text; the completion runs once on the main queue, with nothing when
    // the clipboard holds no text or its owner gives none. The bytes are as the owner gave them.
    void requestString(std::function<void(std::optional<std::string>)> completion) const;

private:
    std::shared_ptr<PasteboardSource> m_source;
};

} // namespace platform
