#pragma once

#include "NSTextAttributes.h"
#include "UIControl.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform {

class UIImage;

// No segment selected.
inline constexpr int64_t UISegmentedControlNoSegment = -1;

// A row of segments, each showing a title or an image, of which one (or none) is selected. Drawn
// in the dark plain style: an outline and dividers in the tint colour, the selected segment filled
// with the selected segment tint (the tint colour by default) and its content in the dark
// background colour, other contents in the tint colour; images as templates in those colours.
//
// A touch highlights the enabled segment under it; ending inside on an enabled segment other than
// the selected one selects it and sends value changed (and the primary action). A momentary
// control does not keep the selection: the segment is selected while the actions run, then none
// is. Setting selectedSegmentIndex sends nothing. Segments share the width left by those given a
// width of their own.
class UISegmentedControl : public UIControl {
public:
    using Item = std::variant<std::string, std::shared_ptr<UIImage>>;

    static constexpr CGFloat defaultHeight = 32;

    static std::shared_ptr<UISegmentedControl> initWithItems(const std::vector<Item>& items);
    static std::shared_ptr<UISegmentedControl> initWithFrame(CGRect frame);
    ~UISegmentedControl() override;

    size_t numberOfSegments() const { return m_segments.size(); }
    // An index past the end appends.
    void insertSegmentWithTitle_atIndex_animated(std::string title, size_t index, bool animated);
    void insertSegmentWithImage_atIndex_animated(std::shared_ptr<UIImage> image, size_t index, bool animated);
    void removeSegmentAtIndex_animated(size_t index, bool animated);
    void removeAllSegments();

    // Out-of-range indexes are ignored (setters) or answer nothing (getters).
    void setTitle_forSegmentAtIndex(std::string title, size_t index);
    std::optional<std::string> titleForSegmentAtIndex(size_t index) const;
    void setImage_forSegmentAtIndex(std::shared_ptr<UIImage> image, size_t index);
    std::shared_ptr<UIImage> imageForSegmentAtIndex(size_t index) const;
    void setEnabled_forSegmentAtIndex(bool enabled, size_t index);
    bool isEnabledForSegmentAtIndex(size_t index) const;
    // 0: an equal share of the width that the fixed-width segments leave.
    void setWidth_forSegmentAtIndex(CGFloat width, size_t index);
    CGFloat widthForSegmentAtIndex(size_t index) const;

    // UISegmentedControlNoSegment or a segment's index; an index out of range selects none.
    int64_t selectedSegmentIndex() const { return m_selectedIndex; }
    void setSelectedSegmentIndex(int64_t index);
    bool isMomentary() const { return m_momentary; }
    void setMomentary(bool momentary) { m_momentary = momentary; }

    std::shared_ptr<UIColor> selectedSegmentTintColor() const { return m_selectedTintColor; }
    void setSelectedSegmentTintColor(std::shared_ptr<UIColor> color);
    // Font and colour of titles for the normal and the selected state (absent parts: the defaults).
    void setTitleTextAttributes_forState(std::optional<NSTextAttributes> attributes, UIControlState state);
    std::optional<NSTextAttributes> titleTextAttributesForState(UIControlState state) const;

    // Each segment's rectangle in the bounds.
    CGRect rectForSegmentAtIndex(size_t index) const;
    // The segment under a point of the view, or none.
    std::optional<size_t> segmentAtPoint(CGPoint point) const;

    void drawRect(cairo_t* cr, CGRect rect) override;
    // Every segment as wide as the widest content needs (or its own width), defaultHeight high.
    CGSize sizeThatFits(CGSize size) const override;
    CGSize intrinsicContentSize() const override { return sizeThatFits(CGSizeZero); }
    void tintColorDidChange() override;

    bool beginTrackingWithTouch_withEvent(UITouch& touch, UIEvent* event) override;
    bool continueTrackingWithTouch_withEvent(UITouch& touch, UIEvent* event) override;
    void endTrackingWithTouch_withEvent(UITouch* touch, UIEvent* event) override;
    void cancelTrackingWithEvent(UIEvent* event) override;

protected:
    explicit UISegmentedControl(CGRect frame);

private:
    struct Segment {
        Item content;
        bool enabled = true;
        CGFloat width = 0;
    };
    NSTextAttributes attributesFor(bool selected) const;
    CGSize contentSize(const Segment& segment) const;
    std::vector<CGFloat> segmentWidths() const;
    void insertSegment(Item content, size_t index);
    void changed();

    std::vector<Segment> m_segments;
    int64_t m_selectedIndex = UISegmentedControlNoSegment;
    std::optional<size_t> m_highlightedSegment;
    bool m_momentary = false;
    std::shared_ptr<UIColor> m_selectedTintColor;
    std::map<UIControlState, NSTextAttributes> m_titleAttributes;
};

} // namespace platform
