/*
 * Lists one folder through the authorized file-hosting client and turns the reply into file names
 * and folder paths, or into nullopt when no client is authorized or no result comes back. A lister
 * set for tests answers each call instead, and the client is not consulted.
 */
#include "DBFolderListing.h"

#include "DispatchQueue.h"
#include "FileHostingClientsManager.h"

#include <variant>

namespace {

DBFolderListing::Lister& testingLister()
{
    // A function-local static exists from first use and stays empty until setListerForTesting
    // stores one; an empty std::function tests false, so real listing runs.
    static DBFolderListing::Lister lister;
    return lister;
}

} // namespace

void DBFolderListing::listFolder(const std::string& path, Completion completion)
{
    if (testingLister()) {
        testingLister()(path, std::move(completion));
        return;
    }
    auto client = FileHostingClientsManager::shared().authorizedClient();
    if (!client) {
        // Posted, not called directly, so the completion still arrives later even though the
        // answer is already known here.
        platform::DispatchQueue::mainQueue().async([completion = std::move(completion)] { completion(std::nullopt); });
        return;
    }
    client->listFolder(path, false)
        ->setResponseHandler([completion = std::move(completion)](std::optional<FileHostingListFolderResult> result,
                                                                  std::optional<FileHostingRouteError>,
                                                                  std::optional<FileHostingNetworkError>) {
            // Route and network errors are ignored; any reply without a result reaches the caller
            // as nullopt.
            if (!result) {
                completion(std::nullopt);
                return;
            }
            Contents contents;
            for (const auto& entry : result->entries) {
                // Each entry is a variant; an entry that is neither file nor folder metadata lands
                // in neither list.
                if (const auto* file = std::get_if<FileHostingFileMetadata>(&entry))
                    contents.fileNames.push_back(file->name);
                else if (const auto* folder = std::get_if<FileHostingFolderMetadata>(&entry))
                    contents.folderPaths.push_back(folder->pathDisplay);
            }
            completion(std::move(contents));
        });
}

void DBFolderListing::setListerForTesting(Lister lister)
{
    testingLister() = std::move(lister);
}
