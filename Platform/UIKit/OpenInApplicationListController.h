#pragma once

#include "DesktopApplications.h"
#include "UITableViewDataSource.h"
#include "UITableViewDelegate.h"
#include "UIViewController.h"

#include <functional>
#include <memory>
#include <vector>

namespace platform {

class UIImage;
class UITableView;

// The Open-in menu's page: one row a program, its icon (a plain square when it has none) and its
// name, always whole: the page is as wide as the longest name needs (up to maxListWidth), and a
// name wider still wraps onto a second line. A tap hands the program's index to the owner. Shown
// in a popover by UIDocumentInteractionController. Main thread only.
class OpenInApplicationListController : public UIViewController,
                                        public UITableViewDataSource,
                                        public UITableViewDelegate {
public:
    using ChoiceHandler = std::function<void(size_t index)>;

    static std::shared_ptr<OpenInApplicationListController> initWithApplications_choiceHandler(
        std::vector<DesktopApplication> applications, ChoiceHandler handler);

    static constexpr CGFloat rowHeight = 52;
    static constexpr CGFloat iconSide = 32;
    static constexpr CGFloat listWidth = 320;
    static constexpr CGFloat maxListWidth = 480;
    // Longer lists scroll.
    static constexpr size_t visibleRowLimit = 8;

    const std::vector<DesktopApplication>& applications() const { return m_applications; }
    std::shared_ptr<UITableView> tableView() const { return m_tableView; }
    // The icon shown for a program: its file scaled to the row's icon size, else the placeholder.
    static std::shared_ptr<UIImage> iconForApplication(const DesktopApplication& application);
    // The width that shows every name on one line, between listWidth and maxListWidth.
    static CGFloat widthForApplications(const std::vector<DesktopApplication>& applications);

    void loadView() override;
    int64_t tableView_numberOfRowsInSection(UITableView& tableView, int64_t section) override;
    std::shared_ptr<UITableViewCell> tableView_cellForRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath) override;
    CGFloat tableView_heightForRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath) override;
    void tableView_didSelectRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath) override;

private:
    OpenInApplicationListController() = default;

    std::vector<DesktopApplication> m_applications;
    std::vector<std::shared_ptr<UIImage>> m_icons;
    ChoiceHandler m_choiceHandler;
    std::shared_ptr<UITableView> m_tableView;
};

} // namespace platform
