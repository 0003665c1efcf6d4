#pragma once

#include "UIView.h"

#include <cstdint>
#include <memory>

namespace platform {
class UITableView;
}
class QMIndexedTableViewController;

// The section-index strip of an indexed table page: a 60-point wide transparent strip along the
// table's right edge holding a 20-point bar of index-title labels spread over its height. A finger
// on the bar reports the section of the title under it to the page, which scrolls the table there;
// a touch on the strip outside the bar goes to the page's view instead. Made and removed by the
// page on every appearance (QMIndexedTableViewController). Main thread only.
class TableIndexView : public platform::UIView {
public:
    // The strip over the table's bounds from the y origin (below the navigation bar) down, with one
    // label per index title of the table's data source (an indexed page).
    static std::shared_ptr<TableIndexView> initWithTableView_yOrigin(
        const std::shared_ptr<platform::UITableView>& tableView, double yOrigin);

    uint64_t numberOfSections() const { return m_numberOfSections; }
    void setNumberOfSections(uint64_t count) { m_numberOfSections = count; }
    uint64_t currentSection() const { return m_currentSection; }
    std::shared_ptr<QMIndexedTableViewController> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<QMIndexedTableViewController>& delegate) { m_delegate = delegate; }

    const std::shared_ptr<platform::UIView>& backgroundView() const { return m_backgroundView; }
    const std::shared_ptr<platform::UIView>& contentView() const { return m_contentView; }

    // Outside the bar: the page's view (or nothing without a page), so only the bar's touches stay here.
    std::shared_ptr<platform::UIView> hitTest_withEvent(platform::CGPoint point, platform::UIEvent* event) override;
    void touchesBegan_withEvent(const platform::UITouchSet& touches, platform::UIEvent* event) override;
    void touchesMoved_withEvent(const platform::UITouchSet& touches, platform::UIEvent* event) override;
    // Lifted and cancelled touches change nothing (currentSection stays).
    void touchesEnded_withEvent(const platform::UITouchSet&, platform::UIEvent*) override { }
    void touchesCancelled_withEvent(const platform::UITouchSet&, platform::UIEvent*) override { }

protected:
    TableIndexView(const std::shared_ptr<platform::UITableView>& tableView, double yOrigin);

private:
    void trackTouch(const platform::UITouchSet& touches);

    std::shared_ptr<platform::UIView> m_backgroundView;
    std::shared_ptr<platform::UIView> m_contentView;
    uint64_t m_numberOfSections = 0;
    uint64_t m_currentSection = 0;
    std::weak_ptr<QMIndexedTableViewController> m_delegate;
    std::weak_ptr<platform::UITableView> m_tableView;
};
