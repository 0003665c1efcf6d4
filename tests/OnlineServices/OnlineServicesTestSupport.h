/*
 * Shared fixture for tests of the photo-service account manager. UploadedPictureSource serves as
 * both the image source and the editing session, with a fixed 64 × 48 picture and an
 * unsaved-changes flag. FlickrManagerTest points the service settings at test hosts and installs
 * an in-memory keychain, a window, a HUD and modal managers. startService launches the mock and
 * builds an HTTP client that sends those hosts to the mock over a test certificate authority; call
 * it before makeManager so the manager uses that client. The helpers steer the mock through fetch,
 * mockReply and mockLog, complete a browser login and read the alerts and overlays on screen.
 */
#pragma once

#include "../Toolkit/ToolkitFixture.h"

#include "AlertManager.h"
#include "BrellixFlickrAPIContext.h"
#include "CompositedImageSource.h"
#include "DrawingOnlySession.h"
#include "FlickrManager.h"
#include "HTTPClient.h"
#include "HUDManager.h"
#include "Image.h"
#include "NSFileManager.h"
#include "NSOperationQueue.h"
#include "JPEGTestSupport.h"
#include "Keychain.h"
#include "MockPhotoServiceProcess.h"
#include "ModalManager.h"
#include "NSUserDefaults.h"
#include "ProgressOverlayView.h"
#include "TestCertificateAuthority.h"
#include "TestSupport.h"
#include "UIAlertController.h"
#include "UIApplication.h"
#include "UIWindow.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tavric::test {

// The photo being edited, as the uploader sees it: a small picture and the unsaved-changes flag.
class UploadedPictureSource : public CompositedImageSource, public DrawingOnlySession {
public:
    // Only compositeImageWithMaximumSize produces a picture; the other image and data calls answer
    // false, null or nothing.
    bool willReturnDataForOutputSize(QMSize) override { return false; }
    std::optional<platform::Data> compositeImageDataForSize(QMSize) override { return std::nullopt; }
    std::shared_ptr<platform::Image> compositeImageWithMaximumSize(QMSize) override
    {
        // Every call is counted, including calls made while hasPicture is false, which return
        // null.
        ++composites;
        if (!hasPicture)
            return nullptr;
        // 64 × 48 × 4 = 12288 bytes, every one set to 200.
        std::vector<uint8_t> pixels(64 * 48 * 4, 200);
        return platform::Image::imageWithPixels(64, 48, std::move(pixels), platform::ImageAlphaInfo::NoneSkipLast);
    }
    std::optional<std::string> compositeImageURLForSize(QMSize) override { return std::nullopt; }
    std::shared_ptr<platform::Image> compositeImageUpscaledToFitSize(QMSize) override { return nullptr; }
    std::shared_ptr<platform::Image> centredCroppedThumbnailWithSize(QMSize) override { return nullptr; }
    std::shared_ptr<platform::Image> imageUsingOpenGLCompositingWithViewTransform_viewPort_withFrameEffects(
        const platform::CGAffineTransform&, platform::CGRect, bool) override
    {
        return nullptr;
    }
    int32_t maxSizeForOffscreenOpenGLCompositing() override { return 2048; }
    QMSize fullResolutionOutputSize() override { return { 64, 48 }; }
    void setConserveMemoryMode(bool) override { }
    bool shouldExportOriginalImageMetadata() override { return false; }
    platform::Value originalImageMetadata() override { return {}; }
    void drawWithViewTransform_viewScale_withFrameEffects(const ViewTransform*, float, bool) override { }
    bool isReadyForDrawing() const override { return true; }
    QMSize bottomTextureContentSize() const override { return { 64, 48 }; }
    QMSize topTextureContentSize() const override { return { 64, 48 }; }
    QMSize fitTextureContentSize() const override { return { 64, 48 }; }
    bool hasUnsavedChanges() const override { return unsaved; }
    void setHasUnsavedChanges(bool value) override { unsaved = value; }

    bool hasPicture = true;
    bool unsaved = true;
    int composites = 0;
};

// The account manager on a screen of its own with its overlays and alerts, an in-memory keychain,
// user defaults, a cache folder of the test's own, and the mock service behind the service's hosts.
class FlickrManagerTest : public ToolkitTest {
protected:
    // Invented hosts under .test; startService maps them onto the mock's local port.
    static constexpr const char* restRoot = "https://api.photos.test/";
    static constexpr const char* uploadRoot = "https://up.photos.test/";
    static constexpr const char* webRoot = "https://www.photos.test/";
    static constexpr const char* staticRoot = "https://static.photos.test/";

    void SetUp() override
    {
        ToolkitTest::SetUp();
        // Requests to loopback and to .photos.test bypass any proxy in the environment. SIGPIPE is
        // ignored so that writing to a socket the mock has closed does not end the process.
        setenv("no_proxy", "127.0.0.1,localhost,.photos.test", 1);
        std::signal(SIGPIPE, SIG_IGN);
        // The authority has to be ready before startService reads its file.
        ASSERT_TRUE(TestCertificateAuthority::shared().ready());
        std::filesystem::create_directories(folder / "tmp");
        std::filesystem::create_directories(folder / "uploads");
        platform::setTemporaryDirectoryForTesting((folder / "tmp").string());
        setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
        platform::NSUserDefaults::setStandardUserDefaultsPathForTesting((folder / "defaults.plist").string());
        keychain = std::make_shared<platform::InMemoryKeychain>();
        platform::Keychain::setShared(keychain);
        // The settings are written before any manager exists to read them.
        configure(MockPhotoServiceProcess::consumerKey);
        base = platform::UIViewController::init();
        window = keyWindowShowing(base);
        hud = HUDManager::initWithMainViewController(base);
        modal = ModalManager::initWithBaseController(base);
        // Alerts are presented through this modal manager, which is where shownAlert looks for
        // them.
        AlertManager::sharedAlertManager().setModalManager(modal);
        platform::UIApplication::sharedApplication().clearOpenedURLsForTesting();
        // Every URL the app opens counts as opened. The list cleared just above then holds only
        // this test's URLs, which signIn reads.
        platform::UIApplication::sharedApplication().setURLOpener([](const std::string&) { return true; });
    }
    void TearDown() override
    {
        manager.reset();
        // Past every watchdog, which does nothing once the manager is gone.
        loop.advance(61);
        // The alert manager lets go of the modal manager before everything still presented is
        // dismissed.
        AlertManager::sharedAlertManager().setModalManager(nullptr);
        modal->dismissAllPresented();
        loop.advance(2);
        window.reset();
        platform::UIApplication::sharedApplication().setURLOpener(nullptr);
        platform::Keychain::setShared(nullptr);
        unsetenv("XDG_CACHE_HOME");
        platform::setTemporaryDirectoryForTesting("");
        ToolkitTest::TearDown();
    }

    // The service's settings, all of them set, with the given API key.
    static void configure(const std::string& key)
    {
        auto& defaults = platform::NSUserDefaults::standardUserDefaults();
        defaults.setObject_forKey(platform::Value(key), FlickrManager::APIKeyDefaultsKey);
        defaults.setObject_forKey(platform::Value(MockPhotoServiceProcess::consumerSecret), FlickrManager::sharedSecretDefaultsKey);
        defaults.setObject_forKey(platform::Value(restRoot), BrellixFlickrAPIContext::RESTRootDefaultsKey);
        defaults.setObject_forKey(platform::Value(uploadRoot), BrellixFlickrAPIContext::uploadRootDefaultsKey);
        defaults.setObject_forKey(platform::Value(webRoot), BrellixFlickrAPIContext::webRootDefaultsKey);
        defaults.setObject_forKey(platform::Value(staticRoot), BrellixFlickrAPIContext::staticPhotosRootDefaultsKey);
    }

    void startService()
    {
        service = std::make_unique<MockPhotoServiceProcess>((folder / "uploads").string());
        ASSERT_TRUE(service->isRunning()) << "the mock service did not start (python3-oauthlib and python3-multipart?)";
        platform::HTTPClientSettings settings;
        settings.certificateAuthorityFile = TestCertificateAuthority::shared().authorityFile();
        for (const char* host : { "api.photos.test", "up.photos.test", "www.photos.test", "farm7.static.photos.test" })
            settings.connectToForTesting.push_back(std::string(host) + ":443:127.0.0.1:" + std::to_string(service->port()));
        client = std::make_unique<platform::HTTPClient>(settings);
    }

    void makeManager()
    {
        manager = FlickrManager::initWithHUDManager_editSession_fullsizeFetcher_modalManager_logoutCompletion(
            hud, picture, picture, nullptr, modal, [this] { ++logouts; });
        // Without startService, client is null and the manager is left on its own client, which
        // cannot reach the mock.
        if (client)
            manager->setHTTPClientForTesting(client.get());
    }
    bool callsEnded()
    {
        // False when runUntil stops before the manager's request list is empty.
        return runUntil([&] { return manager->flickrRequests().empty(); });
    }

    // A GET to the mock service's steering or to any of its pages, answered as text.
    std::string fetch(const std::string& url, const std::optional<std::string>& body = std::nullopt,
                      const std::string& contentType = "text/xml")
    {
        // A GET by default; with a body it becomes a POST carrying the given content type.
        platform::HTTPRequest request;
        request.url = url;
        if (body) {
            request.method = "POST";
            request.body.emplace();
            request.body->data = std::make_shared<const platform::Data>(body->begin(), body->end());
            request.headers["Content-Type"] = contentType;
        }
        std::optional<platform::HTTPResponse> response;
        // Any error is ignored. Only the response body is returned, or an empty string when no
        // response arrived in time.
        client->dataTaskWithRequest(request, [&](platform::HTTPResponse answer, std::optional<platform::Error>) {
            response = std::move(answer);
        });
        EXPECT_TRUE(runUntil([&] { return response.has_value(); }));
        return response ? std::string(response->body.begin(), response->body.end()) : std::string();
    }
    // Makes the mock answer `key` with `body` from now on.
    void mockReply(const std::string& key, const std::string& body, const std::string& contentType = "text/xml")
    {
        fetch(std::string(webRoot) + "mock/reply?key=" + key, body, contentType);
    }
    std::vector<std::string> mockLog()
    {
        // Parsing without exceptions turns malformed output into a non-array value, which yields
        // an empty list.
        auto log = nlohmann::json::parse(fetch(std::string(webRoot) + "mock/log"), nullptr, false);
        std::vector<std::string> entries;
        if (log.is_array())
            for (const auto& entry : log)
                entries.push_back(entry.get<std::string>());
        return entries;
    }
    static std::string rspOK(const std::string& inner)
    {
        // Wraps the inner XML in an rsp element with stat="ok"; rspOK("<user/>") gives the XML
        // declaration followed by <rsp stat="ok"><user/></rsp>.
        return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<rsp stat=\"ok\">" + inner + "</rsp>\n";
    }
    static std::string rspFail(int code, const std::string& message)
    {
        // Puts the code and message in an err element: rspFail(98, "Invalid") gives <err code="98"
        // msg="Invalid" /> inside rsp stat="fail".
        return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<rsp stat=\"fail\"><err code=\"" + std::to_string(code) + "\" msg=\""
            + message + "\" /></rsp>\n";
    }

    // The user's approval in the browser: the mock's authorization page answers with the callback.
    std::string approvedCallback()
    {
        // Fetches the most recently opened URL; with nothing opened the result is an empty string.
        const auto& opened = platform::UIApplication::sharedApplication().openedURLs();
        return opened.empty() ? std::string() : fetch(opened.back());
    }

    // Signs in through the whole login, as a tap on the permission page does.
    void signIn()
    {
        // Clearing first makes the wait below see only this login's URL.
        platform::UIApplication::sharedApplication().clearOpenedURLsForTesting();
        manager->flickrAuthorizationRequest();
        ASSERT_TRUE(runUntil([&] { return !platform::UIApplication::sharedApplication().openedURLs().empty(); }));
        const std::string callback = approvedCallback();
        ASSERT_FALSE(callback.empty());
        manager->handleAuthorizationURL(callback);
        // Every request must end first; only then is the manager authorized for activity 1.
        ASSERT_TRUE(callsEnded());
        ASSERT_TRUE(manager->isAuthorizedForActivity(1));
    }

    std::shared_ptr<platform::UIAlertController> shownAlert()
    {
        // Moves the loop on half a unit so a pending alert is presented before the top modal is
        // read; the result is null when the top is not an alert.
        loop.advance(0.5);
        return std::dynamic_pointer_cast<platform::UIAlertController>(modal->topModalViewController());
    }
    std::string shownAlertMessage()
    {
        auto alert = shownAlert();
        return alert ? alert->message() : std::string();
    }
    // Whether an overlay with the text is on screen, also one on its way out (a success mark).
    bool overlayShows(const std::string& text) const
    {
        // Checks every overlay among the display view's subviews, including one still fading out,
        // whereas hudText reads only the one HUDForView returns.
        for (const auto& view : hud->displayView()->subviews()) {
            auto overlay = std::dynamic_pointer_cast<platform::ProgressOverlayView>(view);
            if (overlay && overlay->labelText() == text)
                return true;
        }
        return false;
    }
    std::optional<std::string> hudText() const
    {
        auto overlay = platform::ProgressOverlayView::HUDForView(*hud->displayView());
        return overlay ? std::optional<std::string>(overlay->labelText()) : std::nullopt;
    }

    TemporaryFolder folder;
    std::shared_ptr<platform::InMemoryKeychain> keychain;
    std::unique_ptr<MockPhotoServiceProcess> service;
    std::unique_ptr<platform::HTTPClient> client;
    std::shared_ptr<platform::UIViewController> base;
    std::shared_ptr<platform::UIWindow> window;
    std::shared_ptr<HUDManager> hud;
    std::shared_ptr<ModalManager> modal;
    std::shared_ptr<UploadedPictureSource> picture = std::make_shared<UploadedPictureSource>();
    std::shared_ptr<FlickrManager> manager;
    int logouts = 0;
};

} // namespace tavric::test
