#include "X11ClipboardOwner.h"

#include "Image.h"
#include "ImageDecoder.h"
#include "ImageDrawing.h"
#include "ImageEncoder.h"
#include "SystemLog.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* logCategory = "pasteboard";
// Values above this go by INCR: well under any server's request size, and what other clipboard
// owners use, so requestors that cap a single property read are served too.
constexpr size_t incrementalChunk = 256 * 1024;
// zlib's level for the PNG a pasting program asks for: level 3 keeps the file within a few per
// cent of the best while encoding several times faster, and the paste waits for it.
constexpr int pngCompressionLevel = 3;

xcb_atom_t internAtom(xcb_connection_t* connection, const std::string& name)
{
    xcb_intern_atom_reply_t* reply
        = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.data()), nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

// The JPEG as an upright RGB PNG; null when it does not decode.
Bytes pngOfJPEG(const std::vector<uint8_t>& jpeg)
{
    auto image = ImageDecoder::imageWithData(jpeg);
    if (!image)
        return nullptr;
    const UprightSize size = uprightSizeOfImage(*image);
    auto upright = uprightImageAtSize(image, size.width, size.height);
    if (!upright)
        return nullptr;
    auto png = ImageEncoder::PNGRepresentation(upright->pixels().data(), upright->pixelWidth(), upright->pixelHeight(),
                                               upright->bytesPerRow(), EncoderPixelLayout::RGBXSkipLast, pngCompressionLevel);
    return png ? std::make_shared<const std::vector<uint8_t>>(std::move(*png)) : nullptr;
}

} // namespace

struct X11ClipboardOwner::Connection {
    xcb_connection_t* xcb = nullptr;
    xcb_window_t window = 0;
    xcb_atom_t clipboard = 0, targets = 0, incr = 0, png = 0, jpeg = 0, manager = 0, saveTargets = 0, saveProperty = 0;
    int wakeFD = -1;
    std::thread thread;

    // Shared with the main thread.
    mutable std::mutex mutex;
    std::condition_variable saved;
    bool quit = false;
    bool owned = false;
    std::string type;
    xcb_atom_t typeAtom = XCB_ATOM_NONE;
    Bytes bytes;
    Bytes pngBytes;
    bool saveRequested = false;
    std::optional<bool> saveResult;
    std::atomic<uint64_t> conversions { 0 }, served { 0 }, refused { 0 }, incremental { 0 };

    // Thread side: INCR transfers under way.
    struct Transfer {
        xcb_window_t requestor;
        xcb_atom_t property;
        xcb_atom_t type;
        Bytes data;
        size_t offset = 0;
    };
    std::vector<Transfer> transfers;

    ~Connection()
    {
        if (xcb)
            xcb_disconnect(xcb);
        if (wakeFD >= 0)
            ::close(wakeFD);
    }

    void wake()
    {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(wakeFD, &one, sizeof one);
    }

    void stop()
    {
        {
            std::lock_guard lock(mutex);
            quit = true;
        }
        wake();
        if (thread.joinable())
            thread.join();
    }

    void notify(const xcb_selection_request_event_t& request, xcb_atom_t property)
    {
        xcb_selection_notify_event_t event {};
        event.response_type = XCB_SELECTION_NOTIFY;
        event.time = request.time;
        event.requestor = request.requestor;
        event.selection = request.selection;
        event.target = request.target;
        event.property = property;
        xcb_send_event(xcb, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    }

    void refuse(const xcb_selection_request_event_t& request)
    {
        ++refused;
        notify(request, XCB_ATOM_NONE);
    }

    void send(const xcb_selection_request_event_t& request, xcb_atom_t property, const Bytes& data)
    {
        ++served;
        if (data->size() <= incrementalChunk) {
            xcb_change_property(xcb, XCB_PROP_MODE_REPLACE, request.requestor, property, request.target, 8,
                                uint32_t(data->size()), data->data());
            return notify(request, property);
        }
        // The requestor deletes the property to ask for each chunk; we hear of that through its
        // property events, which this connection selects on its window.
        ++incremental;
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(xcb, request.requestor, XCB_CW_EVENT_MASK, &mask);
        const uint32_t lowerBound = uint32_t(std::min<size_t>(data->size(), UINT32_MAX));
        xcb_change_property(xcb, XCB_PROP_MODE_REPLACE, request.requestor, property, incr, 32, 1, &lowerBound);
        notify(request, property);
        transfers.push_back({ request.requestor, property, request.target, data });
    }

    void requested(const xcb_selection_request_event_t& request)
    {
        // Old requestors name no property: the target is the property then.
        const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
        Bytes data;
        xcb_atom_t offered = XCB_ATOM_NONE;
        bool offersPNG = false;
        {
            std::lock_guard lock(mutex);
            if (!owned || request.selection != clipboard)
                return refuse(request);
            data = bytes;
            offered = typeAtom;
            offersPNG = type == "image/jpeg";
        }
        if (request.target == targets) {
            std::vector<xcb_atom_t> atoms { targets, offered };
            if (offersPNG)
                atoms.push_back(png);
            ++served;
            xcb_change_property(xcb, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                                uint32_t(atoms.size()), atoms.data());
            return notify(request, property);
        }
        if (request.target == offered && data)
            return send(request, property, data);
        if (request.target == png && offersPNG && data) {
            Bytes converted;
            {
                std::lock_guard lock(mutex);
                converted = pngBytes;
            }
            if (!converted) {
                converted = pngOfJPEG(*data);
                ++conversions;
                std::lock_guard lock(mutex);
                // Kept only while the same JPEG is offered.
                if (converted && bytes == data)
                    pngBytes = converted;
            }
            if (!converted) {
                SystemLog::error(logCategory, "the clipboard's JPEG could not be converted to PNG");
                return refuse(request);
            }
            return send(request, property, converted);
        }
        refuse(request);
    }

    void propertyChanged(const xcb_property_notify_event_t& event)
    {
        if (event.state != XCB_PROPERTY_DELETE)
            return;
        for (auto it = transfers.begin(); it != transfers.end(); ++it) {
            if (it->requestor != event.window || it->property != event.atom)
                continue;
            const size_t size = std::min(incrementalChunk, it->data->size() - it->offset);
            // The last chunk is empty: it ends the transfer.
            xcb_change_property(xcb, XCB_PROP_MODE_REPLACE, it->requestor, it->property, it->type, 8, uint32_t(size),
                                it->data->data() + it->offset);
            it->offset += size;
            if (size == 0)
                transfers.erase(it);
            return;
        }
    }

    void handle(const xcb_generic_event_t& event)
    {
        switch (event.response_type & 0x7f) {
        case XCB_SELECTION_REQUEST:
            requested(reinterpret_cast<const xcb_selection_request_event_t&>(event));
            break;
        case XCB_PROPERTY_NOTIFY:
            propertyChanged(reinterpret_cast<const xcb_property_notify_event_t&>(event));
            break;
        case XCB_SELECTION_CLEAR: {
            std::lock_guard lock(mutex);
            owned = false;
            bytes.reset();
            pngBytes.reset();
            break;
        }
        case XCB_SELECTION_NOTIFY: {
            const auto& notice = reinterpret_cast<const xcb_selection_notify_event_t&>(event);
            if (notice.selection == manager && notice.target == saveTargets) {
                std::lock_guard lock(mutex);
                saveResult = notice.property != XCB_ATOM_NONE;
                saved.notify_all();
            }
            break;
        }
        default:
            break; // errors concern requestors' windows that went away mid-transfer
        }
    }

    void run()
    {
        const int fd = xcb_get_file_descriptor(xcb);
        for (;;) {
            bool save = false;
            {
                std::lock_guard lock(mutex);
                if (quit)
                    break;
                std::swap(save, saveRequested);
            }
            if (save)
                xcb_convert_selection(xcb, window, manager, saveTargets, saveProperty, XCB_CURRENT_TIME);
            while (xcb_generic_event_t* event = xcb_poll_for_event(xcb)) {
                handle(*event);
                std::free(event);
            }
            if (xcb_connection_has_error(xcb)) {
                std::lock_guard lock(mutex);
                owned = false;
                saveResult = false;
                saved.notify_all();
                break;
            }
            xcb_flush(xcb);
            pollfd fds[2] = { { wakeFD, POLLIN, 0 }, { fd, POLLIN, 0 } };
            if (::poll(fds, 2, -1) < 0)
                continue;
            if (fds[0].revents & POLLIN) {
                uint64_t count;
                [[maybe_unused]] ssize_t got = ::read(wakeFD, &count, sizeof count);
            }
        }
    }
};

std::unique_ptr<X11ClipboardOwner> X11ClipboardOwner::create(const std::string& display)
{
    auto connection = std::make_shared<Connection>();
    int screenNumber = 0;
    connection->xcb = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
    if (xcb_connection_has_error(connection->xcb))
        return nullptr;
    xcb_connection_t* xcb = connection->xcb;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(xcb));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return nullptr;
    connection->clipboard = internAtom(xcb, "CLIPBOARD");
    connection->targets = internAtom(xcb, "TARGETS");
    connection->incr = internAtom(xcb, "INCR");
    connection->png = internAtom(xcb, "image/png");
    connection->jpeg = internAtom(xcb, "image/jpeg");
    connection->manager = internAtom(xcb, "CLIPBOARD_MANAGER");
    connection->saveTargets = internAtom(xcb, "SAVE_TARGETS");
    connection->saveProperty = internAtom(xcb, "TAVRIC_CLIPBOARD_SAVE");
    if (!connection->clipboard || !connection->targets || !connection->incr || !connection->png || !connection->manager
        || !connection->saveTargets || !connection->saveProperty)
        return nullptr;
    connection->window = xcb_generate_id(xcb);
    xcb_create_window(xcb, XCB_COPY_FROM_PARENT, connection->window, screens.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_flush(xcb);
    connection->wakeFD = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (connection->wakeFD < 0)
        return nullptr;
    auto owner = std::unique_ptr<X11ClipboardOwner>(new X11ClipboardOwner);
    owner->m_connection = connection;
    connection->thread = std::thread([raw = connection.get()] { raw->run(); });
    return owner;
}

X11ClipboardOwner::~X11ClipboardOwner() { m_connection->stop(); }

bool X11ClipboardOwner::offer(const std::string& mimeType, std::vector<uint8_t> bytes)
{
    Connection& connection = *m_connection;
    const xcb_atom_t atom = internAtom(connection.xcb, mimeType);
    if (atom == XCB_ATOM_NONE)
        return false;
    {
        std::lock_guard lock(connection.mutex);
        connection.type = mimeType;
        connection.typeAtom = atom;
        connection.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
        connection.pngBytes.reset();
        connection.owned = true;
    }
    xcb_set_selection_owner(connection.xcb, connection.window, connection.clipboard, XCB_CURRENT_TIME);
    xcb_get_selection_owner_reply_t* reply
        = xcb_get_selection_owner_reply(connection.xcb, xcb_get_selection_owner(connection.xcb, connection.clipboard), nullptr);
    const bool ours = reply && reply->owner == connection.window;
    std::free(reply);
    if (!ours) {
        std::lock_guard lock(connection.mutex);
        connection.owned = false;
        connection.bytes.reset();
    }
    connection.wake();
    return ours;
}

bool X11ClipboardOwner::ownsClipboard() const
{
    std::lock_guard lock(m_connection->mutex);
    return m_connection->owned;
}

bool X11ClipboardOwner::handOverToClipboardManager(double timeoutSeconds)
{
    Connection& connection = *m_connection;
    if (!ownsClipboard())
        return false;
    xcb_get_selection_owner_reply_t* reply
        = xcb_get_selection_owner_reply(connection.xcb, xcb_get_selection_owner(connection.xcb, connection.manager), nullptr);
    const bool managerRuns = reply && reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    if (!managerRuns)
        return false;
    std::unique_lock lock(connection.mutex);
    connection.saveResult.reset();
    connection.saveRequested = true;
    connection.wake();
    // The owner's thread serves the manager's requests meanwhile.
    connection.saved.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] { return connection.saveResult.has_value(); });
    return connection.saveResult.value_or(false);
}

uint64_t X11ClipboardOwner::pngConversions() const { return m_connection->conversions.load(); }
uint64_t X11ClipboardOwner::requestsServed() const { return m_connection->served.load(); }
uint64_t X11ClipboardOwner::requestsRefused() const { return m_connection->refused.load(); }
uint64_t X11ClipboardOwner::incrementalTransfers() const { return m_connection->incremental.load(); }

} // namespace platform
