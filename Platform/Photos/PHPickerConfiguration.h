#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// What the system photo picker offers: everything, or images only.
enum class PHPickerFilter { Any, Images };

// Which representation of a photo the picker hands over; "current" keeps the file as it is stored.
enum class PHPickerConfigurationAssetRepresentationMode { Automatic = 0, Current = 1, Compatible = 2 };

// How a system photo picker is set up before it is made.
struct PHPickerConfiguration {
    std::optional<PHPickerFilter> filter;
    PHPickerConfigurationAssetRepresentationMode preferredAssetRepresentationMode
        = PHPickerConfigurationAssetRepresentationMode::Automatic;
    // How many items the user may pick; the desktop pickers take one.
    int64_t selectionLimit = 1;
};

} // namespace platform
