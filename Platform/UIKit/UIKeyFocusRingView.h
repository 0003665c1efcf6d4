#pragma once

#include "UIView.h"

#include <memory>

namespace platform {

// The ring a list draws around the row or item that the keyboard's arrows have reached (the key
// focus): an outline in the tint colour that takes no touches. Lists place it over the focused
// cell. Main thread only.
class UIKeyFocusRingView : public UIView {
public:
    static std::shared_ptr<UIKeyFocusRingView> init();
    static constexpr CGFloat lineWidth = 2;

    void drawRect(cairo_t* cr, CGRect rect) override;

private:
    UIKeyFocusRingView();
};

} // namespace platform
