#pragma once

#include "BrellixUtilities.h"
#include "KeyValueObserving.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Who may see an uploaded photo: 0 everyone, 1 friends and family, 2 friends, 3 family, 4 only
// the user. Shared between the upload page and the visibility page, which observe
// "imageVisibility". Main thread.
class FlickrPrivacySetting : public platform::KeyValueObservable {
public:
    static std::shared_ptr<FlickrPrivacySetting> init() { return std::make_shared<FlickrPrivacySetting>(); }

    // The localised text of a state; nothing outside 0-4.
    static std::optional<std::string> descriptionForVisibilityState(int32_t state);
    std::optional<std::string> visbilityDescription() const { return descriptionForVisibilityState(m_imageVisibility); }

    int32_t imageVisibility() const { return m_imageVisibility; }
    void setImageVisibility(int32_t visibility);

    // The upload arguments "is_public", "is_family" and "is_friend" of a state. A state outside
    // 0-4 sends the "only myself" ones: without any the service would apply its own default,
    // which may be public.
    static BrellixFormPairs uploadArgumentsForVisibilityState(int32_t state);

private:
    int32_t m_imageVisibility = 0;
};
