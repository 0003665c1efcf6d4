/*
 * Tests Promise on the fixture's virtual-time loop. Continuations never run inside the call that
 * settles or attaches, only on later turns of the loop, and only the first settlement counts.
 * Rejections skip then() and reach catchError(), which may recover or reject again. A then() that
 * returns a promise waits for it, and a settlement made on another thread is delivered on the main
 * loop.
 */
#include "Promise.h"
#include "VirtualTimeFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using platform::Error;
using platform::Promise;

class PromiseTest : public VirtualTimeFixture {
protected:
    // Each rejection carries its own code, so a catch can show which failure it received.
    static Error failure(int64_t code) { return Error::make("test", code, "failure " + std::to_string(code)); }
};

TEST_F(PromiseTest, ContinuationsRunOnLaterTurnsInOrderAndTheFirstSettlementCounts)
{
    auto [promise, resolver] = Promise<int>::pending();
    std::vector<std::string> ran;
    promise.done([&](const int& value) { ran.push_back("first " + std::to_string(value)); }, nullptr);
    // 21 doubled gives 42; this chain was attached after the first done(), and its line comes
    // second.
    promise.then([](const int& value) { return value * 2; }).done([&](const int& value) { ran.push_back("doubled " + std::to_string(value)); }, nullptr);
    resolver.fulfill(21);
    // Both later settlements are ignored, because the promise is already fulfilled with 21.
    resolver.reject(failure(1));
    resolver.fulfill(5);
    EXPECT_TRUE(ran.empty()) << "nothing runs inside the call that settles";
    EXPECT_FALSE(promise.isPending());
    loop.runUntilIdle();
    EXPECT_EQ(ran, (std::vector<std::string> { "first 21", "doubled 42" }));

    // Attached after settling: still a later turn.
    promise.done([&](const int&) { ran.push_back("late"); }, nullptr);
    EXPECT_EQ(ran.size(), 2u);
    loop.runUntilIdle();
    EXPECT_EQ(ran.back(), "late");
}

TEST_F(PromiseTest, ARejectionSkipsThenAndACatchMayRecoverOrFailAgain)
{
    std::vector<std::string> ran;
    // Rejected with code 1, the then() is skipped. The first catch sees 1 and fails again with 2,
    // and the second sees 2 and recovers with 7. Only done's value handler runs.
    Promise<int>::rejected(failure(1))
        .then([&](const int& value) {
            ran.push_back("then");
            return value;
        })
        .catchError([&](const Error& error) {
            ran.push_back("caught " + std::to_string(error.code));
            return Promise<int>::rejected(failure(2));
        })
        .catchError([&](const Error& error) {
            ran.push_back("caught " + std::to_string(error.code));
            return Promise<int>::fulfilled(7);
        })
        .done([&](const int& value) { ran.push_back("value " + std::to_string(value)); },
              [&](const Error&) { ran.push_back("failed"); });
    loop.runUntilIdle();
    EXPECT_EQ(ran, (std::vector<std::string> { "caught 1", "caught 2", "value 7" }));
}

TEST_F(PromiseTest, AThenThatReturnsAPromiseIsFollowedAndSettlingFromAnotherThreadRunsOnTheMainLoop)
{
    auto [inner, innerResolver] = Promise<std::string>::pending();
    std::optional<std::string> result;
    bool onMain = false;
    // The then() returns the inner promise, so the chain's value is the inner string rather than
    // the promise.
    Promise<int>::fulfilled(3).then([inner = inner](const int&) { return inner; }).done(
        [&](const std::string& value) {
            result = value;
            onMain = platform::RunLoop::isMainThread();
        },
        nullptr);
    loop.runUntilIdle();
    // Turns have run, but the inner promise is still pending, so done() has not been called.
    EXPECT_FALSE(result);
    // join() makes sure the settlement has happened before the loop runs; the continuation must
    // still run on the main thread.
    std::thread([resolver = innerResolver] { resolver.fulfill("from elsewhere"); }).join();
    loop.runUntilIdle();
    EXPECT_EQ(result, "from elsewhere");
    EXPECT_TRUE(onMain);
}

} // namespace
