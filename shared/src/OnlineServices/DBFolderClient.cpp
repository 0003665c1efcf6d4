#include "DBFolderClient.h"

namespace {

std::function<std::shared_ptr<DBFolderClient>()>& provider()
{
    static std::function<std::shared_ptr<DBFolderClient>()> shared;
    return shared;
}

} // namespace

std::shared_ptr<DBFolderClient> DBFolderClient::authorizedClient()
{
    return provider() ? provider()() : nullptr;
}

void DBFolderClient::setAuthorizedClientProvider(std::function<std::shared_ptr<DBFolderClient>()> newProvider)
{
    provider() = std::move(newProvider);
}
