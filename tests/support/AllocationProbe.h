#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>

#include <unistd.h>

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
        limit().store(0);
        active().store(available());
    }
    ~AllocationProbe()
    {
        active().store(false);
        limit().store(0);
    }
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
    // Ends the process with `message` (a literal) at the first allocation of at least `bytes` while
    // the probe lives: for a test whose fault would take that memory before the test could report
    // it. Each probe starts without a limit.
    void endProcessAtAllocationOf(size_t bytes, const char* message)
    {
        limitMessage().store(message);
        limit().store(bytes);
    }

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
    static std::atomic<size_t>& limit()
    {
        static std::atomic<size_t> value { 0 };
        return value;
    }
    static std::atomic<const char*>& limitMessage()
    {
        static std::atomic<const char*> value { "" };
        return value;
    }
    static void record(const volatile void*, size_t size)
    {
        if (!active().load(std::memory_order_relaxed))
            return;
        if (const size_t most = limit().load(std::memory_order_relaxed); most > 0 && size >= most) {
            const char* message = limitMessage().load();
            [[maybe_unused]] const ssize_t written = ::write(2, message, std::strlen(message));
            ::_exit(1);
        }
        size_t seen = largest().load(std::memory_order_relaxed);
        while (size > seen && !largest().compare_exchange_weak(seen, size, std::memory_order_relaxed)) { }
    }
    static void ignore(const volatile void*) { }
};

} // namespace tavric::test
