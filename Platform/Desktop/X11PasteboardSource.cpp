#include "X11PasteboardSource.h"

#include "Clock.h"
#include "FreedMemory.h"
#include "RunLoop.h"
#include "SystemLog.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

constexpr const char* logCategory = "pasteboard";
// A TARGETS reply longer than this is not a clipboard owner's honest list.
constexpr uint32_t maximumTargets = 1024;

xcb_atom_t internAtom(xcb_connection_t* connection, const std::string& name, bool onlyIfExists)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, onlyIfExists, uint16_t(name.size()), name.data()), nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

} // namespace

// The X side: the connection, the atoms, and the thread that services them. The main thread only
// hands it reads to start or give up (under the mutex) and learns results from posts.
struct X11PasteboardSource::Connection {
    xcb_connection_t* xcb = nullptr;
    xcb_window_t root = 0;
    xcb_window_t hidden = 0;
    xcb_atom_t clipboard = 0, targetsAtom = 0, incr = 0, property = 0;
    uint8_t xfixesEventBase = 0;
    uint64_t sizeCap = 0;
    int wakeFD = -1;
    std::thread thread;
    std::weak_ptr<X11PasteboardSource> owner;
    // Events that concern the read under way; the main thread's timeout watches it move.
    std::atomic<uint64_t> progress { 0 };

    struct Start {
        uint64_t id;
        std::string target;
        bool targets;
        PieceHandler pieces;
    };
    std::mutex mutex;
    std::optional<Start> pendingStart;
    std::vector<uint64_t> pendingCancels;
    bool quit = false;

    // The read under way, thread side.
    struct Job {
        uint64_t id = 0;
        bool targets = false;
        xcb_window_t window = 0;
        bool incremental = false;
        std::vector<uint8_t> bytes;
        std::string target;
        PieceHandler pieces;
        // Of the conversion request, to tell which owner it reached.
        uint32_t sequence = 0;
    };
    std::optional<Job> job;
    bool broken = false;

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
    void start(Start read)
    {
        {
            std::lock_guard lock(mutex);
            pendingStart = std::move(read);
        }
        wake();
    }
    void cancel(uint64_t id)
    {
        {
            std::lock_guard lock(mutex);
            pendingCancels.push_back(id);
        }
        wake();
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

    void post(std::function<void(X11PasteboardSource&)> task)
    {
        RunLoop::main().post([weak = owner, task = std::move(task)] {
            if (auto source = weak.lock())
                task(*source);
        });
    }

    void finish(std::optional<std::vector<uint8_t>> bytes)
    {
        if (!job)
            return;
        if (job->window)
            xcb_destroy_window(xcb, job->window);
        post([id = job->id, bytes = std::move(bytes)](X11PasteboardSource& source) mutable {
            source.finishRead(id, std::move(bytes));
        });
        job.reset();
    }

    void begin(const Start& read)
    {
        if (job && job->window)
            xcb_destroy_window(xcb, job->window);
        job = Job {};
        job->id = read.id;
        job->targets = read.targets;
        job->target = read.target;
        job->pieces = read.pieces;
        if (broken)
            return finish(std::nullopt);
        // An atom nobody interned names a type nobody offers.
        const xcb_atom_t target = read.targets ? targetsAtom : internAtom(xcb, read.target, true);
        if (target == XCB_ATOM_NONE)
            return finish(std::nullopt);
        job->window = xcb_generate_id(xcb);
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(xcb, XCB_COPY_FROM_PARENT, job->window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        job->sequence = xcb_convert_selection(xcb, job->window, clipboard, target, property, XCB_CURRENT_TIME).sequence;
    }

    // The owner changed. When that happened after the conversion reached the old owner (the
    // event's sequence is the last request of ours the server had handled) and the old owner has
    // not begun to answer, it may never do so (it quit, or let go of the clipboard): the read is
    // asked again, of the new owner. A transfer under way ends with nothing.
    void selectionOwnerChanged(const xcb_xfixes_selection_notify_event_t& event)
    {
        if (job && job->window && uint16_t(event.sequence - uint16_t(job->sequence)) < 0x8000) {
            if (job->incremental)
                finish(std::nullopt);
            else
                begin({ job->id, job->target, job->targets, job->pieces });
        }
        post([](X11PasteboardSource& source) { source.ownerChanged(); });
    }

    // Reads the property the owner wrote, deleting it (which, in an incremental transfer, asks
    // for the next chunk). Null when the property is gone.
    xcb_get_property_reply_t* takeProperty()
    {
        const uint64_t room = sizeCap - std::min<uint64_t>(sizeCap, job->bytes.size());
        // One unit more than the room left, so that an over-long value shows as bytes left over.
        const uint32_t units = uint32_t(std::min<uint64_t>(room / 4 + 1, UINT32_MAX));
        return xcb_get_property_reply(
            xcb, xcb_get_property(xcb, 1, job->window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, units), nullptr);
    }

    // Appends a property's value; false when it does not fit under the cap.
    bool append(xcb_get_property_reply_t* reply)
    {
        const int length = xcb_get_property_value_length(reply);
        if (reply->bytes_after > 0 || length < 0 || job->bytes.size() + uint64_t(length) > sizeCap)
            return false;
        const auto* value = static_cast<const uint8_t*>(xcb_get_property_value(reply));
        job->bytes.insert(job->bytes.end(), value, value + length);
        return true;
    }

    // Hands the value just appended on to the read's piece handler, which keeps the reply for as
    // long as it wants the bytes; frees it otherwise.
    void handOn(xcb_get_property_reply_t* reply)
    {
        const int length = xcb_get_property_value_length(reply);
        if (!job->pieces || length <= 0) {
            std::free(reply);
            return;
        }
        const auto* value = static_cast<const uint8_t*>(xcb_get_property_value(reply));
        job->pieces(std::shared_ptr<const void>(reply, std::free), { value, size_t(length) });
    }

    // A TARGETS reply's atoms as names, one a line.
    std::vector<uint8_t> targetNames(xcb_get_property_reply_t* reply)
    {
        std::vector<uint8_t> names;
        if (reply->format != 32 || reply->type != XCB_ATOM_ATOM)
            return names;
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        const uint32_t count = std::min<uint32_t>(uint32_t(xcb_get_property_value_length(reply)) / 4, maximumTargets);
        std::vector<xcb_get_atom_name_cookie_t> cookies;
        cookies.reserve(count);
        for (uint32_t i = 0; i < count; ++i)
            cookies.push_back(xcb_get_atom_name(xcb, atoms[i]));
        for (const auto& cookie : cookies) {
            xcb_get_atom_name_reply_t* name = xcb_get_atom_name_reply(xcb, cookie, nullptr);
            if (!name)
                continue;
            const char* text = xcb_get_atom_name_name(name);
            names.insert(names.end(), text, text + xcb_get_atom_name_name_length(name));
            names.push_back('\n');
            std::free(name);
        }
        return names;
    }

    void selectionNotified(const xcb_selection_notify_event_t& event)
    {
        if (!job || event.requestor != job->window || job->incremental)
            return;
        ++progress;
        if (event.property == XCB_ATOM_NONE)
            return finish(std::nullopt); // the owner refused, or there is none
        xcb_get_property_reply_t* reply = takeProperty();
        if (!reply)
            return finish(std::nullopt);
        if (reply->type == incr) {
            // takeProperty deleted the announcement, which starts the transfer. Its value is a
            // lower bound of the size: room for that much (within the cap) saves copying as it
            // grows, and in huge pages a photo's tens of megabytes fault in a few dozen times
            // rather than thousands, which on a virtual machine is most of what a chunk costs.
            job->incremental = true;
            if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
                const uint32_t announced = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
                job->bytes.reserve(std::min<uint64_t>(announced, sizeCap));
                adviseHugePages(job->bytes.data(), job->bytes.capacity());
            }
            std::free(reply);
            return;
        }
        std::optional<std::vector<uint8_t>> result;
        if (job->targets) {
            result = targetNames(reply);
        } else if (append(reply)) {
            result = std::move(job->bytes);
            handOn(std::exchange(reply, nullptr));
        } else {
            SystemLog::info(logCategory, "the clipboard's content is over the size cap; nothing read");
        }
        std::free(reply);
        finish(std::move(result));
    }

    void propertyNotified(const xcb_property_notify_event_t& event)
    {
        if (!job || !job->incremental || event.window != job->window || event.atom != property
            || event.state != XCB_PROPERTY_NEW_VALUE)
            return;
        ++progress;
        xcb_get_property_reply_t* reply = takeProperty();
        if (!reply)
            return finish(std::nullopt);
        const bool last = xcb_get_property_value_length(reply) == 0;
        const bool fits = append(reply);
        if (fits)
            handOn(reply);
        else
            std::free(reply);
        if (!fits) {
            SystemLog::info(logCategory, "the clipboard's transfer went over the size cap; nothing read");
            return finish(std::nullopt);
        }
        if (last)
            finish(std::move(job->bytes));
    }

    void handle(const xcb_generic_event_t& event)
    {
        const uint8_t type = event.response_type & 0x7f;
        if (type == XCB_SELECTION_NOTIFY)
            selectionNotified(reinterpret_cast<const xcb_selection_notify_event_t&>(event));
        else if (type == XCB_PROPERTY_NOTIFY)
            propertyNotified(reinterpret_cast<const xcb_property_notify_event_t&>(event));
        else if (type == xfixesEventBase + XCB_XFIXES_SELECTION_NOTIFY)
            selectionOwnerChanged(reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event));
        // Errors (type 0) concern windows of ours the owner wrote to after we gave up; nothing to do.
    }

    void run()
    {
        const int fd = xcb_get_file_descriptor(xcb);
        for (;;) {
            std::optional<Start> start;
            std::vector<uint64_t> cancels;
            {
                std::lock_guard lock(mutex);
                if (quit)
                    break;
                start = std::move(pendingStart);
                pendingStart.reset();
                cancels.swap(pendingCancels);
            }
            for (uint64_t id : cancels) {
                if (job && job->id == id) {
                    if (job->window)
                        xcb_destroy_window(xcb, job->window);
                    job.reset();
                }
            }
            if (start)
                begin(*start);
            while (!broken) {
                xcb_generic_event_t* event = xcb_poll_for_event(xcb);
                if (!event)
                    break;
                handle(*event);
                std::free(event);
            }
            if (!broken && xcb_connection_has_error(xcb)) {
                broken = true;
                SystemLog::error(logCategory, "the connection to the X display broke; the clipboard reads nothing");
                finish(std::nullopt);
                // The types heard last are no longer to be had.
                post([](X11PasteboardSource& source) { source.ownerChanged(); });
            }
            if (!broken)
                xcb_flush(xcb);
            pollfd fds[2] = { { wakeFD, POLLIN, 0 }, { fd, short(broken ? 0 : POLLIN), 0 } };
            if (::poll(fds, 2, -1) < 0)
                continue;
            if (fds[0].revents & POLLIN) {
                uint64_t count;
                [[maybe_unused]] ssize_t got = ::read(wakeFD, &count, sizeof count);
            }
        }
    }
};

std::shared_ptr<X11PasteboardSource> X11PasteboardSource::create(const std::string& display)
{
    return create(display, Options {});
}

std::shared_ptr<X11PasteboardSource> X11PasteboardSource::create(const std::string& display, Options options)
{
    auto connection = std::make_shared<Connection>();
    connection->sizeCap = options.sizeCap;
    int screenNumber = 0;
    connection->xcb = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
    if (xcb_connection_has_error(connection->xcb)) {
        SystemLog::info(logCategory, "no X display for the clipboard");
        return nullptr;
    }
    xcb_connection_t* xcb = connection->xcb;
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(xcb, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present) {
        SystemLog::info(logCategory, "the X display lacks XFixes; the clipboard stays in memory");
        return nullptr;
    }
    connection->xfixesEventBase = xfixes->first_event;
    std::free(xcb_xfixes_query_version_reply(xcb, xcb_xfixes_query_version(xcb, 1, 0), nullptr));

    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(xcb));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return nullptr;
    connection->root = screens.data->root;
    connection->clipboard = internAtom(xcb, "CLIPBOARD", false);
    connection->targetsAtom = internAtom(xcb, "TARGETS", false);
    connection->incr = internAtom(xcb, "INCR", false);
    connection->property = internAtom(xcb, "TAVRIC_CLIPBOARD_READ", false);
    if (!connection->clipboard || !connection->targetsAtom || !connection->incr || !connection->property)
        return nullptr;

    connection->hidden = xcb_generate_id(xcb);
    xcb_create_window(xcb, XCB_COPY_FROM_PARENT, connection->hidden, connection->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_xfixes_select_selection_input(xcb, connection->hidden, connection->clipboard,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                          | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                          | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    xcb_flush(xcb);

    connection->wakeFD = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (connection->wakeFD < 0)
        return nullptr;

    auto source = std::shared_ptr<X11PasteboardSource>(new X11PasteboardSource);
    source->m_options = options;
    source->m_display = display;
    source->m_connection = connection;
    connection->owner = source;
    connection->thread = std::thread([raw = connection.get()] { raw->run(); });
    // XFixes tells of changes only: the owner found at start is asked now.
    source->ownerChanged();
    return source;
}

X11PasteboardSource::~X11PasteboardSource()
{
    m_connection->stop();
    // Every completion runs once, also for the reads the source did not get to.
    std::vector<std::function<void(std::optional<std::vector<uint8_t>>)>> completions;
    if (m_current && m_current->completion)
        completions.push_back(std::move(m_current->completion));
    for (Read& read : m_waiting) {
        if (read.completion)
            completions.push_back(std::move(read.completion));
    }
    for (auto& completion : completions)
        RunLoop::main().post([completion = std::move(completion)] { completion(std::nullopt); });
}

void X11PasteboardSource::requestDataForType(const std::string& mimeType,
                                             std::function<void(std::optional<std::vector<uint8_t>>)> completion)
{
    if (!completion)
        return;
    enqueue(Read { 0, mimeType, false, std::move(completion), nullptr });
}

void X11PasteboardSource::requestDataForType_handingOnPieces(const std::string& mimeType, PieceHandler pieces,
                                                              std::function<void(std::optional<std::vector<uint8_t>>)> completion)
{
    if (!completion)
        return;
    enqueue(Read { 0, mimeType, false, std::move(completion), std::move(pieces) });
}

void X11PasteboardSource::enqueue(Read read)
{
    read.id = m_nextReadID++;
    // The owner's types come before any read waiting, so that the menu is not kept stale by a
    // slow read.
    if (read.targets)
        m_waiting.push_front(std::move(read));
    else
        m_waiting.push_back(std::move(read));
    startNextRead();
}

void X11PasteboardSource::startNextRead()
{
    if (m_current || m_waiting.empty())
        return;
    m_current = std::move(m_waiting.front());
    m_waiting.pop_front();
    if (m_current->targets)
        m_targetsQueued = false;
    m_current->startedAt = Clock::current()->uptime();
    m_connection->start({ m_current->id, m_current->target, m_current->targets, m_current->pieces });
    const uint64_t id = m_current->id;
    const uint64_t seen = m_connection->progress.load();
    RunLoop::main().postAfter(std::min(m_options.silenceTimeout, m_options.totalTimeout),
                              [weak = std::weak_ptr<X11PasteboardSource>(m_connection->owner), id, seen] {
                                  if (auto source = weak.lock())
                                      source->checkTimeout(id, seen);
                              });
}

void X11PasteboardSource::checkTimeout(uint64_t id, uint64_t progressSeen)
{
    if (!m_current || m_current->id != id)
        return;
    const uint64_t progress = m_connection->progress.load();
    const double elapsed = Clock::current()->uptime() - m_current->startedAt;
    const double remaining = m_options.totalTimeout - elapsed;
    if (progress == progressSeen || remaining <= 0) {
        SystemLog::info(logCategory, "the clipboard's owner did not answer in time; nothing read");
        m_connection->cancel(id);
        finishRead(id, std::nullopt);
        return;
    }
    RunLoop::main().postAfter(std::min(m_options.silenceTimeout, remaining),
                              [weak = std::weak_ptr<X11PasteboardSource>(m_connection->owner), id, progress] {
                                  if (auto source = weak.lock())
                                      source->checkTimeout(id, progress);
                              });
}

void X11PasteboardSource::finishRead(uint64_t id, std::optional<std::vector<uint8_t>> bytes)
{
    // A result that comes after its read was given up belongs to nobody.
    if (!m_current || m_current->id != id)
        return;
    Read read = std::move(*m_current);
    m_current.reset();
    startNextRead();
    if (read.targets)
        applyTargets(bytes);
    else
        read.completion(std::move(bytes));
}

void X11PasteboardSource::ownerChanged()
{
    if (m_targetsQueued)
        return;
    m_targetsQueued = true;
    enqueue(Read { 0, "TARGETS", true, nullptr, nullptr });
}

void X11PasteboardSource::applyTargets(const std::optional<std::vector<uint8_t>>& names)
{
    std::vector<std::string> types;
    if (names) {
        std::string_view text(reinterpret_cast<const char*>(names->data()), names->size());
        while (!text.empty()) {
            const size_t end = std::min(text.find('\n'), text.size());
            const std::string_view name = text.substr(0, end);
            text.remove_prefix(std::min(end + 1, text.size()));
            // Owners list X's own targets (TARGETS, TIMESTAMP, UTF8_STRING) beside MIME types;
            // the pasteboard speaks MIME types only.
            if (name.find('/') == std::string_view::npos)
                continue;
            if (std::find(types.begin(), types.end(), name) == types.end())
                types.emplace_back(name);
        }
    }
    m_types = std::move(types);
    ++m_typeRefreshes;
    if (m_changeHandler)
        m_changeHandler();
}

bool X11PasteboardSource::writeDataForType(const std::string& mimeType, std::vector<uint8_t> bytes)
{
    if (!m_clipboardOwner)
        m_clipboardOwner = X11ClipboardOwner::create(m_display);
    if (!m_clipboardOwner) {
        SystemLog::error(logCategory, "the X display refused a clipboard owner");
        return false;
    }
    return m_clipboardOwner->offer(mimeType, std::move(bytes));
}

bool X11PasteboardSource::handOverToClipboardManager(double timeoutSeconds)
{
    return m_clipboardOwner && m_clipboardOwner->handOverToClipboardManager(timeoutSeconds);
}

} // namespace platform
