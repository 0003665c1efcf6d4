/*
 * Maps a visibility state to its shown text and to the service's upload flags. It also stores the
 * current state, with key-value notices around each change. The two switches use the same numbers,
 * which are the rows of the visibility page.
 */
#include "FlickrPrivacySetting.h"

#include "NSBundle.h"

std::optional<std::string> FlickrPrivacySetting::descriptionForVisibilityState(int32_t state)
{
    // The visibility page shows row n with the text of state n, so these case numbers must stay in
    // row order.
    switch (state) {
    case 0:
        return platform::NSLocalizedString("Visible to everyone");
    case 1:
        return platform::NSLocalizedString("Visible to friends & family");
    case 2:
        return platform::NSLocalizedString("Visible to friends");
    case 3:
        return platform::NSLocalizedString("Visible to family");
    case 4:
        return platform::NSLocalizedString("Visible to only myself");
    default:
        return std::nullopt;
    }
}

void FlickrPrivacySetting::setImageVisibility(int32_t visibility)
{
    // The will/did pair brackets the store, so observers of "imageVisibility" read the new value.
    // Any int is stored, including values outside 0-4.
    willChangeValueForKey("imageVisibility");
    m_imageVisibility = visibility;
    didChangeValueForKey("imageVisibility");
}

BrellixFormPairs FlickrPrivacySetting::uploadArgumentsForVisibilityState(int32_t state)
{
    switch (state) {
    case 0:
        // A public photo sends only "is_public" "1", with no family or friend flags.
        return { { "is_public", "1" } };
    case 1:
        return { { "is_public", "0" }, { "is_family", "1" }, { "is_friend", "1" } };
    case 2:
        return { { "is_public", "0" }, { "is_family", "0" }, { "is_friend", "1" } };
    case 3:
        return { { "is_public", "0" }, { "is_family", "1" }, { "is_friend", "0" } };
    default:
        return { { "is_public", "0" }, { "is_family", "0" }, { "is_friend", "0" } };
    }
}
