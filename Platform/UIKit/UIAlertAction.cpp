/*
 * Builds alert actions through the factory. The alert that shows an action learns of enable
 * changes through its single change handler, which is called only when the flag actually flips.
 */
#include "UIAlertAction.h"

namespace platform {

std::shared_ptr<UIAlertAction> UIAlertAction::actionWithTitle_style_handler(std::string title, UIAlertActionStyle style,
                                                                            Handler handler)
{
    auto action = std::shared_ptr<UIAlertAction>(new UIAlertAction);
    action->m_title = std::move(title);
    action->m_style = style;
    action->m_handler = std::move(handler);
    return action;
}

void UIAlertAction::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (m_changeHandler)
        m_changeHandler();
}

} // namespace platform
