#pragma once

#include "Error.h"

#include <memory>

class DataStore;

// What the editor screen controller asks of the edit session around the session store: save into
// the current-session folder (on entering the background, and before the Save command copies the
// folder) and rebuild from it (at launch and after a saved session was made current). Main
// thread, with the GL context current.
class DataStoreIO {
public:
    virtual ~DataStoreIO() = default;

    // Writes the session into the store's current-session folder; the colour texture's picture
    // may be left to a write task when `allowAsyncWriting` holds. Nothing is written when the
    // session is not ready for drawing, GL calls are forbidden or there is no store. False when
    // nothing or not everything was written; the folder then keeps the previous save's mask.
    // The unsaved-changes flag is stored with the folder and left as it is: this keeps the
    // session, and whoever keeps the work as well (the Save command) clears it.
    virtual bool saveSessionToDataStoreAllowingAsyncWriting(bool allowAsyncWriting) = 0;

    // Rebuilds the session from the store's current-session folder, with the unsaved-changes
    // flag it was stored with. On failure the error (when asked for) says why and the session
    // holds no photo: it is not ready for drawing.
    virtual bool restorePreviousSavedSessionFromDataStoreWithError(platform::Error* error) = 0;

    virtual std::weak_ptr<DataStore> dataStore() const = 0;
};

// Errors of a restore.
inline constexpr const char* SessionLoadErrorDomain = "com.quillmoor.tavric:SessionLoad";
inline constexpr const char* TavricErrorDomain = "com.quillmoor.tavric";
inline constexpr const char* SessionLoadInBackgroundDescription = "Session load aborted due to app being in the background";
inline constexpr const char* NoColorImageDescription = "Could not load color image from saved session.";
inline constexpr const char* ZeroSizeImageDescription = "Saved session image has zero size.";
