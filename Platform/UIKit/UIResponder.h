#pragma once

#include "UIKeyCommand.h"
#include "UIKitForward.h"

#include <memory>
#include <vector>

namespace platform {

// Anything that can receive touches: views, view controllers, windows and the application. A
// touch that a responder does not handle goes up the chain of next responders (a view's
// controller, its superview, the window, the application), which is what the default touch
// callbacks do. Main thread only.
class UIResponder : public std::enable_shared_from_this<UIResponder> {
public:
    virtual ~UIResponder();

    // The responder that gets what this one does not handle; null at the end of the chain. Not
    // owned: the chain runs up the tree, whose back pointers are cleared when a view leaves it.
    virtual UIResponder* nextResponder() const;

    // Keyboard focus. Only a responder that can become first responder does so (text fields
    // later); the previous first responder resigns first and may refuse.
    virtual bool canBecomeFirstResponder() const;
    virtual bool canResignFirstResponder() const;
    virtual bool becomeFirstResponder();
    virtual bool resignFirstResponder();
    bool isFirstResponder() const;
    // The current first responder, or null.
    static std::shared_ptr<UIResponder> currentFirstResponder();

    // Touch callbacks; by default each passes the touches on to the next responder.
    virtual void touchesBegan_withEvent(const UITouchSet& touches, UIEvent* event);
    virtual void touchesMoved_withEvent(const UITouchSet& touches, UIEvent* event);
    virtual void touchesEnded_withEvent(const UITouchSet& touches, UIEvent* event);
    virtual void touchesCancelled_withEvent(const UITouchSet& touches, UIEvent* event);
    // Updated values (force, precise location) of touches already delivered; nothing by default.
    virtual void touchesEstimatedPropertiesUpdated(const UITouchSet& touches);

    // The key presses this responder answers (none by default); asked at every press that
    // reaches it (UIApplication::sendKeyInput).
    virtual std::vector<UIKeyCommand> keyCommands() const { return {}; }

protected:
    UIResponder() = default;
    UIResponder(const UIResponder&) = delete;
    UIResponder& operator=(const UIResponder&) = delete;
};

} // namespace platform
