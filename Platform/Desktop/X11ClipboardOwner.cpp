#include "X11ClipboardOwner.h"

#include "FreedMemory.h"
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
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <poll.h>
#include <system_error>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* logCategory = "pasteboard";
// Values above this go by INCR: well under any server's request size, and what other clipboard
// owners use, so requestors that cap a single property read are served too.
// The MIME name of UTF-8 text (UIPasteboard::textType).
constexpr const char* textType = "text/plain;charset=utf-8";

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

// A PNG being made from the offered JPEG on a thread of its own. Its bytes are served as they
// come: a pasting program has the first of them once the JPEG is decoded, and the transfer goes
// on while the rest is encoded, rather than after.
struct Conversion {
    std::mutex mutex;
    std::vector<uint8_t> bytes;
    bool finished = false; // every byte is there, or the conversion failed
    bool failed = false;
    std::atomic<bool> cancelled { false };
    std::thread thread;

    // All of the PNG once it is finished and did not fail; null before.
    Bytes complete(const std::shared_ptr<Conversion>& self)
    {
        std::lock_guard lock(mutex);
        return finished && !failed ? Bytes(self, &bytes) : nullptr;
    }
};

// A turned picture's upright rows, drawn a band at a time by a thread of their own a few bands
// ahead of the encoder that takes them, so that the turn (a walk across the stored rows, bound by
// the memory's pace) costs the encode no time. A band is drawn again only once the encoder has
// moved past it. Without a thread the bands are drawn as the encoder asks.
class UprightBands {
public:
    // A band's height keeps the band in the cache while a turned picture is read a short run of
    // pixels per stored row; a few bands ahead cover the encoder's uneven pace.
    static constexpr uint32_t bandRows = 16;
    static constexpr uint32_t bandsAhead = 4;

    UprightBands(const Image& image, UprightSize size)
        : m_image(image)
        , m_size(size)
        , m_stride(uint64_t(size.width) * 4)
        , m_bandCount((size.height + bandRows - 1) / bandRows)
        , m_bands(m_stride * bandRows * bandsAhead)
    {
        try {
            m_thread = std::thread([this] { drawAhead(); });
        } catch (const std::system_error&) {
        }
    }

    ~UprightBands()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    UprightBands(const UprightBands&) = delete;
    UprightBands& operator=(const UprightBands&) = delete;

    // Rows are asked in order; the row stays readable until a row of a later band is asked.
    const uint8_t* row(uint32_t row)
    {
        const uint32_t band = row / bandRows;
        if (!m_thread.joinable()) {
            if (band != m_taking || m_made == 0) {
                if (!draw(band))
                    return nullptr;
                m_taking = band;
                m_made = 1;
            }
            return slot(band) + uint64_t(row % bandRows) * m_stride;
        }
        std::unique_lock lock(m_mutex);
        if (band != m_taking) {
            m_taking = band;
            m_changed.notify_all();
        }
        m_changed.wait(lock, [&] { return m_made > band || m_failed; });
        if (m_made <= band)
            return nullptr;
        return slot(band) + uint64_t(row % bandRows) * m_stride;
    }

private:
    uint8_t* slot(uint32_t band) { return m_bands.data() + uint64_t(band % bandsAhead) * bandRows * m_stride; }

    bool draw(uint32_t band)
    {
        const uint32_t first = band * bandRows;
        return drawImageUprightRows(m_image, first, std::min(bandRows, m_size.height - first), slot(band), m_stride);
    }

    void drawAhead()
    {
        for (uint32_t band = 0; band < m_bandCount; ++band) {
            {
                std::unique_lock lock(m_mutex);
                // The band's slot is free once the encoder reads a band past the one there before.
                m_changed.wait(lock, [&] { return m_stopped || band < m_taking + bandsAhead; });
                if (m_stopped)
                    return;
            }
            const bool drawn = draw(band);
            {
                std::lock_guard lock(m_mutex);
                if (drawn)
                    m_made = band + 1;
                else
                    m_failed = true;
            }
            m_changed.notify_all();
            if (!drawn)
                return;
        }
    }

    const Image& m_image;
    const UprightSize m_size;
    const uint64_t m_stride;
    const uint32_t m_bandCount;
    std::vector<uint8_t> m_bands;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint32_t m_taking = 0; // the band the encoder reads
    uint32_t m_made = 0; // bands drawn, in order
    bool m_failed = false;
    bool m_stopped = false;
};

// The most bytes an RGB PNG of `width` x `height` takes at any compression level: the rows with
// their filter bytes, deflate's stored blocks at worst, and the chunks' framing, generously.
uint64_t largestRGBPNG(uint32_t width, uint32_t height)
{
    const uint64_t filtered = uint64_t(height) * (1 + uint64_t(width) * 3);
    return filtered + filtered / 64 + 64 * 1024;
}

// The JPEG as an upright RGB PNG, its bytes handed to `output` as they are made, once `sized` has
// been told the most there can be; false when it does not decode or the encoding stopped.
bool convertJPEGToPNG(const std::vector<uint8_t>& jpeg, const std::function<void(uint64_t)>& sized, const EncoderOutput& output)
{
    auto image = ImageDecoder::imageWithData(jpeg);
    if (!image)
        return false;
    const UprightSize size = uprightSizeOfImage(*image);
    sized(largestRGBPNG(size.width, size.height));
    if (image->orientation() == ImageOrientation::Up) {
        return ImageEncoder::PNGRepresentationOfRows(size.width, size.height, EncoderPixelLayout::RGBXSkipLast, pngCompressionLevel,
                                                     [&](uint32_t row) { return image->pixel(0, row); }, output);
    }
    UprightBands bands(*image, size);
    auto rowAt = [&](uint32_t row) { return bands.row(row); };
    return ImageEncoder::PNGRepresentationOfRows(size.width, size.height, EncoderPixelLayout::RGBXSkipLast, pngCompressionLevel,
                                                 rowAt, output);
}

} // namespace

struct X11ClipboardOwner::Connection {
    xcb_connection_t* xcb = nullptr;
    xcb_window_t window = 0;
    xcb_atom_t clipboard = 0, targets = 0, incr = 0, pngAtom = 0, jpeg = 0, manager = 0, saveTargets = 0, saveProperty = 0,
               utf8String = 0;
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
    // The PNG of the JPEG offered now, once asked for; every conversion started, until joined.
    std::shared_ptr<Conversion> png;
    std::vector<std::shared_ptr<Conversion>> conversions;
    bool saveRequested = false;
    std::optional<bool> saveResult;
    std::atomic<uint64_t> conversionCount { 0 }, served { 0 }, refused { 0 }, incremental { 0 };

    // Thread side: INCR transfers under way, of bytes all there or of a PNG being made; requests
    // for a PNG that has no bytes yet.
    struct Transfer {
        xcb_window_t requestor;
        xcb_atom_t property;
        xcb_atom_t type;
        Bytes data;
        std::shared_ptr<Conversion> conversion;
        size_t offset = 0;
        bool chunkAsked = false; // the requestor took the last chunk; the next waits for bytes
    };
    std::vector<Transfer> transfers;
    struct WaitingRequest {
        xcb_selection_request_event_t request;
        xcb_atom_t property;
        std::shared_ptr<Conversion> conversion;
    };
    std::vector<WaitingRequest> waitingForPNG;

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
        std::vector<std::shared_ptr<Conversion>> left;
        {
            std::lock_guard lock(mutex);
            left.swap(conversions);
        }
        for (const auto& conversion : left) {
            conversion->cancelled = true;
            if (conversion->thread.joinable())
                conversion->thread.join();
        }
    }

    // Starts the PNG of `jpeg` on a thread of its own; null when no thread can be had.
    std::shared_ptr<Conversion> startConversion(const Bytes& jpeg)
    {
        auto conversion = std::make_shared<Conversion>();
        Conversion* raw = conversion.get();
        try {
            conversion->thread = std::thread([this, raw, jpeg] {
                size_t woken = 0;
                // Room for the whole PNG from the start, in huge pages where the kernel has them:
                // a vector grown by doubling copied and faulted in twice what it holds.
                auto reserve = [raw](uint64_t most) {
                    std::lock_guard lock(raw->mutex);
                    try {
                        raw->bytes.reserve(size_t(std::min<uint64_t>(most, raw->bytes.max_size())));
                        adviseHugePages(raw->bytes.data(), raw->bytes.capacity());
                    } catch (const std::bad_alloc&) {
                        // The bytes then grow as they come.
                    }
                };
                const bool made = convertJPEGToPNG(*jpeg, reserve, [&](const uint8_t* data, size_t length) noexcept {
                    if (raw->cancelled)
                        return false;
                    size_t size = 0;
                    try {
                        std::lock_guard lock(raw->mutex);
                        raw->bytes.insert(raw->bytes.end(), data, data + length);
                        size = raw->bytes.size();
                    } catch (...) {
                        return false;
                    }
                    // The owner's thread hears of each chunk's worth, and of the first bytes.
                    if (woken == 0 || size / incrementalChunk != woken / incrementalChunk) {
                        woken = size;
                        wake();
                    }
                    return true;
                });
                {
                    std::lock_guard lock(raw->mutex);
                    raw->finished = true;
                    raw->failed = !made;
                }
                wake();
            });
        } catch (const std::system_error&) {
            return nullptr;
        }
        ++conversionCount;
        return conversion;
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
        if (data->size() <= incrementalChunk) {
            ++served;
            xcb_change_property(xcb, XCB_PROP_MODE_REPLACE, request.requestor, property, request.target, 8,
                                uint32_t(data->size()), data->data());
            return notify(request, property);
        }
        sendIncrementally(request, property, data->size(), { request.requestor, property, request.target, data, nullptr });
    }

    // The requestor deletes the property to ask for each chunk; we hear of that through its
    // property events, which this connection selects on its window. The size announced is a lower
    // bound, as the protocol has it: for a PNG being made, what is there so far.
    void sendIncrementally(const xcb_selection_request_event_t& request, xcb_atom_t property, size_t lowerBound, Transfer transfer)
    {
        ++served;
        ++incremental;
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(xcb, request.requestor, XCB_CW_EVENT_MASK, &mask);
        const uint32_t announced = uint32_t(std::min<size_t>(lowerBound, UINT32_MAX));
        xcb_change_property(xcb, XCB_PROP_MODE_REPLACE, request.requestor, property, incr, 32, 1, &announced);
        notify(request, property);
        transfers.push_back(std::move(transfer));
    }

    // A PNG asked for: from the bytes when all are there, else by INCR as they come, once the
    // first are there (until then the JPEG may still prove undecodable, and the request refused).
    void sendPNG(const xcb_selection_request_event_t& request, xcb_atom_t property, const std::shared_ptr<Conversion>& conversion)
    {
        size_t made = 0;
        bool failed = false, finished = false;
        {
            std::lock_guard lock(conversion->mutex);
            made = conversion->bytes.size();
            failed = conversion->failed;
            finished = conversion->finished;
        }
        if (failed) {
            SystemLog::error(logCategory, "the clipboard's JPEG could not be converted to PNG");
            return refuse(request);
        }
        if (finished)
            return send(request, property, conversion->complete(conversion));
        if (made == 0) {
            waitingForPNG.push_back({ request, property, conversion });
            return;
        }
        sendIncrementally(request, property, made, { request.requestor, property, request.target, nullptr, conversion });
    }

    // The next chunk of a transfer whose requestor asked for it, when there are the bytes for it;
    // false when the transfer is over.
    bool sendChunk(Transfer& transfer)
    {
        std::vector<uint8_t> chunk;
        const uint8_t* data = nullptr;
        size_t size = 0;
        if (transfer.data) {
            size = std::min(incrementalChunk, transfer.data->size() - transfer.offset);
            data = transfer.data->data() + transfer.offset;
        } else {
            std::lock_guard lock(transfer.conversion->mutex);
            const size_t available = transfer.conversion->bytes.size() - transfer.offset;
            if (transfer.conversion->failed)
                return false; // nothing more will come; the requestor is left with no end
            if (available < incrementalChunk && !transfer.conversion->finished)
                return true; // waits for more bytes
            size = std::min(incrementalChunk, available);
            chunk.assign(transfer.conversion->bytes.begin() + ptrdiff_t(transfer.offset),
                         transfer.conversion->bytes.begin() + ptrdiff_t(transfer.offset + size));
            data = chunk.data();
        }
        // The last chunk is empty: it ends the transfer.
        xcb_change_property(xcb, XCB_PROP_MODE_REPLACE, transfer.requestor, transfer.property, transfer.type, 8, uint32_t(size), data);
        transfer.offset += size;
        transfer.chunkAsked = false;
        return size > 0;
    }

    // What the conversions' progress lets go on: requests waiting for a PNG's first bytes, and
    // transfers waiting for its next chunk. Finished conversions no transfer needs are joined.
    void pumpConversions()
    {
        std::vector<WaitingRequest> waiting;
        waiting.swap(waitingForPNG);
        for (const WaitingRequest& entry : waiting)
            sendPNG(entry.request, entry.property, entry.conversion);
        for (auto it = transfers.begin(); it != transfers.end();) {
            if (it->conversion && it->chunkAsked && !sendChunk(*it))
                it = transfers.erase(it);
            else
                ++it;
        }
        std::vector<std::shared_ptr<Conversion>> done;
        {
            std::lock_guard lock(mutex);
            for (auto it = conversions.begin(); it != conversions.end();) {
                bool finished = false;
                {
                    std::lock_guard conversionLock((*it)->mutex);
                    finished = (*it)->finished;
                }
                if (finished) {
                    done.push_back(std::move(*it));
                    it = conversions.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const auto& conversion : done)
            conversion->thread.join();
    }

    void requested(const xcb_selection_request_event_t& request)
    {
        // Old requestors name no property: the target is the property then.
        const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
        Bytes data;
        xcb_atom_t offered = XCB_ATOM_NONE;
        bool offersPNG = false;
        bool offersText = false;
        {
            std::lock_guard lock(mutex);
            if (!owned || request.selection != clipboard)
                return refuse(request);
            data = bytes;
            offered = typeAtom;
            offersPNG = type == "image/jpeg";
            offersText = type == textType;
        }
        if (request.target == targets) {
            std::vector<xcb_atom_t> atoms { targets, offered };
            if (offersPNG)
                atoms.push_back(pngAtom);
            // Text goes by X's own name for UTF-8 too, which is what most programs ask for.
            if (offersText && utf8String)
                atoms.push_back(utf8String);
            ++served;
            xcb_change_property(xcb, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                                uint32_t(atoms.size()), atoms.data());
            return notify(request, property);
        }
        if ((request.target == offered || (offersText && utf8String && request.target == utf8String)) && data)
            return send(request, property, data);
        if (request.target == pngAtom && offersPNG && data) {
            std::shared_ptr<Conversion> conversion;
            {
                std::lock_guard lock(mutex);
                // Made once, and kept only while the same JPEG is offered.
                if (!png && bytes == data && (png = startConversion(data)))
                    conversions.push_back(png);
                conversion = png;
            }
            if (!conversion) {
                SystemLog::error(logCategory, "the clipboard's JPEG could not be converted to PNG");
                return refuse(request);
            }
            return sendPNG(request, property, conversion);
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
            it->chunkAsked = true;
            if (!sendChunk(*it))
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
            png.reset();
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
            pumpConversions();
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
    connection->pngAtom = internAtom(xcb, "image/png");
    connection->jpeg = internAtom(xcb, "image/jpeg");
    connection->manager = internAtom(xcb, "CLIPBOARD_MANAGER");
    connection->saveTargets = internAtom(xcb, "SAVE_TARGETS");
    connection->saveProperty = internAtom(xcb, "TAVRIC_CLIPBOARD_SAVE");
    connection->utf8String = internAtom(xcb, "UTF8_STRING");
    if (!connection->clipboard || !connection->targets || !connection->incr || !connection->pngAtom || !connection->manager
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
        connection.png.reset();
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

uint64_t X11ClipboardOwner::pngConversions() const { return m_connection->conversionCount.load(); }
uint64_t X11ClipboardOwner::requestsServed() const { return m_connection->served.load(); }
uint64_t X11ClipboardOwner::requestsRefused() const { return m_connection->refused.load(); }
uint64_t X11ClipboardOwner::incrementalTransfers() const { return m_connection->incremental.load(); }

} // namespace platform
