/*
 * Shows an image inside a view. The setters store the plain and highlighted images and ask for a
 * redraw only when the change alters what is shown. displayedImage picks the highlighted image
 * while highlighted, if one is set. drawRect places the result with rectForContentMode over the
 * presentation bounds and draws it with the view's tint. Sizing answers come from the displayed
 * image's size.
 */
#include "UIImageView.h"

#include "UIColor.h"
#include "UIImage.h"

#include <algorithm>
#include <cmath>

namespace platform {

std::shared_ptr<UIImageView> UIImageView::initWithFrame(CGRect frame)
{
    return std::shared_ptr<UIImageView>(new UIImageView(frame));
}

std::shared_ptr<UIImageView> UIImageView::initWithImage(std::shared_ptr<UIImage> image)
{
    return initWithImage_highlightedImage(std::move(image), nullptr);
}

std::shared_ptr<UIImageView> UIImageView::initWithImage_highlightedImage(
    std::shared_ptr<UIImage> image, std::shared_ptr<UIImage> highlightedImage)
{
    // Without an image the view starts with a zero size at the origin.
    const CGSize size = image ? image->size() : CGSize {};
    auto view = initWithFrame({ { 0, 0 }, size });
    view->m_image = std::move(image);
    view->m_highlightedImage = std::move(highlightedImage);
    return view;
}

UIImageView::UIImageView(CGRect frame)
    : UIView(frame)
{
    setUserInteractionEnabled(false);
    setOpaque(false);
}

void UIImageView::setImage(std::shared_ptr<UIImage> image)
{
    // Compares pointers, so setting the same image object again asks for no redraw.
    if (image == m_image)
        return;
    m_image = std::move(image);
    setNeedsDisplay();
}

void UIImageView::setHighlightedImage(std::shared_ptr<UIImage> image)
{
    if (image == m_highlightedImage)
        return;
    m_highlightedImage = std::move(image);
    // The highlighted image shows only while highlighted, so otherwise nothing on screen changes.
    if (m_highlighted)
        setNeedsDisplay();
}

void UIImageView::setHighlighted(bool highlighted)
{
    if (highlighted == m_highlighted)
        return;
    m_highlighted = highlighted;
    // Without a highlighted image the plain image shows in both states, so toggling needs no
    // redraw.
    if (m_highlightedImage)
        setNeedsDisplay();
}

std::shared_ptr<UIImage> UIImageView::displayedImage() const
{
    return m_highlighted && m_highlightedImage ? m_highlightedImage : m_image;
}

CGRect UIImageView::rectForContentMode(UIViewContentMode mode, CGSize imageSize, CGRect bounds)
{
    const CGFloat width = imageSize.width, height = imageSize.height;
    const CGFloat left = bounds.minX(), top = bounds.minY(), right = bounds.maxX(), bottom = bounds.maxY();
    const CGFloat middleX = (left + right) / 2, middleY = (top + bottom) / 2;
    switch (mode) {
    case UIViewContentMode::ScaleToFill:
    case UIViewContentMode::Redraw:
        return bounds;
    case UIViewContentMode::ScaleAspectFit:
    case UIViewContentMode::ScaleAspectFill: {
        // The negated tests also catch NaN; a zero or unusable size fills the bounds instead of
        // dividing by zero.
        if (!(width > 0) || !(height > 0))
            return bounds;
        const CGFloat scaleX = bounds.width() / width, scaleY = bounds.height() / height;
        // Fit takes the smaller scale so the whole image shows; fill takes the larger so the image
        // covers the bounds. For a 200×100 image in 100×100 bounds at the origin, the scales are
        // 0.5 and 1. Fit gives 100×50 at (0, 25); fill gives 200×100 at (-50, 0).
        const CGFloat scale
            = mode == UIViewContentMode::ScaleAspectFit ? std::min(scaleX, scaleY) : std::max(scaleX, scaleY);
        const CGFloat w = width * scale, h = height * scale;
        return { { middleX - w / 2, middleY - h / 2 }, { w, h } };
    }
    case UIViewContentMode::Center:
        // The unscaled modes keep the image's own size, so the image may reach past the bounds.
        return { { middleX - width / 2, middleY - height / 2 }, imageSize };
    case UIViewContentMode::Top:
        return { { middleX - width / 2, top }, imageSize };
    case UIViewContentMode::Bottom:
        return { { middleX - width / 2, bottom - height }, imageSize };
    case UIViewContentMode::Left:
        return { { left, middleY - height / 2 }, imageSize };
    case UIViewContentMode::Right:
        return { { right - width, middleY - height / 2 }, imageSize };
    case UIViewContentMode::TopLeft:
        return { { left, top }, imageSize };
    case UIViewContentMode::TopRight:
        return { { right - width, top }, imageSize };
    case UIViewContentMode::BottomLeft:
        return { { left, bottom - height }, imageSize };
    case UIViewContentMode::BottomRight:
        return { { right - width, bottom - height }, imageSize };
    }
    // Reached only for a mode value outside the listed cases.
    return bounds;
}

void UIImageView::drawRect(cairo_t* cr, CGRect rect)
{
    (void)rect;
    const auto image = displayedImage();
    if (!image)
        return;
    // Inside an animation the image follows the bounds being shown, as a layer's contents follow
    // its presentation: a frame animated from a smaller one would otherwise show a cut-off image.
    const CGRect target = rectForContentMode(contentMode(), image->size(), presentationBounds());
    const auto tint = tintColor();
    image->drawInRect_tintColor_alpha(cr, target, tint.get(), 1);
}

CGSize UIImageView::sizeThatFits(CGSize size) const
{
    (void)size;
    const auto image = displayedImage();
    return image ? image->size() : CGSize {};
}

CGSize UIImageView::intrinsicContentSize() const
{
    const auto image = displayedImage();
    return image ? image->size() : CGSize { UIViewNoIntrinsicMetric, UIViewNoIntrinsicMetric };
}

void UIImageView::tintColorDidChange()
{
    UIView::tintColorDidChange();
    const auto image = displayedImage();
    // A tint change asks for a redraw only when the shown image is a template without a tint
    // colour of its own.
    if (image && image->renderingMode() == UIImageRenderingMode::AlwaysTemplate && !image->tintColor())
        setNeedsDisplay();
}

} // namespace platform
