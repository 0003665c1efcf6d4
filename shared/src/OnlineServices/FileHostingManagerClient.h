#pragma once

#include "DropboxManager.h"

class FileHostingClientsManager;

// The account manager's client on the file-hosting client library: the link of the given clients
// manager (the process-wide one in the program) and its signed-in client. Main thread.
class FileHostingManagerClient final : public DropboxManagerClient {
public:
    explicit FileHostingManagerClient(FileHostingClientsManager& clientsManager);

    bool isConfigured() const override;
    void setUp() override;
    bool migrateVersion1Tokens(std::function<void(bool shouldRetry)> completion) override;
    void authorizeFromController(const std::shared_ptr<platform::UIViewController>& controller) override;
    void handleRedirectURL(const std::string& url, RedirectHandler completion) override;
    bool hasAuthorizedClient() const override;
    void unlinkAndReset() override;
    std::shared_ptr<FileHostingTask> downloadData(const std::string& path, DownloadHandler response,
                                                  FileHostingProgressHandler progress) override;
    std::shared_ptr<FileHostingTask> uploadData(const std::string& destination, bool overwrite, platform::Data bytes,
                                                UploadHandler response, FileHostingProgressHandler progress) override;
    void currentAccount(AccountHandler response) override;

private:
    FileHostingClientsManager& m_clientsManager;
};
