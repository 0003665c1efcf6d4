#pragma once

#include "AuthorizationManager.h"
#include "DBUploader.h"
#include "LoginHeaderDataSource.h"
#include "Value.h"
#include "FileHostingTask.h"
#include "FileHostingTypes.h"
#include "MenuItem.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CompositedImageSource;
class HUDManager;
class ImageAcquisitionManager;
class ImageEditingSession;
class MenuManager;
class ModalManager;

namespace platform {
class Image;
class NotificationObserverToken;
class NSUserDefaults;
class UIImage;
class UIViewController;
}

// What the manager asks of the file-hosting client library, kept this narrow so the manager can
// be driven by a scripted client in tests (FileHostingManagerClient is the library's). Every
// handler runs on the main thread.
class DropboxManagerClient {
public:
    using DownloadHandler = std::function<void(std::optional<platform::Data> bytes, std::optional<FileHostingNetworkError> error)>;
    // succeeded: the service answered with the stored file's metadata.
    using UploadHandler = std::function<void(bool succeeded, std::optional<FileHostingNetworkError> error)>;
    using AccountHandler = std::function<void(std::optional<std::string> displayName, std::optional<FileHostingNetworkError> error)>;
    // Nothing when the address answers no sign-in of ours; otherwise whether it linked.
    using RedirectHandler = std::function<void(std::optional<bool> success)>;

    virtual ~DropboxManagerClient() = default;

    // The addresses and the app key are all set.
    virtual bool isConfigured() const = 0;
    virtual void setUp() = 0;
    // True when a migration started; its completion then receives whether to try again later.
    virtual bool migrateVersion1Tokens(std::function<void(bool shouldRetry)> completion) = 0;
    virtual void authorizeFromController(const std::shared_ptr<platform::UIViewController>& controller) = 0;
    virtual void handleRedirectURL(const std::string& url, RedirectHandler completion) = 0;
    virtual bool hasAuthorizedClient() const = 0;
    virtual void unlinkAndReset() = 0;
    // Null when no call could start (no signed-in client).
    virtual std::shared_ptr<FileHostingTask> downloadData(const std::string& path, DownloadHandler response,
                                                          FileHostingProgressHandler progress) = 0;
    virtual std::shared_ptr<FileHostingTask> uploadData(const std::string& destination, bool overwrite,
                                                        platform::Data bytes, UploadHandler response,
                                                        FileHostingProgressHandler progress) = 0;
    virtual void currentAccount(AccountHandler response) = 0;
};

// The file-hosting account manager: links and unlinks the account through the client library,
// gives the signed-in header the account's display name, makes the closures behind "Dropbox
// photos" and "Upload to Dropbox", downloads a chosen photo into the editor, uploads the edited
// result and keeps the upload folder. The editor screen controller makes one when it sets up its
// managers. Main thread.
//
// Both the header's data source and the uploader are observable: the login header observes
// "userName" through the first, the upload screen "uploadFolderPath" through the second, and each
// key is announced on the side its observers hold.
class DropboxManager final : public LoginHeaderDataSource,
                             public DBUploader,
                             public AuthorizationManager,
                             public std::enable_shared_from_this<DropboxManager> {
    struct Passkey { };

public:
    static constexpr const char* userNameDefaultsKey = "DropboxUserNameKey";
    static constexpr const char* uploadFolderDefaultsKey = "DropboxUploadFolderKey";
    static constexpr const char* tokenMigrationCompletedDefaultsKey = "DropboxTokenMigrationCompleted";
    static constexpr const char* defaultUploadFolderPath = "/Photos/Tavric";
    static constexpr const char* thumbnailCacheGroup = "DBThumbs";
    static constexpr const char* willBeUnlinkedNotification = "DropboxWillBeUnlinkedNotification";
    static constexpr float uploadJPEGQuality = 0.95f;

    using PageBlock = std::function<std::shared_ptr<platform::UIViewController>()>;

    static std::shared_ptr<DropboxManager>
    initWithHUDManager_editSession_linkFromViewController_imageAcquisitionManager_modalManager_logoutCompletion(
        std::shared_ptr<HUDManager> hudManager, std::shared_ptr<CompositedImageSource> compositor,
        std::shared_ptr<ImageEditingSession> editSession, std::shared_ptr<platform::UIViewController> linkViewController,
        std::shared_ptr<ImageAcquisitionManager> imageAcquisitionManager, std::shared_ptr<ModalManager> modalManager,
        std::function<void()> logoutCompletion, std::shared_ptr<DropboxManagerClient> client = nullptr);
    // The client of the process-wide file-hosting link, used when the initialiser is given none.
    static std::shared_ptr<DropboxManagerClient> libraryClient();
    explicit DropboxManager(Passkey);
    ~DropboxManager() override;

    // Whether the client library has its addresses and app key; without them the menus leave the
    // service's rows out.
    bool isServiceConfigured() const;

    // Folder paths: absolute, no empty, "." or ".." component once doubled and trailing slashes
    // are dropped. standardizedFolderPath drops those slashes (the root stays "/") and never
    // resolves ".."; it answers nothing for a path that fails the check.
    static std::optional<std::string> standardizedFolderPath(const std::string& path);
    static bool isValidFolderPath(const std::string& path) { return standardizedFolderPath(path).has_value(); }

    MenuItem::ActionBlock browseMenuActionBlock();
    MenuItem::ActionBlock uploadMenuActionBlock();
    MenuItem::ActionBlock uploadMenuActionBlockWithUploader(std::shared_ptr<DBUploader> uploader);

    void login();
    bool isLoggedIn() const;
    void logout();
    void verifyAuthorizationUsingNetworkError(const FileHostingNetworkError& error);

    // AuthorizationManager.
    bool isAuthorizedForActivity(int32_t activity) override;
    void verifyAuthorization() override;
    void handleAuthorizationURL(const std::string& url) override;

    // LoginHeaderDataSource.
    void fetchUserData() override;
    bool usesProfilePic() override { return false; }
    std::string userName() const override { return m_userName; }
    void setUserName(std::string name);
    std::shared_ptr<platform::UIImage> userThumbnail() const override { return m_userThumbnail; }
    void setUserThumbnail(std::shared_ptr<platform::UIImage> thumbnail) { m_userThumbnail = std::move(thumbnail); }

    // DBUploader: the folder is observable under "uploadFolderPath" (every set notifies, also an
    // unchanged one).
    std::string uploadFolderPath() const override { return m_uploadFolderPath; }
    void setUploadFolderPath(const std::string& path) override;
    std::string uploadFileExtension() const override { return m_uploadFileExtension; }
    void setUploadFileExtension(const std::string& extension) override { m_uploadFileExtension = extension; }
    // Whether an upload started: not when the image gives no JPEG or no client is linked.
    bool answersUploadImage() const override { return true; }
    bool uploadImage_destination_overwrite(const std::shared_ptr<platform::Image>& image,
                                           const std::string& destination, bool overwrite) override;
    bool answersRecentFilenames() const override { return true; }
    std::vector<std::string> recentFilenamesForUploadFolderPath() override;

    void downloadFullSizeImageAtPath(const std::string& path);
    // Observer of the application's will-resign-active notification.
    void appWillResignActive();

    // The pages the menu actions push.
    std::shared_ptr<platform::UIViewController> browseRootPage();
    std::shared_ptr<platform::UIViewController> uploadPage(const std::shared_ptr<DBUploader>& uploader);

    const std::shared_ptr<DropboxManagerClient>& client() const { return m_client; }
    // Tests: a scripted client in place of the library's, set up at once.
    void setClientForTesting(std::shared_ptr<DropboxManagerClient> client)
    {
        m_client = std::move(client);
        m_clientSetUp = true;
    }
    // The client is set up once the token migration check has finished, after the initialiser.
    bool isClientSetUp() const { return m_clientSetUp; }
    const std::vector<std::string>& recentUploadedPaths() const { return m_recentUploadedPaths; }
    bool hasActiveDownload() const { return static_cast<bool>(m_activeDownloadTask); }
    bool hasActiveUpload() const { return static_cast<bool>(m_activeUploadTask); }
    bool hasPendingLink() const { return static_cast<bool>(m_postLinkBlock); }

private:
    using PostLinkBlock = std::function<void(bool success)>;

    void startTokenMigrationCheck(std::function<void()> fulfilled);
    void pushOrRequestPermission(MenuManager& menuManager, PageBlock pageBlock);
    std::shared_ptr<platform::UIViewController> permissionPage(const std::weak_ptr<MenuManager>& menuManager,
                                                                PageBlock pageBlock);
    FileHostingProgressHandler progressHandlerForTask(std::weak_ptr<FileHostingTask> task, bool upload);
    void dismissOverlay();
    void resetUploadFolderPathWithoutNotice();

    PostLinkBlock m_postLinkBlock;
    std::shared_ptr<HUDManager> m_hudManager;
    // The editor screen controller, which owns the manager.
    std::weak_ptr<platform::UIViewController> m_linkViewController;
    std::shared_ptr<ImageAcquisitionManager> m_imageAcquisitionManager;
    std::shared_ptr<CompositedImageSource> m_compositor;
    std::shared_ptr<ImageEditingSession> m_editSession;
    std::shared_ptr<ModalManager> m_modalManager;
    std::function<void()> m_logoutCompletion;
    std::shared_ptr<FileHostingTask> m_activeDownloadTask;
    std::shared_ptr<FileHostingTask> m_activeUploadTask;
    std::vector<std::string> m_recentUploadedPaths;
    std::string m_uploadFolderPath = defaultUploadFolderPath;
    std::string m_uploadFileExtension = "jpg";
    std::shared_ptr<platform::UIImage> m_userThumbnail;
    std::string m_userName;
    std::shared_ptr<DropboxManagerClient> m_client;
    bool m_clientSetUp = false;
    std::unique_ptr<platform::NotificationObserverToken> m_resignActiveObserver;
    // Moves at every logout: account replies asked for before it are dropped.
    uint64_t m_linkGeneration = 0;
};
