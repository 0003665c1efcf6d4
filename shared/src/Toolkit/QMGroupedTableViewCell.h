#pragma once

#include "NSIndexPath.h"
#include "UITableViewCell.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class UITableView;
}

// The themed table row of every menu and list: light text with a soft shadow on the theme's cell
// colour, the kit's own disclosure arrow, a dimmed look for rows that cannot be chosen, and four
// layout values (a left and a top boundary for the labels, a centre for the image) that the
// theme's cell layouts fill in (QMUIAppearance::setDefaultLayoutForCell and its siblings). Data
// sources make it, tell it its place in its section and configure it. Main thread only.
//
// Its layout starts from the platform cell's, which places every part afresh on each pass, and
// applies its own values on top; the background view, grown by one pixel to cover the separator,
// is grown from the cell's bounds each time rather than from its last frame. So a cell taken
// from the reuse queue for another row never shows the geometry of the row it showed before.
class QMGroupedTableViewCell : public platform::UITableViewCell {
public:
    static std::shared_ptr<QMGroupedTableViewCell> initWithStyle_reuseIdentifier(
        platform::UITableViewCellStyle style, std::optional<std::string> reuseIdentifier);

    bool inactiveAppearance() const { return m_inactiveAppearance; }
    void setInactiveAppearance(bool inactive);
    void setAccessoryType(platform::UITableViewCellAccessoryType type) override;

    // 0: labels at x 12. The separator under the row starts at the labels' x (60 at most).
    float textLabelLeftBoundary() const { return m_textLabelLeftBoundary; }
    void setTextLabelLeftBoundary(float boundary);
    // 0: the title is centred vertically. Takes effect at the next layout.
    float textLabelTopBoundary() const { return m_textLabelTopBoundary; }
    void setTextLabelTopBoundary(float boundary) { m_textLabelTopBoundary = boundary; }
    // 0: the platform's placement of the image.
    float imageCenterX() const { return m_imageCenterX; }
    void setImageCenterX(float x);
    // Takes effect at the next layout.
    float imageCenterY() const { return m_imageCenterY; }
    void setImageCenterY(float y) { m_imageCenterY = y; }

    // Records whether the row is its section's only (0), first (1), last (2) or a middle (3) row.
    void configureGroupPositionAtIndexPath_withTableView(
        platform::NSIndexPath indexPath, platform::UITableView& tableView);
    int32_t cellPosition() const { return m_cellPosition; }

    // Background jobs read it to learn whether the cell still shows their row: atomic for them.
    int64_t cellID() const { return m_cellID.load(std::memory_order_acquire); }
    void setCellID(int64_t cellID) { m_cellID.store(cellID, std::memory_order_release); }
    // The platform style the cell was made with (3: subtitle); callers may change the field.
    int64_t style() const { return m_style; }
    void setStyle(int64_t style) { m_style = style; }
    bool animationsDisabledDuringLayout() const { return m_animationsDisabledDuringLayout; }
    void setAnimationsDisabledDuringLayout(bool disabled) { m_animationsDisabledDuringLayout = disabled; }

    // A reused row is always active again.
    void prepareForReuse() override;
    // An animated change lets the layout animate until the end of the current turn of the run loop.
    void setEditing_animated(bool editing, bool animated) override;
    void layoutSubviews() override;

protected:
    QMGroupedTableViewCell(platform::UITableViewCellStyle style, std::optional<std::string> reuseIdentifier);

private:
    void applyLayoutValues();
    std::shared_ptr<platform::UIView> arrowView() const;

    int64_t m_style;
    bool m_inactiveAppearance = false;
    float m_textLabelLeftBoundary = 0;
    float m_textLabelTopBoundary = 0;
    float m_imageCenterX = 0;
    float m_imageCenterY = 0;
    bool m_animationsDisabledDuringLayout = true;
    std::atomic<int64_t> m_cellID { 0 };
    int32_t m_cellPosition = 0;
};
