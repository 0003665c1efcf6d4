/*
 * Keeps released pixel buffers for reuse, up to a byte limit. hold wraps a vector in a shared
 * pointer whose deleter hands it back to the shared State. take hands out the smallest kept buffer
 * at least as large as the request, and freeKept drops them all. Every deleter shares the State,
 * so it outlives the RecycledPixels object while held buffers remain. A mutex guards the map and
 * the byte count.
 */
#include "RecycledPixels.h"

#include <iterator>
#include <map>
#include <mutex>

namespace platform {

struct RecycledPixels::State {
    explicit State(size_t limit)
        : limit(limit)
    {
    }
    const size_t limit;
    mutable std::mutex mutex;
    // By capacity, so that a request finds the smallest that fits.
    std::multimap<size_t, std::vector<uint8_t>> kept;
    // The sum of the kept capacities; it never rises above limit.
    size_t keptBytes = 0;

    void giveBack(std::vector<uint8_t>&& pixels)
    {
        const size_t capacity = pixels.capacity();
        pixels.clear();
        std::lock_guard lock(mutex);
        // Example: with a 100 MB limit and 90 MB kept, a 20 MB buffer is refused.
        if (capacity == 0 || keptBytes + capacity > limit)
            return; // freed as `pixels` goes, outside the keeping
        keptBytes += capacity;
        kept.emplace(capacity, std::move(pixels));
    }
};

RecycledPixels::RecycledPixels(size_t keptBytesLimit)
    : m_state(std::make_shared<State>(keptBytesLimit))
{
}

RecycledPixels::~RecycledPixels() = default;

std::vector<uint8_t> RecycledPixels::take(uint64_t bytes)
{
    std::vector<uint8_t> pixels;
    {
        std::lock_guard lock(m_state->mutex);
        auto fitting = m_state->kept.lower_bound(size_t(bytes));
        // Of those of that capacity, the one let go last, whose pages were touched last.
        if (fitting != m_state->kept.end())
            fitting = std::prev(m_state->kept.upper_bound(fitting->first));
        // A buffer is reused only if it is at most twice the request: a request of 1000 takes a
        // buffer of 1500 but not one of 2500, and a request of zero takes nothing.
        if (fitting != m_state->kept.end() && bytes > 0 && fitting->first / 2 <= bytes) {
            m_state->keptBytes -= fitting->first;
            pixels = std::move(fitting->second);
            m_state->kept.erase(fitting);
        }
    }
    // The buffer comes back cleared, with its capacity kept.
    return pixels;
}

std::shared_ptr<const std::vector<uint8_t>> RecycledPixels::hold(std::vector<uint8_t> pixels)
{
    std::shared_ptr<State> state = m_state;
    return std::shared_ptr<const std::vector<uint8_t>>(new std::vector<uint8_t>(std::move(pixels)),
                                                       [state](const std::vector<uint8_t>* held) {
                                                           std::unique_ptr<std::vector<uint8_t>> owned(const_cast<std::vector<uint8_t>*>(held));
                                                           state->giveBack(std::move(*owned));
                                                       });
}

void RecycledPixels::freeKept()
{
    std::multimap<size_t, std::vector<uint8_t>> kept;
    {
        std::lock_guard lock(m_state->mutex);
        // The buffers are freed when the local map goes, after the lock is released.
        kept.swap(m_state->kept);
        m_state->keptBytes = 0;
    }
}

size_t RecycledPixels::keptBytes() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->keptBytes;
}

} // namespace platform
