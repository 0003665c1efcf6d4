#pragma once

#include "NSIndexPath.h"
#include "UIScrollViewDelegate.h"
#include "UITableViewCell.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace platform {

class UITableView;

// A height that the table works out itself (the platform's automatic dimension).
inline constexpr CGFloat UITableViewAutomaticDimension = -1;

// What a table view tells and asks its delegate; every call is optional and the defaults answer
// as the platform does for a delegate that leaves it out. Heights are asked for every row and
// section whenever the table measures its content (reloads, updates, sizeThatFits).
class UITableViewDelegate : public UIScrollViewDelegate {
public:
    // The table's rowHeight by default.
    virtual CGFloat tableView_heightForRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath);
    // Automatic: the table's section header or footer height when the section shows a header or
    // footer (a view or a title), else that of an empty one (0 in a plain table).
    virtual CGFloat tableView_heightForHeaderInSection(UITableView&, int64_t /*section*/)
    {
        return UITableViewAutomaticDimension;
    }
    virtual CGFloat tableView_heightForFooterInSection(UITableView&, int64_t /*section*/)
    {
        return UITableViewAutomaticDimension;
    }
    // Views for the section's header and footer; null: the data source's title, if any.
    virtual std::shared_ptr<UIView> tableView_viewForHeaderInSection(UITableView&, int64_t /*section*/)
    {
        return nullptr;
    }
    virtual std::shared_ptr<UIView> tableView_viewForFooterInSection(UITableView&, int64_t /*section*/)
    {
        return nullptr;
    }

    virtual void tableView_willDisplayCell_forRowAtIndexPath(UITableView&, UITableViewCell&, NSIndexPath) { }

    // Touches: whether the row lights up under the finger.
    virtual bool tableView_shouldHighlightRowAtIndexPath(UITableView&, NSIndexPath) { return true; }
    // The row the user chose may be replaced by another or refused (nullopt): then nothing is
    // selected and didSelect does not come.
    virtual std::optional<NSIndexPath> tableView_willSelectRowAtIndexPath(UITableView&, NSIndexPath indexPath)
    {
        return indexPath;
    }
    virtual void tableView_didSelectRowAtIndexPath(UITableView&, NSIndexPath) { }
    virtual std::optional<NSIndexPath> tableView_willDeselectRowAtIndexPath(UITableView&, NSIndexPath indexPath)
    {
        return indexPath;
    }
    virtual void tableView_didDeselectRowAtIndexPath(UITableView&, NSIndexPath) { }

    // Editing: the control a row shows (delete by default, for rows the data source lets edit).
    virtual UITableViewCellEditingStyle tableView_editingStyleForRowAtIndexPath(UITableView&, NSIndexPath)
    {
        return UITableViewCellEditingStyle::Delete;
    }
};

} // namespace platform
