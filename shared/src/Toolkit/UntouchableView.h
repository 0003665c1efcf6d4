#pragma once

#include "UIView.h"

#include <memory>

// A container whose own area lets touches through to what lies behind it, while its subviews
// stay touchable (interface files use it to hold floating buttons over the canvas).
class UntouchableView : public platform::UIView {
public:
    static std::shared_ptr<UntouchableView> initWithFrame(platform::CGRect frame);

    std::shared_ptr<platform::UIView> hitTest_withEvent(platform::CGPoint point, platform::UIEvent* event) override;

private:
    explicit UntouchableView(platform::CGRect frame);
};
