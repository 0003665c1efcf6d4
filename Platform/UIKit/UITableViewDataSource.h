#pragma once

#include "NSIndexPath.h"
#include "UITableViewCell.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class UITableView;

// What a table view asks of its content. The row count and the cell are required; the rest
// answer as the platform does when a data source leaves them out.
class UITableViewDataSource {
public:
    virtual ~UITableViewDataSource() = default;

    virtual int64_t numberOfSectionsInTableView(UITableView&) { return 1; }
    virtual int64_t tableView_numberOfRowsInSection(UITableView& tableView, int64_t section) = 0;
    // A cell for the row, dequeued from the table or new; must not be null.
    virtual std::shared_ptr<UITableViewCell> tableView_cellForRowAtIndexPath(
        UITableView& tableView, NSIndexPath indexPath)
        = 0;
    // Shown as a plain header or footer when the delegate gives no view.
    virtual std::optional<std::string> tableView_titleForHeaderInSection(UITableView&, int64_t /*section*/)
    {
        return std::nullopt;
    }
    virtual std::optional<std::string> tableView_titleForFooterInSection(UITableView&, int64_t /*section*/)
    {
        return std::nullopt;
    }
    // Whether the row can be edited: it shows the editing control while the table edits, and a
    // swipe to the left brings out its Delete button. The platform answers yes for data sources
    // that commit edits; here a data source that commits edits says so by answering yes (rows
    // of the others are never edited).
    virtual bool tableView_canEditRowAtIndexPath(UITableView&, NSIndexPath) { return false; }
    // The user confirmed a delete (or insert); the data source updates its content and the table.
    virtual void tableView_commitEditingStyle_forRowAtIndexPath(UITableView&, UITableViewCellEditingStyle, NSIndexPath)
    {
    }
};

} // namespace platform
