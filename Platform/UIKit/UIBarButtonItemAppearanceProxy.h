#pragma once

#include "NSTextAttributes.h"
#include "UIControl.h"

#include <map>
#include <optional>

namespace platform {

// The platform's appearance proxy for bar button items: title text attributes per control
// state that every item takes unless it has its own, either in any bar or only in instances of
// one container class (UIBarButtonItem::appearanceWhenContainedInInstancesOfClass). Set once at
// start-up and read when bars draw their items. Main thread only.
class UIBarButtonItemAppearanceProxy {
public:
    void setTitleTextAttributes_forState(std::optional<NSTextAttributes> attributes, UIControlState state)
    {
        if (attributes)
            m_titleTextAttributes[state] = std::move(*attributes);
        else
            m_titleTextAttributes.erase(state);
    }
    std::optional<NSTextAttributes> titleTextAttributesForState(UIControlState state) const
    {
        auto found = m_titleTextAttributes.find(state);
        if (found == m_titleTextAttributes.end())
            return std::nullopt;
        return found->second;
    }
    // Forgets everything set (tests).
    void reset() { m_titleTextAttributes.clear(); }

private:
    std::map<UIControlState, NSTextAttributes> m_titleTextAttributes;
};

} // namespace platform
