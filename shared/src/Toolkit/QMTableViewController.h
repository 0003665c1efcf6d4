#pragma once

#include "AppropriatePopoverSizing.h"
#include "AutoMenuManager.h"
#include "UITableView.h"
#include "UIViewController.h"

#include <memory>

// The base of every table page of the menus and popovers: a controller that owns a themed table
// (qmTableView) and is its data source and delegate, knows the menu manager that shows it, and
// sizes its popover from the table's content. Subclasses override the table interfaces; the
// defaults are one section without rows, the kit's header and footer heights and empty header
// and footer views. Before the page appears the table reloads and accepts selections again.
// Main thread only.
class QMTableViewController : public platform::UIViewController,
                              public platform::UITableViewDataSource,
                              public platform::UITableViewDelegate,
                              public AutoMenuManager,
                              public AppropriatePopoverSizing {
public:
    static std::shared_ptr<QMTableViewController> initWithStyle(platform::UITableViewStyle style);
    static std::shared_ptr<QMTableViewController> init() { return initWithStyle(platform::UITableViewStyle::Plain); }

    const std::shared_ptr<platform::UITableView>& qmTableView() const { return m_tableView; }
    void setQmTableView(std::shared_ptr<platform::UITableView> tableView) { m_tableView = std::move(tableView); }
    bool clearsSelectionOnViewWillAppear() const { return m_clearsSelectionOnViewWillAppear; }
    void setClearsSelectionOnViewWillAppear(bool clears) { m_clearsSelectionOnViewWillAppear = clears; }

    std::shared_ptr<MenuManager> menuManager() const override { return m_menuManager.lock(); }
    void setMenuManager(const std::shared_ptr<MenuManager>& manager) override { m_menuManager = manager; }

    // The table's fitting size at the menu width and the largest finite height.
    platform::CGSize preferredViewSizeForAppropriatePopoverSizing() override;
    // The controller's editing state and the table's, both as asked.
    void setEditing_animated(bool editing, bool animated) override;

    // Table interfaces.
    int64_t numberOfSectionsInTableView(platform::UITableView& tableView) override;
    int64_t tableView_numberOfRowsInSection(platform::UITableView& tableView, int64_t section) override;
    // No cell by default: a subclass with rows must override it.
    std::shared_ptr<platform::UITableViewCell> tableView_cellForRowAtIndexPath(
        platform::UITableView& tableView, platform::NSIndexPath indexPath) override;
    platform::CGFloat tableView_heightForHeaderInSection(platform::UITableView& tableView, int64_t section) override;
    platform::CGFloat tableView_heightForFooterInSection(platform::UITableView& tableView, int64_t section) override;
    std::shared_ptr<platform::UIView> tableView_viewForHeaderInSection(
        platform::UITableView& tableView, int64_t section) override;
    std::shared_ptr<platform::UIView> tableView_viewForFooterInSection(
        platform::UITableView& tableView, int64_t section) override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    // A page whose rows do not all fit shows its scroll indicator for a moment.
    void viewDidAppear(bool animated) override;

protected:
    explicit QMTableViewController(platform::UITableViewStyle style);

    // Makes the page the table's data source and delegate; every factory calls it on the page it
    // made (the page must be owned by a shared pointer first).
    void connectTable();

private:
    std::shared_ptr<platform::UITableView> m_tableView;
    bool m_clearsSelectionOnViewWillAppear = true;
    std::weak_ptr<MenuManager> m_menuManager;
};
