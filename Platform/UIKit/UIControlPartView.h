#pragma once

#include "UIView.h"

#include <memory>

namespace platform {

class UIImage;

// A piece of a control that draws either an image (stretched into its bounds, template images in
// the tint colour) or, without one, a rounded bar or disc in a colour: slider tracks and thumbs,
// the switch's thumb. Being a view, its frame animates with the control's value. Not touchable:
// the control takes the touches.
class UIControlPartView : public UIView {
public:
    static std::shared_ptr<UIControlPartView> initWithFrame(CGRect frame);

    const std::shared_ptr<UIImage>& image() const { return m_image; }
    void setImage(std::shared_ptr<UIImage> image);
    // The fill without an image; null fills with the tint colour.
    const std::shared_ptr<UIColor>& fillColor() const { return m_fillColor; }
    void setFillColor(std::shared_ptr<UIColor> color);
    // A thin dark outline around the drawn shape (thumbs, so that they stand out on a light track).
    void setOutlined(bool outlined);

    void drawRect(cairo_t* cr, CGRect rect) override;
    void tintColorDidChange() override { setNeedsDisplay(); }

protected:
    explicit UIControlPartView(CGRect frame);

private:
    std::shared_ptr<UIImage> m_image;
    std::shared_ptr<UIColor> m_fillColor;
    bool m_outlined = false;
};

} // namespace platform
