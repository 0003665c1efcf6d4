#pragma once

#include "UICollectionReusableView.h"

#include <memory>

namespace platform {

// One item of a collection view: a content view filling the cell, where subclasses put what the
// item shows, above an optional background view, with an optional selected-background view
// shown between them while the cell is highlighted or selected. The collection view sets the
// highlighted and selected states from touches and selection; a reused cell leaves both.
// Main thread only.
class UICollectionViewCell : public UICollectionReusableView {
public:
    static std::shared_ptr<UICollectionViewCell> initWithFrame(CGRect frame);

    const std::shared_ptr<UIView>& contentView() const { return m_contentView; }
    const std::shared_ptr<UIView>& backgroundView() const { return m_backgroundView; }
    void setBackgroundView(std::shared_ptr<UIView> view);
    const std::shared_ptr<UIView>& selectedBackgroundView() const { return m_selectedBackgroundView; }
    void setSelectedBackgroundView(std::shared_ptr<UIView> view);

    bool isSelected() const { return m_selected; }
    virtual void setSelected(bool selected);
    bool isHighlighted() const { return m_highlighted; }
    virtual void setHighlighted(bool highlighted);

    // Leaves the highlighted and selected states.
    void prepareForReuse() override;
    void layoutSubviews() override;

protected:
    explicit UICollectionViewCell(CGRect frame);

private:
    void updateSelectedBackground();

    std::shared_ptr<UIView> m_contentView;
    std::shared_ptr<UIView> m_backgroundView;
    std::shared_ptr<UIView> m_selectedBackgroundView;
    bool m_selected = false;
    bool m_highlighted = false;
};

} // namespace platform
