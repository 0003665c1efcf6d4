#pragma once

#include "DropboxManager.h"

#include <deque>

// A file-hosting client for the account manager's tests: it records every call, holds the
// handlers of the transfers and the account fetch so a test can answer them in any order, and
// answers the link questions as the test sets them.
class ScriptedDropboxClient : public DropboxManagerClient {
public:
    // A task the test answers through its handlers; cancel() is the library's, which only marks it
    // (nothing is delivered, as after a real transfer dropped by the client).
    struct Transfer {
        std::shared_ptr<FileHostingTask> task;
        std::string path;
        bool overwrite = false;
        platform::Data bytes;
        DownloadHandler download;
        UploadHandler upload;
        FileHostingProgressHandler progress;
    };

    bool configured = true;
    bool authorized = true;
    // The migration's answer; with migrationStarts the completion waits in migrationCompletion.
    bool migrationStarts = false;
    std::function<void(bool)> migrationCompletion;
    int setUpCalls = 0;
    int migrationCalls = 0;
    int authorizeCalls = 0;
    int unlinkCalls = 0;
    // What the redirect handling answers: nothing, failure or success.
    std::optional<bool> redirectResult;
    std::vector<std::string> redirects;
    std::vector<Transfer> downloads;
    std::vector<Transfer> uploads;
    std::deque<AccountHandler> accountFetches;
    std::vector<std::string>* callLog = nullptr;

    bool isConfigured() const override { return configured; }
    void setUp() override
    {
        ++setUpCalls;
        record("setUp");
    }
    bool migrateVersion1Tokens(std::function<void(bool)> completion) override
    {
        ++migrationCalls;
        if (migrationStarts)
            migrationCompletion = std::move(completion);
        return migrationStarts;
    }
    void authorizeFromController(const std::shared_ptr<platform::UIViewController>&) override { ++authorizeCalls; }
    void handleRedirectURL(const std::string& url, RedirectHandler completion) override
    {
        redirects.push_back(url);
        completion(redirectResult);
    }
    bool hasAuthorizedClient() const override { return authorized; }
    void unlinkAndReset() override
    {
        ++unlinkCalls;
        authorized = false;
        record("unlink");
    }
    std::shared_ptr<FileHostingTask> downloadData(const std::string& path, DownloadHandler response,
                                                  FileHostingProgressHandler progress) override
    {
        if (!authorized)
            return nullptr;
        downloads.push_back({ std::make_shared<Task>(), path, false, {}, std::move(response), nullptr, std::move(progress) });
        return downloads.back().task;
    }
    std::shared_ptr<FileHostingTask> uploadData(const std::string& destination, bool overwrite, platform::Data bytes,
                                                UploadHandler response, FileHostingProgressHandler progress) override
    {
        if (!authorized)
            return nullptr;
        uploads.push_back({ std::make_shared<Task>(), destination, overwrite, std::move(bytes), nullptr, std::move(response),
                            std::move(progress) });
        return uploads.back().task;
    }
    void currentAccount(AccountHandler response) override { accountFetches.push_back(std::move(response)); }

private:
    struct Task : FileHostingTask { };
    void record(const char* call)
    {
        if (callLog)
            callLog->push_back(call);
    }
};
