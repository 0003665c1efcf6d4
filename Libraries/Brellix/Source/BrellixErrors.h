#pragma once

#include "Error.h"

#include <cstdint>
#include <string>

// The library's error domain and codes, the service's own domain, and the log category.
inline constexpr const char* BrellixErrorDomain = "org.varnoth.Brellix";
// The service's domain name in reverse order.
inline constexpr const char* BrellixServiceErrorDomain = "com.flickr";
inline constexpr const char* BrellixLogCategory = "brellix";

enum : int64_t {
    BrellixNetworkConnectionError = 0x7fff0001,
    BrellixRequestTimeoutError = 0x7fff0002,
    BrellixFaultyXMLResponseError = 0x7fff0003,
    BrellixOAuthTokenReplyError = 0x7fff0004,
    BrellixUnknownError = 0x7fff0042,
};

// The user-info keys: the failure reason, the token reply kept with BrellixOAuthTokenReplyError,
// and the list of user-info keys whose values are secret (never logged, never shown).
inline constexpr const char* BrellixFailureReasonKey = "NSLocalizedFailureReason";
inline constexpr const char* BrellixOAuthErrorKey = "OAuthError";
inline constexpr const char* BrellixSecretUserInfoKeysKey = "BrellixSecretUserInfoKeys";

// The failure texts of the transport that map to codes of their own.
inline constexpr const char* BrellixTransportConnectionLost = "HTTP request connection lost";
inline constexpr const char* BrellixTransportTimeout = "HTTP request timeout";

// An error of the library's domain; a failure reason, when given, is its description and its
// user info's failure reason.
platform::Error BrellixError(int64_t code, const std::string& failureReason = {});
// The error for a failure text of the transport.
platform::Error BrellixErrorFromTransportFailure(const std::string& failureText);
// Writes one line naming the error's domain and code, never its user info or description (a
// description can quote what a server sent).
void BrellixLogError(const char* context, const platform::Error& error);
