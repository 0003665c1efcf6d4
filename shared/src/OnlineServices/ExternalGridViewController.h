#pragma once

#include "AppropriatePopoverSizing.h"
#include "AutoMenuManager.h"
#include "QMGridView.h"
#include "SuspendableGridViewController.h"
#include "UIViewController.h"

#include <memory>
#include <string>

class ExternalDataSource;

namespace platform {
class NotificationObserverToken;
}

// The menu page that shows a remote photo collection as a 4-up thumbnail grid over one
// ExternalDataSource: it checks the count when it comes on screen, suspends the source's downloads
// while a page covers it or the popover is closed, resumes them when it shows again, and cancels
// them when it leaves the menu. A page that opens a grid makes the source, then this page with a
// title, may set headerView and menuTitle, and pushes it through MenuManager::pushUsingBlock.
// The page owns its source; the grid holds the source and the page weakly. Main thread only.
class ExternalGridViewController : public platform::UIViewController,
                                   public QMGridViewDelegate,
                                   public SuspendableGridViewController,
                                   public AutoMenuManager,
                                   public AppropriatePopoverSizing {
public:
    // The bundle image a tile shows when its thumbnail failed.
    static constexpr const char* errorThumbnailImageName = "ios7_gallery_item_missing";

    static std::shared_ptr<ExternalGridViewController> initWithDataSource_title(std::shared_ptr<ExternalDataSource> dataSource,
                                                                                const std::string& title);

    void gridView_selectedImageAtIndex(QMGridView& gridView, int32_t index) override;

    void suspend() override;
    void resume() override;
    void cancel() override;
    const std::string& menuTitle() const override { return m_menuTitle; }
    void setMenuTitle(const std::string& title) override { m_menuTitle = title; }

    std::shared_ptr<MenuManager> menuManager() const override { return m_menuManager.lock(); }
    void setMenuManager(const std::shared_ptr<MenuManager>& manager) override { m_menuManager = manager; }

    // Width of the menu, height of the grid's content.
    platform::CGSize preferredViewSizeForAppropriatePopoverSizing() override;
    // Empties the source's memory thumbnails.
    void didReceiveMemoryWarning();

    // Shown above the grid, scrolling with it; set before the view loads.
    const std::shared_ptr<platform::UIView>& headerView() const { return m_headerView; }
    void setHeaderView(std::shared_ptr<platform::UIView> view) { m_headerView = std::move(view); }
    bool alwaysUpdateImageCountOnDisplay() const { return m_alwaysUpdateImageCountOnDisplay; }
    void setAlwaysUpdateImageCountOnDisplay(bool always) { m_alwaysUpdateImageCountOnDisplay = always; }

    const std::shared_ptr<ExternalDataSource>& datasource() const { return m_datasource; }
    const std::shared_ptr<QMGridView>& gridView() const { return m_gridView; }
    bool firstTimeAppearing() const { return m_firstTimeAppearing; }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    ~ExternalGridViewController() override;

protected:
    ExternalGridViewController(std::shared_ptr<ExternalDataSource> dataSource, const std::string& title);

private:
    std::shared_ptr<ExternalDataSource> m_datasource;
    bool m_firstTimeAppearing = true;
    std::shared_ptr<QMGridView> m_gridView;
    bool m_alwaysUpdateImageCountOnDisplay = false;
    std::string m_menuTitle;
    std::weak_ptr<MenuManager> m_menuManager;
    std::shared_ptr<platform::UIView> m_headerView;
    std::unique_ptr<platform::NotificationObserverToken> m_memoryWarningObservation;
};
