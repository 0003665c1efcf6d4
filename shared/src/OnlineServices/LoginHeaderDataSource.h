#pragma once

#include "KeyValueObserving.h"

#include <memory>
#include <string>

namespace platform {
class UIImage;
}

// What the signed-in header shows: the user's name and picture, kept by the account manager and
// observable by the names "userName" and "userThumbnail". Main thread.
class LoginHeaderDataSource : public platform::KeyValueObservable {
public:
    ~LoginHeaderDataSource() override = default;

    // Starts refreshing the name and the picture; the results arrive through the two properties.
    virtual void fetchUserData() = 0;
    // True: the thumbnail is the user's picture, shown cropped and kept current. False: it is a
    // fixed service image shown as it is.
    virtual bool usesProfilePic() = 0;
    // Whether the source answers suppressLogoutButton at all.
    virtual bool answersSuppressLogoutButton() const { return false; }
    virtual bool suppressLogoutButton() { return false; }

    virtual std::string userName() const = 0;
    virtual std::shared_ptr<platform::UIImage> userThumbnail() const = 0;
};
