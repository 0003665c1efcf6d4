#include "UIKeyInput.h"

#include "UIResponder.h"
#include "UIView.h"
#include "UIViewController.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace platform {

namespace {

bool isWordByte(unsigned char c)
{
    return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

} // namespace

void UIKeyInput::moveInsertionPoint(UITextMovement movement, bool)
{
    switch (movement) {
    case UITextMovement::CharacterBackward:
        moveInsertionPointBy(-1);
        break;
    case UITextMovement::CharacterForward:
        moveInsertionPointBy(1);
        break;
    case UITextMovement::LineUp:
        moveInsertionPointByLines(-1);
        break;
    case UITextMovement::LineDown:
        moveInsertionPointByLines(1);
        break;
    default:
        break;
    }
}

size_t UIKeyInput::wordBoundary(const std::string& text, size_t from, bool forward)
{
    size_t at = std::min(from, text.size());
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    if (forward) {
        while (at < text.size() && !isWordByte(byte(at)))
            ++at;
        while (at < text.size() && isWordByte(byte(at)))
            ++at;
        return at;
    }
    while (at > 0 && !isWordByte(byte(at - 1)))
        --at;
    while (at > 0 && isWordByte(byte(at - 1)))
        --at;
    return at;
}

namespace {

// The inputs of the subtree that a user could type into now, in the tree's order.
void collectInputs(UIView& view, std::vector<UIView*>& inputs)
{
    if (view.isHidden() || view.alpha() <= 0 || !view.isUserInteractionEnabled())
        return;
    if (dynamic_cast<UIKeyInput*>(&view) && view.canBecomeFirstResponder())
        inputs.push_back(&view);
    for (const auto& subview : view.subviews())
        collectInputs(*subview, inputs);
}

} // namespace

bool UIKeyInput::moveEditingToNextInput(bool backward)
{
    // Held while editing moves: the input that resigns may let go of itself.
    const std::shared_ptr<UIResponder> responder = UIResponder::currentFirstResponder();
    auto* current = dynamic_cast<UIView*>(responder.get());
    if (!current || !dynamic_cast<UIKeyInput*>(current))
        return false;
    UIView* page = current;
    // A view controller's view answers to it first.
    while (page->superview() && !dynamic_cast<UIViewController*>(page->nextResponder()))
        page = page->superview();
    std::vector<UIView*> inputs;
    collectInputs(*page, inputs);
    // Reading order, by where each input shows in the window; inputs on one line keep the
    // tree's order.
    std::stable_sort(inputs.begin(), inputs.end(), [](UIView* a, UIView* b) {
        const CGRect first = a->convertRect_toView(a->bounds(), nullptr);
        const CGRect second = b->convertRect_toView(b->bounds(), nullptr);
        const long firstTop = std::lround(first.minY()), secondTop = std::lround(second.minY());
        if (firstTop != secondTop)
            return firstTop < secondTop;
        return first.minX() < second.minX();
    });
    const auto found = std::find(inputs.begin(), inputs.end(), current);
    if (found == inputs.end() || inputs.size() < 2)
        return true;
    const size_t index = size_t(found - inputs.begin());
    const size_t count = inputs.size();
    // Round the page, past inputs that refuse (a delegate that keeps a view as it is).
    for (size_t step = 1; step < count; ++step) {
        UIView* next = inputs[backward ? (index + count - step) % count : (index + step) % count];
        const std::shared_ptr<UIResponder> keep = next->shared_from_this();
        if (next->becomeFirstResponder())
            return true;
    }
    return true;
}

} // namespace platform
