/*
 * Renders a view into an opaque bitmap at the screen's scale and returns it with the kit's
 * standard blur applied. Returns null when rendering, the context or the image fails.
 */
#include "UIViewControllerSnapshotAdditions.h"

#include "CGBitmapContext.h"
#include "UIImage.h"
#include "UIImageAdditions.h"
#include "UIScreen.h"
#include "UIView.h"
#include "UIViewController.h"
#include "UIViewRenderer.h"

using platform::UIImage;

std::shared_ptr<UIImage> UIViewControllerSnapshotAdditions::blurredSnapshot(platform::UIViewController& controller,
                                                                            platform::UIView* viewForBlurredSnapshot)
{
    // The given view is used when there is one; otherwise the controller's own view is
    // snapshotted.
    platform::UIView* view = viewForBlurredSnapshot ? viewForBlurredSnapshot : controller.view().get();
    if (!view)
        return nullptr;
    platform::CGSize size = view->bounds().size;
    double scale = platform::UIScreen::mainScreen().scale();
    auto rendered = platform::UIViewRenderer::renderToImage(*view, scale);
    // The context is made only after rendering succeeds, sized in points from the view's bounds.
    auto context = rendered ? platform::CGBitmapContext::create(size, scale, true) : nullptr;
    if (!context)
        return nullptr;
    // Opaque: what the view leaves transparent shows black, as in an opaque snapshot context.
    context->fillRect_withColor({ { 0, 0 }, size }, 0, 0, 0, 1);
    context->drawImage_inRect(*rendered, { { 0, 0 }, size });
    auto pixels = context->makeImage();
    if (!pixels)
        return nullptr;
    return UIImageAdditions::applyQMBlurEffect(
        UIImage::imageWithCGImage_scale_orientation(pixels, scale, platform::ImageOrientation::Up));
}
