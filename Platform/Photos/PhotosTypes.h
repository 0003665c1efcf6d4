#pragma once

namespace platform {

// The photo library's enumerations, numbered as the platform numbers them, so that stored values
// and code written against the platform agree.

enum class PHAuthorizationStatus {
    NotDetermined = 0,
    Restricted = 1,
    Denied = 2,
    Authorized = 3,
    Limited = 4, // read-write access to the photos the user picked; adding is allowed
};

enum class PHAccessLevel {
    AddOnly = 1,
    ReadWrite = 2,
};

enum class PHAssetMediaType {
    Unknown = 0,
    Image = 1,
    Video = 2,
    Audio = 3,
};

enum class PHAssetSourceType {
    None = 0,
    UserLibrary = 1,
    CloudShared = 2,
    ITunesSynced = 4,
};

enum class PHAssetResourceType {
    Photo = 1,
    Video = 2,
    Audio = 3,
    AlternatePhoto = 4,
    FullSizePhoto = 5,
    FullSizeVideo = 6,
    AdjustmentData = 7,
    AdjustmentBasePhoto = 8,
    PairedVideo = 9,
    FullSizePairedVideo = 10,
    AdjustmentBasePairedVideo = 11,
    AdjustmentBaseVideo = 12,
    PhotoProxy = 19,
};

} // namespace platform
