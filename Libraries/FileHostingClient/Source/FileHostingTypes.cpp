/*
 * Builds the file-hosting client's network errors and sign-in results through named factories.
 * Each factory sets the kind and only the fields that kind uses, so a value's kind tells which
 * accessors carry meaning. Fields a kind does not use stay empty or unset.
 */
#include "FileHostingTypes.h"

#include "NetworkErrors.h"

FileHostingNetworkError FileHostingNetworkError::authenticationError(long statusCode, std::string description)
{
    FileHostingNetworkError error;
    error.m_kind = Kind::authentication;
    error.m_statusCode = statusCode;
    error.m_description = std::move(description);
    return error;
}

FileHostingNetworkError FileHostingNetworkError::httpStatusError(long statusCode, std::string description)
{
    FileHostingNetworkError error;
    error.m_kind = Kind::httpStatus;
    error.m_statusCode = statusCode;
    error.m_description = std::move(description);
    return error;
}

FileHostingNetworkError FileHostingNetworkError::badReplyError(std::optional<long> statusCode, std::string description)
{
    FileHostingNetworkError error;
    error.m_kind = Kind::badReply;
    error.m_statusCode = statusCode;
    error.m_description = std::move(description);
    return error;
}

FileHostingNetworkError FileHostingNetworkError::systemErrorWith(platform::Error systemError)
{
    FileHostingNetworkError error;
    error.m_kind = Kind::system;
    // The description is copied before the error is moved into m_systemError; in the other order
    // it would be read from a moved-from value.
    error.m_description = systemError.description;
    error.m_systemError = std::move(systemError);
    return error;
}

bool FileHostingNetworkError::isCancelled() const
{
    // Only the system kind sets m_systemError, so every other kind reads as not cancelled,
    // whatever its status code.
    return m_systemError && m_systemError->domain == platform::NSURLErrorDomain
        && m_systemError->code == platform::NSURLErrorCancelled;
}

FileHostingOAuthResult FileHostingOAuthResult::successResult(std::string accountId)
{
    FileHostingOAuthResult result;
    result.m_kind = Kind::success;
    result.m_accountId = std::move(accountId);
    return result;
}

FileHostingOAuthResult FileHostingOAuthResult::cancelResult()
{
    FileHostingOAuthResult result;
    result.m_kind = Kind::cancel;
    // A cancel carries "access_denied", the code the service's own refusal also uses, so code that
    // reads only errorCode sees the same value either way.
    result.m_errorCode = "access_denied";
    return result;
}

FileHostingOAuthResult FileHostingOAuthResult::errorResult(std::string errorCode, std::string description)
{
    FileHostingOAuthResult result;
    result.m_kind = Kind::error;
    result.m_errorCode = std::move(errorCode);
    result.m_description = std::move(description);
    return result;
}
