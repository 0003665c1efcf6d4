#include "FileHostingClient.h"

#include "FileHostingSession.h"

FileHostingClient::FileHostingClient(std::shared_ptr<FileHostingSession> session)
    : m_session(std::move(session))
{
}

FileHostingClient::~FileHostingClient() = default;

bool FileHostingClient::isAuthorized() const
{
    return false;
}

std::shared_ptr<FileHostingDownloadTask> FileHostingClient::downloadData(const std::string&)
{
    return std::make_shared<FileHostingDownloadTask>();
}

std::shared_ptr<FileHostingUploadTask> FileHostingClient::uploadData(const std::string&, FileHostingWriteMode, bool,
                                                                     platform::Data)
{
    return std::make_shared<FileHostingUploadTask>();
}

std::shared_ptr<FileHostingRPCTask<FileHostingAccount>> FileHostingClient::getCurrentAccount()
{
    return std::make_shared<FileHostingRPCTask<FileHostingAccount>>();
}

std::shared_ptr<FileHostingRPCTask<FileHostingListFolderResult>> FileHostingClient::listFolder(const std::string&, bool)
{
    return std::make_shared<FileHostingRPCTask<FileHostingListFolderResult>>();
}

std::shared_ptr<FileHostingDownloadTask> FileHostingClient::getThumbnail(const std::string&,
                                                                        std::shared_ptr<platform::NSOperationQueue>)
{
    return std::make_shared<FileHostingDownloadTask>();
}
