/*
 * Provides key-value parameters fetched as a JSON dictionary from a URL and polled again and
 * again, with the last dictionary that differed from the one held written to a binary property
 * list cache that is read back when an instance is built. update sends the request on an operation
 * queue, and on success or failure it schedules the next update on the main run loop after
 * pollInterval, for as long as the instance lives. receivedObject replaces the dictionary only
 * when it differs, caches it and runs the update blocks. The typed getters read that dictionary,
 * and the _withDefault statics read the shared instance that initializeWithJSONURL installs.
 */
#include "RemoteParameters.h"

#include "HTTPClient.h"
#include "HTTPRequestOperation.h"
#include "NSFileManager.h"
#include "NSOperationQueue.h"
#include "NSPropertyListSerialization.h"
#include "RunLoop.h"
#include "SystemLog.h"
#include "UIColor.h"

#include <algorithm>
#include <cmath>
#include <limits>

using platform::Value;

namespace {

std::shared_ptr<RemoteParameters>& sharedSlot()
{
    static std::shared_ptr<RemoteParameters> instance;
    return instance;
}

constexpr const char* logCategory = "RemoteParameters";

} // namespace

void RemoteParameters::initializeWithJSONURL(const std::string& url)
{
    // A second call replaces the shared instance; the old one is dropped once no caller holds it.
    sharedSlot() = initWithJSONUrl(url);
}

std::shared_ptr<RemoteParameters> RemoteParameters::sharedInstance()
{
    return sharedSlot();
}

void RemoteParameters::resetSharedInstanceForTesting()
{
    sharedSlot() = nullptr;
}

std::string RemoteParameters::defaultCacheFile()
{
    std::string base = platform::userBaseDirectory("XDG_CACHE_HOME", ".cache");
    // Without a base directory the path stays empty, which turns caching off.
    if (base.empty())
        return {};
    base.append("/Tavric/cachedRemoteParameters");
    return base;
}

std::shared_ptr<RemoteParameters> RemoteParameters::initWithJSONUrl(const std::string& url, std::string cacheFile,
                                                                    platform::HTTPClient* client)
{
    if (cacheFile.empty())
        cacheFile = defaultCacheFile();
    std::shared_ptr<RemoteParameters> parameters(new RemoteParameters(url, std::move(cacheFile), client));
    // Polling starts only after a shared_ptr owns the object, because update takes weak_from_this,
    // which is empty inside the constructor and would stop the polling.
    parameters->update();
    return parameters;
}

RemoteParameters::RemoteParameters(std::string url, std::string cacheFile, platform::HTTPClient* client)
    : m_jsonSourceURL(std::move(url))
    , m_cacheFile(std::move(cacheFile))
    , m_client(client ? client : &platform::HTTPClient::shared())
    , m_queue(std::make_unique<platform::NSOperationQueue>())
{
    // A missing file is simply no cached parameters.
    if (!m_cacheFile.empty()) {
        auto cached = platform::NSPropertyListSerialization::propertyListWithContentsOfFile(m_cacheFile);
        // A cache that does not hold a dictionary is ignored, as if there were none.
        if (cached && cached->isDictionary())
            m_parameterDict = std::move(*cached);
    }
}

RemoteParameters::~RemoteParameters()
{
    // Operations still on the queue are cancelled; any completion that runs later finds the weak
    // pointer expired.
    m_queue->cancelAllOperations();
}

void RemoteParameters::update()
{
    auto request = platform::HTTPRequest::requestWithURL_cachePolicy_timeoutInterval(
        m_jsonSourceURL, platform::NSURLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData, requestTimeout);
    auto operation = platform::HTTPRequestOperation::operationWithRequest(request, platform::HTTPResponseKind::JSON, m_client);
    std::weak_ptr<RemoteParameters> weakSelf = weak_from_this();
    auto scheduleNext = [weakSelf] {
        platform::RunLoop::main().postAfter(pollInterval, [weakSelf] {
            if (auto self = weakSelf.lock())
                self->update();
        });
    };
    operation->setCompletionBlockWithSuccess_failure(
        [weakSelf, scheduleNext](platform::HTTPResponseObject& result) {
            if (auto self = weakSelf.lock()) {
                self->receivedObject(result.value);
                scheduleNext();
            }
        },
        [weakSelf, scheduleNext](const platform::HTTPResponse&, const platform::Error&) {
            if (weakSelf.lock())
                scheduleNext();
        });
    m_queue->addOperation(operation);
}

void RemoteParameters::receivedObject(const Value& object)
{
    if (!object.isDictionary()) {
        platform::SystemLog::error(logCategory, "RemoteParameters JSON root object has to be a dictionary!");
        return;
    }
    // An identical dictionary is neither cached nor announced, so update blocks run only when
    // something changed.
    if (m_parameterDict && *m_parameterDict == object)
        return;
    m_parameterDict = object;
    if (!m_cacheFile.empty()) {
        platform::NSFileManager::defaultManager().createDirectoryAtPath(platform::parentDirectory(m_cacheFile), true);
        platform::Error error;
        // A property list holds no null, so parameters with a JSON null stay uncached.
        if (!platform::NSPropertyListSerialization::writePropertyList(object, m_cacheFile,
                                                                      platform::NSPropertyListSerialization::PropertyListFormat::Binary, &error))
            platform::SystemLog::error(logCategory, "Could not cache the parameters: ", error.description);
    }
    // A closure may register another; that one has run already (it runs at once when registered).
    auto blocks = m_updateBlocks;
    for (const auto& block : blocks)
        block();
}

void RemoteParameters::performBlockOnUpdates(std::function<void()> block)
{
    // An empty block is dropped. A kept block runs at once if parameters exist already, from the
    // cache or a fetch, and runs again on every later change; blocks are never removed.
    if (!block)
        return;
    m_updateBlocks.push_back(block);
    if (m_parameterDict)
        block();
}

const Value* RemoteParameters::valueForKey(const std::string& key) const
{
    return m_parameterDict ? m_parameterDict->find(key) : nullptr;
}

bool RemoteParameters::containsKey(const std::string& key) const
{
    return valueForKey(key) != nullptr;
}

std::optional<std::string> RemoteParameters::stringForKey(const std::string& key) const
{
    const Value* value = valueForKey(key);
    if (!value || !value->isString())
        return std::nullopt;
    return value->stringValue();
}

bool RemoteParameters::boolForKey(const std::string& key) const
{
    const Value* value = valueForKey(key);
    return value && value->boolValue();
}

int32_t RemoteParameters::intForKey(const std::string& key) const
{
    const Value* value = valueForKey(key);
    if (!value)
        return 0;
    int64_t number = value->integerValue();
    // A value of 5e9 becomes 2147483647; a missing key gives 0.
    return int32_t(std::clamp<int64_t>(number, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

float RemoteParameters::floatForKey(const std::string& key) const
{
    const Value* value = valueForKey(key);
    return value ? float(value->doubleValue()) : 0.0f;
}

std::shared_ptr<platform::UIColor> RemoteParameters::colorForKey(const std::string& key) const
{
    const Value* value = valueForKey(key);
    if (!value || !value->isArray() || value->count() == 0)
        return nullptr;
    std::vector<double> components;
    for (size_t index = 0; index < value->count(); ++index) {
        const Value& item = value->at(index);
        if (!item.isInteger() && !item.isReal())
            return nullptr;
        double component = item.doubleValue();
        if (!std::isfinite(component))
            return nullptr;
        // A component above 1 is read as 0 to 255, so [255, 128, 0] gives red 1, green about 0.502
        // and blue 0; components of 1 or less are taken as fractions.
        components.push_back(component > 1 ? component / 255.0 : component);
    }
    switch (components.size()) {
    case 1:
        return platform::UIColor::colorWithWhite_alpha(components[0], 1);
    case 2:
        return platform::UIColor::colorWithWhite_alpha(components[0], components[1]);
    case 3:
        return platform::UIColor::colorWithRed_green_blue_alpha(components[0], components[1], components[2], 1);
    default:
        // Four or more components give red, green, blue and alpha; anything after the fourth is
        // ignored.
        return platform::UIColor::colorWithRed_green_blue_alpha(components[0], components[1], components[2], components[3]);
    }
}

std::string RemoteParameters::stringForKey_withDefault(const std::string& key, const std::string& fallback)
{
    auto shared = sharedInstance();
    // The fallback is used both when the key is missing and when its value is not a string.
    auto value = shared ? shared->stringForKey(key) : std::nullopt;
    return value ? *value : fallback;
}

int32_t RemoteParameters::intForKey_withDefault(const std::string& key, int32_t fallback)
{
    auto shared = sharedInstance();
    // A key that is present but of another type gives that getter's conversion, not the fallback.
    return shared && shared->containsKey(key) ? shared->intForKey(key) : fallback;
}

float RemoteParameters::floatForKey_withDefault(const std::string& key, float fallback)
{
    auto shared = sharedInstance();
    return shared && shared->containsKey(key) ? shared->floatForKey(key) : fallback;
}

bool RemoteParameters::boolForKey_withDefault(const std::string& key, bool fallback)
{
    auto shared = sharedInstance();
    return shared && shared->containsKey(key) ? shared->boolForKey(key) : fallback;
}

std::shared_ptr<platform::UIColor> RemoteParameters::colorForKey_withDefault(const std::string& key,
                                                                            std::shared_ptr<platform::UIColor> fallback)
{
    auto shared = sharedInstance();
    // A present key that does not give a valid colour returns null; only a missing key uses the
    // fallback, and red when that is null.
    if (shared && shared->containsKey(key))
        return shared->colorForKey(key);
    return fallback ? fallback : platform::UIColor::redColor();
}
