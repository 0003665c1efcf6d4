/*
 * Adapts the DropboxManagerClient interface to a FileHostingClientsManager that is held by
 * reference and so must outlive this object. Setup and token migration read the app key from user
 * defaults, sign-in opens the authorization address through UIApplication, and a redirect's result
 * is reduced to success, failure or no answer. Transfers and the account lookup go through the
 * manager's currently authorized client. They turn the library's many-argument replies into the
 * narrower handlers the interface declares.
 */
#include "FileHostingManagerClient.h"

#include "FileHostingClientsManager.h"
#include "NSUserDefaults.h"
#include "UIApplication.h"

FileHostingManagerClient::FileHostingManagerClient(FileHostingClientsManager& clientsManager)
    : m_clientsManager(clientsManager)
{
}

bool FileHostingManagerClient::isConfigured() const
{
    return m_clientsManager.isConfigured();
}

void FileHostingManagerClient::setUp()
{
    // The app key is read from user defaults anew on each call rather than kept here.
    m_clientsManager.setupWithAppKey(FileHostingClientsManager::settingsFromUserDefaults().appKey);
}

// The manager's return value and its retry flag pass straight through to the caller.
bool FileHostingManagerClient::migrateVersion1Tokens(std::function<void(bool shouldRetry)> completion)
{
    // No app secret is shipped: the sign-in proves itself with PKCE instead.
    return m_clientsManager.checkAndPerformV1TokenMigration(std::move(completion),
                                                            FileHostingClientsManager::settingsFromUserDefaults().appKey, {});
}

// The controller is unused, because sign-in opens the address through the application's URL opener
// instead of presenting on it.
void FileHostingManagerClient::authorizeFromController(const std::shared_ptr<platform::UIViewController>&)
{
    m_clientsManager.authorizeFromControllerWithURLOpener(
        [](const std::string& url) { return platform::UIApplication::sharedApplication().openURL(url); });
}

void FileHostingManagerClient::handleRedirectURL(const std::string& url, RedirectHandler completion)
{
    m_clientsManager.handleRedirectURL(url, [completion = std::move(completion)](std::optional<FileHostingOAuthResult> result) {
        // A missing result stays nullopt, which callers can tell apart from false for a failed
        // sign-in.
        completion(result ? std::optional<bool>(result->isSuccess()) : std::nullopt);
    });
}

bool FileHostingManagerClient::hasAuthorizedClient() const
{
    auto client = m_clientsManager.authorizedClient();
    // A client object can exist without being authorized, so both the pointer and its state are
    // checked.
    return client && client->isAuthorized();
}

void FileHostingManagerClient::unlinkAndReset()
{
    m_clientsManager.unlinkAndResetClients();
}

std::shared_ptr<FileHostingTask> FileHostingManagerClient::downloadData(const std::string& path, DownloadHandler response,
                                                                        FileHostingProgressHandler progress)
{
    auto client = m_clientsManager.authorizedClient();
    // With no authorized client, this returns nullptr and the response handler is never called, so
    // a null task is the caller's only sign of the failure.
    if (!client)
        return nullptr;
    auto task = client->downloadData(path);
    // The file metadata and the route error are not passed on, so the handler sees only the bytes
    // and the network error.
    task->setResponseHandler([response = std::move(response)](std::optional<FileHostingFileMetadata>,
                                                              std::optional<FileHostingRouteError>,
                                                              std::optional<FileHostingNetworkError> networkError,
                                                              std::optional<platform::Data> bytes) {
            response(std::move(bytes), std::move(networkError));
        })
        .setProgressHandler(std::move(progress));
    return task;
}

std::shared_ptr<FileHostingTask> FileHostingManagerClient::uploadData(const std::string& destination, bool overwrite,
                                                                      platform::Data bytes, UploadHandler response,
                                                                      FileHostingProgressHandler progress)
{
    auto client = m_clientsManager.authorizedClient();
    if (!client)
        return nullptr;
    // overwrite false selects add mode.
    auto task = client->uploadData(destination, overwrite ? FileHostingWriteMode::overwrite : FileHostingWriteMode::add,
                                   false, std::move(bytes));
    task->setResponseHandler([response = std::move(response)](std::optional<FileHostingFileMetadata> metadata,
                                                              std::optional<FileHostingRouteError>,
                                                              std::optional<FileHostingNetworkError> networkError) {
            // Success is judged only by whether metadata came back. A route error therefore
            // reaches the handler as false with no network error.
            response(metadata.has_value(), std::move(networkError));
        })
        .setProgressHandler(std::move(progress));
    return task;
}

void FileHostingManagerClient::currentAccount(AccountHandler response)
{
    auto client = m_clientsManager.authorizedClient();
    // With no authorized client, this returns at once and the handler is never called.
    if (!client)
        return;
    client->getCurrentAccount()->setResponseHandler(
        [response = std::move(response)](std::optional<FileHostingAccount> account, std::optional<FileHostingRouteError>,
                                         std::optional<FileHostingNetworkError> networkError) {
            // Only the account's display name is passed on.
            response(account ? std::optional<std::string>(account->name.displayName) : std::nullopt, std::move(networkError));
        });
}
