#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The program as the owner of the X display's CLIPBOARD selection, for what the user copied out
// of it. Another program that pastes asks for TARGETS and then one type; the owner answers from
// its own xcb connection and thread, so the main loop never waits on a pasting program:
// - TARGETS: TARGETS, the offered type, and "image/png" beside "image/jpeg";
// - the offered type: its bytes;
// - "image/png" for a JPEG: the picture converted once, on the first request, and kept for every
//   later one (however many programs ask). The conversion runs on a thread of its own and its
//   bytes go out by INCR as they are made, once the JPEG has decoded (a JPEG that does not is
//   refused); the owner's thread answers other requests meanwhile;
// - anything else is refused.
// A value larger than the server takes in one request goes by INCR, chunk by chunk as the
// requestor deletes each. When another program takes the clipboard the data is dropped. At quit,
// a clipboard manager (the owner of CLIPBOARD_MANAGER), when one runs, is asked to keep the
// offered types (SAVE_TARGETS). Made and called on the main thread.
class X11ClipboardOwner {
public:
    // Null when the display cannot be opened. Empty `display`: $DISPLAY.
    static std::unique_ptr<X11ClipboardOwner> create(const std::string& display = {});
    ~X11ClipboardOwner();
    X11ClipboardOwner(const X11ClipboardOwner&) = delete;
    X11ClipboardOwner& operator=(const X11ClipboardOwner&) = delete;

    // Takes the clipboard with the bytes as the MIME type; false when the server gave it to no one
    // of ours (another client took it in the same instant).
    bool offer(const std::string& mimeType, std::vector<uint8_t> bytes);
    // Whether the clipboard is still ours.
    bool ownsClipboard() const;
    // When a clipboard manager runs and the clipboard is ours, asks it to keep the data and serves
    // it until it has, at most `timeoutSeconds`; true when the manager said it has the data.
    bool handOverToClipboardManager(double timeoutSeconds = 2.0);

    // PNG conversions made since the owner was made (tests: one however many ask).
    uint64_t pngConversions() const;
    // Requests answered with data, refused, and transfers sent by INCR (tests).
    uint64_t requestsServed() const;
    uint64_t requestsRefused() const;
    uint64_t incrementalTransfers() const;

    struct Connection;

private:
    X11ClipboardOwner() = default;
    std::shared_ptr<Connection> m_connection;
};

} // namespace platform
