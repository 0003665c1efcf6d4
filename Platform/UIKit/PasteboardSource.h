#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

// Where the general pasteboard's content comes from: on the desktop the X11 CLIPBOARD selection of
// the window's display, elsewhere (tests, no display) a board in memory. Types are MIME types
// ("image/png"). Main thread.
class PasteboardSource {
public:
    virtual ~PasteboardSource() = default;

    // The types the clipboard's owner offers, as last heard; never blocks.
    virtual std::vector<std::string> availableTypes() const = 0;
    // Reads the owner's bytes for one type. The completion runs once on the main queue, with no
    // bytes when there is no owner, the owner refuses, the read times out or the bytes exceed the
    // size cap.
    virtual void requestDataForType(const std::string& mimeType,
                                    std::function<void(std::optional<std::vector<uint8_t>>)> completion)
        = 0;
    // A piece of a read's bytes as it came; `storage` keeps them alive for as long as it is held.
    using PieceHandler = std::function<void(std::shared_ptr<const void> storage, std::span<const uint8_t> bytes)>;
    // The same read, which also hands each piece of the bytes to `pieces` as it comes, in order,
    // on whatever thread the source receives it (not the main one's turn), all before the
    // completion: the pieces joined are the completion's bytes. A read that breaks off after some
    // pieces completes with nothing. A source that has its bytes at once hands on no pieces.
    virtual void requestDataForType_handingOnPieces(const std::string& mimeType, PieceHandler pieces,
                                                   std::function<void(std::optional<std::vector<uint8_t>>)> completion)
    {
        (void)pieces;
        requestDataForType(mimeType, std::move(completion));
    }
    // Run on the main queue whenever the clipboard's owner or its types change; one handler.
    virtual void setChangeHandler(std::function<void()> handler) = 0;
    // Makes the program the clipboard's owner, offering the bytes as the type (and whatever the
    // source can make of them when asked). False when the clipboard could not be taken.
    virtual bool writeDataForType(const std::string& mimeType, std::vector<uint8_t> bytes) = 0;

    // The source the general pasteboard reads; a board in memory until the window host installs
    // the display's.
    static std::shared_ptr<PasteboardSource> general();
    static void setGeneral(std::shared_ptr<PasteboardSource> source);
};

// A clipboard held in memory: what was set is what is offered, answered at once.
class InMemoryPasteboardSource : public PasteboardSource {
public:
    std::vector<std::string> availableTypes() const override;
    void requestDataForType(const std::string& mimeType,
                            std::function<void(std::optional<std::vector<uint8_t>>)> completion) override;
    void setChangeHandler(std::function<void()> handler) override { m_changeHandler = std::move(handler); }
    bool writeDataForType(const std::string& mimeType, std::vector<uint8_t> bytes) override
    {
        setData({ mimeType }, std::move(bytes));
        return true;
    }

    // Replaces the content with one item offered under the given types (all the same bytes), and
    // tells the change handler.
    void setData(std::vector<std::string> types, std::vector<uint8_t> bytes);
    void clear() { setData({}, {}); }

private:
    std::vector<std::string> m_types;
    std::shared_ptr<const std::vector<uint8_t>> m_bytes;
    std::function<void()> m_changeHandler;
};

} // namespace platform
