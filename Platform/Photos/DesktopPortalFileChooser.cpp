/*
 * Asks the freedesktop FileChooser portal over D-Bus for one image file. openImageFile starts a
 * worker thread that runs run(). The worker opens its own session bus connection, subscribes to
 * Request.Response signals, calls OpenFile, and spins a private GLib main loop until the answer
 * arrives or cancel() quits it. Both threads reach a Shared block holding the completion, a
 * GCancellable, the loop and a cancelled flag. finish() posts the outcome to the main run loop.
 * The posted task takes the completion under the mutex, so the completion runs at most once and
 * never after cancel().
 */
#include "DesktopPortalFileChooser.h"

#include "FileURL.h"
#include "RunLoop.h"
#include "SystemLog.h"

#include <gio/gio.h>

#include <cstdlib>
#include <mutex>
#include <random>
#include <vector>

#include <sys/stat.h>

namespace platform {

namespace {

constexpr std::string_view logCategory = "photos";
constexpr const char* portalObjectPath = "/org/freedesktop/portal/desktop";
constexpr const char* fileChooserInterface = "org.freedesktop.portal.FileChooser";
constexpr const char* requestInterface = "org.freedesktop.portal.Request";
// Asking the bus whether the portal is there; a bus that does not answer by then has none.
constexpr int busQueryTimeoutMilliseconds = 1000;

// Lets unique_ptr release a connection with g_object_unref, so every return path drops its
// reference.
struct ObjectUnref {
    void operator()(GDBusConnection* connection) const { g_object_unref(connection); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;

// Takes ownership of error: the message is copied out before the GError is freed. A null error
// gives a fixed text.
std::string takeError(GError* error)
{
    std::string message = error ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    return message;
}

// Opens a private connection to the session bus; null, logged, when there is none. Never falls
// back to starting a bus (GLib's autolaunch), which could hang without a display.
GDBusConnection* openSessionBus(GCancellable* cancellable, std::string* failure)
{
    // The address comes from the environment first. Failing that, it comes from the socket
    // $XDG_RUNTIME_DIR/bus, used only when the runtime directory is absolute and the path is a
    // socket: "/run/user/1000" gives "unix:path=/run/user/1000/bus".
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string busAddress = address ? address : "";
    if (busAddress.empty()) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        struct stat status {};
        if (runtime && *runtime == '/' && ::stat((std::string(runtime) + "/bus").c_str(), &status) == 0 && S_ISSOCK(status.st_mode))
            busAddress = std::string("unix:path=") + runtime + "/bus";
    }
    if (busAddress.empty()) {
        *failure = "no session bus";
        return nullptr;
    }
    GError* error = nullptr;
    // MESSAGE_BUS_CONNECTION registers with the bus, so the connection gets a unique name;
    // senderPathComponent needs that name.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        busAddress.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable, &error);
    if (!connection)
        *failure = takeError(error);
    return connection;
}

// Calls a method of the bus daemon with the bounded timeout and hands the typed reply to check. An
// error or a reply of another type counts as false. A floating parameters variant is consumed by
// the call.
bool busAnswers(GDBusConnection* connection, const char* method, GVariant* parameters, const char* replyType,
                const std::function<bool(GVariant*)>& check)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, parameters, G_VARIANT_TYPE(replyType),
                                                  G_DBUS_CALL_FLAGS_NONE, busQueryTimeoutMilliseconds, nullptr, &error);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    const bool result = check(reply);
    g_variant_unref(reply);
    return result;
}

// The unique name ":1.42" as the portal spells it in request paths: "1_42".
std::string senderPathComponent(GDBusConnection* connection)
{
    std::string name = g_dbus_connection_get_unique_name(connection) ? g_dbus_connection_get_unique_name(connection) : "";
    if (!name.empty() && name[0] == ':')
        name.erase(0, 1);
    for (char& c : name) {
        if (c == '.')
            c = '_';
    }
    return name;
}

} // namespace

// State reached from both threads. The worker waits on context, loop and cancellable, the main
// thread cancels through them, and finish's posted task reads completion. It is held by
// shared_ptr, so a posted task can still run after the chooser is destroyed.
struct DesktopPortalFileChooser::Shared {
    std::mutex mutex;
    Completion completion; // cleared once called or cancelled; guarded by mutex
    GCancellable* cancellable = g_cancellable_new();
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, false);
    std::atomic<bool> cancelled { false };
    ~Shared()
    {
        g_main_loop_unref(loop);
        g_main_context_unref(context);
        g_object_unref(cancellable);
    }
};

// NameHasOwner finds a portal that is running; ListActivatableNames finds one the bus can start.
// Without a connection the answer is false.
bool DesktopPortalFileChooser::isAvailable()
{
    std::string failure;
    ConnectionPtr connection(openSessionBus(nullptr, &failure));
    if (!connection)
        return false;
    const bool owned = busAnswers(connection.get(), "NameHasOwner", g_variant_new("(s)", portalBusName), "(b)",
                                  [](GVariant* reply) {
                                      gboolean has = false;
                                      g_variant_get(reply, "(b)", &has);
                                      return bool(has);
                                  });
    if (owned)
        return true;
    return busAnswers(connection.get(), "ListActivatableNames", nullptr, "(as)", [](GVariant* reply) {
        GVariantIter* names = nullptr;
        g_variant_get(reply, "(as)", &names);
        const char* name = nullptr;
        bool found = false;
        // "&s" borrows each string from the variant; the string is valid only until the next
        // iteration.
        while (g_variant_iter_loop(names, "&s", &name)) {
            if (std::string_view(name) == portalBusName)
                found = true;
        }
        g_variant_iter_free(names);
        return found;
    });
}

std::optional<std::string> DesktopPortalFileChooser::pathOfPortalAnswer(const std::vector<std::string>& uris)
{
    if (uris.empty())
        return std::nullopt;
    return pathOfFileURL(uris.front());
}

std::shared_ptr<DesktopPortalFileChooser> DesktopPortalFileChooser::openImageFile(const std::string& title, Completion completion)
{
    // Uses new because the constructor is private, and make_shared cannot reach it.
    std::shared_ptr<DesktopPortalFileChooser> chooser(new DesktopPortalFileChooser);
    chooser->m_shared = std::make_shared<Shared>();
    chooser->m_shared->completion = std::move(completion);
    // The thread holds only a raw pointer. That is sound because the destructor joins the thread
    // before the object goes away.
    chooser->m_thread = std::thread([chooser = chooser.get(), title] { chooser->run(title); });
    return chooser;
}

// Clears the completion first, under the mutex, so a finish task already posted finds nothing to
// call. The flag keeps run() from entering the loop, and the cancellable aborts a pending connect
// or OpenFile call. The quit is queued on the worker's context, which this thread does not own, so
// it takes effect even when the loop starts just after the flag was checked.
void DesktopPortalFileChooser::cancel()
{
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->completion = nullptr;
    }
    m_shared->cancelled = true;
    g_cancellable_cancel(m_shared->cancellable);
    // Wakes the thread's loop wherever it waits.
    g_main_context_invoke(m_shared->context, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }, m_shared->loop);
}

DesktopPortalFileChooser::~DesktopPortalFileChooser()
{
    // cancel() must come first so the worker's loop ends; the join then waits for run() to return,
    // which may include the bounded Close call.
    cancel();
    if (m_thread.joinable())
        m_thread.join();
}

// Runs on the worker. The task copies the shared_ptr, so Shared stays alive until the task has
// run, even if the chooser is destroyed in between.
void DesktopPortalFileChooser::finish(std::optional<std::string> path, std::string failure)
{
    std::shared_ptr<Shared> shared = m_shared;
    RunLoop::main().post([shared, path = std::move(path), failure = std::move(failure)] {
        Completion completion;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            // Moving the completion out and clearing it under the lock means a second task, or a
            // later cancel(), finds nothing to call.
            completion = std::move(shared->completion);
            shared->completion = nullptr;
        }
        if (completion)
            completion(path, failure);
    });
}

void DesktopPortalFileChooser::run(std::string title)
{
    // Making the private context the thread default means the signal subscription below dispatches
    // its callback on this thread's loop. PopContext undoes this on every return.
    g_main_context_push_thread_default(m_shared->context);
    struct PopContext {
        GMainContext* context;
        ~PopContext() { g_main_context_pop_thread_default(context); }
    } popContext { m_shared->context };

    std::string failure;
    ConnectionPtr connection(openSessionBus(m_shared->cancellable, &failure));
    if (!connection) {
        finish(std::nullopt, "the session bus cannot be reached: " + failure);
        return;
    }
    std::random_device random;
    // A random token names the request, so its path can be predicted before OpenFile replies. With
    // unique name ":1.42" and token T, the path is /org/freedesktop/portal/desktop/request/1_42/T.
    const std::string token = "tavric" + std::to_string(random() % 1000000000u);
    const std::string expectedHandle = std::string(portalObjectPath) + "/request/" + senderPathComponent(connection.get()) + "/" + token;

    // Lives in this stack frame and is reached by the signal callback through a pointer. Every
    // return path after the subscription removes the subscription first, so the pointer never
    // outlives the frame.
    struct Answer {
        std::string handle; // the request's path once known; signals for other paths are not ours
        bool received = false;
        uint32_t response = 2;
        std::vector<std::string> uris;
        GMainLoop* loop = nullptr;
        std::string expectedHandle;
    } answer;
    answer.loop = m_shared->loop;
    answer.expectedHandle = expectedHandle;

    // Subscribed for every request path before the call, so that an answer cannot pass by
    // while the portal's reply (which names the path) is on its way.
    const guint subscription = g_dbus_connection_signal_subscribe(
        connection.get(), portalBusName, requestInterface, "Response", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char* path, const char*, const char*, GVariant* parameters, gpointer data) {
            auto* answer = static_cast<Answer*>(data);
            // Accepts a signal for either the path the reply named or the predicted path, and only
            // the first one. A signal with other parameter types is ignored, and the loop keeps
            // waiting.
            if (answer->received || (path != answer->handle && path != answer->expectedHandle))
                return;
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
                return;
            GVariant* results = nullptr;
            // "@a{sv}" hands out a new reference to the results dictionary, which is released
            // below.
            g_variant_get(parameters, "(u@a{sv})", &answer->response, &results);
            GVariant* uris = g_variant_lookup_value(results, "uris", G_VARIANT_TYPE_STRING_ARRAY);
            if (uris) {
                gsize count = 0;
                const gchar** strings = g_variant_get_strv(uris, &count);
                for (gsize i = 0; i < count; ++i)
                    answer->uris.emplace_back(strings[i]);
                g_free(strings);
                g_variant_unref(uris);
            }
            g_variant_unref(results);
            answer->received = true;
            g_main_loop_quit(answer->loop);
        },
        &answer, nullptr);

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(false));
    g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(true));
    g_variant_builder_add(&options, "{sv}", "filters", g_variant_new_parsed("[('Images', [(uint32 1, 'image/*')])]"));
    GError* error = nullptr;
    // A timeout of -1 means GLib's default wait; the cancellable lets cancel() abort it.
    GVariant* reply = g_dbus_connection_call_sync(connection.get(), portalBusName, portalObjectPath, fileChooserInterface,
                                                  "OpenFile", g_variant_new("(ssa{sv})", "", title.c_str(), &options),
                                                  G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1,
                                                  m_shared->cancellable, &error);
    if (!reply) {
        g_dbus_connection_signal_unsubscribe(connection.get(), subscription);
        // After cancel() the completion is already cleared, so no failure is posted and the error
        // is only freed.
        if (!m_shared->cancelled)
            finish(std::nullopt, "the portal refused the request: " + takeError(error));
        else
            g_clear_error(&error);
        return;
    }
    const char* handle = nullptr;
    // "&o" borrows the path from the reply, so it is copied into answer.handle before the reply is
    // released.
    g_variant_get(reply, "(&o)", &handle);
    answer.handle = handle;
    g_variant_unref(reply);

    // Skips the loop when cancel() ran during the call. Otherwise only the signal callback or
    // cancel() can quit the loop.
    if (!m_shared->cancelled)
        g_main_loop_run(m_shared->loop);
    g_dbus_connection_signal_unsubscribe(connection.get(), subscription);

    // Reaching this point without an answer means cancel() stopped the wait. Close is sent with a
    // bounded wait, its result is ignored, and no completion is posted.
    if (!answer.received) {
        // Cancelled here: the portal's dialog goes too.
        GVariant* closed = g_dbus_connection_call_sync(connection.get(), portalBusName, answer.handle.c_str(), requestInterface,
                                                       "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                       busQueryTimeoutMilliseconds, nullptr, nullptr);
        if (closed)
            g_variant_unref(closed);
        return;
    }
    // 0 chosen, 1 cancelled by the user, 2 ended otherwise.
    if (answer.response == 1) {
        finish(std::nullopt, {});
        return;
    }
    if (answer.response != 0) {
        finish(std::nullopt, "the portal's dialog ended without a choice");
        return;
    }
    // The request asked for a single file, so only the first URI is considered. A URI that is not
    // a file URI gives nothing.
    std::optional<std::string> path = pathOfPortalAnswer(answer.uris);
    if (!path) {
        SystemLog::info(logCategory, "the portal answered with something that is not a local file; refused");
        finish(std::nullopt, "the chosen item is not a local file");
        return;
    }
    finish(std::move(path), {});
}

} // namespace platform
