#include "UIWindow.h"

#include "UIGestureEnvironment.h"

namespace platform {

void UIWindow::sendEvent(const std::shared_ptr<UIEvent>& event)
{
    // Recognisers and views of every window share one arbiter: a recogniser's failure may free
    // another's, and the tap delay settles on the run loop whichever window the taps were in.
    UIGestureEnvironment::shared().sendEvent(*this, event);
}

} // namespace platform
