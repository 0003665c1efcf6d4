#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {
class HTTPClient;
class HTTPRequestOperation;
class NSTimer;
} // namespace platform

// A text that refreshes itself from an address: a repeating timer downloads the address as UTF-8
// text every updateInterval seconds and, when the text changed, hands it to the update block on
// the main queue. Downloads of all instances share one queue (4 at a time); an address's first
// failure is logged, later ones of the same address are not. Main thread.
class SelfUpdatingText : public std::enable_shared_from_this<SelfUpdatingText> {
public:
    static constexpr double defaultUpdateInterval = 10;

    // Null, logging "SelfUpdatingText: Error reading file <path>: <reason>", when the file cannot
    // be read as UTF-8.
    static std::shared_ptr<SelfUpdatingText> initWithTextFile_updateURL(const std::string& path, const std::string& url,
                                                                       platform::HTTPClient* client = nullptr);
    static std::shared_ptr<SelfUpdatingText> initWithString_updateURL(const std::string& text, const std::string& url,
                                                                     platform::HTTPClient* client = nullptr);
    ~SelfUpdatingText();

    const std::string& textContent() const { return m_textContent; }
    void setTextContent(const std::string& text) { m_textContent = text; }
    const std::function<void(const std::string&)>& updateBlock() const { return m_updateBlock; }
    void setUpdateBlock(std::function<void(const std::string&)> block) { m_updateBlock = std::move(block); }
    double updateInterval() const { return m_updateInterval; }
    // Restarts the repeating timer with the interval.
    void setUpdateInterval(double seconds);

    void checkForTextFileUpdate();
    // Stops the timer and cancels the download.
    void stop();

    const std::string& updateURL() const { return m_updateURL; }
    // Tests: the download under way, if any.
    std::shared_ptr<platform::HTTPRequestOperation> downloadOperation() const { return m_downloadOperation; }
    static void forgetLoggedFailuresForTesting();

private:
    SelfUpdatingText(std::string text, std::string url, platform::HTTPClient* client);
    void startTimer();

    std::shared_ptr<platform::NSTimer> m_updateTimer;
    std::string m_updateURL;
    std::shared_ptr<platform::HTTPRequestOperation> m_downloadOperation;
    std::string m_textContent;
    std::function<void(const std::string&)> m_updateBlock;
    double m_updateInterval = defaultUpdateInterval;
    platform::HTTPClient* const m_client;
};
