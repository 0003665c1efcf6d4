#pragma once

#include "LFHTTPRequest.h"

#include <memory>
#include <string>

namespace platform {
class NotificationObserverToken;
class Reachability;
}

class LFSiteReachability;

// Told whether the site answers. Main thread.
class LFSiteReachabilityDelegate {
public:
    virtual ~LFSiteReachabilityDelegate() = default;
    // The machine has a connection and the site answered the HEAD request (with any status).
    virtual void reachability_siteIsAvailable(LFSiteReachability& reachability) { (void)reachability; }
    // No connection, or the site did not answer within the time-out.
    virtual void reachabilityNotAvailable(LFSiteReachability& reachability) { (void)reachability; }
};

// Watches the machine's connection and, whenever it is up (at the start and after each change),
// sends a HEAD request to the site to learn whether the site itself answers. A desktop has no
// cellular link, so an available site is always available over the local network. Main thread.
class LFSiteReachability : public std::enable_shared_from_this<LFSiteReachability>, private LFHTTPRequestDelegate {
    struct Passkey { };

public:
    static std::shared_ptr<LFSiteReachability> init();
    // On the given client and connection monitor (tests give their own).
    static std::shared_ptr<LFSiteReachability> initWithHTTPClient_reachability(
        platform::HTTPClient& client, std::shared_ptr<platform::Reachability> reachability);

    LFSiteReachability(Passkey, platform::HTTPClient& client, std::shared_ptr<platform::Reachability> reachability);
    ~LFSiteReachability() override;

    const std::string& siteURL() const { return m_siteURL; }
    void setSiteURL(std::string url) { m_siteURL = std::move(url); }
    double timeoutInterval() const { return m_request->timeoutInterval(); }
    void setTimeoutInterval(double seconds) { m_request->setTimeoutInterval(seconds); }
    std::weak_ptr<LFSiteReachabilityDelegate> delegate() const { return m_delegate; }
    void setDelegate(std::weak_ptr<LFSiteReachabilityDelegate> delegate) { m_delegate = std::move(delegate); }

    void startChecking();
    void stopChecking();
    bool isChecking() const { return m_observer != nullptr; }

private:
    void check();
    void report(bool available);

    unsigned answeredOperations() const override { return LFHTTPRequestDidComplete | LFHTTPRequestDidFail; }
    void httpRequestDidComplete(LFHTTPRequest& request) override;
    void httpRequest_didFailWithError(LFHTTPRequest& request, const std::string& error) override;

    std::shared_ptr<platform::Reachability> m_reachability;
    std::shared_ptr<LFHTTPRequest> m_request;
    std::unique_ptr<platform::NotificationObserverToken> m_observer;
    std::weak_ptr<LFSiteReachabilityDelegate> m_delegate;
    std::string m_siteURL;
};
