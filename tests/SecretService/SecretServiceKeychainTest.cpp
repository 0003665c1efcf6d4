// Runs inside scripts/run-with-secret-service.sh: a private session bus with a gnome-keyring
// whose login collection is unlocked. The cases named NoSecretService run without any bus.

#include "SecretServiceKeychain.h"
#include "SystemLog.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

using namespace platform;

namespace {

// Another client of the store: the command-line tool, in a process of its own.
std::string otherClientLookup(const std::string& attributes)
{
    std::string output;
    // Runs secret-tool as a separate process and collects everything it prints. Its stderr is
    // discarded, so a missing item, like a failed popen, reads as the empty string.
    if (FILE* pipe = popen(("secret-tool lookup " + attributes + " 2>/dev/null").c_str(), "r")) {
        char buffer[256];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

bool otherClientStore(const std::string& attributes, const std::string& value)
{
    // The value goes to the tool's stdin rather than onto its command line. Success means pclose
    // reports an exit status of 0.
    FILE* pipe = popen(("secret-tool store --label=other " + attributes).c_str(), "w");
    if (!pipe)
        return false;
    fwrite(value.data(), 1, value.size(), pipe);
    return pclose(pipe) == 0;
}

// The process that owns the Secret Service's name on the session bus.
pid_t keyringDaemon()
{
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return 0;
    // Asks the bus daemon which process owns the name org.freedesktop.secrets, waiting up to 5000
    // ms. Any failure leaves pid at 0, which the caller rejects.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    guint32 pid = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &pid);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return pid_t(pid);
}

class SecretServiceKeychainTest : public testing::Test {
protected:
    void SetUp() override
    {
        // connect returns null when no service answers, so every case in this fixture stops here
        // if there is none.
        keychain = SecretServiceKeychain::connect();
        ASSERT_TRUE(keychain) << "gnome-keyring did not answer";
    }
    std::shared_ptr<SecretServiceKeychain> keychain;
};

TEST_F(SecretServiceKeychainTest, StoresReplacesReadsAndRemovesValues)
{
    // Covers an ordinary token, the empty string, bytes beyond ASCII mixed with URL-sensitive
    // punctuation, and a 4096-byte value.
    const std::string values[] = { "oauth-token-1234", "", "\xC3\xBCn\xC3\xAF ~&=% \xF0\x9F\x94\x91", std::string(4096, 'x') };
    for (const std::string& value : values) {
        SCOPED_TRACE(value.substr(0, 20));
        // Storing "before" first makes the second write replace an existing item rather than
        // create a new one.
        ASSERT_TRUE(keychain->setStringForKey("before", "FlickrAuthTokenKey"));
        ASSERT_TRUE(keychain->setStringForKey(value, "FlickrAuthTokenKey"));
        EXPECT_EQ(keychain->stringForKey("FlickrAuthTokenKey"), value);
        // A similarly named key stays unset, so lookups match the whole key name.
        EXPECT_EQ(keychain->stringForKey("FlickrAuthTokenSecretKey"), std::nullopt) << "keys are apart";
    }
    EXPECT_TRUE(keychain->removeStringForKey("FlickrAuthTokenKey"));
    EXPECT_EQ(keychain->stringForKey("FlickrAuthTokenKey"), std::nullopt);
    // The second removal finds nothing and still returns true.
    EXPECT_TRUE(keychain->removeStringForKey("FlickrAuthTokenKey")) << "a missing key counts as removed";
}

TEST_F(SecretServiceKeychainTest, ValuesPassBetweenClientsUnderTheSchemaOnly)
{
    SystemLogCapture log;
    // Set by another program under this schema: read here. Under no schema: not ours.
    ASSERT_TRUE(otherClientStore("xdg:schema org.quillmoor.Tavric key FlickrUserName", "someone"));
    ASSERT_TRUE(otherClientStore("key FlickrUserNSID", "12345@N01"));
    EXPECT_EQ(keychain->stringForKey("FlickrUserName"), "someone");
    // The item stored without the schema attribute is not found, even though its key attribute
    // matches.
    EXPECT_EQ(keychain->stringForKey("FlickrUserNSID"), std::nullopt);

    // Stored here: the other program finds it, once, after a replacement.
    ASSERT_TRUE(keychain->setStringForKey("first", "FlickrRequestTokenKey"));
    ASSERT_TRUE(keychain->setStringForKey("second", "FlickrRequestTokenKey"));
    // The other client sees the replacing value and not the first one.
    EXPECT_EQ(otherClientLookup("xdg:schema org.quillmoor.Tavric key FlickrRequestTokenKey"), "second");
    // Removed here: gone for the other program too, and the other schema's item is left alone.
    EXPECT_TRUE(keychain->removeStringForKey("FlickrRequestTokenKey"));
    // The key's only item lacks the schema, so this removal matches nothing. It returns true and
    // leaves that item in place.
    EXPECT_TRUE(keychain->removeStringForKey("FlickrUserNSID"));
    EXPECT_EQ(otherClientLookup("xdg:schema org.quillmoor.Tavric key FlickrRequestTokenKey"), "");
    EXPECT_EQ(otherClientLookup("key FlickrUserNSID"), "12345@N01");
    EXPECT_TRUE(log.lines().empty()) << "nothing failed";
}

TEST_F(SecretServiceKeychainTest, InstallsItselfAsTheSharedKeychain)
{
    // Installing makes a SecretServiceKeychain the process-wide Keychain::shared. Writes through
    // it are visible to the fixture's instance because both use the same store.
    ASSERT_TRUE(installSecretServiceKeychain());
    auto shared = Keychain::shared();
    EXPECT_TRUE(std::dynamic_pointer_cast<SecretServiceKeychain>(shared));
    ASSERT_TRUE(shared->setStringForKey("shared", "FlickrUserName"));
    EXPECT_EQ(keychain->stringForKey("FlickrUserName"), "shared");
    // Clearing the shared keychain keeps it from carrying over into later cases.
    Keychain::setShared(nullptr);
}

// Stops the daemon for as long as it lives.
struct StoppedProcess {
    explicit StoppedProcess(pid_t pid)
        : pid(pid)
    {
        // SIGSTOP freezes the daemon without ending it, so calls to it hang until the keychain's
        // timeout instead of failing at once. The destructor's SIGCONT resumes it.
        kill(pid, SIGSTOP);
    }
    ~StoppedProcess() { kill(pid, SIGCONT); }
    pid_t pid;
};

// Last in this file: the login collection stays locked afterwards (unlocking it would prompt).
TEST_F(SecretServiceKeychainTest, ASlowOrLockedStoreReadsEmptyAndRefusesWritesWithoutTheSecretInTheLog)
{
    const std::string secret = "very-secret-token-value";
    // Stored while the store still answers, so it can be read back later and searched for in the
    // log.
    ASSERT_TRUE(keychain->setStringForKey(secret, "FlickrAuthTokenSecretKey"));
    const pid_t daemon = keyringDaemon();
    ASSERT_GT(daemon, 0);

    SystemLogCapture log;
    {
        StoppedProcess stopped(daemon);
        // A 0.2 second timeout keeps the three hung calls short; each gives up and logs "did not
        // answer" once.
        keychain->setTimeout(0.2);
        EXPECT_EQ(keychain->stringForKey("FlickrAuthTokenSecretKey"), std::nullopt);
        EXPECT_FALSE(keychain->setStringForKey("other", "FlickrAuthTokenSecretKey"));
        EXPECT_FALSE(keychain->removeStringForKey("FlickrAuthTokenSecretKey"));
    }
    EXPECT_EQ(log.count("did not answer"), 3u) << "one line a call";
    // By this point the stopped daemon has been resumed at the end of the scope, so the default
    // timeout can succeed again.
    keychain->setTimeout(SecretServiceKeychain::defaultTimeout);
    EXPECT_EQ(keychain->stringForKey("FlickrAuthTokenSecretKey"), secret) << "the store answers again after a slow spell";

    log.clear();
    // Locks the default collection directly through libsecret; the call returns the number of
    // objects it locked, here 1.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
    ASSERT_TRUE(service);
    SecretCollection* login = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
    ASSERT_TRUE(login);
    // The list only borrows login: g_list_free releases the list, and login is unreffed
    // separately.
    GList* objects = g_list_append(nullptr, login);
    ASSERT_EQ(secret_service_lock_sync(service, objects, nullptr, nullptr, nullptr), 1);
    g_list_free(objects);
    g_object_unref(login);
    g_object_unref(service);

    // With the collection locked, the read comes back empty and the write and the removal fail.
    // Each call logs one line containing "locked".
    EXPECT_EQ(keychain->stringForKey("FlickrAuthTokenSecretKey"), std::nullopt);
    EXPECT_FALSE(keychain->setStringForKey("other", "FlickrUserName"));
    EXPECT_FALSE(keychain->removeStringForKey("FlickrAuthTokenSecretKey"));
    EXPECT_EQ(log.count("locked"), 3u) << testing::PrintToString(log.lines());

    // The log was cleared before locking, so these are the lines from the locked calls; none may
    // contain the stored secret.
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST(NoSecretServiceTest, WithoutAServiceNothingIsInstalled)
{
    SystemLogCapture log;
    // Runs with no session bus. connect and install each log "no Secret Service", two lines in
    // all, and the shared keychain is left null or of another type.
    EXPECT_EQ(SecretServiceKeychain::connect(), nullptr);
    EXPECT_FALSE(installSecretServiceKeychain());
    EXPECT_FALSE(std::dynamic_pointer_cast<SecretServiceKeychain>(Keychain::shared()));
    EXPECT_EQ(log.count("no Secret Service"), 2u) << testing::PrintToString(log.lines());
}

} // namespace
