/*
 * Loads a starting text from a file or a string and keeps it current by downloading its address on
 * a repeating timer. The factories put the object in a shared_ptr before starting the timer,
 * because the timer callback captures a weak pointer from weak_from_this. Each tick starts at most
 * one download on a queue shared by all instances. A successful reply that differs from the
 * current text replaces it and is passed to the update block. Failures are logged once per
 * address, tracked in a mutex-guarded set. stop, which the destructor also runs, invalidates the
 * timer and cancels the download.
 */
#include "SelfUpdatingText.h"

#include "HTTPClient.h"
#include "HTTPRequestOperation.h"
#include "NSFileManager.h"
#include "NSOperationQueue.h"
#include "NSTimer.h"
#include "SystemLog.h"
#include "UTF8Text.h"

#include <cmath>
#include <mutex>
#include <set>

namespace {

platform::NSOperationQueue& sharedQueue()
{
    // Created on the first call and never freed, so it outlives every instance. It runs at most
    // four downloads at once across all instances.
    static platform::NSOperationQueue* queue = [] {
        auto* made = new platform::NSOperationQueue;
        made->setMaxConcurrentOperationCount(4);
        made->setName("SelfUpdatingText downloads");
        return made;
    }();
    return *queue;
}

// The addresses whose failure has already been logged; the mutex guards the set because failure
// callbacks from every instance touch it.
struct LoggedFailures {
    std::mutex mutex;
    std::set<std::string> addresses;
};

LoggedFailures& loggedFailures()
{
    static LoggedFailures failures;
    return failures;
}

constexpr const char* logCategory = "SelfUpdatingText";

} // namespace

std::shared_ptr<SelfUpdatingText> SelfUpdatingText::initWithTextFile_updateURL(const std::string& path,
                                                                               const std::string& url,
                                                                               platform::HTTPClient* client)
{
    platform::Error error;
    auto data = platform::NSFileManager::defaultManager().contentsAtPath(path, &error);
    std::string text;
    if (data) {
        text.assign(data->begin(), data->end());
        if (!platform::isValidUTF8(text)) {
            data.reset();
            error.description = "The file is not valid UTF-8.";
        }
    }
    if (!data) {
        platform::SystemLog::error(logCategory, "SelfUpdatingText: Error reading file ", path, ": ", error.description);
        return nullptr;
    }
    return initWithString_updateURL(text, url, client);
}

std::shared_ptr<SelfUpdatingText> SelfUpdatingText::initWithString_updateURL(const std::string& text,
                                                                             const std::string& url,
                                                                             platform::HTTPClient* client)
{
    // The constructor is private, so make_shared cannot be used. Ownership must exist before
    // startTimer, or weak_from_this would give an empty pointer and the timer would never reach
    // the object.
    std::shared_ptr<SelfUpdatingText> updating(new SelfUpdatingText(text, url, client));
    updating->startTimer();
    return updating;
}

SelfUpdatingText::SelfUpdatingText(std::string text, std::string url, platform::HTTPClient* client)
    : m_updateURL(std::move(url))
    , m_textContent(std::move(text))
    , m_client(client ? client : &platform::HTTPClient::shared())
{
}

SelfUpdatingText::~SelfUpdatingText()
{
    stop();
}

void SelfUpdatingText::startTimer()
{
    if (m_updateTimer)
        m_updateTimer->invalidate();
    std::weak_ptr<SelfUpdatingText> weakSelf = weak_from_this();
    // A non-finite, zero or negative interval falls back to defaultUpdateInterval, so
    // setUpdateInterval(0) still polls every 10 s.
    double interval = std::isfinite(m_updateInterval) && m_updateInterval > 0 ? m_updateInterval : defaultUpdateInterval;
    m_updateTimer = platform::NSTimer::scheduledTimerWithTimeInterval(interval, true, [weakSelf](platform::NSTimer&) {
        if (auto self = weakSelf.lock())
            self->checkForTextFileUpdate();
    });
}

void SelfUpdatingText::setUpdateInterval(double seconds)
{
    m_updateInterval = seconds;
    startTimer();
}

void SelfUpdatingText::stop()
{
    if (m_updateTimer)
        m_updateTimer->invalidate();
    m_updateTimer = nullptr;
    if (m_downloadOperation)
        m_downloadOperation->cancel();
    m_downloadOperation = nullptr;
}

void SelfUpdatingText::checkForTextFileUpdate()
{
    // At most one download per instance: a tick is skipped while the previous download is
    // unfinished.
    if (m_downloadOperation && !m_downloadOperation->isFinished())
        return;
    platform::HTTPRequest request;
    request.url = m_updateURL;
    auto operation = platform::HTTPRequestOperation::operationWithRequest(request, platform::HTTPResponseKind::Text, m_client);
    std::weak_ptr<SelfUpdatingText> weakSelf = weak_from_this();
    std::string url = m_updateURL;
    operation->setCompletionBlockWithSuccess_failure(
        [weakSelf](platform::HTTPResponseObject& result) {
            auto self = weakSelf.lock();
            // An identical text neither reassigns the content nor calls the update block.
            if (!self || result.text == self->m_textContent)
                return;
            self->m_textContent = result.text;
            if (self->m_updateBlock)
                self->m_updateBlock(self->m_textContent);
        },
        [url](const platform::HTTPResponse&, const platform::Error& error) {
            auto& failures = loggedFailures();
            {
                std::lock_guard lock(failures.mutex);
                // insert reports false for an address already in the set, so only the first
                // failure of each address reaches the log.
                if (!failures.addresses.insert(url).second)
                    return;
            }
            platform::SystemLog::error(logCategory, "Error updating text file from URL ", url, ". Reason: ",
                                       error.description);
        });
    m_downloadOperation = operation;
    sharedQueue().addOperation(operation);
}

void SelfUpdatingText::forgetLoggedFailuresForTesting()
{
    auto& failures = loggedFailures();
    std::lock_guard lock(failures.mutex);
    failures.addresses.clear();
}
