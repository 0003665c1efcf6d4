/*
 * Tests a notification centre in which blocks observe a name and/or a sender and are called either
 * on the posting thread or later on the main run loop. Each addObserverForName returns a token
 * that ends the observation when it is removed or destroyed, even after the centre itself is gone.
 * The fixture's record() registers a block that appends "label:name" to calls, and the inherited
 * loop drains deliveries meant for the main queue. The tests cover matching and order, re-entrant
 * changes during delivery, cross-thread posting, and removal that waits for a call running
 * elsewhere.
 */
#include "NSNotificationCenter.h"
#include "RunLoop.h"
#include "VirtualTimeFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using platform::NotificationObserverToken;
using platform::NSNotification;
using platform::NSNotificationCenter;
using platform::Value;
using Queue = NSNotificationCenter::DeliveryQueue;

namespace {

class NSNotificationCenterTest : public VirtualTimeFixture {
protected:
    NSNotificationCenter center;
    std::vector<std::string> calls;

    // An empty name or a null object matches every name or sender. The block captures this, so
    // tokens are test locals that are destroyed before the fixture's members.
    std::unique_ptr<NotificationObserverToken> record(std::string label, std::string name = {},
                                                      const void* object = nullptr, Queue queue = Queue::Posting)
    {
        return center.addObserverForName(
            std::move(name), object, [this, label](const NSNotification& n) { calls.push_back(label + ":" + n.name); },
            queue);
    }
};

} // namespace

TEST_F(NSNotificationCenterTest, DeliversByNameAndSenderInTheOrderObserversWereAdded)
{
    int sender = 0;
    int other = 0;
    auto all = record("all");
    auto named = record("named", "Changed");
    auto fromSender = record("fromSender", {}, &sender);
    auto both = record("both", "Changed", &sender);

    // Trace: a post of Changed from sender matches all four observers, one from other matches only
    // those with no sender, and "Other" matches only those with no name.
    center.postNotificationName("Changed", &sender);
    EXPECT_EQ(calls, (std::vector<std::string> { "all:Changed", "named:Changed", "fromSender:Changed", "both:Changed" }));
    calls.clear();
    center.postNotificationName("Changed", &other);
    EXPECT_EQ(calls, (std::vector<std::string> { "all:Changed", "named:Changed" }));
    calls.clear();
    center.postNotificationName("Other", &sender);
    EXPECT_EQ(calls, (std::vector<std::string> { "all:Other", "fromSender:Other" }));
    calls.clear();
    center.postNotificationName("Other", nullptr);
    EXPECT_EQ(calls, (std::vector<std::string> { "all:Other" }));

    NSNotification received;
    // The block copies the whole notification, so name, object and userInfo can be checked after
    // the post returns.
    auto copy = center.addObserverForName("Info", nullptr, [&](const NSNotification& n) { received = n; });
    center.postNotificationName("Info", &sender, Value::dictionary({ { "key", 7 } }));
    EXPECT_EQ(received.name, "Info");
    EXPECT_EQ(received.object, &sender);
    EXPECT_EQ(received.userInfo["key"], Value(7));
}

TEST_F(NSNotificationCenterTest, EndingTheTokenEndsTheObservation)
{
    auto first = record("first", "N");
    auto second = record("second", "N");
    // Destroying the token and calling remove() both end the observation.
    first.reset();
    second->remove();
    EXPECT_FALSE(second->isActive());
    second->remove(); // twice is harmless
    center.postNotificationName("N", nullptr);
    EXPECT_TRUE(calls.empty());
}

// Trace of the first post: first runs and removes later before its turn, so later never runs.
// added is registered but is not called in this delivery. The nested post is delivered
// synchronously inside first's block. On the second post added already exists, so nothing new is
// registered, and added runs after first.
TEST_F(NSNotificationCenterTest, BlocksMayRemoveAddAndPostDuringDelivery)
{
    std::unique_ptr<NotificationObserverToken> later;
    std::unique_ptr<NotificationObserverToken> added;
    auto first = center.addObserverForName("N", nullptr, [&](const NSNotification&) {
        calls.push_back("first");
        later.reset(); // removed before its turn in this very delivery
        if (!added)
            added = record("added", "N"); // joins from the next post on
        center.postNotificationName("Nested", nullptr); // re-entrant posting takes no lock
    });
    later = record("later", "N");
    auto nested = record("nested", "Nested");

    center.postNotificationName("N", nullptr);
    EXPECT_EQ(calls, (std::vector<std::string> { "first", "nested:Nested" }));
    calls.clear();
    center.postNotificationName("N", nullptr);
    EXPECT_EQ(calls, (std::vector<std::string> { "first", "nested:Nested", "added:N" }));
}

TEST_F(NSNotificationCenterTest, ABlockMayDestroyItsOwnToken)
{
    // The token sits in an outer owner so the block can reset it through a reference while it is
    // running.
    auto token = std::make_unique<std::unique_ptr<NotificationObserverToken>>();
    auto captured = std::make_shared<std::string>("state the block uses after removal");
    *token = center.addObserverForName("N", nullptr, [&token, captured, this](const NSNotification&) {
        token->reset();
        calls.push_back(*captured); // the block itself is still alive until it returns
    });
    // From here the block's copy is the only owner of the string, so the output shows that the
    // block outlives its own removal until it returns. The second post reaches no one.
    captured.reset();
    center.postNotificationName("N", nullptr);
    center.postNotificationName("N", nullptr);
    EXPECT_EQ(calls, (std::vector<std::string> { "state the block uses after removal" }));
}

TEST_F(NSNotificationCenterTest, MainQueueObserversRunOnALaterTurnOfTheMainLoop)
{
    auto onMain = record("main", "N", nullptr, Queue::Main);
    auto dropped = record("dropped", "N", nullptr, Queue::Main);
    // Starts true and is only ever ANDed, so it ends false if any main-queue call runs off the
    // main thread.
    std::atomic<bool> ranOnMain { true };
    auto thread = center.addObserverForName(
        "N", nullptr, [&](const NSNotification&) { ranOnMain = ranOnMain && platform::RunLoop::isMainThread(); },
        Queue::Main);

    center.postNotificationName("N", nullptr);
    // A post from another thread is queued for the main loop as well, so each of the two posts
    // queues one call per observer.
    std::thread([&] { center.postNotificationName("N", nullptr); }).join();
    EXPECT_TRUE(calls.empty());
    dropped.reset(); // removed while its deliveries wait in the loop
    loop.runUntilIdle();
    EXPECT_EQ(calls, (std::vector<std::string> { "main:N", "main:N" }));
    EXPECT_TRUE(ranOnMain);
}

// Once the centre is destroyed, its pending main-loop delivery is discarded, and both kinds of
// token may still be reset or removed afterwards.
TEST_F(NSNotificationCenterTest, TokensOutliveTheirCenter)
{
    auto center = std::make_unique<NSNotificationCenter>();
    int calls = 0;
    auto posting = center->addObserverForName("N", nullptr, [&](const NSNotification&) { ++calls; });
    auto main = center->addObserverForName("N", nullptr, [&](const NSNotification&) { ++calls; }, Queue::Main);
    center->postNotificationName("N", nullptr);
    EXPECT_EQ(calls, 1);
    center.reset();
    loop.runUntilIdle(); // the delivery queued for the main loop ended with the centre
    EXPECT_EQ(calls, 1);
    posting.reset();
    main->remove();
}

TEST_F(NSNotificationCenterTest, ManyThreadsPostAndObserveAtOnce)
{
    // Worked numbers: 4 × 2000 = 8000 posts reach the catch-all, and odd i posts "Named", so 4000
    // reach namedCounter.
    constexpr int threads = 4;
    constexpr int postsPerThread = 2000;
    std::atomic<int> everything { 0 };
    std::atomic<int> named { 0 };
    auto counter = center.addObserverForName({}, nullptr, [&](const NSNotification&) { ++everything; });
    auto namedCounter = center.addObserverForName("Named", nullptr, [&](const NSNotification&) { ++named; });

    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < postsPerThread; ++i)
                center.postNotificationName(i % 2 ? "Named" : "Other", nullptr, Value(t));
        });
    }
    // Observations come and go while the posts fly; each must see only whole deliveries.
    std::thread churn([&] {
        for (int i = 0; i < 500; ++i) {
            auto alive = std::make_shared<int>(i);
            // Each token dies at the end of its iteration while posts may be delivering. alive is
            // kept by the block, so a call on a freed block would show up here.
            auto token = center.addObserverForName("Named", nullptr, [alive](const NSNotification& n) {
                EXPECT_GE(*alive, 0);
                EXPECT_EQ(n.name, "Named");
            });
        }
    });
    for (auto& poster : posters)
        poster.join();
    churn.join();
    EXPECT_EQ(everything, threads * postsPerThread);
    EXPECT_EQ(named, threads * postsPerThread / 2);
}

// A removal made on another thread waits for a call already running there: after remove()
// returns, the owner may free what the block uses.
TEST_F(NSNotificationCenterTest, RemovalWaitsForACallRunningOnAnotherThread)
{
    // Posts made from this thread only count probes, which tells them apart from the poster's
    // blocking call.
    const auto mainThread = std::this_thread::get_id();
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<bool> finished { false };
    std::atomic<int> probes { 0 };
    auto token = center.addObserverForName("N", nullptr, [&](const NSNotification&) {
        if (std::this_thread::get_id() == mainThread) {
            ++probes;
            return;
        }
        entered.set_value();
        release.get_future().wait();
        finished = true;
    });
    // The poster's call stays blocked inside the block until release is set.
    std::thread poster([&] { center.postNotificationName("N", nullptr); });
    entered.get_future().wait();

    std::atomic<bool> finishedWhenRemoved { false };
    // reset must wait for the poster's running call, and finished becomes true only after release,
    // so a reset that returned early would record false.
    std::thread remover([&] {
        token.reset();
        finishedWhenRemoved = finished.load();
    });
    // Once a post from here no longer reaches the observation, its removal is under way.
    while (true) {
        const int before = probes;
        center.postNotificationName("N", nullptr);
        if (probes == before)
            break;
        std::this_thread::yield();
    }
    // Release only after the probe loop shows the removal has started, so the remover is already
    // waiting when the call finishes.
    release.set_value();
    remover.join();
    poster.join();
    EXPECT_TRUE(finishedWhenRemoved);
}
