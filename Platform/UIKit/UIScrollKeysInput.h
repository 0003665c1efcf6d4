#pragma once

namespace platform {

// A view that scrolls what it shows by keys of its own (a page of text): while it takes them, the
// keys go to it first, as they go to the list of the screen in front.
class UIScrollKeysInput {
public:
    virtual ~UIScrollKeysInput() = default;
    virtual bool takesScrollKeys() const = 0;
};

} // namespace platform
