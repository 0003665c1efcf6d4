/*
 * Keeps keyboard focus as one process-wide weak reference to the current first responder, and
 * passes unhandled touches up the chain that nextResponder returns. becomeFirstResponder asks the
 * current holder to resign before taking focus, so at most one responder holds it at a time. Each
 * change of focus posts a keyboard will-show or will-hide notification, but only for responders
 * that are also UIKeyInput. The focus calls assert the main thread.
 */
#include "UIResponder.h"

#include "NSNotificationCenter.h"
#include "UIKeyInput.h"
#include "UIKitMainThread.h"

namespace platform {

namespace {

// The platform keeps one first responder at a time (the key window's); a weak reference, so a
// responder that goes away stops being first responder by going.
std::weak_ptr<UIResponder>& firstResponder()
{
    // Function-local static, so the slot is created on first use. Being weak, it never keeps a
    // responder alive, and lock() yields null once the responder has been destroyed.
    static std::weak_ptr<UIResponder> responder;
    return responder;
}

void postKeyboardNotification(const UIResponder& responder, const char* name)
{
    // Only key-input responders move the keyboard; any other responder takes and loses focus
    // without a notification.
    if (!dynamic_cast<const UIKeyInput*>(&responder))
        return;
    // The frame sent to observers is a zero rectangle.
    const Value frame = Value::dictionary({ { "x", 0.0 }, { "y", 0.0 }, { "width", 0.0 }, { "height", 0.0 } });
    NSNotificationCenter::defaultCenter().postNotificationName(
        name, &responder, Value::dictionary({ { UIKeyboardFrameEndUserInfoKey, frame } }));
}

} // namespace

UIResponder::~UIResponder() = default;

UIResponder* UIResponder::nextResponder() const { return nullptr; }

bool UIResponder::canBecomeFirstResponder() const { return false; }

bool UIResponder::canResignFirstResponder() const { return true; }

bool UIResponder::becomeFirstResponder()
{
    UIKIT_ASSERT_MAIN_THREAD();
    // Already holding focus counts as success, without resigning anything or posting again.
    if (isFirstResponder())
        return true;
    if (!canBecomeFirstResponder())
        return false;
    // A shared owner is needed. A responder not held by a shared_ptr, or one being destroyed,
    // cannot be stored in the weak slot, so it is refused.
    auto self = weak_from_this().lock();
    if (!self)
        return false;
    // The current holder may refuse through canResignFirstResponder. Focus then stays where it was
    // and this call fails.
    if (auto current = firstResponder().lock()) {
        if (!current->resignFirstResponder())
            return false;
    }
    firstResponder() = self;
    postKeyboardNotification(*this, UIKeyboardWillShowNotification);
    return true;
}

bool UIResponder::resignFirstResponder()
{
    UIKIT_ASSERT_MAIN_THREAD();
    // Resigning when not first responder is a no-op that reports success. This is what lets
    // becomeFirstResponder call it on whichever responder currently holds focus.
    if (!isFirstResponder())
        return true;
    if (!canResignFirstResponder())
        return false;
    firstResponder().reset();
    postKeyboardNotification(*this, UIKeyboardWillHideNotification);
    return true;
}

// Compares identity with the locked slot; false when no responder holds focus.
bool UIResponder::isFirstResponder() const { return firstResponder().lock().get() == this; }

std::shared_ptr<UIResponder> UIResponder::currentFirstResponder() { return firstResponder().lock(); }

void UIResponder::touchesBegan_withEvent(const UITouchSet& touches, UIEvent* event)
{
    // Each phase goes to nextResponder until a responder overrides it. When the chain ends in
    // null, the touches are dropped.
    if (UIResponder* next = nextResponder())
        next->touchesBegan_withEvent(touches, event);
}

void UIResponder::touchesMoved_withEvent(const UITouchSet& touches, UIEvent* event)
{
    if (UIResponder* next = nextResponder())
        next->touchesMoved_withEvent(touches, event);
}

void UIResponder::touchesEnded_withEvent(const UITouchSet& touches, UIEvent* event)
{
    if (UIResponder* next = nextResponder())
        next->touchesEnded_withEvent(touches, event);
}

void UIResponder::touchesCancelled_withEvent(const UITouchSet& touches, UIEvent* event)
{
    if (UIResponder* next = nextResponder())
        next->touchesCancelled_withEvent(touches, event);
}

void UIResponder::touchesEstimatedPropertiesUpdated(const UITouchSet&) { }

} // namespace platform
