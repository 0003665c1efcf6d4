#pragma once

#include "Error.h"

#include <cstdint>
#include <string>

// What the menus and the start-up flow ask of an online service's account manager: is the user
// signed in, check the sign-in with the service, and take the browser's login callback. The
// optional operations answer as a manager without them would (answersOptionalOperations says
// which are real). Main thread.
class AuthorizationManager {
public:
    enum Activity : int32_t { browsing = 0, uploading = 1, accountUpkeep = 2 };

    virtual ~AuthorizationManager() = default;

    virtual bool isAuthorizedForActivity(int32_t activity) = 0;
    // Signs out on a definite rejection by the service.
    virtual void verifyAuthorization() = 0;

    // Whether the optional operations below are implemented by this manager.
    virtual bool answersOptionalOperations() const { return false; }
    virtual void verifyAuthorizationUsingError(const platform::Error& error) { (void)error; }
    virtual void handleAuthorizationURL(const std::string& url) { (void)url; }
    virtual bool canHandleAuthorizationURL() { return false; }
    virtual void cancelAuthorizationURLHandling() { }
};
