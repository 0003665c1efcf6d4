#pragma once

#include "Error.h"
#include "Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// What the file-hosting service's calls answer, read from its JSON replies. Every field was
// type-checked on the way in; an entry of a listing that lacked one was left out.

// A file of a listing, a download, an upload or a thumbnail.
struct FileHostingFileMetadata {
    std::string name;
    // The service's key for the file: its path in lower case.
    std::string pathLower;
    // The path as the user wrote it; empty when the reply left it out.
    std::string pathDisplay;
    std::string rev;
    uint64_t size = 0;
    // Seconds since 1 January 2001 UTC (the platform's reference date); nothing when the reply's
    // date is missing or does not parse.
    std::optional<double> clientModified;
    // The photo's time taken from the media information, when the listing asked for it and the
    // reply carried one that parses (same reference date).
    std::optional<double> timeTaken;

    bool operator==(const FileHostingFileMetadata&) const = default;
};

// A folder of a listing: its path as the user wrote it, and in lower case.
struct FileHostingFolderMetadata {
    std::string name;
    std::string pathDisplay;
    std::string pathLower;

    bool operator==(const FileHostingFolderMetadata&) const = default;
};

// Any other kind of entry (a deleted file, a kind this client does not know): only its tag.
struct FileHostingOtherMetadata {
    std::string tag;
    std::string name;

    bool operator==(const FileHostingOtherMetadata&) const = default;
};

using FileHostingMetadata = std::variant<FileHostingFileMetadata, FileHostingFolderMetadata, FileHostingOtherMetadata>;

// The first page of a folder's listing, entries in the service's order. A continuation is never
// asked for.
struct FileHostingListFolderResult {
    std::vector<FileHostingMetadata> entries;
    bool hasMore = false;
};

struct FileHostingAccountName {
    std::string displayName;
};

struct FileHostingAccount {
    std::string accountId;
    FileHostingAccountName name;
};

// How an upload treats a file already at its destination: add keeps it (a conflict, or a new
// name with automatic renaming), overwrite replaces it.
enum class FileHostingWriteMode { add, overwrite };

// The service refused the call for a reason of the call's own (a 409 reply): its error summary
// ("path/conflict/file/...") and the tag path read from its "error" object ("path", "conflict").
struct FileHostingRouteError {
    std::string summary;
    std::vector<std::string> tags;
};

// A call that did not reach a usable reply. Exactly one kind of cause:
// - the service refused the credentials (401, or a sign-in that could not be renewed);
// - another HTTP status the call does not answer with a result (statusCode set);
// - a reply that could not be read (a body that is not the JSON the call expects, a missing
//   result header, a body past the call's cap);
// - the transfer failed or was cancelled (systemError set; NSURLErrorCancelled when cancelled).
class FileHostingNetworkError {
public:
    enum class Kind { authentication, httpStatus, badReply, system };

    static FileHostingNetworkError authenticationError(long statusCode, std::string description);
    static FileHostingNetworkError httpStatusError(long statusCode, std::string description);
    static FileHostingNetworkError badReplyError(std::optional<long> statusCode, std::string description);
    static FileHostingNetworkError systemErrorWith(platform::Error error);

    Kind kind() const { return m_kind; }
    bool isAuthError() const { return m_kind == Kind::authentication; }
    // The reply's status, nothing when no reply came.
    std::optional<long> statusCode() const { return m_statusCode; }
    // The transfer's own error, nothing when a reply came.
    const std::optional<platform::Error>& systemError() const { return m_systemError; }
    bool isCancelled() const;
    // For logs: never holds a token or a body.
    const std::string& description() const { return m_description; }

private:
    Kind m_kind = Kind::system;
    std::optional<long> m_statusCode;
    std::optional<platform::Error> m_systemError;
    std::string m_description;
};

// What the sign-in redirect came to.
class FileHostingOAuthResult {
public:
    enum class Kind { success, cancel, error };

    static FileHostingOAuthResult successResult(std::string accountId);
    static FileHostingOAuthResult cancelResult();
    static FileHostingOAuthResult errorResult(std::string errorCode, std::string description);

    Kind kind() const { return m_kind; }
    bool isSuccess() const { return m_kind == Kind::success; }
    bool isCancel() const { return m_kind == Kind::cancel; }
    bool isError() const { return m_kind == Kind::error; }
    const std::string& accountId() const { return m_accountId; }
    // The service's error code ("access_denied", "invalid_grant", ...), or this client's own
    // ("invalid_reply", "network_error", "keychain").
    const std::string& errorCode() const { return m_errorCode; }
    const std::string& errorDescription() const { return m_description; }

private:
    Kind m_kind = Kind::error;
    std::string m_accountId;
    std::string m_errorCode;
    std::string m_description;
};
