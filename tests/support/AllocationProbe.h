#pragma once

#include <atomic>
#include <cstddef>

// The largest single heap allocation made while a probe lives, for tests that show a reader of
// hostile data does not allocate what the data claims. It needs the AddressSanitizer's allocation
// hooks; without them `available()` is false and the test should skip.

#if defined(__SANITIZE_ADDRESS__)
#define TAVRIC_ALLOCATION_PROBE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRIC_ALLOCATION_PROBE 1
#endif
#endif

#ifdef TAVRIC_ALLOCATION_PROBE
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                        void (*)(const volatile void*));
#endif

namespace tavric::test {

class AllocationProbe {
public:
    AllocationProbe()
    {
        largest().store(0);
        active().store(available());
    }
    ~AllocationProbe() { active().store(false); }
    AllocationProbe(const AllocationProbe&) = delete;
    AllocationProbe& operator=(const AllocationProbe&) = delete;

    static bool available()
    {
#ifdef TAVRIC_ALLOCATION_PROBE
        // The sanitizer takes a few hooks per process and never removes them: install once.
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(record, ignore) != 0;
        return installed;
#else
        return false;
#endif
    }
    size_t largestAllocation() const { return largest().load(); }

private:
    static std::atomic<size_t>& largest()
    {
        static std::atomic<size_t> value { 0 };
        return value;
    }
    static std::atomic<bool>& active()
    {
        static std::atomic<bool> value { false };
        return value;
    }
    static void record(const volatile void*, size_t size)
    {
        if (!active().load(std::memory_order_relaxed))
            return;
        size_t seen = largest().load(std::memory_order_relaxed);
        while (size > seen && !largest().compare_exchange_weak(seen, size, std::memory_order_relaxed)) { }
    }
    static void ignore(const volatile void*) { }
};

} // namespace tavric::test
