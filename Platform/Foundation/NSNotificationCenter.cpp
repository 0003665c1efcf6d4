#include "NSNotificationCenter.h"

#include "RunLoop.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

struct NSNotificationCenter::Observation {
    Observation(std::string name, const void* object, std::function<void(const NSNotification&)> block,
                DeliveryQueue queue)
        : name(std::move(name))
        , object(object)
        , block(std::move(block))
        , queue(queue)
    {
    }

    bool matches(const NSNotification& notification) const
    {
        return (name.empty() || name == notification.name) && (!object || object == notification.object);
    }

    void deliver(const NSNotification& notification)
    {
        {
            std::lock_guard lock(mutex);
            if (removed || !block)
                return;
            callers.push_back(std::this_thread::get_id());
        }
        // Leaves the list of callers even when the block throws.
        struct Departure {
            Observation& observation;
            ~Departure()
            {
                {
                    std::lock_guard lock(observation.mutex);
                    auto& callers = observation.callers;
                    callers.erase(std::find(callers.begin(), callers.end(), std::this_thread::get_id()));
                }
                observation.idle.notify_all();
            }
        } departure { *this };
        block(notification);
    }

    // Ends the observation: no call starts after this, and calls under way on other threads have
    // returned when it returns. A call under way on this thread (the block removing itself, or a
    // block removing another observation it interrupted) is left to finish.
    void cancel()
    {
        std::unique_lock lock(mutex);
        removed = true;
        const auto self = std::this_thread::get_id();
        idle.wait(lock, [&] {
            return std::all_of(callers.begin(), callers.end(), [&](std::thread::id id) { return id == self; });
        });
    }

    const std::string name;
    const void* const object;
    const std::function<void(const NSNotification&)> block; // never reset: it may be running
    const DeliveryQueue queue;

    std::mutex mutex;
    std::condition_variable idle;
    bool removed = false;
    std::vector<std::thread::id> callers; // threads inside the block now, once per call
};

struct NSNotificationCenter::State {
    std::mutex mutex;
    std::vector<std::shared_ptr<Observation>> observations;
};

NSNotificationCenter& NSNotificationCenter::defaultCenter()
{
    // Never destroyed: tokens held by other statics may end their observations during exit.
    static NSNotificationCenter* center = new NSNotificationCenter;
    return *center;
}

NSNotificationCenter::NSNotificationCenter()
    : m_state(std::make_shared<State>())
{
}

NSNotificationCenter::~NSNotificationCenter()
{
    std::vector<std::shared_ptr<Observation>> observations;
    {
        std::lock_guard lock(m_state->mutex);
        observations.swap(m_state->observations);
    }
    // Deliveries already queued on the main run loop are dropped.
    for (const auto& observation : observations) {
        std::lock_guard lock(observation->mutex);
        observation->removed = true;
    }
}

std::unique_ptr<NotificationObserverToken>
NSNotificationCenter::addObserverForName(std::string name, const void* object,
                                         std::function<void(const NSNotification&)> block, DeliveryQueue queue)
{
    auto observation = std::make_shared<Observation>(std::move(name), object, std::move(block), queue);
    {
        std::lock_guard lock(m_state->mutex);
        m_state->observations.push_back(observation);
    }
    std::weak_ptr<State> weakState = m_state;
    return std::make_unique<NotificationObserverToken>([weakState, observation] {
        if (auto state = weakState.lock()) {
            std::lock_guard lock(state->mutex);
            auto& list = state->observations;
            list.erase(std::remove(list.begin(), list.end(), observation), list.end());
        }
        observation->cancel();
    });
}

void NSNotificationCenter::postNotification(const NSNotification& notification)
{
    std::vector<std::shared_ptr<Observation>> targets;
    {
        std::lock_guard lock(m_state->mutex);
        for (const auto& observation : m_state->observations) {
            if (observation->matches(notification))
                targets.push_back(observation);
        }
    }
    for (const auto& observation : targets) {
        if (observation->queue == DeliveryQueue::Main)
            RunLoop::main().post([observation, notification] { observation->deliver(notification); });
        else
            observation->deliver(notification);
    }
}

void NSNotificationCenter::postNotificationName(const std::string& name, const void* object, Value userInfo)
{
    postNotification(NSNotification { name, object, std::move(userInfo) });
}

} // namespace platform
