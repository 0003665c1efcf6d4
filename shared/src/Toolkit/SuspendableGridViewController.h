#pragma once

#include <string>

// A grid page of a menu (a remote photo collection, a Photos album, a file-hosting folder) whose
// background work can be paused while the page is covered, continued when it shows again, and
// stopped for good when it leaves the menu. The title is the one the menu knows the page by.
class SuspendableGridViewController {
public:
    virtual ~SuspendableGridViewController() = default;

    // Pause the page's background work while it is hidden but still on the menu stack.
    virtual void suspend() = 0;
    // Continue the paused work and refresh what the page shows.
    virtual void resume() = 0;
    // Stop the page's background work for good and drop its memory caches.
    virtual void cancel() = 0;

    virtual const std::string& menuTitle() const = 0;
    virtual void setMenuTitle(const std::string& title) = 0;
};
