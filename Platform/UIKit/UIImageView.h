#pragma once

#include "UIView.h"

#include <memory>

namespace platform {

class UIImage;

// A view that shows an image, fitted into its bounds as its content mode says (scaled to fill,
// aspect fit or fill, or unscaled at the centre, an edge or a corner); template images are
// drawn in the view's tint colour, resizable ones as nine-slices. Buttons, cells, bars and the
// slider switch hold image views. Main thread.
//
// As on the platform: user interaction off, not opaque, the image's own size as its natural size.
// Like every view's drawing, an image larger than the bounds (aspect fill, centre) is cut at them.
class UIImageView : public UIView {
public:
    static std::shared_ptr<UIImageView> initWithFrame(CGRect frame);
    static std::shared_ptr<UIImageView> init() { return initWithFrame(CGRectZero); }
    // Framed at (0, 0) with the image's size.
    static std::shared_ptr<UIImageView> initWithImage(std::shared_ptr<UIImage> image);
    static std::shared_ptr<UIImageView> initWithImage_highlightedImage(
        std::shared_ptr<UIImage> image, std::shared_ptr<UIImage> highlightedImage);

    const std::shared_ptr<UIImage>& image() const { return m_image; }
    void setImage(std::shared_ptr<UIImage> image);
    // Shown instead of the image while highlighted, when there is one.
    const std::shared_ptr<UIImage>& highlightedImage() const { return m_highlightedImage; }
    void setHighlightedImage(std::shared_ptr<UIImage> image);
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);

    // The image shown now (the highlighted one while highlighted), or null.
    std::shared_ptr<UIImage> displayedImage() const;
    // Where an image of that size goes in the bounds for the content mode.
    static CGRect rectForContentMode(UIViewContentMode mode, CGSize imageSize, CGRect bounds);

    void drawRect(cairo_t* cr, CGRect rect) override;
    // The image's size, (0, 0) without one.
    CGSize sizeThatFits(CGSize size) const override;
    // The image's size; no intrinsic metric without one.
    CGSize intrinsicContentSize() const override;
    void tintColorDidChange() override;

protected:
    explicit UIImageView(CGRect frame);

private:
    std::shared_ptr<UIImage> m_image;
    std::shared_ptr<UIImage> m_highlightedImage;
    bool m_highlighted = false;
};

} // namespace platform
