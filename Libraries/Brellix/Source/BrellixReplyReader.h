#pragma once

#include "Error.h"
#include "Value.h"

#include <cstddef>
#include <optional>

// The largest replies read: a token reply is a line of form pairs; REST and upload replies are
// XML, of which a page of 500 photos with all extras stays well below the cap.
inline constexpr size_t BrellixTokenReplyCap = 64 * 1024;
inline constexpr size_t BrellixXMLReplyCap = 8 * 1024 * 1024;

enum class BrellixTokenKind { requestToken, accessToken };

// What a reply comes to: a response dictionary or an error, never both.
struct BrellixReplyOutcome {
    std::optional<platform::Value> response;
    std::optional<platform::Error> error;
};

// Reads the service's replies. Token replies are form pairs that must hold the kind's fields;
// REST and upload replies are XML whose "rsp" element says "ok" or carries an "err" element with
// the service's code and message. Failures are logged by domain and code only. Any thread.
class BrellixReplyReader {
public:
    // The pairs as a dictionary of strings, or BrellixOAuthTokenReplyError with the reply under
    // "OAuthError", marked secret (it may hold a partial token), with invalid UTF-8 replaced.
    static BrellixReplyOutcome readTokenReply(const platform::Data& body, BrellixTokenKind kind);
    // The "rsp" dictionary, the service's error, or BrellixFaultyXMLResponseError.
    static BrellixReplyOutcome readXMLReply(const platform::Data& body);
};
