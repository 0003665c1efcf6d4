#pragma once

#include "PasteboardSource.h"
#include "X11ClipboardOwner.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The general pasteboard's content on the desktop: the CLIPBOARD selection of the X display the
// window runs on ($DISPLAY; under Wayland, XWayland's). SDL's clipboard holds only text, so the
// source keeps its own xcb connection, serviced by a thread of its own that sleeps in poll() and
// posts what it learns to the main queue; the main loop never waits on the X server or on the
// clipboard's owner.
//
// - The owner's types: XFixes tells of every change of the selection's owner; each change asks
//   the new owner for its TARGETS, and the reply's MIME types ("image/png", ...) are what
//   availableTypes() answers until the next change. The change handler runs once the new types
//   are in.
// - Reads: one conversion at a time, in the order asked (the owner's types first), each into a
//   window of its own (so a late answer to a read given up lands nowhere). Incremental (INCR)
//   transfers are followed chunk by chunk. A question that reached an owner who then quits or
//   lets go of the clipboard before answering is asked again of the new owner. A read gives up, and hands on no bytes, when the owner stays silent for
//   `silenceTimeout` seconds, when the whole read takes longer than `totalTimeout`, or as soon as
//   the bytes exceed `sizeCap`: an owner that never answers or sends without end cannot hang the
//   program or fill its memory.
// Made on the main thread; its completions and change handler run there.
class X11PasteboardSource final : public PasteboardSource {
public:
    // The largest read: a 200-megapixel photo as an uncompressed-ish PNG (4 bytes a pixel plus the
    // format's overhead) fits; nothing a person copies as one picture is larger.
    static constexpr uint64_t defaultSizeCap = 512ull << 20;
    static constexpr double defaultSilenceTimeout = 2.0;
    // Bounds an owner that trickles a few bytes before each silence would end.
    static constexpr double defaultTotalTimeout = 30.0;

    struct Options {
        uint64_t sizeCap = defaultSizeCap;
        // Measured on the main run loop's clock (virtual in tests).
        double silenceTimeout = defaultSilenceTimeout;
        double totalTimeout = defaultTotalTimeout;
    };

    // Null when the display cannot be opened or lacks XFixes. `display` is an X display name;
    // empty means $DISPLAY.
    static std::shared_ptr<X11PasteboardSource> create(const std::string& display = {});
    static std::shared_ptr<X11PasteboardSource> create(const std::string& display, Options options);
    ~X11PasteboardSource() override;
    X11PasteboardSource(const X11PasteboardSource&) = delete;
    X11PasteboardSource& operator=(const X11PasteboardSource&) = delete;

    std::vector<std::string> availableTypes() const override { return m_types; }
    void requestDataForType(const std::string& mimeType,
                            std::function<void(std::optional<std::vector<uint8_t>>)> completion) override;
    // Each piece of an incremental transfer as the owner sends it; a whole answer as one.
    void requestDataForType_handingOnPieces(const std::string& mimeType, PieceHandler pieces,
                                           std::function<void(std::optional<std::vector<uint8_t>>)> completion) override;
    void setChangeHandler(std::function<void()> handler) override { m_changeHandler = std::move(handler); }
    // Writing makes the program the clipboard's owner on the same display (X11ClipboardOwner).
    bool writeDataForType(const std::string& mimeType, std::vector<uint8_t> bytes) override;
    // At quit: a clipboard manager, when one runs, is asked to keep what the program copied.
    bool handOverToClipboardManager(double timeoutSeconds = 2.0);
    X11ClipboardOwner* clipboardOwner() const { return m_clipboardOwner.get(); }

    // TARGETS replies applied since the source was made (the first one asks the owner found at start).
    uint64_t typeRefreshCount() const { return m_typeRefreshes; }

    struct Connection; // the X side, shared with the thread

private:
    X11PasteboardSource() = default;

    struct Read {
        uint64_t id = 0;
        std::string target;
        bool targets = false; // a TARGETS query of the source's own
        std::function<void(std::optional<std::vector<uint8_t>>)> completion;
        PieceHandler pieces;
        double startedAt = 0;
    };
    // Reads wait their turn here; the thread is given one at a time.
    void enqueue(Read read);
    void startNextRead();
    void checkTimeout(uint64_t id, uint64_t progressSeen);
    void finishRead(uint64_t id, std::optional<std::vector<uint8_t>> bytes);
    void ownerChanged();
    void applyTargets(const std::optional<std::vector<uint8_t>>& names);

    std::shared_ptr<Connection> m_connection;
    std::unique_ptr<X11ClipboardOwner> m_clipboardOwner;
    std::string m_display;
    Options m_options;
    std::vector<std::string> m_types;
    std::function<void()> m_changeHandler;
    std::deque<Read> m_waiting;
    std::optional<Read> m_current;
    uint64_t m_nextReadID = 1;
    bool m_targetsQueued = false;
    uint64_t m_typeRefreshes = 0;
};

} // namespace platform
