#include "DropboxManager.h"

#include "NotificationObserverToken.h"

std::shared_ptr<DropboxManager>
DropboxManager::initWithHUDManager_editSession_linkFromViewController_imageAcquisitionManager_modalManager_logoutCompletion(
    std::shared_ptr<HUDManager> hudManager, std::shared_ptr<CompositedImageSource> compositor,
    std::shared_ptr<ImageEditingSession> editSession, std::shared_ptr<platform::UIViewController> linkViewController,
    std::shared_ptr<ImageAcquisitionManager> imageAcquisitionManager, std::shared_ptr<ModalManager> modalManager,
    std::function<void()> logoutCompletion)
{
    auto manager = std::make_shared<DropboxManager>(Passkey {});
    manager->m_hudManager = std::move(hudManager);
    manager->m_compositor = std::move(compositor);
    manager->m_editSession = std::move(editSession);
    manager->m_linkViewController = std::move(linkViewController);
    manager->m_imageAcquisitionManager = std::move(imageAcquisitionManager);
    manager->m_modalManager = std::move(modalManager);
    manager->m_logoutCompletion = std::move(logoutCompletion);
    return manager;
}

DropboxManager::DropboxManager(Passkey) { }
DropboxManager::~DropboxManager() = default;

bool DropboxManager::isServiceConfigured() { return false; }
bool DropboxManager::isValidFolderPath(const std::string&) { return false; }
std::optional<std::string> DropboxManager::standardizedFolderPath(const std::string&) { return std::nullopt; }
MenuItem::ActionBlock DropboxManager::browseMenuActionBlock() { return {}; }
MenuItem::ActionBlock DropboxManager::uploadMenuActionBlock() { return {}; }
MenuItem::ActionBlock DropboxManager::uploadMenuActionBlockWithUploader(std::shared_ptr<DBUploader>) { return {}; }
void DropboxManager::login() { }
bool DropboxManager::isLoggedIn() const { return false; }
void DropboxManager::logout() { }
bool DropboxManager::isAuthorizedForActivity(int32_t) { return isLoggedIn(); }
void DropboxManager::verifyAuthorization() { }
void DropboxManager::handleAuthorizationURL(const std::string&) { }
void DropboxManager::fetchUserData() { }
void DropboxManager::setUserName(std::string name)
{
    LoginHeaderDataSource::willChangeValueForKey("userName");
    m_userName = std::move(name);
    LoginHeaderDataSource::didChangeValueForKey("userName");
}
void DropboxManager::setUploadFolderPath(const std::string&) { }
bool DropboxManager::uploadImage_destination_overwrite(const std::shared_ptr<platform::Image>&, const std::string&, bool)
{
    return false;
}
std::vector<std::string> DropboxManager::recentFilenamesForUploadFolderPath() { return {}; }
void DropboxManager::downloadFullSizeImageAtPath(const std::string&) { }
void DropboxManager::appWillResignActive() { }
std::shared_ptr<platform::UIViewController> DropboxManager::browseRootPage() { return nullptr; }
std::shared_ptr<platform::UIViewController> DropboxManager::uploadPage(const std::shared_ptr<DBUploader>&) { return nullptr; }
void DropboxManager::pushOrRequestPermission(MenuManager&, PageBlock) { }
std::shared_ptr<platform::UIViewController> DropboxManager::permissionPage(const std::weak_ptr<MenuManager>&, PageBlock)
{
    return nullptr;
}
