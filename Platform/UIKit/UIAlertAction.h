#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

enum class UIAlertActionStyle { Default = 0, Cancel = 1, Destructive = 2 };

// One button of an alert: a title, a style (cancel is drawn bold, destructive in red) and what
// it does, called after the alert has closed. Main thread only.
class UIAlertAction {
public:
    using Handler = std::function<void(UIAlertAction&)>;

    static std::shared_ptr<UIAlertAction> actionWithTitle_style_handler(std::string title, UIAlertActionStyle style,
                                                                        Handler handler);

    const std::string& title() const { return m_title; }
    UIAlertActionStyle style() const { return m_style; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    const Handler& handler() const { return m_handler; }

    // For the alert showing the action: called when enabled changes.
    void setChangeHandler(std::function<void()> handler) { m_changeHandler = std::move(handler); }

private:
    UIAlertAction() = default;

    std::string m_title;
    UIAlertActionStyle m_style = UIAlertActionStyle::Default;
    bool m_enabled = true;
    Handler m_handler;
    std::function<void()> m_changeHandler;
};

} // namespace platform
