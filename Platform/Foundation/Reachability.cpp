/*
 * Builds reachability monitors on a source from a process-wide factory, or on the netlink source
 * when no factory is installed or it yields null, and relays the source's change callbacks to the
 * main run loop as notifications. The factory lives in a function-local static guarded by
 * factoryMutex. Each startNotifier gives its callbacks a fresh shared flag that stopNotifier
 * clears, so changes still queued from a stopped run are dropped; a weak pointer drops them once
 * the monitor is gone. The destructor stops any running notifier.
 */
#include "Reachability.h"

#include "NSNotificationCenter.h"
#include "NetlinkReachabilitySource.h"
#include "RunLoop.h"

#include <cassert>
#include <mutex>

namespace platform {

namespace {

std::mutex factoryMutex;
Reachability::SourceFactory& installedFactory()
{
    static Reachability::SourceFactory factory;
    return factory;
}

} // namespace

void Reachability::setSourceFactoryForTesting(SourceFactory factory)
{
    std::lock_guard lock(factoryMutex);
    installedFactory() = std::move(factory);
}

std::shared_ptr<Reachability> Reachability::reachabilityForInternetConnection()
{
    std::shared_ptr<ReachabilitySource> source;
    {
        std::lock_guard lock(factoryMutex);
        // The factory is called under the lock, so a concurrent setSourceFactoryForTesting cannot
        // swap it mid-call.
        if (installedFactory())
            source = installedFactory()();
    }
    // A factory that returns null falls back to the kernel source as well.
    if (!source)
        source = std::make_shared<NetlinkReachabilitySource>();
    return initWithSource(std::move(source));
}

std::shared_ptr<Reachability> Reachability::initWithSource(std::shared_ptr<ReachabilitySource> source)
{
    if (!source)
        return nullptr;
    // The constructor is private, so std::make_shared cannot reach it; a null source yields no
    // monitor.
    return std::shared_ptr<Reachability>(new Reachability(std::move(source)));
}

Reachability::Reachability(std::shared_ptr<ReachabilitySource> source)
    : m_source(std::move(source))
{
}

Reachability::~Reachability() { stopNotifier(); }

NetworkStatus Reachability::currentReachabilityStatus() const
{
    assert(RunLoop::isMainThread());
    return m_source->currentStatus();
}

bool Reachability::startNotifier()
{
    assert(RunLoop::isMainThread());
    if (m_running)
        return true;
    m_running = true;
    // A new flag per start: callbacks of this run hold it, and stopNotifier sets it false.
    auto alive = std::make_shared<bool>(true);
    m_generationAlive = alive;
    std::weak_ptr<Reachability> weakSelf = weak_from_this();
    // The source may call from its own thread: the change crosses to the main run loop, where the
    // monitor (if it still exists and this notifier still runs) posts it.
    m_source->start([weakSelf, alive](NetworkStatus) {
        RunLoop::main().post([weakSelf, alive] {
            auto self = weakSelf.lock();
            if (!self || !*alive)
                return;
            NSNotificationCenter::defaultCenter().postNotificationName(kReachabilityChangedNotification, self.get());
        });
    });
    return true;
}

void Reachability::stopNotifier()
{
    if (!m_running)
        return;
    // The flag is cleared before the source stops, so changes the source reports while stopping
    // are already refused.
    m_running = false;
    *m_generationAlive = false;
    m_generationAlive.reset();
    m_source->stop();
}

} // namespace platform
