#pragma once

#include "AuthorizationManager.h"
#include "BrellixFlickrAPIRequest.h"
#include "FlickrUploader.h"
#include "LoginHeaderDataSource.h"
#include "MenuItem.h"
#include "Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class BrellixFlickrAPIContext;
class CompositedImageSource;
class FullsizeFetcher;
class HUDManager;
class ImageEditingSession;
class MenuManager;
class ModalManager;

namespace platform {
class HTTPClient;
class NSOperationQueue;
class NSUserDefaults;
class UIImage;
class UIViewController;
}

// The photo-sharing account manager: signs the user in with OAuth through the desktop's browser,
// keeps the tokens, the user's name and NSID in the keychain, checks the sign-in when the program
// becomes active, logs out, gives the signed-in header its name and picture, uploads the edited
// photo, and makes the closures behind the service's two menu rows. The editor screen controller
// makes one when its view loads. Main thread.
class FlickrManager final : public BrellixFlickrAPIRequestDelegate,
                            public LoginHeaderDataSource,
                            public AuthorizationManager,
                            public FlickrUploader,
                            public std::enable_shared_from_this<FlickrManager> {
    struct Passkey { };

public:
    // The settings; each is empty by default, and the service is offered only when the key, the
    // secret and the four roots (BrellixFlickrAPIContext's) are all set.
    static constexpr const char* APIKeyDefaultsKey = "FlickrAPIKey";
    static constexpr const char* sharedSecretDefaultsKey = "FlickrSharedSecret";
    static constexpr const char* storePageDefaultsKey = "TavricStorePageURL";

    static constexpr const char* requestTokenKey = "FlickrRequestTokenKey";
    static constexpr const char* requestTokenSecretKey = "FlickrRequestTokenSecretKey";
    static constexpr const char* authTokenKey = "FlickrAuthTokenKey";
    static constexpr const char* authTokenSecretKey = "FlickrAuthTokenSecretKey";
    static constexpr const char* userNameKey = "FlickrUserName";
    static constexpr const char* userNSIDKey = "FlickrUserNSID";

    static constexpr const char* callbackScheme = "tavricipad";
    static constexpr const char* uploadTag = "#tavricapp";
    static constexpr const char* uploadFileName = "Tavric.jpg";
    static constexpr const char* buddyIconFileName = "flickr_buddyIcon.jpg";
    static constexpr double loginWatchdogSeconds = 10.0;
    static constexpr double uploadWatchdogSeconds = 60.0;
    static constexpr double buddyIconTimeout = 15.0;
    // A buddy icon is a few kilobytes; anything near this is not one.
    static constexpr uint64_t buddyIconMaximumBytes = 1024 * 1024;

    static std::shared_ptr<FlickrManager> initWithHUDManager_editSession_fullsizeFetcher_modalManager_logoutCompletion(
        std::shared_ptr<HUDManager> hudManager, std::shared_ptr<CompositedImageSource> compositor,
        std::shared_ptr<ImageEditingSession> editSession, std::shared_ptr<FullsizeFetcher> fullsizeFetcher,
        std::shared_ptr<ModalManager> modalManager, std::function<void()> logoutCompletion);
    FlickrManager(Passkey);
    ~FlickrManager() override;

    static bool isServiceConfigured(const platform::NSUserDefaults& defaults);
    // "Created using <a href=...>Tavric</a> on my <device>." with the store page's address; with
    // no store page set, the same text without its link markup.
    static std::string defaultImageCaption();
    // <XDG cache>/Tavric/flickr_buddyIcon.jpg, or empty without a cache folder.
    static std::string buddyIconPath();
    // The icon's https address from a "person" element: the farm's static-photo host when
    // "iconfarm" and "iconserver" are digits and "nsid" is digits, "@N", digits; the service's
    // default icon for an "iconserver" of "0" or anything malformed. Nothing without roots.
    std::optional<std::string> buddyIconURLForPerson(const platform::Value& person) const;

    MenuItem::ActionBlock browseMenuActionBlock();
    MenuItem::ActionBlock uploadMenuActionBlock();
    // Started by the button of a permission page.
    void flickrAuthorizationRequest();
    void logout();

    // AuthorizationManager.
    bool isAuthorizedForActivity(int32_t activity) override;
    void verifyAuthorization() override;
    bool answersOptionalOperations() const override { return true; }
    void verifyAuthorizationUsingError(const platform::Error& error) override;
    void handleAuthorizationURL(const std::string& url) override;
    bool canHandleAuthorizationURL() override { return static_cast<bool>(m_postLoginBlock); }
    void cancelAuthorizationURLHandling() override;

    // LoginHeaderDataSource.
    void fetchUserData() override;
    bool usesProfilePic() override { return true; }
    std::string userName() const override { return m_userName; }
    void setUserName(std::string name);
    std::shared_ptr<platform::UIImage> userThumbnail() const override { return m_userThumbnail; }
    void setUserThumbnail(std::shared_ptr<platform::UIImage> thumbnail);
    const std::string& userNSID() const { return m_userNSID; }
    void setUserNSID(std::string nsid) { m_userNSID = std::move(nsid); }
    const std::shared_ptr<BrellixFlickrAPIContext>& flickrContext() const { return m_flickrContext; }

    // FlickrUploader.
    void uploadImageTitled_privacy(const std::string& title, const std::shared_ptr<FlickrPrivacySetting>& privacy) override;

    // BrellixFlickrAPIRequestDelegate: upload progress.
    unsigned answeredOperations() const override { return BrellixFlickrAPIRequestImageUploadSentBytes; }
    void flickrAPIRequest_imageUploadSentBytes_totalBytes(BrellixFlickrAPIRequest& request, uint64_t sentBytes,
                                                          uint64_t totalBytes) override;

    // The browse root page below the signed-in header, on a new browse model, made by the Load
    // menu's page block.
    std::shared_ptr<platform::UIViewController> browseRootPage();
    std::shared_ptr<platform::UIViewController> uploadPage();

    // Tests: the client the service calls and the icon downloads go through (it must outlive the
    // manager), and the calls running.
    void setHTTPClientForTesting(platform::HTTPClient* client) { m_HTTPClient = client; }
    const std::vector<std::shared_ptr<BrellixFlickrAPIRequest>>& flickrRequests() const { return m_flickrRequests; }
    const std::shared_ptr<platform::NSOperationQueue>& imageQueue() const { return m_imageQueue; }

private:
    enum class LoginStep { none, requesting, authorizing, exchanging };
    // Shared by a login's reply and its watchdog.
    struct LoginAttempt {
        enum { pending, answered, timedOut } state = pending;
        bool overlayShown = true;
    };
    using PostLoginBlock = std::function<void(bool success)>;

    std::shared_ptr<BrellixFlickrAPIRequest> newRequest();
    // A request whose answer reaches the handler only while the same login lasts (an answer that
    // comes after a logout is dropped), once the request has left the list of running ones.
    std::shared_ptr<BrellixFlickrAPIRequest> newRequestForThisLogin(
        std::function<void(FlickrManager&, std::optional<platform::Value>, std::optional<platform::Error>)> handler);
    void removeRequest(const std::shared_ptr<BrellixFlickrAPIRequest>& request);
    void failLogin(const std::shared_ptr<LoginAttempt>& attempt, const std::string& message);
    void finishLogin(bool success);
    void fetchBuddyIcon();
    void loadBuddyIconFromURL(const std::string& url);
    void showLoginFailure(const std::string& description);
    void showUploadFailure();
    void finishUpload(const std::shared_ptr<BrellixFlickrAPIRequest>& request, const platform::Value& response);
    void pushPermissionPage(MenuManager& menuManager, bool forUpload);
    std::shared_ptr<platform::UIViewController> permissionPage(const std::weak_ptr<MenuManager>& menuManager,
                                                                bool forUpload);
    static std::shared_ptr<platform::UIImage> defaultThumbnail();

    std::vector<std::shared_ptr<BrellixFlickrAPIRequest>> m_flickrRequests;
    std::shared_ptr<platform::NSOperationQueue> m_imageQueue;
    PostLoginBlock m_postLoginBlock;
    std::shared_ptr<HUDManager> m_hudManager;
    std::shared_ptr<ModalManager> m_modalManager;
    std::shared_ptr<FullsizeFetcher> m_fullsizeFetcher;
    std::shared_ptr<CompositedImageSource> m_compositor;
    std::shared_ptr<ImageEditingSession> m_editSession;
    std::function<void()> m_logoutCompletion;
    std::string m_userName;
    std::shared_ptr<platform::UIImage> m_userThumbnail;
    std::string m_userNSID;
    std::shared_ptr<BrellixFlickrAPIContext> m_flickrContext;
    platform::HTTPClient* m_HTTPClient = nullptr;

    LoginStep m_loginStep = LoginStep::none;
    std::string m_pendingRequestToken;
    std::shared_ptr<LoginAttempt> m_loginAttempt;
    // The upload whose overlay is up, so a logout that cancels it can take the overlay down.
    std::shared_ptr<BrellixFlickrAPIRequest> m_uploadShowingOverlay;
    // Moves at every logout: replies and icons started before it are dropped.
    uint64_t m_generation = 0;
};
