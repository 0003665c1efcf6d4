#include "FileHostingClientsManager.h"

#include "FileHostingSession.h"
#include "NSUserDefaults.h"

FileHostingClientsManager& FileHostingClientsManager::shared()
{
    static FileHostingClientsManager manager;
    return manager;
}

FileHostingClientsManager::FileHostingClientsManager()
    : m_session(std::make_shared<FileHostingSession>())
{
}

FileHostingClientsManager::~FileHostingClientsManager() = default;

void FileHostingClientsManager::setHTTPClient(platform::HTTPClient* client) { m_session->httpClient = client; }
void FileHostingClientsManager::setKeychain(std::shared_ptr<platform::Keychain> keychain) { m_session->keychain = std::move(keychain); }

FileHostingSettings FileHostingClientsManager::settingsFromUserDefaults()
{
    return FileHostingSettings::fromUserDefaults(platform::NSUserDefaults::standardUserDefaults());
}

bool FileHostingClientsManager::isConfigured() const { return m_session->settings.isConfigured(); }
void FileHostingClientsManager::setupWithAppKey(const std::string& appKey)
{
    auto settings = settingsFromUserDefaults();
    settings.appKey = appKey;
    setupWithSettings(settings);
}
void FileHostingClientsManager::setupWithSettings(const FileHostingSettings& settings)
{
    m_session->settings = settings.normalised();
    m_session->setUp = true;
}
bool FileHostingClientsManager::isSetUp() const { return m_session->setUp; }
const FileHostingSettings& FileHostingClientsManager::settings() const { return m_session->settings; }

bool FileHostingClientsManager::checkAndPerformV1TokenMigration(TokenMigrationCompletion, const std::string&,
                                                                const std::string&)
{
    return false;
}
void FileHostingClientsManager::setTokenMigrationForTesting(std::function<bool(TokenMigrationCompletion)>) { }
void FileHostingClientsManager::authorizeFromControllerWithURLOpener(URLOpener) { }
bool FileHostingClientsManager::canHandleRedirectURL(const std::string&) const { return false; }
void FileHostingClientsManager::handleRedirectURL(const std::string&, RedirectCompletion completion)
{
    if (completion)
        completion(std::nullopt);
}
std::shared_ptr<FileHostingClient> FileHostingClientsManager::authorizedClient() const { return nullptr; }
void FileHostingClientsManager::unlinkAndResetClients() { }
