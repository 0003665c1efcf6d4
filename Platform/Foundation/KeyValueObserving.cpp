/*
 * Keeps each observable's observations in a shared State that tokens reach only through a weak
 * reference, so ending an observation after the object is gone just clears its active flag.
 * will/did announcements count per key, so only the outermost pair notifies. Delivery walks a copy
 * of the list and skips inactive observations.
 */
#include "KeyValueObserving.h"

#include <map>
#include <vector>

namespace platform {

struct KeyValueObservable::State {
    struct Observation {
        std::string key;
        bool prior = false;
        std::function<void(const std::string&, bool)> block;
        bool active = true;
    };
    std::vector<std::shared_ptr<Observation>> observations;
    // Number of open wills per key; the entry is erased when it drops back to zero.
    std::map<std::string, int> nesting;

    void notify(const std::string& key, bool isPrior)
    {
        // A copy, so that blocks may add and end observations while the delivery runs.
        const auto current = observations;
        for (const auto& observation : current) {
            if (observation->active && observation->key == key && (!isPrior || observation->prior))
                observation->block(key, isPrior);
        }
    }
};

KeyValueObservable::KeyValueObservable()
    : m_state(std::make_shared<State>())
{
}

KeyValueObservable::~KeyValueObservable()
{
    // An observation still held by a running delivery's copy is skipped from here on.
    for (const auto& observation : m_state->observations)
        observation->active = false;
}

std::unique_ptr<NotificationObserverToken>
KeyValueObservable::addObserverForKeyPath(std::string key, unsigned options, std::function<void(const std::string&, bool)> block)
{
    auto observation = std::make_shared<State::Observation>();
    observation->key = std::move(key);
    observation->prior = (options & Prior) != 0;
    observation->block = std::move(block);
    m_state->observations.push_back(observation);
    std::weak_ptr<State> weakState = m_state;
    // Clears active before erasing, so a delivery already walking its copy skips this observation.
    auto token = std::make_unique<NotificationObserverToken>([weakState, observation] {
        observation->active = false;
        if (auto state = weakState.lock())
            std::erase(state->observations, observation);
    });
    if (options & Initial) {
        // Hold the observation: the block may end it, and with it the block itself.
        auto keep = observation;
        keep->block(keep->key, false);
    }
    return token;
}

void KeyValueObservable::willChangeValueForKey(const std::string& key)
{
    // Example: will, will, did, did on one key gives a prior call at the first will (0 to 1) and
    // the change call at the last did (1 to 0); the middle two are silent.
    if (m_state->nesting[key]++ == 0) {
        // A local reference keeps State alive if a block destroys the observable during the
        // delivery.
        auto state = m_state;
        state->notify(key, true);
    }
}

void KeyValueObservable::didChangeValueForKey(const std::string& key)
{
    auto it = m_state->nesting.find(key);
    if (it == m_state->nesting.end() || it->second == 0)
        return; // a did without its will: nothing was announced
    if (--it->second == 0) {
        m_state->nesting.erase(it);
        auto state = m_state;
        state->notify(key, false);
    }
}

} // namespace platform
