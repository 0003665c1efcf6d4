// Server-synced settings: typed readings, the download over https and what it refuses, the cached
// copy, and a main loop that never waits for the server.

#include "ServerServicesFixture.h"

#include "CADisplayLink.h"
#include "ServerSettingValue.h"
#include "SystemLog.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace platform;
using namespace tavric::test;

namespace {

// Adds nothing to ServerServicesTest; the TEST_F cases below use what it provides, such as server,
// serve, downloadSettings, resetServices, loop and requestsFor.
class ServerSettingsTest : public ServerServicesTest { };

TEST(ServerSettingValueTest, ValuesOfAnotherTypeReadAsAbsent)
{
    using V = ServerSettingValue;
    EXPECT_EQ(V::booleanReading(Value(true)), true);
    // Text is read too: "YES" gives true and "0" gives false. A whole number other than zero, such
    // as 2, gives true rather than no reading.
    EXPECT_EQ(V::booleanReading(Value("YES")), true);
    EXPECT_EQ(V::booleanReading(Value("0")), false);
    EXPECT_EQ(V::booleanReading(Value(int64_t(2))), true);
    // Null, array, dictionary, data and date values each give no reading at all, not false;
    // description() names the value that failed.
    for (const Value& wrong : { Value(), Value::array({ true }), Value::dictionary(), Value(Data { 1 }), Value(Date { 0 }) })
        EXPECT_FALSE(V::booleanReading(wrong)) << wrong.description();

    EXPECT_EQ(V::numberReading(Value(int64_t(3))), 3.0);
    EXPECT_EQ(V::numberReading(Value(0.5)), 0.5);
    // Whitespace around numeric text is ignored, so " 24.5 " reads as 24.5.
    EXPECT_EQ(V::numberReading(Value(" 24.5 ")), 24.5);
    // Only finite decimal text counts: empty text, letters, trailing junk, hex, "inf", "nan" and
    // "1e999" (beyond a double's range) give no reading.
    for (const char* text : { "", "abc", "1x", "0x10", "inf", "nan", "1e999" })
        EXPECT_FALSE(V::numberReading(Value(text))) << text;
    // A NaN stored as a number is refused as well, not only NaN written as text.
    EXPECT_FALSE(V::numberReading(Value(std::nan(""))));
    EXPECT_FALSE(V::numberReading(Value::array({ 1 })));

    EXPECT_EQ(V::integerReading(Value("7")), 7);
    EXPECT_EQ(V::integerReading(Value(7.0)), 7);
    // A fractional value such as 7.5 is not rounded; it gives no reading.
    EXPECT_FALSE(V::integerReading(Value(7.5)));
    // 1e19 is above the int64 maximum (about 9.22e18), so it gives no reading rather than
    // wrapping.
    EXPECT_FALSE(V::integerReading(Value(1e19)));

    EXPECT_EQ(V::stringArrayReading(Value::array({ "JP", "all" })), (std::vector<std::string> { "JP", "all" }));
    // One non-string element refuses the whole array.
    EXPECT_FALSE(V::stringArrayReading(Value::array({ "JP", 1 })));
    // A lone string is not turned into a one-element array.
    EXPECT_FALSE(V::stringArrayReading(Value("JP")));
    EXPECT_EQ(V::stringDictionaryReading(Value::dictionary({ { "other", "off" } }))->at("other"), "off");
    // Every value must be a string; a false under "other" refuses the whole dictionary.
    EXPECT_FALSE(V::stringDictionaryReading(Value::dictionary({ { "other", false } })));
}

TEST(ServerSettingValueTest, CrashReportingFollowsTheVersionEntryThenOther)
{
    // CRASH_REPORTING maps version strings to "on" or "off", and "other" covers any version
    // without its own entry.
    const Value settings = Value::dictionary(
        { { "CRASH_REPORTING", Value::dictionary({ { "other", "off" }, { "13.3", "on" } }) } });
    EXPECT_TRUE(ServerSyncedSettings::crashReportingAllowed(settings, "13.3"));
    // 13.4 has no entry of its own, so "other" decides, and "other" is "off".
    EXPECT_FALSE(ServerSyncedSettings::crashReportingAllowed(settings, "13.4"));
    // With no CRASH_REPORTING entry at all, reporting is allowed.
    EXPECT_TRUE(ServerSyncedSettings::crashReportingAllowed(Value::dictionary(), "13.4"));
    // An array where a dictionary belongs cannot be read, so the default applies: allowed.
    EXPECT_TRUE(ServerSyncedSettings::crashReportingAllowed(
        Value::dictionary({ { "CRASH_REPORTING", Value::array({ "off" }) } }), "13.4"));
    // A non-string value makes the dictionary unreadable, so the default applies again.
    EXPECT_TRUE(ServerSyncedSettings::crashReportingAllowed(
        Value::dictionary({ { "CRASH_REPORTING", Value::dictionary({ { "other", false } }) } }), "13.4"));
}

TEST_F(ServerSettingsTest, ADictionaryReplacesTheSettingsIsCachedAsReceivedAndNotifiesOnTheMainThread)
{
    // Unknown keys and nested dictionaries are included so the check can show that the settings
    // and the cache keep them exactly as sent.
    const Value sent = Value::dictionary({ { "GATHER_ANALYTICS", "YES" },
                                           { "rating_requests", Value::dictionary({ { "MIN_SIGNIFICANT_ACTIONS", 3 } }) },
                                           { "unknown", Value::array({ 1, "x" }) } });
    serve("/settings/tavric_ipad.plist", plistReply(sent));
    int changes = 0;
    auto observation = ServerSyncedSettings::sharedServerSyncedSettings().addObserverForKeyPath(
        "settings", KeyValueObservable::None, [&changes](const std::string&, bool isPrior) {
            EXPECT_TRUE(RunLoop::isMainThread());
            changes += isPrior ? 0 : 1;
        });
    downloadSettings(server.url("/settings/tavric_ipad.plist"));
    // One download that replaces the settings gives exactly one after-change notification.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(ServerSyncedSettings::sharedServerSyncedSettings().settings(), sent);
    // The cached copy under cachedSettingsKey equals the received dictionary.
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().objectForKey(ServerSyncedSettings::cachedSettingsKey), sent);

    // A relaunch starts from the cached copy.
    observation.reset();
    // Dropping the observation first means the callback, which holds a reference to the local
    // changes, cannot run while the services are rebuilt.
    resetServices();
    // The rebuilt shared instance reads its settings back from the cached copy.
    EXPECT_EQ(ServerSyncedSettings::sharedServerSyncedSettings().settings(), sent);
}

TEST_F(ServerSettingsTest, RepliesThatAreNotA2xxDictionaryLeaveTheSettingsAlone)
{
    const Value kept = Value::dictionary({ { "GATHER_ANALYTICS", true } });
    // Setting the settings directly gives a known value that each refused reply below must leave
    // in place.
    ServerSyncedSettings::sharedServerSyncedSettings().setSettings(kept);
    const Value good = Value::dictionary({ { "GATHER_ANALYTICS", false } });
    std::string deep;
    // Opens 2000 arrays and closes none, to test the nesting limit.
    for (int i = 0; i < 2000; ++i)
        deep += "<array>";
    // The pad string alone is maximumResponseBytes long, so the encoded XML plist is larger than
    // the limit.
    std::string huge = textOf(*NSPropertyListSerialization::dataWithPropertyList(
        Value::dictionary({ { "pad", std::string(ServerPropertyListRequest::maximumResponseBytes, 'a') } }),
        NSPropertyListSerialization::PropertyListFormat::XML));
    std::string xml = textOf(*NSPropertyListSerialization::dataWithPropertyList(
        good, NSPropertyListSerialization::PropertyListFormat::XML));
    LocalHTTPReply redirect = textReply("", "text/plain", 302);
    // The redirect points to the same local server over plain http, not https.
    redirect.headers["Location"] = "http://127.0.0.1:" + std::to_string(server.port()) + "/settings/good.plist";

    struct Case {
        const char* name;
        LocalHTTPReply reply;
    } cases[] = {
        { "array root", plistReply(Value::array({ good })) },
        { "string root", plistReply(Value("GATHER_ANALYTICS")) },
        { "404 with a plist", plistReply(good, 404) },
        { "500 with a plist", plistReply(good, 500) },
        { "over 1 MiB", textReply(huge, "application/x-plist") },
        { "truncated", textReply(xml.substr(0, xml.size() / 2), "application/x-plist") },
        { "deep nesting", textReply("<plist>" + deep, "application/x-plist") },
        { "content type", plistReply(good, 200, "text/html") },
        { "redirect to http", redirect },
    };
    // Every case is served at the same path in turn, and after each one the seeded value must
    // still be in place.
    for (auto& test : cases) {
        serve("/settings/case.plist", test.reply);
        downloadSettings(server.url("/settings/case.plist"));
        EXPECT_EQ(ServerSyncedSettings::sharedServerSyncedSettings().settings(), kept) << test.name;
    }
    // The cache is still empty: neither setSettings nor any refused reply wrote to it.
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults().objectForKey(ServerSyncedSettings::cachedSettingsKey).isNull());

    // A plain http address is never fetched; nor is a server whose certificate comes from
    // another authority.
    LocalHTTPServer plain([](const LocalHTTPRequest&) { return plistReply(Value::dictionary({ { "x", 1 } })); });
    downloadSettings(plain.url("/settings/tavric_ipad.plist"));
    // A zero request count shows the plain http address is refused before any connection is made.
    EXPECT_EQ(plain.requestCount(), 0);
    // This server presents a certificate from an authority the test does not trust.
    LocalHTTPServer rogue([](const LocalHTTPRequest&) { return plistReply(Value::dictionary({ { "x", 1 } })); },
                          TestCertificateAuthority::shared().untrustedServerCertificate(),
                          TestCertificateAuthority::shared().untrustedServerKey());
    downloadSettings(rogue.url("/settings/tavric_ipad.plist"));
    EXPECT_EQ(ServerSyncedSettings::sharedServerSyncedSettings().settings(), kept);
}

TEST_F(ServerSettingsTest, BinaryListsAndLargeArraysAreRead)
{
    // 100000 elements, so the check can show that all of them arrive, not just a first part.
    platform::ValueArray items(100000, Value("item"));
    const Value large = Value::dictionary({ { "items", Value(items) }, { "GATHER_ANALYTICS", true } });
    auto binary = NSPropertyListSerialization::dataWithPropertyList(large, NSPropertyListSerialization::PropertyListFormat::Binary);
    // The binary plist bytes are passed through textOf so they can be served as a text reply with
    // the plist content type.
    serve("/settings/binary.plist", textReply(textOf(*binary), "application/x-plist"));
    downloadSettings(server.url("/settings/binary.plist"));
    EXPECT_EQ(ServerSyncedSettings::sharedServerSyncedSettings().settings()["items"].count(), 100000u);
}

TEST_F(ServerSettingsTest, WrongTypedCachedCopyStartsEmpty)
{
    NSUserDefaults::standardUserDefaults().setObject_forKey(Value::array({ 1, 2 }), ServerSyncedSettings::cachedSettingsKey);
    resetServices();
    // A cached value that is not a dictionary is discarded, and the settings start as an empty
    // dictionary.
    EXPECT_EQ(ServerSyncedSettings::sharedServerSyncedSettings().settings(), Value::dictionary());
    // With no GATHER_ANALYTICS entry, analytics stays off.
    EXPECT_FALSE(AnalyticsManager::sharedAnalyticsManager().analyticsEnabled());
}

TEST_F(ServerSettingsTest, WithoutAServerAddressNothingIsFetchedAndOneLineSaysSo)
{
    // The line is said once per process; this test may come after another that said it.
    SystemLogCapture log;
    ServerSyncedSettings::sharedServerSyncedSettings().updateSettings();
    ServerSyncedSettings::sharedServerSyncedSettings().updateSettings();
    // At most one line from two calls, since an earlier test in this process may already have
    // logged it.
    EXPECT_LE(log.entries().size(), 1u);
    EXPECT_FALSE(ServerPropertyListRequest::serverAddressForPath(ServerPropertyListRequest::settingsPath));

    NSUserDefaults::standardUserDefaults().setObject_forKey(Value("http://127.0.0.1/"),
                                                            ServerPropertyListRequest::serverBaseURLSettingKey);
    // A plain http base address gives no server address at all.
    EXPECT_FALSE(ServerPropertyListRequest::serverAddressForPath(ServerPropertyListRequest::settingsPath));
    NSUserDefaults::standardUserDefaults().setObject_forKey(Value(server.url("/")),
                                                            ServerPropertyListRequest::serverBaseURLSettingKey);
    // The settings path is appended to the https base, so the request goes to
    // /settings/tavric_ipad.plist.
    EXPECT_EQ(ServerPropertyListRequest::serverAddressForPath(ServerPropertyListRequest::settingsPath),
              server.url("/settings/tavric_ipad.plist"));
    serve("/settings/tavric_ipad.plist", plistReply(Value::dictionary({ { "GATHER_ANALYTICS", true } })));
    ServerSyncedSettings::sharedServerSyncedSettings().updateSettings();
    // The download finishes away from the main loop; runUntilIdle then lets its result be
    // delivered on the main thread.
    ServerSyncedSettings::sharedServerSyncedSettings().waitForDownloadsForTesting();
    loop.runUntilIdle();
    EXPECT_EQ(requestsFor("/settings/tavric_ipad.plist"), 1);
    // 1 << 20 is 1048576 bytes, so the client's response limit is 1 MiB.
    EXPECT_EQ(ServerPropertyListRequest::client().settings().maximumResponseBytes, 1u << 20);
}

TEST_F(ServerSettingsTest, AStalledServerNeverDelaysTheMainRunLoop)
{
    LocalHTTPReply stall;
    stall.stall = true;
    serve("/settings/stall.plist", stall);
    ServerSyncedSettings::sharedServerSyncedSettings().updateSettingsFromURL(server.url("/settings/stall.plist"));
    // Waiting until the server has seen the request ensures the download is really stalled before
    // the frames are counted.
    ASSERT_TRUE(runUntil([this] { return requestsFor("/settings/stall.plist") == 1; }));
    int ticks = 0;
    auto link = CADisplayLink::displayLinkWithBlock([&ticks](CADisplayLink&) { ++ticks; });
    link->addToRunLoop(loop);
    // 120 frame intervals pass; at least 119 ticks means at most one frame went without a tick,
    // even though the server never answers.
    for (int frame = 0; frame < 120; ++frame)
        loop.advance(CADisplayLink::frameInterval);
    EXPECT_GE(ticks, 119);
    link->invalidate();
    // The stalled download has delivered nothing, so the settings are still the empty dictionary.
    EXPECT_EQ(ServerSyncedSettings::sharedServerSyncedSettings().settings(), Value::dictionary());
    // Ending the download: a cancelled request reports nothing.
    ServerSyncedSettings::resetSharedInstanceForTesting();
}

} // namespace
