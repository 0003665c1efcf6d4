#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The first page of a file-hosting folder's listing as the upload screen and the folder selector
// read it, asked of the signed-in client. Main thread.
class DBFolderListing {
public:
    struct Contents {
        // The names of the file entries, in listing order.
        std::vector<std::string> fileNames;
        // The display-case paths of the folder entries, in listing order.
        std::vector<std::string> folderPaths;
    };
    // Runs once on the main thread, later; nothing when the listing failed (or nobody is
    // signed in).
    using Completion = std::function<void(std::optional<Contents> contents)>;
    using Lister = std::function<void(const std::string& path, Completion completion)>;

    // The path as the service takes it: "" for the root.
    static void listFolder(const std::string& path, Completion completion);

    // Tests: who answers in place of the service; null goes back to the signed-in client.
    static void setListerForTesting(Lister lister);
};
