#pragma once

#include "UIAlertAction.h"
#include "UIViewController.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class UIButton;
class UILabel;
class UITextField;

enum class UIAlertControllerStyle { ActionSheet = 0, Alert = 1 };

// An alert: a title, a message, optional text fields and a row or column of buttons in a
// rounded box centred over a dimmed window. It is presented like any controller (it fades in and
// leaves the presenter on screen); a tap on an enabled button dismisses it, animated, and runs
// the action's handler once the alert has gone. Two actions sit side by side, the cancel action
// on the left; more stack up with the cancel action last. An alert takes one cancel action; a
// second is refused with a log line. The action-sheet style is drawn like an alert.
//
// Tests fire an action with tapButtonForTesting, which sends the button the tap it would get
// from the user. Main thread only.
class UIAlertController : public UIViewController {
public:
    static std::shared_ptr<UIAlertController> alertControllerWithTitle_message_preferredStyle(
        std::string title, std::string message, UIAlertControllerStyle style);

    const std::string& message() const { return m_message; }
    void setMessage(std::string message);
    void setTitle(std::string title) override;
    UIAlertControllerStyle preferredStyle() const { return m_style; }

    void addAction(const std::shared_ptr<UIAlertAction>& action);
    const std::vector<std::shared_ptr<UIAlertAction>>& actions() const { return m_actions; }
    // Drawn bold; null: none.
    std::shared_ptr<UIAlertAction> preferredAction() const { return m_preferredAction; }
    void setPreferredAction(const std::shared_ptr<UIAlertAction>& action);

    // Alert style only; the handler configures the new field (placeholder, keyboard, actions).
    void addTextFieldWithConfigurationHandler(const std::function<void(UITextField&)>& configure);
    const std::vector<std::shared_ptr<UITextField>>& textFields() const { return m_textFields; }

    // The parts as shown (once the view has loaded).
    std::shared_ptr<UIButton> buttonForAction(const UIAlertAction* action);
    const std::shared_ptr<UIView>& boxView() const { return m_box; }
    const std::shared_ptr<UILabel>& titleLabel() const { return m_titleLabel; }
    const std::shared_ptr<UILabel>& messageLabel() const { return m_messageLabel; }

    // Taps the button of the action with that title (the first one); false when there is none.
    bool tapButtonForTesting(const std::string& title);

    // The keyboard: Return runs the preferred action, else the first of the default style, else
    // the first; Escape runs the cancel action, or the only one of an alert with one button.
    // An alert that means something else by a key names the action for it: one of its own, or
    // one without a button (Escape then closes the alert and runs that action's handler, which
    // may be none). Each runs as a tap on its button does, when enabled. Return in a text field of
    // the alert runs the preferred action only, and Escape typed there goes on to the alert.
    void setEscapeKeyAction(std::shared_ptr<UIAlertAction> action) { m_escapeKeyAction = std::move(action); }
    void setReturnKeyAction(std::shared_ptr<UIAlertAction> action) { m_returnKeyAction = std::move(action); }
    // What the keys run now (null: nothing).
    std::shared_ptr<UIAlertAction> escapeKeyAction() const;
    std::shared_ptr<UIAlertAction> returnKeyAction() const;
    std::vector<UIKeyCommand> keyCommands() const override;

    void loadView() override;
    void viewWillLayoutSubviews() override;

private:
    UIAlertController() = default;
    void actionTapped(const std::shared_ptr<UIAlertAction>& action);
    void rebuildButtons();
    void refreshButtonStyles();

    std::string m_message;
    UIAlertControllerStyle m_style = UIAlertControllerStyle::Alert;
    std::vector<std::shared_ptr<UIAlertAction>> m_actions;
    std::shared_ptr<UIAlertAction> m_preferredAction;
    std::shared_ptr<UIAlertAction> m_escapeKeyAction;
    std::shared_ptr<UIAlertAction> m_returnKeyAction;
    std::vector<std::shared_ptr<UITextField>> m_textFields;
    bool m_actionTaken = false;

    std::shared_ptr<UIView> m_box;
    std::shared_ptr<UILabel> m_titleLabel;
    std::shared_ptr<UILabel> m_messageLabel;
    std::vector<std::shared_ptr<UIButton>> m_buttons; // one per action, in the order of m_actions
    std::vector<std::shared_ptr<UIView>> m_separators;
};

} // namespace platform
