#pragma once

#include "Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class HTTPClient;
class NSOperationQueue;
class UIColor;
} // namespace platform

// Parameters a server hands out as a JSON dictionary, polled every 5 s for the life of the
// object and kept between launches in the cache file "cachedRemoteParameters". Closures
// registered with performBlockOnUpdates run when parameters are there and after every change.
// No parameter address is configured in this application, so the shared instance never exists
// and the class operations answer their defaults. Main thread.
class RemoteParameters : public std::enable_shared_from_this<RemoteParameters> {
public:
    static constexpr double pollInterval = 5.0;
    static constexpr double requestTimeout = 8.0;

    static void initializeWithJSONURL(const std::string& url);
    static std::shared_ptr<RemoteParameters> sharedInstance();
    static void resetSharedInstanceForTesting();

    // Keeps the address, loads the cache file as the parameters and starts an update. The cache
    // file is "<caches>/Tavric/cachedRemoteParameters" unless given; the client the shared one
    // unless given.
    static std::shared_ptr<RemoteParameters> initWithJSONUrl(const std::string& url, std::string cacheFile = {},
                                                             platform::HTTPClient* client = nullptr);
    ~RemoteParameters();

    static std::string defaultCacheFile();

    bool containsKey(const std::string& key) const;
    // A string value only.
    std::optional<std::string> stringForKey(const std::string& key) const;
    bool boolForKey(const std::string& key) const;
    int32_t intForKey(const std::string& key) const;
    float floatForKey(const std::string& key) const;
    // An array of numbers (above 1: divided by 255): one is a grey, two grey and alpha, three
    // red, green, blue, four or more red, green, blue, alpha. Null for anything else.
    std::shared_ptr<platform::UIColor> colorForKey(const std::string& key) const;

    // On the shared instance: the value when the key is there, else the default.
    static std::string stringForKey_withDefault(const std::string& key, const std::string& fallback);
    static int32_t intForKey_withDefault(const std::string& key, int32_t fallback);
    static float floatForKey_withDefault(const std::string& key, float fallback);
    static bool boolForKey_withDefault(const std::string& key, bool fallback);
    // An absent default means red.
    static std::shared_ptr<platform::UIColor> colorForKey_withDefault(const std::string& key,
                                                                      std::shared_ptr<platform::UIColor> fallback);

    void performBlockOnUpdates(std::function<void()> block);

    const std::string& jsonSourceURL() const { return m_jsonSourceURL; }
    const std::optional<platform::Value>& parameterDict() const { return m_parameterDict; }

    // What an update does with the object it received.
    void receivedObject(const platform::Value& object);

private:
    RemoteParameters(std::string url, std::string cacheFile, platform::HTTPClient* client);
    void update();
    const platform::Value* valueForKey(const std::string& key) const;

    std::string m_jsonSourceURL;
    std::optional<platform::Value> m_parameterDict;
    std::vector<std::function<void()>> m_updateBlocks;
    const std::string m_cacheFile;
    platform::HTTPClient* const m_client;
    std::unique_ptr<platform::NSOperationQueue> m_queue;
};
