#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

// The user's secret store: short strings (tokens) under a key. On the desktop the Secret Service
// (libsecret); tests use a store in memory. There is no clear-text fallback: without a store,
// nothing is kept beyond the process. Any thread; a call waits a bounded time for the store.
class Keychain {
public:
    virtual ~Keychain() = default;

    // The value, or nothing when it is missing or the store is missing, locked or slow.
    virtual std::optional<std::string> stringForKey(const std::string& key) = 0;
    // Whether the value was stored.
    virtual bool setStringForKey(const std::string& value, const std::string& key) = 0;
    // Whether the key is gone afterwards (a missing key counts as removed).
    virtual bool removeStringForKey(const std::string& key) = 0;

    // The store the program uses: one in memory until the desktop installs the Secret Service's.
    static std::shared_ptr<Keychain> shared();
    static void setShared(std::shared_ptr<Keychain> keychain);
};

// A store that lives as long as the process.
class InMemoryKeychain : public Keychain {
public:
    std::optional<std::string> stringForKey(const std::string& key) override;
    bool setStringForKey(const std::string& value, const std::string& key) override;
    bool removeStringForKey(const std::string& key) override;

    // Tests: a store that refuses every write, as a locked or missing one does.
    void setRefusesWrites(bool refuses);

private:
    std::mutex m_mutex;
    std::map<std::string, std::string> m_values;
    bool m_refusesWrites = false;
};

} // namespace platform
