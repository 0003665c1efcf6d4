/*
 * Builds the library's errors, maps the transport's two known failure texts to their own codes and
 * every other text to the unknown-error code, and logs an error as one line of domain and code.
 */
#include "BrellixErrors.h"

#include "SystemLog.h"

platform::Error BrellixError(int64_t code, const std::string& failureReason)
{
    // An empty reason gives an error with no description and no user info, so the failure-reason
    // key never holds an empty value.
    if (failureReason.empty())
        return platform::Error::make(BrellixErrorDomain, code, {});
    return platform::Error::make(BrellixErrorDomain, code, failureReason,
                                 platform::Value::dictionary({ { BrellixFailureReasonKey, failureReason } }));
}

platform::Error BrellixErrorFromTransportFailure(const std::string& failureText)
{
    if (failureText == BrellixTransportConnectionLost)
        return BrellixError(BrellixNetworkConnectionError, "Network connection error");
    if (failureText == BrellixTransportTimeout)
        return BrellixError(BrellixRequestTimeoutError, "Request timeout");
    return BrellixError(BrellixUnknownError, "Unknown error");
}

void BrellixLogError(const char* context, const platform::Error& error)
{
    platform::SystemLog::error(BrellixLogCategory, context, " failed: ", error.domain, " ", std::to_string(error.code));
}
