/*
 * Plays another X client that owns the CLIPBOARD selection, so clipboard code can be tested
 * against normal answers, silence, or an incremental transfer that never ends. The constructor
 * starts a thread that opens its own connection, makes an input-only window, interns atoms and
 * takes the selection, and it returns only after that thread signals it is ready. The thread then
 * polls for events every 20 ms. Selection requests go to request(), and property deletions on a
 * requestor's window drive chunked INCR transfers through propertyChanged() and sendChunk(). The
 * destructor sets the stop flag and joins, so the connection is closed on that thread.
 */
#pragma once

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <map>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

namespace tavric::test {

// A clipboard owner on its own X connection and thread, as another program would be: it takes the
// CLIPBOARD selection of $DISPLAY and answers (or not) the requests that come. The clipboard tests
// and the paste benchmark use it.
class TestClipboardOwner {
public:
    enum class Behaviour {
        Answer,             // TARGETS and the offered types, in chunks of `chunk` bytes when over it
        Silent,             // takes the selection and never answers anything
        EndlessIncremental, // answers every type with an incremental transfer that never ends
    };

    // offers maps each target atom name to its bytes; with chunk 0, Answer replies in one property
    // whatever the size.
    TestClipboardOwner(Behaviour behaviour, std::map<std::string, std::vector<uint8_t>> offers, size_t chunk = 0)
        : m_behaviour(behaviour)
        , m_offers(std::move(offers))
        , m_chunk(chunk)
    {
        // ready lives in this stack frame, and the thread's reference to it stays valid because
        // the constructor waits for set_value before returning.
        std::promise<void> ready;
        auto readyFuture = ready.get_future();
        m_thread = std::thread([this, &ready] { run(ready); });
        readyFuture.wait();
    }
    ~TestClipboardOwner()
    {
        m_stop = true;
        m_thread.join();
    }

    // Selection requests that reached the owner, answered or not.
    int requestsSeen() const { return m_requests; }

private:
    // One INCR transfer in progress: bytes points into m_offers, which is const and outlives every
    // transfer, and offset counts the bytes already sent.
    struct Transfer {
        xcb_window_t requestor;
        xcb_atom_t property;
        xcb_atom_t type;
        const std::vector<uint8_t>* bytes;
        size_t offset = 0;
    };

    // Makes a blocking round trip to the server and returns XCB_ATOM_NONE when no reply comes.
    xcb_atom_t atom(const std::string& name)
    {
        auto* reply = xcb_intern_atom_reply(m_xcb, xcb_intern_atom(m_xcb, 0, uint16_t(name.size()), name.data()), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    }

    // Tells the requestor its answer is in property, or that it is refused when property is
    // XCB_ATOM_NONE; the event goes only to the requestor window.
    void notify(const xcb_selection_request_event_t& request, xcb_atom_t property)
    {
        xcb_selection_notify_event_t event {};
        event.response_type = XCB_SELECTION_NOTIFY;
        event.time = request.time;
        event.requestor = request.requestor;
        event.selection = request.selection;
        event.target = request.target;
        event.property = property;
        xcb_send_event(m_xcb, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    }

    void sendChunk(Transfer& transfer)
    {
        // In EndlessIncremental every chunk is m_chunk bytes of m_endless and offset grows without
        // end; otherwise the rest is capped at m_chunk, so 10 bytes with chunk 4 are sent as 4, 4,
        // 2, then 0.
        const size_t size = m_behaviour == Behaviour::EndlessIncremental
            ? m_chunk
            : std::min(m_chunk, transfer.bytes->size() - transfer.offset);
        const uint8_t* data = m_behaviour == Behaviour::EndlessIncremental ? m_endless.data()
                                                                           : transfer.bytes->data() + transfer.offset;
        xcb_change_property(m_xcb, XCB_PROP_MODE_REPLACE, transfer.requestor, transfer.property, transfer.type, 8,
                            uint32_t(size), data);
        transfer.offset += size;
    }

    void request(const xcb_selection_request_event_t& request)
    {
        // The count is taken before Silent returns, so requestsSeen includes requests left
        // unanswered.
        ++m_requests;
        if (m_behaviour == Behaviour::Silent)
            return;
        // TARGETS answers with itself plus one atom per offer, in the map's sorted name order, as
        // 32-bit values.
        if (request.target == m_targets) {
            std::vector<xcb_atom_t> atoms { m_targets };
            for (const auto& [name, bytes] : m_offers)
                atoms.push_back(atom(name));
            xcb_change_property(m_xcb, XCB_PROP_MODE_REPLACE, request.requestor, request.property, XCB_ATOM_ATOM, 32,
                                uint32_t(atoms.size()), atoms.data());
            return notify(request, request.property);
        }
        const std::vector<uint8_t>* bytes = nullptr;
        // When two names give the same atom, the last matching offer wins; a target with no offer
        // is refused.
        for (const auto& [name, offered] : m_offers) {
            if (atom(name) == request.target)
                bytes = &offered;
        }
        if (!bytes)
            return notify(request, XCB_ATOM_NONE);
        // Data that is unchunked or small enough goes whole, typed as the target;
        // EndlessIncremental never takes this path.
        if (m_behaviour == Behaviour::Answer && (m_chunk == 0 || bytes->size() <= m_chunk)) {
            xcb_change_property(m_xcb, XCB_PROP_MODE_REPLACE, request.requestor, request.property, request.target, 8,
                                uint32_t(bytes->size()), bytes->data());
            return notify(request, request.property);
        }
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // PropertyNotify on the requestor's window must be selected before the INCR handshake, or
        // the deletions that ask for each next chunk would never arrive.
        xcb_change_window_attributes(m_xcb, request.requestor, XCB_CW_EVENT_MASK, &mask);
        const uint32_t lowerBound = uint32_t(bytes->size());
        xcb_change_property(m_xcb, XCB_PROP_MODE_REPLACE, request.requestor, request.property, m_incr, 32, 1,
                            &lowerBound);
        notify(request, request.property);
        // The first chunk goes out only when the requestor deletes the INCR property.
        m_transfers.push_back({ request.requestor, request.property, request.target, bytes });
    }

    void propertyChanged(const xcb_property_notify_event_t& event)
    {
        if (event.state != XCB_PROPERTY_DELETE)
            return;
        for (auto it = m_transfers.begin(); it != m_transfers.end(); ++it) {
            if (it->requestor != event.window || it->property != event.atom)
                continue;
            // This is decided before sending: once every byte is out, this call sends the empty
            // chunk and the transfer is dropped, and EndlessIncremental never ends.
            const bool ended = m_behaviour == Behaviour::Answer && it->offset == it->bytes->size();
            sendChunk(*it); // the last one, empty, ends the transfer
            if (ended)
                m_transfers.erase(it);
            // The function returns right after erase, so the invalidated iterator is never used,
            // and each event serves only the first matching transfer.
            return;
        }
    }

    void run(std::promise<void>& ready)
    {
        m_xcb = xcb_connect(nullptr, nullptr);
        // Uses the first screen of the display named by $DISPLAY.
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_xcb)).data;
        m_window = xcb_generate_id(m_xcb);
        xcb_create_window(m_xcb, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        m_targets = atom("TARGETS");
        m_incr = atom("INCR");
        for (const auto& [name, bytes] : m_offers)
            atom(name);
        // Holds at least one byte, so data() points at storage even when chunk is 0.
        m_endless.assign(std::max<size_t>(m_chunk, 1), 0x5a);
        // The ownership request is flushed before ready is signalled.
        xcb_set_selection_owner(m_xcb, m_window, atom("CLIPBOARD"), XCB_CURRENT_TIME);
        xcb_flush(m_xcb);
        ready.set_value();
        pollfd fd { xcb_get_file_descriptor(m_xcb), POLLIN, 0 };
        while (!m_stop) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_xcb)) {
                // The high bit marks events that another client sent with SendEvent, and masking
                // it handles those as well.
                const uint8_t type = event->response_type & 0x7f;
                if (type == XCB_SELECTION_REQUEST)
                    request(*reinterpret_cast<xcb_selection_request_event_t*>(event));
                else if (type == XCB_PROPERTY_NOTIFY)
                    propertyChanged(*reinterpret_cast<xcb_property_notify_event_t*>(event));
                std::free(event);
            }
            // Flushes the replies the handlers queued, then waits at most 20 ms for input, so
            // m_stop is seen promptly.
            xcb_flush(m_xcb);
            ::poll(&fd, 1, 20);
        }
        xcb_disconnect(m_xcb);
    }

    const Behaviour m_behaviour;
    const std::map<std::string, std::vector<uint8_t>> m_offers;
    const size_t m_chunk;
    std::vector<uint8_t> m_endless;
    std::vector<Transfer> m_transfers;
    xcb_connection_t* m_xcb = nullptr;
    xcb_window_t m_window = 0;
    xcb_atom_t m_targets = 0;
    xcb_atom_t m_incr = 0;
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_requests { 0 };
    std::thread m_thread;
};


} // namespace tavric::test
