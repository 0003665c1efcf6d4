#include "AnalyticsCapture.h"
#include "IntakeTestSupport.h"

#include "HTTPClient.h"
#include "Image.h"
#include "LocalHTTPServer.h"
#include "SharedClientTrust.h"
#include "NSNotificationCenter.h"
#include "SystemLog.h"
#include "TestCertificateAuthority.h"
#include "UIApplication.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <future>
#include <optional>

namespace {

using namespace tavric::test;

const std::string timeoutTitle = "Image download canceled";
const std::string timeoutText = "Tavric could not download the image in the allotted time. This could be a problem with your "
                                "account or your internet connection.  Please try again later.";

LocalHTTPReply replyWith(int status, std::map<std::string, std::string> headers, std::string body)
{
    LocalHTTPReply reply;
    reply.status = status;
    reply.headers = std::move(headers);
    reply.body = std::move(body);
    return reply;
}

// A server that sends the head and the body's first piece, then holds the rest back until the
// test lets it go (or goes itself).
class HeldBody {
public:
    LocalHTTPReply reply(const std::string& body, bool announceLength)
    {
        LocalHTTPReply reply;
        reply.headers = { { "Content-Type", "image/jpeg" } };
        reply.body = body;
        if (!announceLength)
            reply.contentLength = "";
        reply.dripBytes = body.size() / 2;
        auto released = m_released;
        reply.beforeDripPiece = [released](size_t piece) {
            return piece == 0 || released->wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        };
        return reply;
    }
    void release()
    {
        if (!m_done) {
            m_done = true;
            m_release.set_value();
        }
    }
    ~HeldBody() { release(); }

private:
    std::promise<void> m_release;
    std::shared_ptr<std::shared_future<void>> m_released = std::make_shared<std::shared_future<void>>(m_release.get_future().share());
    bool m_done = false;
};

class ImageAcquisitionDownloadTest : public IntakeTest {
protected:
    void SetUp() override
    {
        IntakeTest::SetUp();
        trust.emplace();
        ASSERT_TRUE(trust->ready());
        photo = libraryJPEG(folder, 400, 300, 6);
        ASSERT_TRUE(server.isRunning());
    }
    void TearDown() override
    {
        held.release();
        // Whatever is still running ends (a cancelled download reports through its failure block).
        runUntil([&] { return !hud->isHUDBeingDisplayed(); });
        trust.reset();
        IntakeTest::TearDown();
    }

    // Runs the loop, waiting in real time for the transfer, until the download has ended. The clock
    // moves by the intake's small step only while nothing else is due, so a long transfer (busy
    // with progress) never brings it near the watchdog.
    bool runUntilDownloadEnded()
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (delegate->arrivals.empty() && hud->isHUDBeingDisplayed()) {
            if (std::chrono::steady_clock::now() > giveUp)
                return false;
            if (!loop.runOnce(0.02))
                loop.advance(0.01);
        }
        return true;
    }
    float ringProgress() const { return hud->progressHUD() ? hud->progressHUD()->progress() : -1; }

    std::function<LocalHTTPReply(const LocalHTTPRequest&)> answer = [](const LocalHTTPRequest&) { return replyWith(404, {}, ""); };
    LocalHTTPServer server { [this](const LocalHTTPRequest& request) { return answer(request); },
                             TestCertificateAuthority::shared().serverCertificate(), TestCertificateAuthority::shared().serverKey() };
    std::optional<SharedClientTrust> trust;
    Bytes photo;
    HeldBody held;
};

TEST_F(ImageAcquisitionDownloadTest, ADownloadedPhotoReachesTheEditorAsUntypedBytes)
{
    std::string requestHead;
    answer = [&](const LocalHTTPRequest& request) {
        requestHead = request.head;
        return replyWith(200, { { "Content-Type", "image/jpeg" } }, std::string(photo.begin(), photo.end()));
    };
    manager->selectedPhotoAtURL(server.url("/photo.jpg"));
    EXPECT_EQ(selections, 1);
    EXPECT_EQ(hudText(), "Downloading");
    ASSERT_TRUE(runUntilDownloadEnded());
    ASSERT_EQ(delegate->arrivals.size(), 1u);
    EXPECT_EQ(delegate->arrivals[0].data, photo);
    EXPECT_EQ(delegate->arrivals[0].orientation, int32_t(platform::ImageOrientation::Right));
    EXPECT_EQ(delegate->arrivals[0].extension, std::nullopt);
    EXPECT_FALSE(hud->isHUDBeingDisplayed());
    EXPECT_TRUE(requestHead.starts_with("GET /photo.jpg "));
    EXPECT_EQ(requestHead.find("Cookie:"), std::string::npos);

    // A download that ended earlier brings no timeout.
    loop.advance(61);
    EXPECT_FALSE(shownAlert());
}

// The ring shows the share of the announced length; without one it stays empty instead of
// showing a division by nothing.
TEST_F(ImageAcquisitionDownloadTest, TheRingFollowsTheAnnouncedLengthAndStaysWithinItsRangeWithoutOne)
{
    const std::string body(photo.begin(), photo.end());
    for (const bool announced : { true, false }) {
        SCOPED_TRACE(announced ? "length announced" : "no length");
        HeldBody slow;
        answer = [&](const LocalHTTPRequest&) { return slow.reply(body, announced); };
        manager->selectedPhotoAtURL(server.url("/photo.jpg"));
        // A value the download's own reports replace.
        hud->updateProgress(0.25f);
        const float expected = announced ? float(body.size() / 2) / float(body.size()) : 0.0f;
        EXPECT_TRUE(runUntil([&] { return ringProgress() == expected; })) << ringProgress();
        slow.release();
        ASSERT_TRUE(runUntilDownloadEnded());
        ASSERT_EQ(delegate->arrivals.size(), 1u);
        EXPECT_EQ(delegate->arrivals[0].data, photo);
        delegate->arrivals.clear();
    }
}

// Nothing a server or an address does reaches the editor: each ends with the overlay closed and
// the failure logged; only a body that came as an image and is none is told to the user.
TEST_F(ImageAcquisitionDownloadTest, BadDownloadsEndWithTheOverlayClosedAndOnlyAFalseImageIsTold)
{
    platform::SystemLogCapture log;
    AnalyticsCapture analytics(folder.path());
    const std::string html = "<!DOCTYPE html><html><body>Sign in first</body></html>";
    struct Case {
        const char* what;
        std::optional<std::string> url;
        LocalHTTPReply reply;
        bool alert;
        // The failure's status code as counted; none for a response without an image.
        const char* code = nullptr;
    };
    const std::string insecure = "http://127.0.0.1:" + std::to_string(server.port()) + "/photo.jpg";
    const std::vector<Case> cases {
        { "an HTML page", server.url("/page"), replyWith(200, { { "Content-Type", "text/html" } }, html), false, "200" },
        { "an HTML page said to be a JPEG", server.url("/fake.jpg"), replyWith(200, { { "Content-Type", "image/jpeg" } }, html), true },
        { "an error status", server.url("/gone.jpg"),
          replyWith(404, { { "Content-Type", "image/jpeg" } }, std::string(photo.begin(), photo.end())), false, "404" },
        { "a redirect to http", server.url("/moved"), replyWith(302, { { "Location", insecure } }, ""), false, "302" },
        { "a redirect to a file", server.url("/moved"), replyWith(302, { { "Location", "file:///etc/passwd" } }, ""), false, "302" },
        { "an http address", insecure, replyWith(200, {}, ""), false, "0" },
        { "a file address", std::string("file:///etc/passwd"), replyWith(200, {}, ""), false, "0" },
        { "no address", std::nullopt, replyWith(200, {}, ""), false, "0" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        const size_t eventsBefore = analytics.events().size();
        const int requestsBefore = server.requestCount();
        answer = [&](const LocalHTTPRequest&) { return c.reply; };
        manager->selectedPhotoAtURL(c.url);
        ASSERT_TRUE(runUntilDownloadEnded());
        EXPECT_TRUE(delegate->arrivals.empty());
        EXPECT_FALSE(hud->isHUDBeingDisplayed());
        auto alert = shownAlert();
        EXPECT_EQ(bool(alert), c.alert);
        if (alert) {
            EXPECT_EQ(alert->message(), "Unable to download image. Please try again later.");
            modal->dismissAllPresented();
            loop.advance(1);
        } else {
            EXPECT_TRUE(log.contains("ERROR downloading image: "));
        }
        // Each failure is counted once, with the status code it ended with.
        const auto events = analytics.events();
        ASSERT_EQ(events.size(), eventsBefore + 1);
        if (c.code) {
            EXPECT_EQ(events.back(), "ImageAquisitionDownloadFailedWithError");
            const std::string line = analytics.lastLineOf("ImageAquisitionDownloadFailedWithError");
            EXPECT_NE(line.find(std::string("\"htmlResponseCode\":\"") + c.code + "\""), std::string::npos) << line;
        } else {
            EXPECT_EQ(events.back(), "ImageAquisitionDownloadFailedWithNilImage");
        }
        if (!c.url || !c.url->starts_with("https:")) {
            EXPECT_EQ(server.requestCount(), requestsBefore) << "nothing is asked for";
        } else if (std::string(c.what).starts_with("a redirect")) {
            EXPECT_EQ(server.requestCount(), requestsBefore + 1) << "the redirect is not followed";
        }
    }
}

// A server that drips its photo, and one that sends without end and without a length: either way
// the download is cancelled a minute after it began, with the timeout alert.
TEST_F(ImageAcquisitionDownloadTest, ADownloadStillRunningAfterAMinuteIsCancelledWithTheTimeoutAlert)
{
    for (const bool announced : { true, false }) {
        SCOPED_TRACE(announced ? "slow" : "endless");
        platform::SystemLogCapture log;
        AnalyticsCapture analytics(folder.path());
        HeldBody slow;
        answer = [&](const LocalHTTPRequest&) { return slow.reply(std::string(photo.begin(), photo.end()), announced); };
        manager->selectedPhotoAtURL(server.url("/slow.jpg"));
        hud->updateProgress(0.25f);
        ASSERT_TRUE(runUntil([&] { return ringProgress() != 0.25f; })) << "the first bytes arrived";
        loop.advance(59.9);
        EXPECT_FALSE(shownAlert());
        EXPECT_TRUE(hud->isHUDBeingDisplayed());
        loop.advance(0.1);
        auto alert = shownAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), timeoutTitle);
        EXPECT_EQ(alert->message(), timeoutText);
        EXPECT_FALSE(hud->isHUDBeingDisplayed());
        // The cancelled request ends through the failure branch: logged, nothing more shown.
        ASSERT_TRUE(runUntil([&] { return log.contains("ERROR downloading image: "); }));
        EXPECT_TRUE(delegate->arrivals.empty());
        EXPECT_EQ(shownAlert(), alert);
        EXPECT_EQ(analytics.events(),
                  (std::vector<std::string> { "ImageAquisitionDownloadTimedOut", "ImageAquisitionDownloadFailedWithError" }));
        modal->dismissAllPresented();
        loop.advance(1);
    }
}

TEST_F(ImageAcquisitionDownloadTest, LeavingTheForegroundCancelsTheDownloadWithoutAnAlert)
{
    platform::SystemLogCapture log;
    AnalyticsCapture analytics(folder.path());
    answer = [&](const LocalHTTPRequest&) { return held.reply(std::string(photo.begin(), photo.end()), true); };
    manager->selectedPhotoAtURL(server.url("/slow.jpg"));
    ASSERT_TRUE(runUntil([&] { return ringProgress() > 0; }));
    platform::NSNotificationCenter::defaultCenter().postNotificationName(platform::UIApplication::UIApplicationWillResignActiveNotification,
                                                                         nullptr);
    EXPECT_FALSE(hud->isHUDBeingDisplayed());
    ASSERT_TRUE(runUntil([&] { return log.contains("ERROR downloading image: "); }));
    loop.advance(61);
    EXPECT_FALSE(shownAlert()) << "neither a failure nor a timeout is told";
    EXPECT_TRUE(delegate->arrivals.empty());
    EXPECT_EQ(analytics.events(),
              (std::vector<std::string> { "backgroundedDuringFullsizeDownload", "ImageAquisitionDownloadFailedWithError" }));
}

} // namespace
