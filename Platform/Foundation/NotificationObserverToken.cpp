#include "NotificationObserverToken.h"

#include <utility>

namespace platform {

NotificationObserverToken::NotificationObserverToken(std::function<void()> remove)
    : m_remove(std::move(remove))
{
}

NotificationObserverToken::~NotificationObserverToken() { remove(); }

void NotificationObserverToken::remove()
{
    // Taken out first, so a removal that re-enters (the block destroying the token while its
    // own removal runs) finds nothing left to do.
    if (auto removeNow = std::exchange(m_remove, nullptr))
        removeNow();
}

} // namespace platform
