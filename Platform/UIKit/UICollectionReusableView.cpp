/*
 * Creates the base reusable view through a shared factory; prepareForReuse does nothing, and
 * subclasses override it to clear their old content.
 */
#include "UICollectionReusableView.h"

namespace platform {

std::shared_ptr<UICollectionReusableView> UICollectionReusableView::initWithFrame(CGRect frame)
{
    return std::shared_ptr<UICollectionReusableView>(new UICollectionReusableView(frame));
}

UICollectionReusableView::UICollectionReusableView(CGRect frame)
    : UIView(frame)
{
}

void UICollectionReusableView::prepareForReuse() { }

} // namespace platform
