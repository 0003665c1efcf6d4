#pragma once

#include <functional>

namespace platform {

// Keeps an observation alive: the observation ends when the token is destroyed or remove() is
// called, whichever comes first. Returned by NSNotificationCenter::addObserverForName; the
// observer's owner keeps it as a member, so the observation cannot outlive the owner.
//
// A token belongs to one thread at a time (its owner's); the observation it ends may be
// delivered on any thread, and ending it is safe at any moment, including from inside the
// observer's own block.
class NotificationObserverToken {
public:
    // `remove` ends the observation; it is called at most once.
    explicit NotificationObserverToken(std::function<void()> remove);
    ~NotificationObserverToken();
    NotificationObserverToken(const NotificationObserverToken&) = delete;
    NotificationObserverToken& operator=(const NotificationObserverToken&) = delete;

    void remove();
    bool isActive() const { return static_cast<bool>(m_remove); }

private:
    std::function<void()> m_remove;
};

} // namespace platform
