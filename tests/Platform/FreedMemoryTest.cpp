#include "FreedMemory.h"

#include <gtest/gtest.h>

#include <cstddef>

// The C library's trim, replaced for this program so that the test sees the call itself: what a
// trim frees depends on the allocator (the sanitizers bring their own), not on this code.
namespace {
int trims = 0;
}
extern "C" int malloc_trim(size_t)
{
    ++trims;
    return 0;
}

namespace tavric::test {
namespace {

TEST(FreedMemoryTest, HandsTheFreedHeapBackThroughTheCLibrarysTrim)
{
#if defined(__GLIBC__)
    trims = 0;
    platform::returnFreedMemoryToTheSystem();
    EXPECT_EQ(trims, 1);
#else
    GTEST_SKIP() << "no trim in this C library";
#endif
}

} // namespace
} // namespace tavric::test
