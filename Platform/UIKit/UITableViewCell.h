#pragma once

#include "UIView.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class UIButton;
class UIImageView;
class UILabel;
class UITableView;

// Values as the platform numbers them.
enum class UITableViewCellStyle {
    Default = 0, // a text label only (no detail label)
    Value1 = 1, // text at the left, detail right-aligned
    Value2 = 2, // a narrow right-aligned detail-coloured label, then the text
    Subtitle = 3, // text with the detail label under it
};

enum class UITableViewCellAccessoryType {
    None = 0,
    DisclosureIndicator = 1,
    DetailDisclosureButton = 2,
    Checkmark = 3,
    DetailButton = 4,
};

enum class UITableViewCellSelectionStyle {
    None = 0,
    Blue = 1,
    Gray = 2,
    Default = 3,
};

enum class UITableViewCellEditingStyle {
    None = 0,
    Delete = 1,
    Insert = 2,
};

// One row of a table view: a content view holding a text label, a detail label (not in the
// default style) and an image view, an accessory at the right edge (a built-in mark for the
// accessory type, or any view), a background view behind everything and a selected-background
// view shown while the row is highlighted or selected. Editing adds a delete control at the left
// and, once that is tapped, a Delete button at the right; a swipe to the left on an editable row
// brings out the Delete button alone.
//
// Layout is deterministic: every pass computes every frame the cell owns (content view, labels,
// image view, accessory, backgrounds, separator) from the bounds and the current state alone, so
// a reused cell never carries a previous row's geometry, and subclasses that adjust frames
// after calling the base layoutSubviews start from the same values on every pass.
//
// Tables make, reuse and place cells (UITableView.h); a cell's own touches go up to the table,
// which highlights and selects rows. Main thread only.
class UITableViewCell : public UIView {
public:
    // Text insets of the built-in layout (points).
    static constexpr CGFloat contentMargin = 15;
    // The width the content moves right by while editing.
    static constexpr CGFloat editingIndent = 38;
    static constexpr CGFloat deleteButtonWidth = 82;

    static std::shared_ptr<UITableViewCell> initWithStyle_reuseIdentifier(
        UITableViewCellStyle style, std::optional<std::string> reuseIdentifier);
    ~UITableViewCell() override;

    UITableViewCellStyle cellStyle() const { return m_cellStyle; }
    const std::optional<std::string>& reuseIdentifier() const { return m_reuseIdentifier; }

    const std::shared_ptr<UIView>& contentView() const { return m_contentView; }
    const std::shared_ptr<UILabel>& textLabel() const { return m_textLabel; }
    // Null in the default style, as on the platform.
    const std::shared_ptr<UILabel>& detailTextLabel() const { return m_detailTextLabel; }
    // Always there; it takes room in the layout only while it holds an image.
    const std::shared_ptr<UIImageView>& imageView() const { return m_imageView; }

    UITableViewCellAccessoryType accessoryType() const { return m_accessoryType; }
    virtual void setAccessoryType(UITableViewCellAccessoryType type);
    // A view of the caller's in place of the built-in accessory; null goes back to the type's.
    const std::shared_ptr<UIView>& accessoryView() const { return m_accessoryView; }
    void setAccessoryView(std::shared_ptr<UIView> view);

    const std::shared_ptr<UIView>& backgroundView() const { return m_backgroundView; }
    void setBackgroundView(std::shared_ptr<UIView> view);
    // Shown over the background while highlighted or selected (unless the selection style is
    // None); null: a plain grey one of the cell's own.
    const std::shared_ptr<UIView>& selectedBackgroundView() const { return m_selectedBackgroundView; }
    void setSelectedBackgroundView(std::shared_ptr<UIView> view);
    UITableViewCellSelectionStyle selectionStyle() const { return m_selectionStyle; }
    void setSelectionStyle(UITableViewCellSelectionStyle style);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected) { setSelected_animated(selected, false); }
    virtual void setSelected_animated(bool selected, bool animated);
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted) { setHighlighted_animated(highlighted, false); }
    virtual void setHighlighted_animated(bool highlighted, bool animated);

    bool isEditing() const { return m_editing; }
    void setEditing(bool editing) { setEditing_animated(editing, false); }
    virtual void setEditing_animated(bool editing, bool animated);
    // The Delete button is out (after a tap on the delete control, or a swipe to the left).
    bool showingDeleteConfirmation() const { return m_showingDeleteConfirmation; }

    // Where the separator line under the row starts and ends (left and right are used). Until
    // the cell sets its own, it takes the table's.
    UIEdgeInsets separatorInset() const { return m_separatorInset; }
    void setSeparatorInset(UIEdgeInsets insets);

    // Called by the table before it hands the cell out again from its reuse queue: the cell
    // leaves the highlighted, selected and delete-confirmation states.
    virtual void prepareForReuse();

    void layoutSubviews() override;

    // Test hooks: the built-in parts, as they are laid out now (null while absent).
    std::shared_ptr<UIView> builtInAccessoryViewForTesting() const { return m_builtInAccessory; }
    std::shared_ptr<UIView> editingControlForTesting() const { return m_editingControl; }
    std::shared_ptr<UIButton> deleteButtonForTesting() const { return m_deleteButton; }
    std::shared_ptr<UIView> separatorViewForTesting() const { return m_separator; }

protected:
    UITableViewCell(UITableViewCellStyle style, std::optional<std::string> reuseIdentifier);

    // The accessory shown now: the caller's view, else the built-in one for the type.
    std::shared_ptr<UIView> currentAccessoryView() const;
    // For a subclass's layoutSubviews, after the cell's own: the cell's separator inset gets the
    // left value and the line is placed again, without asking for another layout.
    void setSeparatorLeftDuringLayout(CGFloat left);

private:
    friend class UITableView;

    // Set by the table that shows the cell.
    void setTableView(UITableView* table) { m_table = table; }
    void setEditingStyleFromTable(UITableViewCellEditingStyle style) { m_editingStyle = style; }
    void setSeparatorHidden(bool hidden);
    void setSeparatorColor(std::shared_ptr<UIColor> color);
    void applyTableSeparatorInset(UIEdgeInsets insets);
    void placeSeparator();
    void setShowingDeleteConfirmation(bool showing);

    void installBuiltInAccessory();
    void updateSelectionAppearance();
    void layoutLabels(CGRect content);

    UITableViewCellStyle m_cellStyle;
    std::optional<std::string> m_reuseIdentifier;
    std::shared_ptr<UIView> m_contentView;
    std::shared_ptr<UILabel> m_textLabel;
    std::shared_ptr<UILabel> m_detailTextLabel;
    std::shared_ptr<UIImageView> m_imageView;
    std::shared_ptr<UIView> m_backgroundView;
    std::shared_ptr<UIView> m_selectedBackgroundView;
    std::shared_ptr<UIView> m_defaultSelectedBackground;
    std::shared_ptr<UIView> m_accessoryView;
    std::shared_ptr<UIView> m_builtInAccessory;
    std::shared_ptr<UIView> m_editingControl;
    std::shared_ptr<UIButton> m_deleteButton;
    std::shared_ptr<UIView> m_separator;
    UITableViewCellAccessoryType m_accessoryType = UITableViewCellAccessoryType::None;
    UITableViewCellSelectionStyle m_selectionStyle = UITableViewCellSelectionStyle::Default;
    UITableViewCellEditingStyle m_editingStyle = UITableViewCellEditingStyle::Delete;
    UIEdgeInsets m_separatorInset { 0, contentMargin, 0, 0 };
    bool m_selected = false;
    bool m_highlighted = false;
    bool m_editing = false;
    bool m_showingDeleteConfirmation = false;
    bool m_customSeparatorInset = false;
    UITableView* m_table = nullptr;
};

} // namespace platform
