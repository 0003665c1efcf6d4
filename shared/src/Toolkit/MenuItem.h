#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class UIImage;
}

class MenuManager;

// One row of a menu page: its title (also the key by which rows are found), an optional icon and
// second line, and the action run with the manager that shows the page when the row is chosen.
// The editor screens, the photo library browser and the online services build rows with the
// factories and change existing rows in place (then reload the page).
class MenuItem {
public:
    using ActionBlock = std::function<void(const std::shared_ptr<MenuManager>&)>;

    static std::shared_ptr<MenuItem> init() { return std::make_shared<MenuItem>(); }
    static std::shared_ptr<MenuItem> menuItemWithTitle_disclosureIndicator_actionBlock(std::string title,
                                                                                        bool disclosureIndicator,
                                                                                        ActionBlock action);
    static std::shared_ptr<MenuItem> menuItemWithTitle_icon_disclosureIndicator_actionBlock(
        std::string title, std::shared_ptr<platform::UIImage> icon, bool disclosureIndicator, ActionBlock action);
    static std::shared_ptr<MenuItem> menuItemWithTitle_icon_detailText_disclosureIndicator_actionBlock(
        std::string title, std::shared_ptr<platform::UIImage> icon, std::optional<std::string> detailText,
        bool disclosureIndicator, ActionBlock action);
    static std::shared_ptr<MenuItem> menuItemWithTitle_icon_reachableRequired_disclosureIndicator_actionBlock(
        std::string title, std::shared_ptr<platform::UIImage> icon, bool reachableRequired, bool disclosureIndicator,
        ActionBlock action);

    bool disabled() const { return m_disabled; }
    void setDisabled(bool disabled) { m_disabled = disabled; }
    bool showDisclosureIndicator() const { return m_showDisclosureIndicator; }
    void setShowDisclosureIndicator(bool show) { m_showDisclosureIndicator = show; }
    bool reachableRequired() const { return m_reachableRequired; }
    void setReachableRequired(bool required) { m_reachableRequired = required; }
    const std::string& title() const { return m_title; }
    void setTitle(std::string title) { m_title = std::move(title); }
    const std::shared_ptr<platform::UIImage>& icon() const { return m_icon; }
    void setIcon(std::shared_ptr<platform::UIImage> icon) { m_icon = std::move(icon); }
    double rowHeight() const { return m_rowHeight; }
    void setRowHeight(double height) { m_rowHeight = height; }
    const std::optional<std::string>& detailText() const { return m_detailText; }
    void setDetailText(std::optional<std::string> text) { m_detailText = std::move(text); }
    const ActionBlock& actionBlock() const { return m_actionBlock; }
    void setActionBlock(ActionBlock action) { m_actionBlock = std::move(action); }

private:
    bool m_disabled = false;
    bool m_showDisclosureIndicator = false;
    bool m_reachableRequired = false;
    std::string m_title;
    std::shared_ptr<platform::UIImage> m_icon;
    double m_rowHeight = 0;
    std::optional<std::string> m_detailText;
    ActionBlock m_actionBlock;
};
