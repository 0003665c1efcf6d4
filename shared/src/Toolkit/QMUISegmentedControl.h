#pragma once

#include "UIGestureRecognizerDelegate.h"
#include "UIView.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform {
class UIButton;
class UIGestureRecognizer;
} // namespace platform

// A segmented control made of the caller's buttons, laid side by side (or one above the other)
// in equal whole-point shares; the selected button shows the kit's selected background and its
// image as a template. A tap on another button selects it and runs the change block. Main thread.
class QMUISegmentedControl : public platform::UIView, public platform::UIGestureRecognizerDelegate {
public:
    static std::shared_ptr<QMUISegmentedControl> initWithFrame(platform::CGRect frame);

    const std::vector<std::shared_ptr<platform::UIButton>>& buttons() const { return m_buttons; }
    // Takes the buttons as segments (as subviews, styled, each with a tap recogniser) and selects 0.
    void setButtons(std::vector<std::shared_ptr<platform::UIButton>> buttons);

    uint64_t selectedIndex() const { return m_selectedIndex; }
    // Stores the index and selects its button only; an index beyond the buttons leaves none selected.
    void setSelectedIndex(uint64_t index);

    bool isVertical() const { return m_isVertical; }
    void setIsVertical(bool vertical);

    const std::function<void()>& selectedIndexChangedBlock() const { return m_selectedIndexChangedBlock; }
    void setSelectedIndexChangedBlock(std::function<void()> block) { m_selectedIndexChangedBlock = std::move(block); }

    // From a button's tap recogniser.
    void buttonTapped(platform::UIGestureRecognizer& recognizer);

    void layoutSubviews() override;

protected:
    explicit QMUISegmentedControl(platform::CGRect frame);

private:
    std::vector<std::shared_ptr<platform::UIGestureRecognizer>> m_tapGestureRecognizers;
    bool m_isVertical = false;
    std::vector<std::shared_ptr<platform::UIButton>> m_buttons;
    uint64_t m_selectedIndex = 0;
    std::function<void()> m_selectedIndexChangedBlock;
};
