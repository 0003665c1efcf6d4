/*
 * Stores keychain strings in the desktop Secret Service through libsecret's blocking calls, each
 * run as a block on one serial dispatch queue so that the caller can give up waiting. connect
 * checks for a session bus, then opens the service on that queue and returns a keychain only if
 * that worked; installSecretServiceKeychain makes it the shared store. Every read, store or
 * removal goes through runOnQueue, which waits up to State's timeout, cancels the block's
 * GCancellable when time runs out, and logs why a call failed. The keychain and every queued block
 * share the State, which holds the service proxy and the timeout, so a block that outlives its
 * caller still has what it touches.
 */
#include "SecretServiceKeychain.h"

#include "DispatchQueue.h"
#include "SecretServiceSchema.h"
#include "SystemLog.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>

namespace platform {

namespace {

constexpr std::string_view logCategory = "keychain";

// The attributes that find one key's items.
struct Attributes {
    // The table borrows both its key and its value: neither the literal nor the caller's string is
    // copied, so `key` must outlive the table.
    explicit Attributes(const std::string& key)
        : table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        g_hash_table_insert(table, const_cast<char*>("key"), const_cast<char*>(key.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    GHashTable* table;
};

struct ItemList {
    // Frees the list and drops one reference on each item in it; a search that found nothing
    // leaves it null.
    ~ItemList() { g_list_free_full(items, g_object_unref); }
    GList* items = nullptr;
};

// Consumes the error: its text is taken and the GError freed, so no caller may use or free it
// afterwards; a null error gives "unknown error".
std::string errorText(GError* error)
{
    std::string text = error && error->message ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    return text;
}

} // namespace

const SecretSchema* tavricSecretSchema()
{
    // Built once with a single string attribute, "key", matching what Attributes puts in its
    // table; the zeroed rest of the attribute array ends the list.
    static const SecretSchema schema = [] {
        SecretSchema s {};
        s.name = "org.quillmoor.Tavric";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = "key";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

// What the queue's blocks share: the service proxy, made on the queue at the first call.
struct SecretServiceKeychain::State {
    // Runs when the last holder, the keychain or a block still on the queue, lets go, and only
    // then drops the service proxy.
    ~State()
    {
        if (service)
            g_object_unref(service);
    }
    // Queue only.
    SecretService* service = nullptr;
    // Atomic because callers' threads read it in runOnQueue while setTimeout may write it from
    // another thread.
    std::atomic<double> timeout { defaultTimeout };

    // Queue only: the service, connected on first use; null (the error in `failure`) when none.
    SecretService* ensureService(GCancellable* cancellable, std::string& failure)
    {
        // Once connected, the proxy is reused by every later call; a failed attempt leaves it
        // null, so the next call tries again.
        if (service)
            return service;
        GError* error = nullptr;
        // Opening a session is a real call: it fails when nothing owns the service's name.
        service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
        if (!service)
            failure = "no Secret Service: " + errorText(error);
        return service;
    }
};

namespace {

// One call on the queue, with its own cancellable: the caller gives up after the timeout and
// cancels it; the block finishes on its own time, keeping what it uses alive.
template <typename Result>
std::optional<Result> runOnQueue(DispatchQueue& queue, const std::shared_ptr<SecretServiceKeychain::State>& state,
                                 const std::string& what,
                                 std::function<Result(SecretServiceKeychain::State&, GCancellable*, std::string&)> work)
{
    // Both the caller and the queued block hold the Call, so the block can still fulfil the
    // promise and poll the cancellable after the caller has returned on a timeout.
    struct Call {
        ~Call() { g_object_unref(cancellable); }
        GCancellable* cancellable = g_cancellable_new();
        std::promise<std::pair<Result, std::string>> promise;
    };
    auto call = std::make_shared<Call>();
    auto future = call->promise.get_future();
    // The block captures the state and the work by value, so neither ends while it waits or runs,
    // even after the keychain itself is gone.
    queue.async([call, state, work = std::move(work)] {
        std::string failure;
        Result result = work(*state, call->cancellable, failure);
        call->promise.set_value({ std::move(result), std::move(failure) });
    });
    // Read once per call: a setTimeout during the wait affects only later calls.
    const double timeout = state->timeout.load();
    // On a timeout the cancellable is cancelled so that a blocked libsecret call ends soon, and
    // the late answer is dropped with the Call. Example: with a timeout of 2 and no reply, the log
    // reads "reading "x": the Secret Service did not answer within 2 s".
    if (future.wait_for(std::chrono::duration<double>(timeout)) != std::future_status::ready) {
        g_cancellable_cancel(call->cancellable);
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", timeout);
        SystemLog::error(logCategory, what, ": the Secret Service did not answer within ", seconds, " s");
        return std::nullopt;
    }
    auto [result, failure] = future.get();
    // A block that reports a failure counts as no answer, whatever result it also returned.
    if (!failure.empty()) {
        SystemLog::error(logCategory, what, ": ", failure);
        return std::nullopt;
    }
    return result;
}

} // namespace

SecretServiceKeychain::SecretServiceKeychain(std::shared_ptr<State> state, std::shared_ptr<DispatchQueue> queue)
    : m_state(std::move(state))
    , m_queue(std::move(queue))
{
}

// The queue finishes the blocks it holds (each ends soon once cancelled or answered).
SecretServiceKeychain::~SecretServiceKeychain() = default;

// Null for no session bus, no service, or no answer within `timeout`; a keychain is only ever
// returned already connected.
std::shared_ptr<SecretServiceKeychain> SecretServiceKeychain::connect(double timeout)
{
    // Without a session bus GDBus would launch one of its own through X11, and with it a keyring
    // daemon that outlives the program.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    // A non-empty bus address in the environment, or a "bus" entry under XDG_RUNTIME_DIR, counts
    // as a session bus; an error while checking the path counts as no entry.
    if ((!address || !*address) && !(runtime && *runtime && std::filesystem::exists(std::string(runtime) + "/bus", ignored))) {
        SystemLog::error(logCategory, "connecting: no Secret Service: no session bus");
        return nullptr;
    }
    auto state = std::make_shared<State>();
    state->timeout = timeout;
    auto queue = DispatchQueue::makeSerial("org.quillmoor.Tavric.keychain");
    const auto connected = runOnQueue<bool>(*queue, state, "connecting",
        [](State& s, GCancellable* cancellable, std::string& failure) {
            return s.ensureService(cancellable, failure) != nullptr;
        });
    if (!connected)
        return nullptr;
    return std::shared_ptr<SecretServiceKeychain>(new SecretServiceKeychain(std::move(state), std::move(queue)));
}

// Takes effect for calls that start afterwards; a call already waiting keeps the timeout it read.
void SecretServiceKeychain::setTimeout(double seconds) { m_state->timeout = seconds; }

std::optional<std::string> SecretServiceKeychain::stringForKey(const std::string& key)
{
    auto value = runOnQueue<std::optional<std::string>>(*m_queue, m_state, "reading \"" + key + "\"",
        [key](State& s, GCancellable* cancellable, std::string& failure) -> std::optional<std::string> {
            SecretService* service = s.ensureService(cancellable, failure);
            if (!service)
                return std::nullopt;
            Attributes attributes(key);
            GError* error = nullptr;
            // No SECRET_SEARCH_UNLOCK: a locked item stays locked (unlocking would prompt).
            ItemList found;
            found.items = secret_service_search_sync(service, tavricSecretSchema(), attributes.table,
                SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), cancellable, &error);
            if (error) {
                failure = errorText(error);
                return std::nullopt;
            }
            bool locked = false;
            // The first unlocked item with a secret wins; locked items are skipped, and the lock
            // is reported only when no other item answered.
            for (GList* item = found.items; item; item = item->next) {
                auto* secretItem = SECRET_ITEM(item->data);
                if (secret_item_get_locked(secretItem)) {
                    locked = true;
                    continue;
                }
                SecretValue* secret = secret_item_get_secret(secretItem);
                if (!secret)
                    continue;
                gsize length = 0;
                const gchar* bytes = secret_value_get(secret, &length);
                // The length is used, so bytes after an embedded NUL are kept; a null value gives
                // an empty string.
                std::string text(bytes ? bytes : "", bytes ? length : 0);
                secret_value_unref(secret);
                return text;
            }
            // With no matching item at all, failure stays empty, so the call yields nothing
            // without logging anything.
            if (locked)
                failure = "the item is locked";
            return std::nullopt;
        });
    // A timeout or failure and a missing item both come out as nullopt.
    return value ? *value : std::nullopt;
}

bool SecretServiceKeychain::setStringForKey(const std::string& value, const std::string& key)
{
    const auto stored = runOnQueue<bool>(*m_queue, m_state, "storing \"" + key + "\"",
        [key, value](State& s, GCancellable* cancellable, std::string& failure) {
            SecretService* service = s.ensureService(cancellable, failure);
            if (!service)
                return false;
            GError* error = nullptr;
            // Items always go into the collection the default alias names.
            SecretCollection* collection = secret_collection_for_alias_sync(
                service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &error);
            if (!collection) {
                failure = error ? errorText(error) : "no default collection";
                return false;
            }
            // Storing into a locked collection would prompt to unlock it.
            if (secret_collection_get_locked(collection)) {
                g_object_unref(collection);
                failure = "the default collection is locked";
                return false;
            }
            Attributes attributes(key);
            SecretValue* secret = secret_value_new(value.data(), gssize(value.size()), "text/plain");
            const std::string label = "Tavric: " + key;
            // SECRET_ITEM_CREATE_REPLACE makes a second store under the same attributes replace
            // the earlier item instead of adding another.
            SecretItem* item = secret_item_create_sync(collection, tavricSecretSchema(), attributes.table, label.c_str(),
                secret, SECRET_ITEM_CREATE_REPLACE, cancellable, &error);
            // The secret and the collection are released before the result is checked, so both the
            // failing and the succeeding path drop them.
            secret_value_unref(secret);
            g_object_unref(collection);
            if (!item) {
                failure = errorText(error);
                return false;
            }
            g_object_unref(item);
            return true;
        });
    // A timeout or logged failure reports the value as not stored.
    return stored.value_or(false);
}

bool SecretServiceKeychain::removeStringForKey(const std::string& key)
{
    const auto removed = runOnQueue<bool>(*m_queue, m_state, "removing \"" + key + "\"",
        [key](State& s, GCancellable* cancellable, std::string& failure) {
            SecretService* service = s.ensureService(cancellable, failure);
            if (!service)
                return false;
            Attributes attributes(key);
            GError* error = nullptr;
            ItemList found;
            found.items = secret_service_search_sync(
                service, tavricSecretSchema(), attributes.table, SECRET_SEARCH_ALL, cancellable, &error);
            if (error) {
                failure = errorText(error);
                return false;
            }
            // Every item is checked for a lock before any is deleted, so a locked one stops the
            // removal with nothing deleted.
            for (GList* item = found.items; item; item = item->next) {
                if (secret_item_get_locked(SECRET_ITEM(item->data))) {
                    failure = "an item is locked";
                    return false;
                }
            }
            for (GList* item = found.items; item; item = item->next) {
                // A failed delete stops the loop; items already deleted stay deleted, and the call
                // reports failure.
                if (!secret_item_delete_sync(SECRET_ITEM(item->data), cancellable, &error)) {
                    failure = errorText(error);
                    return false;
                }
            }
            // No matching item means nothing to remove, which counts as removed.
            return true;
        });
    return removed.value_or(false);
}

bool installSecretServiceKeychain()
{
    // Uses connect's default timeout.
    auto keychain = SecretServiceKeychain::connect();
    if (!keychain)
        return false;
    // From here on Keychain::shared() hands out this store; when connecting fails, the in-memory
    // store stays in place.
    Keychain::setShared(std::move(keychain));
    return true;
}

} // namespace platform
