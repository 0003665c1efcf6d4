/*
 * Wraps a caller-supplied list of buttons as one segmented control that keeps exactly one segment
 * selected, or none when the stored index is past the end. setButtons detaches the previous
 * buttons and their tap recognisers, then styles each new button, gives it a recogniser that calls
 * buttonTapped, adds it as a subview and selects index 0. buttonTapped maps the tapped view back
 * to its index, and only a real change of index runs the change block. layoutSubviews splits the
 * bounds along the chosen axis into equal whole-point shares, so the buttons and m_isVertical are
 * the state every method reads.
 */
#include "QMUISegmentedControl.h"

#include "UIButton.h"
#include "UIImage.h"
#include "UITapGestureRecognizer.h"

#include <cmath>

using platform::UIButton;
using platform::UIImage;

std::shared_ptr<QMUISegmentedControl> QMUISegmentedControl::initWithFrame(platform::CGRect frame)
{
    return std::shared_ptr<QMUISegmentedControl>(new QMUISegmentedControl(frame));
}

QMUISegmentedControl::QMUISegmentedControl(platform::CGRect frame)
    : UIView(frame)
{
}

void QMUISegmentedControl::setButtons(std::vector<std::shared_ptr<UIButton>> buttons)
{
    // A button that has since been moved into another view is left where it is; only those still
    // inside this control are taken out.
    for (const auto& button : m_buttons) {
        if (button->superview() == this)
            button->removeFromSuperview();
    }
    // Each recogniser is detached from whatever view holds it now, so an old button reused
    // elsewhere stops reporting taps here.
    for (const auto& recognizer : m_tapGestureRecognizers) {
        if (auto* view = recognizer->view())
            view->removeGestureRecognizer(recognizer);
    }
    m_tapGestureRecognizers.clear();
    m_buttons = std::move(buttons);

    platform::UIEdgeInsets caps { 2, 4, 2, 4 };
    auto selected = UIImage::imageNamed("ios7_segmented_control_selected");
    auto highlighted = UIImage::imageNamed("ios7_segmented_control_highlighted");
    if (selected)
        selected = selected->resizableImageWithCapInsets(caps);
    if (highlighted)
        highlighted = highlighted->resizableImageWithCapInsets(caps);
    auto self = std::static_pointer_cast<QMUISegmentedControl>(shared_from_this());
    // The recognisers capture only this weak pointer, so a recogniser kept alive by its button
    // does not keep the control alive, and a tap after the control is gone does nothing.
    std::weak_ptr<QMUISegmentedControl> weakSelf = self;
    for (const auto& button : m_buttons) {
        button->setBackgroundImage_forState(nullptr, platform::UIControlStateNormal);
        button->setBackgroundImage_forState(selected, platform::UIControlStateSelected);
        button->setBackgroundImage_forState(highlighted, platform::UIControlStateHighlighted);
        if (auto image = button->imageForState(platform::UIControlStateNormal))
            button->setImage_forState(image->imageWithRenderingMode(platform::UIImageRenderingMode::AlwaysTemplate),
                                      platform::UIControlStateSelected);
        auto recognizer = platform::UITapGestureRecognizer::initWithTarget([weakSelf](platform::UIGestureRecognizer& tap) {
            if (auto control = weakSelf.lock())
                control->buttonTapped(tap);
        });
        // The control acts as the delegate of every recogniser it creates.
        recognizer->setDelegate(std::static_pointer_cast<platform::UIGestureRecognizerDelegate>(self));
        button->addGestureRecognizer(recognizer);
        m_tapGestureRecognizers.push_back(recognizer);
        addSubview(button);
    }
    // With an empty list this stores index 0 but selects no button.
    setSelectedIndex(0);
    setNeedsLayout();
}

void QMUISegmentedControl::setSelectedIndex(uint64_t index)
{
    m_selectedIndex = index;
    for (const auto& button : m_buttons)
        button->setSelected(false);
    if (index < m_buttons.size())
        m_buttons[index]->setSelected(true);
}

void QMUISegmentedControl::setIsVertical(bool vertical)
{
    m_isVertical = vertical;
    setNeedsLayout();
}

void QMUISegmentedControl::buttonTapped(platform::UIGestureRecognizer& recognizer)
{
    for (uint64_t index = 0; index < m_buttons.size(); ++index) {
        if (m_buttons[index].get() != recognizer.view())
            continue;
        // A tap on the segment that is already selected changes nothing and runs no block;
        // otherwise the block runs after the new index is stored, so it can read it.
        if (index != m_selectedIndex) {
            setSelectedIndex(index);
            if (m_selectedIndexChangedBlock)
                m_selectedIndexChangedBlock();
        }
        return;
    }
}

void QMUISegmentedControl::layoutSubviews()
{
    UIView::layoutSubviews();
    if (m_buttons.empty())
        return;
    platform::CGSize size = bounds().size;
    double along = m_isVertical ? size.height : size.width;
    // For a width of 100 and 3 buttons the share is floor(33.33) = 33, so the frames start at 0,
    // 33 and 66, and the last point stays empty.
    double share = std::floor(along / double(m_buttons.size()));
    // The platform's 32-bit truncation; a share that cannot be one is no share.
    int32_t length = std::isfinite(share) && share >= 0 && share < 2147483647.0 ? int32_t(share) : 0;
    double offset = 0;
    for (const auto& button : m_buttons) {
        if (m_isVertical)
            button->setFrame({ { 0, offset }, { size.width, double(length) } });
        else
            button->setFrame({ { offset, 0 }, { double(length), size.height } });
        offset += length;
    }
}
