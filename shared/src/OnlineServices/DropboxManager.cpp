/*
 * Implements the file-hosting account manager. The static initialiser wires in the collaborators,
 * restores the stored user name and upload folder, and queues the token migration check that sets
 * up the client once the initialiser has returned. The menu action blocks push the wanted page
 * directly, or a permission page whose button stores a post-link block and starts linking;
 * handleAuthorizationURL later runs that block with the outcome. Downloads and uploads each track
 * one active task, and replies or progress from any other task are ignored. A logout bumps a
 * generation counter, so account replies requested before it are dropped; settings live in the
 * standard user defaults.
 */
#include "DropboxManager.h"

#include "AlertManager.h"
#include "AnalyticsManager.h"
#include "DBDataSource.h"
#include "DBFolderViewController.h"
#include "DBUploadViewController_ipad.h"
#include "DispatchQueue.h"
#include "FileHostingClientsManager.h"
#include "FileHostingManagerClient.h"
#include "HUDManager.h"
#include "Image.h"
#include "ImageAcquisitionManager.h"
#include "ImageCache.h"
#include "ImageDrawing.h"
#include "ImageEditingSession.h"
#include "LoginConfirmationViewController.h"
#include "LoginHeaderView.h"
#include "MenuManager.h"
#include "ModalManager.h"
#include "NSBundle.h"
#include "NSNotificationCenter.h"
#include "NSStringAdditions.h"
#include "NSUserDefaults.h"
#include "NotificationObserverToken.h"
#include "RateAndReviewManager.h"
#include "SystemLog.h"
#include "UIApplication.h"
#include "UIDevice.h"
#include "UIImage.h"
#include "UIViewController.h"
#include "UTF8Text.h"

#include <algorithm>

using platform::NSLocalizedString;
using platform::NSUserDefaults;
using platform::Value;

namespace {

// Category under which every system log message of this file is filed.
constexpr const char* logCategory = "dropbox";

// Built once on first use and shared by every analytics event that names the service.
const AnalyticsManager::Attributes& serviceAttributes()
{
    static const AnalyticsManager::Attributes attributes { { "webService", "dropbox" } };
    return attributes;
}

// Without a known total the bar stays empty; a total that is passed (a body longer than
// announced) keeps it full.
float progressFraction(int64_t totalWritten, int64_t totalExpected)
{
    // Both counts must be positive: 25 of 100 gives 0.25, while 150 of 100 is clamped to 1.
    if (totalExpected <= 0 || totalWritten <= 0)
        return 0.0f;
    const float fraction = float(totalWritten) / float(totalExpected);
    return std::clamp(fraction, 0.0f, 1.0f);
}

// The stored folder, or the default when it is missing, not a string or not a folder path.
std::string storedUploadFolderPath()
{
    // A null value skips both notices and goes straight to the default.
    const Value stored = NSUserDefaults::standardUserDefaults().objectForKey(DropboxManager::uploadFolderDefaultsKey);
    if (const std::string* text = stored.asString()) {
        // Stored text is standardized too, so "/Photos//a/" comes back as "/Photos/a", while a
        // path with ".." or without a leading slash fails.
        if (auto path = DropboxManager::standardizedFolderPath(*text))
            return *path;
        platform::SystemLog::notice(logCategory, "the stored upload folder is not a folder path; the default is used");
    } else if (!stored.isNull()) {
        platform::SystemLog::notice(logCategory, "the stored upload folder is not text; the default is used");
    }
    return DropboxManager::defaultUploadFolderPath;
}

} // namespace

std::shared_ptr<DropboxManager>
DropboxManager::initWithHUDManager_editSession_linkFromViewController_imageAcquisitionManager_modalManager_logoutCompletion(
    std::shared_ptr<HUDManager> hudManager, std::shared_ptr<CompositedImageSource> compositor,
    std::shared_ptr<ImageEditingSession> editSession, std::shared_ptr<platform::UIViewController> linkViewController,
    std::shared_ptr<ImageAcquisitionManager> imageAcquisitionManager, std::shared_ptr<ModalManager> modalManager,
    std::function<void()> logoutCompletion, std::shared_ptr<DropboxManagerClient> client)
{
    // The private passkey limits construction to this initialiser, which needs a shared_ptr so the
    // weak references made below can work.
    auto manager = std::make_shared<DropboxManager>(Passkey {});
    manager->m_hudManager = std::move(hudManager);
    manager->m_compositor = std::move(compositor);
    manager->m_editSession = std::move(editSession);
    manager->m_linkViewController = std::move(linkViewController);
    manager->m_imageAcquisitionManager = std::move(imageAcquisitionManager);
    manager->m_modalManager = std::move(modalManager);
    manager->m_logoutCompletion = std::move(logoutCompletion);
    // A null client argument means the library's own client is used.
    manager->m_client = client ? std::move(client) : libraryClient();

    // The check asks the client, so it starts once the initialiser has returned.
    std::weak_ptr<DropboxManager> weak = manager;
    platform::DispatchQueue::mainQueue().async([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        // Setup runs at most once because of the flag check, and a manager released in the
        // meantime does nothing.
        self->startTokenMigrationCheck([weak] {
            auto self = weak.lock();
            if (!self || !self->m_client || self->m_clientSetUp)
                return;
            self->m_client->setUp();
            self->m_clientSetUp = true;
        });
    });

    auto& defaults = NSUserDefaults::standardUserDefaults();
    // A name stored as anything but text is no name; one stored whole by an earlier version is
    // cut to the bound, and kept so.
    const std::string storedName = defaults.objectForKey(userNameDefaultsKey).stringValue();
    manager->m_userName = platform::boundedUTF8(storedName);
    if (manager->m_userName.size() != storedName.size()) {
        defaults.setObject_forKey(Value(manager->m_userName), userNameDefaultsKey);
        defaults.synchronize();
    }
    // Goes through the checks above, so a malformed stored folder starts as the default but is not
    // rewritten in the defaults.
    manager->m_uploadFolderPath = storedUploadFolderPath();
    // The thumbnail is a bundled image rather than the account's picture, which matches
    // usesProfilePic answering false.
    manager->m_uploadFileExtension = "jpg";
    manager->m_userThumbnail = platform::UIImage::imageNamed("flat_popover_header_dropbox");
    // The observer holds the manager only weakly, so the notification centre never keeps it alive;
    // the returned token is kept for the manager's lifetime.
    manager->m_resignActiveObserver = platform::NSNotificationCenter::defaultCenter().addObserverForName(
        platform::UIApplication::UIApplicationWillResignActiveNotification, nullptr,
        [weak](const platform::NSNotification&) {
            if (auto self = weak.lock())
                self->appWillResignActive();
        });
    return manager;
}

// Empty, because every member has an initialiser and the static initialiser fills in the rest.
DropboxManager::DropboxManager(Passkey) { }

DropboxManager::~DropboxManager() = default;

// False when there is no client at all.
bool DropboxManager::isServiceConfigured() const
{
    return m_client && m_client->isConfigured();
}

std::optional<std::string> DropboxManager::standardizedFolderPath(const std::string& path)
{
    // An empty or relative path is rejected outright.
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    std::string standardized;
    size_t start = 1;
    // Walks the components between slashes, and the <= lets the final component, which ends at the
    // string's end, be read. For "/a//b/" the components are "a", "", "b" and "", and the result
    // is "/a/b".
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string component = path.substr(start, end - start);
        start = end + 1;
        if (component.empty())
            continue;
        // A dot component fails the whole path; it is never resolved.
        if (component == "." || component == "..")
            return std::nullopt;
        standardized += '/';
        standardized += component;
    }
    // A path made only of slashes, such as "//", leaves nothing and becomes the root.
    return standardized.empty() ? std::string("/") : standardized;
}

// ---- Start-up ----

void DropboxManager::startTokenMigrationCheck(std::function<void()> fulfilled)
{
    auto& defaults = NSUserDefaults::standardUserDefaults();
    // The completed flag or a missing client fulfils at once, so setup never waits on a migration
    // that cannot run.
    if (defaults.boolForKey(tokenMigrationCompletedDefaultsKey) || !m_client) {
        fulfilled();
        return;
    }
    // The flag is set only when the migration says not to retry, but setup proceeds now either
    // way.
    const bool started = m_client->migrateVersion1Tokens([fulfilled](bool shouldRetry) {
        if (!shouldRetry) {
            auto& defaults = NSUserDefaults::standardUserDefaults();
            defaults.setBool_forKey(true, tokenMigrationCompletedDefaultsKey);
            defaults.synchronize();
        }
        fulfilled();
    });
    // Nothing to migrate: the flag stays unset, so the next start asks again.
    if (!started)
        fulfilled();
}

// ---- Linking ----

bool DropboxManager::isLoggedIn() const
{
    // Linked only after setup: before the migration check finishes, a stored link still reads as
    // logged out.
    return m_clientSetUp && m_client && m_client->hasAuthorizedClient();
}

bool DropboxManager::isAuthorizedForActivity(int32_t)
{
    // Every activity gets the same answer.
    return isLoggedIn();
}

void DropboxManager::login()
{
    // The link controller is held weakly, so once the editor controller is gone linking receives a
    // null controller.
    if (!isLoggedIn() && m_client)
        m_client->authorizeFromController(m_linkViewController.lock());
}

void DropboxManager::handleAuthorizationURL(const std::string& url)
{
    // The pending block is moved out and cleared before it runs, so a second redirect finds none.
    // An address that is not one of ours (no value) counts as failure.
    auto finish = [weak = weak_from_this()](std::optional<bool> result) {
        auto self = weak.lock();
        if (!self)
            return;
        auto block = std::move(self->m_postLinkBlock);
        self->m_postLinkBlock = nullptr;
        if (block)
            block(result.value_or(false));
    };
    // Without a client the pending block still runs, with failure.
    if (m_client)
        m_client->handleRedirectURL(url, std::move(finish));
    else
        finish(std::nullopt);
}

void DropboxManager::verifyAuthorization()
{
    platform::SystemLog::info(logCategory, "checking the file-hosting login", isLoggedIn() ? "" : ": not linked");
    if (isLoggedIn())
        fetchUserData();
}

void DropboxManager::verifyAuthorizationUsingNetworkError(const FileHostingNetworkError& error)
{
    // Only authorization errors unlink; other network failures keep the link.
    if (error.isAuthError())
        logout();
}

void DropboxManager::fetchUserData()
{
    if (!isLoggedIn())
        return;
    auto self = shared_from_this();
    // The generation is captured at request time, and the strong self keeps the manager alive
    // until the reply arrives.
    m_client->currentAccount([self, generation = m_linkGeneration](std::optional<std::string> displayName,
                                                                   std::optional<FileHostingNetworkError> error) {
        // The account of a link that has since been logged out names nobody.
        if (generation != self->m_linkGeneration)
            return;
        if (displayName) {
            // Applies the same bound that the initialiser applies to a stored name.
            const std::string name = platform::boundedUTF8(*displayName);
            self->setUserName(name);
            auto& defaults = NSUserDefaults::standardUserDefaults();
            defaults.setObject_forKey(Value(name), userNameDefaultsKey);
            defaults.synchronize();
        } else if (error) {
            self->verifyAuthorizationUsingNetworkError(*error);
        }
    });
}

// Unlike the upload folder, the name is not written to the defaults here; callers that want it
// kept store it themselves, as fetchUserData does.
void DropboxManager::setUserName(std::string name)
{
    LoginHeaderDataSource::willChangeValueForKey("userName");
    m_userName = std::move(name);
    LoginHeaderDataSource::didChangeValueForKey("userName");
}

void DropboxManager::resetUploadFolderPathWithoutNotice()
{
    // Sent with no will/did change announcement, so upload screens observing the folder are not
    // told.
    m_uploadFolderPath = defaultUploadFolderPath;
}

void DropboxManager::logout()
{
    // Bumped first, so every account reply requested before this logout is dropped.
    ++m_linkGeneration;
    // Observers hear this while the client is still linked.
    platform::NSNotificationCenter::defaultCenter().postNotificationName(willBeUnlinkedNotification, nullptr);
    if (m_client)
        m_client->unlinkAndReset();
    auto& defaults = NSUserDefaults::standardUserDefaults();
    defaults.removeObjectForKey(userNameDefaultsKey);
    defaults.removeObjectForKey(uploadFolderDefaultsKey);
    defaults.synchronize();
    // The stored folder is removed and the in-memory one is reset silently, so both this run and
    // the next start use the default.
    resetUploadFolderPathWithoutNotice();
    // Goes through setUserName so the observing header hears the empty name.
    setUserName({});
    // Drops the cached thumbnails of the old account.
    ImageCache::removeCacheGroup(thumbnailCacheGroup);
    if (m_logoutCompletion)
        m_logoutCompletion();
}

// ---- Upload folder ----

void DropboxManager::setUploadFolderPath(const std::string& path)
{
    DBUploader::willChangeValueForKey("uploadFolderPath");
    // Observers are notified either way, but only a real change is logged and persisted.
    if (path != m_uploadFolderPath) {
        AnalyticsManager::sharedAnalyticsManager().logEvent("DropboxUploadFolderChanged");
        m_uploadFolderPath = path;
        auto& defaults = NSUserDefaults::standardUserDefaults();
        // Stored exactly as given, with no standardization.
        defaults.setObject_forKey(Value(path), uploadFolderDefaultsKey);
        defaults.synchronize();
    }
    DBUploader::didChangeValueForKey("uploadFolderPath");
}

std::vector<std::string> DropboxManager::recentFilenamesForUploadFolderPath()
{
    std::vector<std::string> names;
    // Compares each remembered destination's parent folder with the current folder. With the
    // folder "/Photos", "/Photos/a.jpg" yields "a.jpg" while "/Photos/x/b.jpg" does not match;
    // duplicates are kept.
    for (const std::string& path : m_recentUploadedPaths) {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos)
            continue;
        // The root's files sit right after its one slash.
        const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
        if (folder == m_uploadFolderPath)
            names.push_back(path.substr(slash + 1));
    }
    return names;
}

// ---- Transfers ----

void DropboxManager::dismissOverlay()
{
    // Does nothing when there is no HUD manager.
    if (m_hudManager)
        m_hudManager->dismissHUD();
}

FileHostingProgressHandler DropboxManager::progressHandlerForTask(std::weak_ptr<FileHostingTask> task, bool upload)
{
    std::weak_ptr<DropboxManager> weak = weak_from_this();
    // The per-chunk count is ignored, and the HUD moves only while this task is still the active
    // one of its kind, so a replaced or cancelled task cannot move the bar.
    return [weak, task, upload](int64_t, int64_t totalWritten, int64_t totalExpected) {
        auto self = weak.lock();
        auto running = task.lock();
        if (!self || !running || running != (upload ? self->m_activeUploadTask : self->m_activeDownloadTask))
            return;
        if (self->m_hudManager)
            self->m_hudManager->updateProgress(progressFraction(totalWritten, totalExpected));
    };
}

void DropboxManager::downloadFullSizeImageAtPath(const std::string& path)
{
    if (!isLoggedIn())
        return;
    // The running download's overlay goes with it; the new one shows its own.
    if (auto previous = std::move(m_activeDownloadTask)) {
        m_activeDownloadTask.reset();
        previous->cancel();
        dismissOverlay();
    }
    if (m_hudManager)
        m_hudManager->displayProgressHUDWithText(NSLocalizedString("Loading"));

    // The task is known only once the client returns it, and the handlers compare against it.
    auto cell = std::make_shared<std::weak_ptr<FileHostingTask>>();
    std::weak_ptr<DropboxManager> weak = weak_from_this();
    auto response = [weak, cell](std::optional<platform::Data> bytes, std::optional<FileHostingNetworkError>) {
        auto self = weak.lock();
        auto task = cell->lock();
        // A download that is no longer tracked was cancelled by whoever replaced it.
        if (!self || !task || task != self->m_activeDownloadTask)
            return;
        // A failed download only dismisses the overlay, since errors raise no alert here.
        self->m_activeDownloadTask.reset();
        self->dismissOverlay();
        if (bytes && self->m_imageAcquisitionManager)
            self->m_imageAcquisitionManager->processPickedImageFileData_withUTI(*bytes, std::nullopt);
    };
    // A fresh handler is built on each call, so it reads the cell after the client has filled it.
    auto progress = [weak, cell](int64_t written, int64_t total, int64_t expected) {
        auto self = weak.lock();
        if (self)
            self->progressHandlerForTask(*cell, false)(written, total, expected);
    };
    // m_client is non-null because isLoggedIn checked it. A null task means nothing started, so
    // the overlay goes and no event is logged.
    auto task = m_client->downloadData(path, std::move(response), std::move(progress));
    if (!task) {
        dismissOverlay();
        return;
    }
    *cell = task;
    m_activeDownloadTask = task;
    AnalyticsManager::sharedAnalyticsManager().logEvent_attributes("webServiceDownload", { { "source", "dropbox" } });
}

bool DropboxManager::uploadImage_destination_overwrite(const std::shared_ptr<platform::Image>& image,
                                                       const std::string& destination, bool overwrite)
{
    // Refuses before encoding when there is no image or no link.
    if (!image || !isLoggedIn())
        return false;
    // The bytes are always JPEG at uploadJPEGQuality; the extension setting is not consulted here.
    std::optional<platform::Data> jpeg = platform::uprightJPEGRepresentation(*image, uploadJPEGQuality);
    if (!jpeg || jpeg->empty()) {
        platform::SystemLog::notice(logCategory, "the image gives no JPEG; nothing is uploaded");
        return false;
    }
    auto cell = std::make_shared<std::weak_ptr<FileHostingTask>>();
    std::weak_ptr<DropboxManager> weak = weak_from_this();
    auto response = [weak, cell, destination](bool succeeded, std::optional<FileHostingNetworkError>) {
        auto self = weak.lock();
        if (!self)
            return;
        auto task = cell->lock();
        if (!task || task != self->m_activeUploadTask) {
            // An upload that a later one replaced still put its file there; its overlay and its
            // outcome belong to the later upload.
            if (succeeded)
                self->m_recentUploadedPaths.push_back(destination);
            return;
        }
        // Both success and failure clear the task and the overlay before any alert or success
        // overlay shows.
        self->m_activeUploadTask.reset();
        self->dismissOverlay();
        if (!succeeded) {
            AlertManager::sharedAlertManager().presentErrorAlertWithMessage(NSLocalizedString(
                "We couldn't sync the file with your Dropbox folder. This could be your internet connection or a "
                "problem with your Dropbox account. Please try again later."));
            return;
        }
        // Only successful uploads are remembered, and this list feeds
        // recentFilenamesForUploadFolderPath.
        self->m_recentUploadedPaths.push_back(destination);
        if (self->m_hudManager)
            self->m_hudManager->displaySuccessHUDWithText_forSeconds(NSLocalizedString("Image Uploaded"), 1.5f);
        // The review prompt waits the same 1.5 seconds that the success overlay stays up.
        platform::DispatchQueue::mainQueue().asyncAfter(1.5, [] {
            RateAndReviewManager::sharedRateAndReviewManager().recordSignificantActionAndPossiblyRequestReview();
        });
        // The uploaded result counts as saved.
        if (self->m_editSession)
            self->m_editSession->setHasUnsavedChanges(false);
    };
    auto progress = [weak, cell](int64_t written, int64_t total, int64_t expected) {
        if (auto self = weak.lock())
            self->progressHandlerForTask(*cell, true)(written, total, expected);
    };
    auto task = m_client->uploadData(destination, overwrite, std::move(*jpeg), std::move(response), std::move(progress));
    // No overlay was put up here, so a task that fails to start only answers false.
    if (!task)
        return false;
    *cell = task;
    // Replacing m_activeUploadTask is what sends an earlier upload's reply down the stale branch
    // above.
    m_activeUploadTask = task;
    return true;
}

void DropboxManager::appWillResignActive()
{
    // Each transfer is untracked before it is cancelled, so any reply the cancel produces is
    // treated as stale; a cancelled upload that still succeeds is only recorded.
    if (auto download = std::move(m_activeDownloadTask)) {
        m_activeDownloadTask.reset();
        dismissOverlay();
        download->cancel();
        AnalyticsManager::sharedAnalyticsManager().logEvent_attributes("backgroundedDuringFullsizeDownload",
                                                                       serviceAttributes());
    }
    if (auto upload = std::move(m_activeUploadTask)) {
        m_activeUploadTask.reset();
        dismissOverlay();
        upload->cancel();
        AnalyticsManager::sharedAnalyticsManager().logEvent_attributes("backgroundedDuringFullsizeUpload",
                                                                       serviceAttributes());
    }
}

// ---- Menu rows ----

std::shared_ptr<platform::UIViewController> DropboxManager::browseRootPage()
{
    std::weak_ptr<DropboxManager> weak = weak_from_this();
    // The header and page closures hold the manager weakly, while the header keeps a strong data
    // source.
    auto header = LoginHeaderView::initWithDataSource_logoutButtonCallback(shared_from_this(), [weak] {
        if (auto self = weak.lock())
            self->logout();
    });
    AnalyticsManager::sharedAnalyticsManager().logEvent_attributes("webServiceBrowserOpened", serviceAttributes());
    auto page = DBFolderViewController::initWithDataSource_title_loginHeader_imageDownloadCallback(
        DBDataSource::initWithPath(""), NSLocalizedString("Dropbox"), header, [weak](const std::string& path) {
            auto self = weak.lock();
            if (!self)
                return;
            if (self->m_imageAcquisitionManager && self->m_imageAcquisitionManager->imageSelectCallback())
                self->m_imageAcquisitionManager->imageSelectCallback()();
            self->downloadFullSizeImageAtPath(path);
        });
    page->setMenuTitle(
        AlertManager::localizedStringWithArguments("%@ (root folder)", { DBFolderViewController::menuTitlePrefix }));
    return page;
}

std::shared_ptr<platform::UIViewController> DropboxManager::uploadPage(const std::shared_ptr<DBUploader>& uploader)
{
    std::weak_ptr<DropboxManager> weak = weak_from_this();
    auto header = LoginHeaderView::initWithDataSource_logoutButtonCallback(shared_from_this(), [weak] {
        if (auto self = weak.lock())
            self->logout();
    });
    // The page shares the manager's HUD manager, and takes its folder and uploads from the given
    // uploader.
    auto page = DBUploadViewController_ipad::initWithLoginHeader_hudManager_uploader(header, m_hudManager, uploader);
    page->setImageCompositor(m_compositor);
    page->setTitle(NSLocalizedString("Upload to Dropbox"));
    return page;
}

std::shared_ptr<platform::UIViewController> DropboxManager::permissionPage(const std::weak_ptr<MenuManager>& menuManager,
                                                                           PageBlock pageBlock)
{
    auto page = LoginConfirmationViewController::initWithStyle(platform::UITableViewStyle::Grouped);
    page->setHeaderText(NSStringAdditions::stringByExpandingPlaceholders(
        NSLocalizedString("{APPSHORTNAME} requires permission\nto access your Dropbox.")));
    page->setFooterText(NSLocalizedString("If you have the Dropbox app installed, you will be taken out of the app for "
                                          "this but will automatically return afterwards."));
    page->setButtonText(NSLocalizedString("Grant permission"));
    page->setLogoImage(platform::UIImage::imageNamed("dropbox-logo"));
    std::weak_ptr<DropboxManager> weak = weak_from_this();
    page->setCallback([weak, menuManager, pageBlock] {
        auto self = weak.lock();
        auto menu = menuManager.lock();
        if (!self || !menu)
            return;
        // The stack copy without its last block, the permission page itself, is what gets
        // presented again after linking, with the wanted page pushed on top.
        auto stack = menu->blockStackCopy();
        if (!stack.empty())
            stack.pop_back();
        const bool pad = platform::UIDevice::currentDevice().userInterfaceIdiom() == platform::UIDevice::UserInterfaceIdiom::Pad;
        // The menu dismisses without animation on a tablet and with animation elsewhere.
        menu->dismissAnimated_completion(!pad, nullptr);
        std::weak_ptr<ModalManager> modal = self->m_modalManager;
        // Only one link can be pending at a time: a later permission tap replaces this block.
        self->m_postLinkBlock = [modal, stack, pageBlock, menu](bool success) mutable {
            if (!success)
                return;
            AnalyticsManager::sharedAnalyticsManager().logEvent_attributes("webServiceLogin", serviceAttributes());
            auto present = [stack, pageBlock, menu]() mutable {
                stack.push_back(pageBlock);
                menu->presentWithVCBlocks_completion(stack, nullptr);
            };
            // When the modal manager is gone, the menu is presented at once.
            if (auto modalManager = modal.lock())
                modalManager->performBlockAfterPresentedViewIsGone(std::move(present));
            else
                present();
        };
        auto login = [weak] {
            if (auto self = weak.lock())
                self->login();
        };
        // Linking waits until any presented view is gone.
        if (self->m_modalManager)
            self->m_modalManager->performBlockAfterPresentedViewIsGone(std::move(login));
        else
            login();
    });
    return page;
}

void DropboxManager::pushOrRequestPermission(MenuManager& menuManager, PageBlock pageBlock)
{
    // When linked, the wanted page is pushed directly; otherwise a permission page is pushed,
    // which will push the wanted page after linking.
    if (isLoggedIn()) {
        menuManager.pushUsingBlock(pageBlock);
        return;
    }
    std::weak_ptr<DropboxManager> weak = weak_from_this();
    // Needs the menu manager to be owned by a shared_ptr, because shared_from_this requires it.
    std::weak_ptr<MenuManager> menu = std::static_pointer_cast<MenuManager>(menuManager.shared_from_this());
    menuManager.pushUsingBlock([weak, menu, pageBlock]() -> std::shared_ptr<platform::UIViewController> {
        auto self = weak.lock();
        return self ? self->permissionPage(menu, pageBlock) : nullptr;
    });
}

MenuItem::ActionBlock DropboxManager::browseMenuActionBlock()
{
    std::weak_ptr<DropboxManager> weak = weak_from_this();
    return [weak](const std::shared_ptr<MenuManager>& menuManager) {
        auto self = weak.lock();
        if (!self || !menuManager)
            return;
        self->pushOrRequestPermission(*menuManager, [weak]() -> std::shared_ptr<platform::UIViewController> {
            auto self = weak.lock();
            return self ? self->browseRootPage() : nullptr;
        });
    };
}

MenuItem::ActionBlock DropboxManager::uploadMenuActionBlock()
{
    // A null uploader makes the page upload through the manager itself.
    return uploadMenuActionBlockWithUploader(nullptr);
}

MenuItem::ActionBlock DropboxManager::uploadMenuActionBlockWithUploader(std::shared_ptr<DBUploader> uploader)
{
    std::weak_ptr<DropboxManager> weak = weak_from_this();
    return [weak, uploader](const std::shared_ptr<MenuManager>& menuManager) {
        auto self = weak.lock();
        if (!self || !menuManager)
            return;
        self->pushOrRequestPermission(*menuManager, [weak, uploader]() -> std::shared_ptr<platform::UIViewController> {
            auto self = weak.lock();
            if (!self)
                return nullptr;
            // Without an uploader of its own the page uploads through the manager.
            return self->uploadPage(uploader ? uploader : std::static_pointer_cast<DBUploader>(self));
        });
    };
}

std::shared_ptr<DropboxManagerClient> DropboxManager::libraryClient()
{
    // Wraps the process-wide clients manager, building a new client object on each call.
    return std::make_shared<FileHostingManagerClient>(FileHostingClientsManager::shared());
}
