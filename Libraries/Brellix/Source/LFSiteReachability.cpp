/*
 * Ties a connection monitor to a HEAD request. startChecking registers for change notifications on
 * the main queue and checks at once. Each check cancels any running request and starts a new one
 * at siteURL. The request's completion or failure reaches this object as its delegate and becomes
 * an available or not-available report. A check that finds no connection, or cannot start the
 * request, reports not-available at once.
 */
#include "LFSiteReachability.h"

#include "HTTPClient.h"
#include "NSNotificationCenter.h"
#include "NotificationObserverToken.h"
#include "Reachability.h"

std::shared_ptr<LFSiteReachability> LFSiteReachability::init()
{
    return initWithHTTPClient_reachability(platform::HTTPClient::shared(),
                                           platform::Reachability::reachabilityForInternetConnection());
}

std::shared_ptr<LFSiteReachability> LFSiteReachability::initWithHTTPClient_reachability(
    platform::HTTPClient& client, std::shared_ptr<platform::Reachability> reachability)
{
    return std::make_shared<LFSiteReachability>(Passkey {}, client, std::move(reachability));
}

LFSiteReachability::LFSiteReachability(Passkey, platform::HTTPClient& client,
                                       std::shared_ptr<platform::Reachability> reachability)
    : m_reachability(std::move(reachability))
    , m_request(LFHTTPRequest::initWithHTTPClient(client))
{
}

LFSiteReachability::~LFSiteReachability()
{
    stopChecking();
}

void LFSiteReachability::startChecking()
{
    // While the observer token exists a second call does nothing, so the observer and notifier are
    // registered once.
    if (m_observer)
        return;
    // The request's delegate is this object, held weakly through an alias of its own pointer.
    m_request->setDelegate(std::shared_ptr<LFHTTPRequestDelegate>(shared_from_this(), this));
    // The observer captures a weak pointer, so a notification arriving after this object is gone
    // calls nothing.
    std::weak_ptr<LFSiteReachability> weak = weak_from_this();
    m_observer = platform::NSNotificationCenter::defaultCenter().addObserverForName(
        platform::Reachability::kReachabilityChangedNotification, m_reachability.get(),
        [weak](const platform::NSNotification&) {
            if (auto self = weak.lock())
                self->check();
        },
        platform::NSNotificationCenter::DeliveryQueue::Main);
    m_reachability->startNotifier();
    check();
}

void LFSiteReachability::stopChecking()
{
    m_observer.reset();
    m_reachability->stopNotifier();
    m_request->cancelWithoutDelegateMessage();
}

void LFSiteReachability::check()
{
    // Cancelling without the delegate message keeps a superseded check silent, so only the newest
    // request's outcome is reported.
    m_request->cancelWithoutDelegateMessage();
    if (m_reachability->currentReachabilityStatus() == platform::NetworkStatus::NotReachable
        || !m_request->performMethod_onURL_withData(LFHTTPRequest::HEADMethod, m_siteURL, std::nullopt))
        report(false);
}

void LFSiteReachability::report(bool available)
{
    // The strong pointer keeps this object alive while the delegate runs, so the delegate may drop
    // it inside the call.
    auto self = shared_from_this();
    auto delegate = m_delegate.lock();
    if (!delegate)
        return;
    if (available)
        delegate->reachability_siteIsAvailable(*this);
    else
        delegate->reachabilityNotAvailable(*this);
}

void LFSiteReachability::httpRequestDidComplete(LFHTTPRequest&)
{
    report(true);
}

void LFSiteReachability::httpRequest_didFailWithError(LFHTTPRequest&, const std::string&)
{
    report(false);
}
