#pragma once

#include "NSTextAttributes.h"
#include "UIView.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

class UIBarButtonItem;
class UIColor;

// The view a bar shows for a title or image item: the title in the item's title text attributes
// for its state, or the image (drawn in the tint colour unless it asks for its own pixels),
// faded while pressed. A tap that ends inside calls the item's action. Made and refreshed by the
// bar that shows the item. Main thread only.
class UIBarButtonItemView : public UIView {
public:
    static std::shared_ptr<UIBarButtonItemView> initWithItem(const std::shared_ptr<UIBarButtonItem>& item);

    std::shared_ptr<UIBarButtonItem> item() const { return m_item.lock(); }
    // The containers whose appearance proxies the title takes (innermost first); set by the bar.
    void setAppearanceContainers(std::vector<std::string> containers);
    // Re-reads the item (after it changed).
    void refresh();

    bool isHighlighted() const { return m_highlighted; }
    // The attributes the title is drawn with now.
    NSTextAttributes currentTitleTextAttributes() const;
    // Whether the title is data (the back button naming a folder), drawn without the font's
    // contextual alternates whatever the item's attributes say.
    bool showsDataText() const { return m_showsDataText; }
    void setShowsDataText(bool data);
    // Where the title or image is drawn, in the view's coordinates.
    CGRect contentRect() const;

    CGSize sizeThatFits(CGSize size) const override;
    void drawRect(cairo_t* cr, CGRect rect) override;
    void tintColorDidChange() override;
    void touchesBegan_withEvent(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved_withEvent(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded_withEvent(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled_withEvent(const UITouchSet& touches, UIEvent* event) override;

    // The room left around a title or image, each side.
    static constexpr CGFloat kHorizontalPadding = 6;

private:
    UIBarButtonItemView();
    bool touchIsInside(const UITouchSet& touches) const;
    // The colour, darkened where the bar under the view is light and the colour would not read on it.
    std::shared_ptr<UIColor> legibleOnBar(std::shared_ptr<UIColor> color) const;
    void setHighlighted(bool highlighted);

    std::weak_ptr<UIBarButtonItem> m_item;
    std::vector<std::string> m_containers;
    bool m_highlighted = false;
    bool m_showsDataText = false;
};

} // namespace platform
