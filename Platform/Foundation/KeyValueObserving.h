#pragma once

#include "NotificationObserverToken.h"

#include <functional>
#include <memory>
#include <string>

namespace platform {

// Change observation of named properties. An observable object announces a change of one of its
// properties with willChangeValueForKey before and didChangeValueForKey after the change; each
// observer of that key is called after the change (and, when it asked for prior calls, before it
// too), on the thread that made the change. Observers read the new value from the object itself.
// Nested announcements of one key count: observers hear one prior call at the outermost will and
// one call at the matching did.
//
// Main thread objects: observe, announce and end observations on the one thread. A block may end
// any observation, its own included; an observation ended during a delivery is not called
// afterwards. Tokens outlive the object safely.
class KeyValueObservable {
public:
    enum Options : unsigned {
        None = 0,
        Initial = 1, // call the block once at once, while the observation is made
        Prior = 2, // call the block before each change as well (isPrior true)
    };

    KeyValueObservable();
    virtual ~KeyValueObservable();
    KeyValueObservable(const KeyValueObservable&) = delete;
    KeyValueObservable& operator=(const KeyValueObservable&) = delete;

    [[nodiscard]] std::unique_ptr<NotificationObserverToken>
    addObserverForKeyPath(std::string key, unsigned options, std::function<void(const std::string& key, bool isPrior)> block);

    void willChangeValueForKey(const std::string& key);
    void didChangeValueForKey(const std::string& key);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace platform
