#pragma once

#include "UITableViewDataSource.h"
#include "UITableViewDelegate.h"
#include "UIViewController.h"

#include <memory>

namespace platform {

class UIPrintInteractionController;
class UITableView;

// The print options page the shared print controller shows in its popover: the destinations, the
// number of copies (with - and + buttons) and the chosen destination's media sizes, each a section
// of a grouped table, under a bar with Cancel and Print. It reads and changes the controller's
// choices. Main thread.
class PrintOptionsViewController : public UIViewController, public UITableViewDataSource, public UITableViewDelegate {
public:
    static constexpr CGFloat pageWidth = 320;
    static constexpr int maximumCopies = 99;

    static std::shared_ptr<PrintOptionsViewController> initWithPrintController(const std::shared_ptr<UIPrintInteractionController>& controller);

    enum Section : int64_t { Destinations = 0, Copies = 1, Media = 2, SectionCount = 3 };
    // The page's text for a number of copies ("1 Copy", "2 Copies").
    static std::string copiesText(int copies);
    void reload();

    void loadView() override;
    int64_t numberOfSectionsInTableView(UITableView&) override { return SectionCount; }
    int64_t tableView_numberOfRowsInSection(UITableView& tableView, int64_t section) override;
    std::shared_ptr<UITableViewCell> tableView_cellForRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath) override;
    std::optional<std::string> tableView_titleForHeaderInSection(UITableView& tableView, int64_t section) override;
    void tableView_didSelectRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath) override;
    // Return prints, as Return takes a dialog's default button; a row the keys have focused takes
    // Return first (the list's own key), and once it is chosen the next Return prints.
    std::vector<UIKeyCommand> keyCommands() const override;

    const std::shared_ptr<UITableView>& tableView() const { return m_table; }

private:
    PrintOptionsViewController() = default;
    std::weak_ptr<UIPrintInteractionController> m_controller;
    std::shared_ptr<UITableView> m_table;
};

} // namespace platform
