#pragma once

// The server-driven services (settings, analytics, rating prompt, developer notices) against an
// https server on 127.0.0.1 with the test certificate authority, over user defaults of their own
// and fresh shared instances. Transfers take real time, so tests run the main loop until an
// answer has arrived; the services' own delays run on the virtual clock.

#include "ToolkitFixture.h"

#include "../Network/LocalHTTPServer.h"
#include "../Network/TestCertificateAuthority.h"
#include "AnalyticsManager.h"
#include "AnalyticsRecorder.h"
#include "HTTPClient.h"
#include "NSPropertyListSerialization.h"
#include "NSUserDefaults.h"
#include "RateAndReviewManager.h"
#include "SKStoreReviewController.h"
#include "ServerPropertyListRequest.h"
#include "ServerSyncedSettings.h"
#include "TestSupport.h"
#include "UserActionStatistics.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace tavric::test {

inline LocalHTTPReply plistReply(const platform::Value& value, int status = 200,
                                 std::string type = "application/x-plist")
{
    LocalHTTPReply reply;
    reply.status = status;
    reply.headers["Content-Type"] = std::move(type);
    auto data = platform::NSPropertyListSerialization::dataWithPropertyList(
        value, platform::NSPropertyListSerialization::PropertyListFormat::XML);
    reply.body.assign(data->begin(), data->end());
    return reply;
}

inline LocalHTTPReply textReply(std::string body, std::string type, int status = 200)
{
    LocalHTTPReply reply;
    reply.status = status;
    reply.headers["Content-Type"] = std::move(type);
    reply.body = std::move(body);
    return reply;
}

class ServerServicesTest : public ToolkitTest {
protected:
    void SetUp() override
    {
        ToolkitTest::SetUp();
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        std::signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(TestCertificateAuthority::shared().ready());
        platform::NSUserDefaults::setStandardUserDefaultsPathForTesting((folder / "defaults.plist").string());
        resetServices();
    }
    void TearDown() override
    {
        platform::SKStoreReviewController::dismissPrompt();
        ServerSyncedSettings::sharedServerSyncedSettings().waitForDownloadsForTesting();
        // A replay of queued analytics events may still be due.
        loop.advance(AnalyticsManager::replayDelay);
        loop.runUntilIdle();
        AnalyticsManager::resetSharedInstanceForTesting(nullptr);
        ServerSyncedSettings::resetSharedInstanceForTesting();
        platform::NSUserDefaults::setStandardUserDefaultsPathForTesting({});
        ToolkitTest::TearDown();
    }

    // Fresh shared services over the user defaults as they are now (a relaunch).
    void resetServices()
    {
        AnalyticsManager::resetSharedInstanceForTesting(nullptr);
        ServerSyncedSettings::resetSharedInstanceForTesting();
        ServerSyncedSettings::sharedServerSyncedSettings().setHTTPClient(&client);
        AnalyticsManager::resetSharedInstanceForTesting(&recorder);
        UserActionStatistics::resetSharedInstanceForTesting();
        RateAndReviewManager::resetSharedInstanceForTesting();
    }

    // Fetches the settings from the path and waits for the result to be applied (or not).
    void downloadSettings(const std::string& url)
    {
        auto& settings = ServerSyncedSettings::sharedServerSyncedSettings();
        settings.updateSettingsFromURL(url);
        settings.waitForDownloadsForTesting();
        loop.runUntilIdle();
    }

    void serve(const std::string& path, LocalHTTPReply reply)
    {
        std::lock_guard lock(mutex);
        replies[path] = std::move(reply);
    }
    int requestsFor(const std::string& path)
    {
        std::lock_guard lock(mutex);
        return counts[path];
    }

    static platform::HTTPClientSettings clientSettings()
    {
        platform::HTTPClientSettings settings;
        settings.certificateAuthorityFile = TestCertificateAuthority::shared().authorityFile();
        settings.maximumResponseBytes = ServerPropertyListRequest::maximumResponseBytes;
        return settings;
    }

    TemporaryFolder folder;
    platform::AnalyticsRecorder recorder { (folder / "state" / "analytics.jsonl").string() };
    platform::HTTPClient client { clientSettings() };
    std::mutex mutex;
    std::map<std::string, LocalHTTPReply> replies;
    std::map<std::string, int> counts;
    LocalHTTPServer server {
        [this](const LocalHTTPRequest& request) {
            std::lock_guard lock(mutex);
            ++counts[request.path];
            auto it = replies.find(request.path);
            if (it != replies.end())
                return it->second;
            LocalHTTPReply missing;
            missing.status = 404;
            return missing;
        },
        TestCertificateAuthority::shared().serverCertificate(), TestCertificateAuthority::shared().serverKey()
    };
};

} // namespace tavric::test
