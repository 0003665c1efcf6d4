/*
 * Drives LFSiteReachability through a scripted network source and a local HTTP server, and checks
 * the exact sequence of delegate messages after each network change. The server records the method
 * of every request and can be told to leave requests unanswered, so both the answer path and the
 * time-out path are exercised.
 */
#include "Clock.h"
#include "HTTPClient.h"
#include "LFSiteReachability.h"
#include "LocalHTTPServer.h"
#include "Reachability.h"
#include "ReachabilitySource.h"
#include "RunLoop.h"
#include "SwitchedNetwork.h"

#include <gtest/gtest.h>

#include <csignal>

using platform::NetworkStatus;
using platform::RunLoop;

namespace {

// Records each delegate call as one word, in call order, so the test can compare the whole history
// and not just the latest state.
struct Answers : LFSiteReachabilityDelegate {
    std::vector<std::string> said;
    void reachability_siteIsAvailable(LFSiteReachability&) override { said.push_back("available"); }
    void reachabilityNotAvailable(LFSiteReachability&) override { said.push_back("not available"); }
};

template<typename Predicate>
bool runUntil(Predicate done)
{
    // The deadline is measured on the steady clock, not the virtual clock installed by the test,
    // so a check that never finishes fails after 20 real seconds instead of hanging.
    auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20))
            return false;
        RunLoop::main().runOnce(0.02);
    }
    return true;
}

// The site counts as available only when the connection is up and the site answers a HEAD
// request within the time-out; each change of the connection checks again.
TEST(LFSiteReachability, AConnectionAndAnAnswerMakeTheSiteAvailable)
{
    // The server listens on the loopback address, so a proxy set in the environment must not be
    // asked to reach it.
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    // With SIGPIPE ignored, a write to a socket whose other end has closed fails with an error
    // instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    auto clock = std::make_shared<platform::VirtualClock>();
    platform::Clock::setCurrent(clock);
    std::atomic<bool> stall { false };
    std::mutex mutex;
    std::vector<std::string> methods;
    // The handler takes the mutex to record each request, since its record is read later on the
    // test's thread. Every reply is 404, yet the site still counts as available, so only the
    // arrival of an answer matters. The stall flag is read anew for each request.
    LocalHTTPServer server([&](const LocalHTTPRequest& incoming) {
        {
            std::lock_guard lock(mutex);
            methods.push_back(incoming.head.substr(0, incoming.head.find(' ')));
        }
        LocalHTTPReply reply;
        reply.stall = stall.load();
        reply.status = 404;
        return reply;
    });
    platform::HTTPClient client;
    auto source = std::make_shared<tavric::test::SwitchedNetwork>(NetworkStatus::NotReachable);
    auto answers = std::make_shared<Answers>();
    {
        auto site = LFSiteReachability::initWithHTTPClient_reachability(client, platform::Reachability::initWithSource(source));
        site->setDelegate(answers);
        site->setSiteURL(server.url("/"));
        site->setTimeoutInterval(5);
        site->startChecking();
        // With the network down, startChecking reports at once and sends no request.
        EXPECT_EQ(answers->said, std::vector<std::string> { "not available" });
        EXPECT_EQ(server.requestCount(), 0);

        source->change(NetworkStatus::ReachableViaWiFi);
        ASSERT_TRUE(runUntil([&] { return answers->said.size() == 2; }));
        EXPECT_EQ(answers->said.back(), "available");

        // From here the server leaves requests unanswered. The same status is reported again, and
        // it still triggers a second HEAD request.
        stall = true;
        source->change(NetworkStatus::ReachableViaWiFi);
        ASSERT_TRUE(runUntil([&] { return server.requestCount() == 2; }));
        // The loop advances the run loop in quarter-second steps, at most 40 of them (10 seconds),
        // which is well past the 5-second time-out, and stops as soon as the third message
        // arrives.
        for (int quarter = 0; quarter < 40 && answers->said.size() < 3; ++quarter)
            RunLoop::main().advance(0.25);
        ASSERT_EQ(answers->said.size(), 3u);
        EXPECT_EQ(answers->said.back(), "not available");

        // Losing the connection reports the site unavailable without a new request, so the count
        // stays at 2.
        source->change(NetworkStatus::NotReachable);
        ASSERT_TRUE(runUntil([&] { return answers->said.size() == 4; }));
        EXPECT_EQ(answers->said.back(), "not available");
        EXPECT_EQ(server.requestCount(), 2);
        site->stopChecking();
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(methods, (std::vector<std::string> { "HEAD", "HEAD" }));
    // Drains the run-loop work left behind by the destroyed site.
    RunLoop::main().runUntilIdle();
}

} // namespace
