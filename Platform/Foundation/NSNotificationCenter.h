#pragma once

#include "NSNotification.h"
#include "NotificationObserverToken.h"

#include <functional>
#include <memory>
#include <string>

namespace platform {

// The notification centre: blocks observe notifications by name and sender and are called when
// one is posted. The process-wide defaultCenter() carries the system's notifications (memory
// warnings, application state, touch-transform and settings changes); tests may make their own.
//
// Any thread may post, observe and remove. A block registered for DeliveryQueue::Posting runs
// synchronously on the posting thread; one for DeliveryQueue::Main runs on a later turn of the
// main run loop. Observers are called in the order they were added, without any lock held, so a
// block may post, add observers and remove any observation, its own included. An observation
// removed during a delivery is not called afterwards, even by that delivery; a removal made on
// another thread than a call already under way waits for that call to return (so do not remove an
// observation while its block waits for the removing thread). Tokens outlive the centre safely;
// the centre's observations end with it.
class NSNotificationCenter {
public:
    enum class DeliveryQueue { Posting, Main };

    static NSNotificationCenter& defaultCenter();

    NSNotificationCenter();
    ~NSNotificationCenter();
    NSNotificationCenter(const NSNotificationCenter&) = delete;
    NSNotificationCenter& operator=(const NSNotificationCenter&) = delete;

    // An empty name observes every name; a null object observes every sender.
    [[nodiscard]] std::unique_ptr<NotificationObserverToken>
    addObserverForName(std::string name, const void* object, std::function<void(const NSNotification&)> block,
                       DeliveryQueue queue = DeliveryQueue::Posting);

    void postNotification(const NSNotification& notification);
    void postNotificationName(const std::string& name, const void* object, Value userInfo = {});

private:
    struct Observation;
    struct State;

    std::shared_ptr<State> m_state;
};

} // namespace platform
