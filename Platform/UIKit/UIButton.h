#pragma once

#include "UIControl.h"

#include <map>
#include <memory>
#include <string>

namespace platform {

class UIImage;
class UIImageView;
class UILabel;

// Custom buttons show exactly what they are given; system buttons draw their title and template
// images in the tint colour and fade while highlighted.
enum class UIButtonType { Custom = 0, System = 1 };

// A control that shows a title and an image per state over a background image per state, and
// reports taps as touch up inside (and the primary action). The title is drawn by titleLabel
// and the image by imageView, both subviews laid out by the button: image then title side by
// side, placed together in the content rectangle (bounds less contentEdgeInsets) as the content
// alignments say; titleEdgeInsets and imageEdgeInsets shrink the rectangle each of them is placed
// in, so a positive left inset moves a centred title right by half of it.
//
// Per-state values are looked up for the current state and fall back to the normal state's, as on
// the platform. A custom button dims its image while highlighted or disabled
// (adjustsImageWhenHighlighted, adjustsImageWhenDisabled) unless a value for that state was set.
// Change the title label's font before the button is laid out, or call setNeedsLayout after.
class UIButton : public UIControl {
public:
    static std::shared_ptr<UIButton> buttonWithType(UIButtonType type);
    // A custom button.
    static std::shared_ptr<UIButton> initWithFrame(CGRect frame);
    static std::shared_ptr<UIButton> init() { return initWithFrame(CGRectZero); }
    ~UIButton() override;

    UIButtonType buttonType() const { return m_type; }

    void setTitle_forState(std::string title, UIControlState state);
    void setTitleColor_forState(std::shared_ptr<UIColor> color, UIControlState state);
    void setTitleShadowColor_forState(std::shared_ptr<UIColor> color, UIControlState state);
    void setImage_forState(std::shared_ptr<UIImage> image, UIControlState state);
    void setBackgroundImage_forState(std::shared_ptr<UIImage> image, UIControlState state);
    // What was set for exactly that state, or the normal state's.
    std::string titleForState(UIControlState state) const;
    std::shared_ptr<UIColor> titleColorForState(UIControlState state) const;
    std::shared_ptr<UIColor> titleShadowColorForState(UIControlState state) const;
    std::shared_ptr<UIImage> imageForState(UIControlState state) const;
    std::shared_ptr<UIImage> backgroundImageForState(UIControlState state) const;

    // The values of the current state.
    std::string currentTitle() const { return titleForState(state()); }
    std::shared_ptr<UIColor> currentTitleColor() const;
    std::shared_ptr<UIImage> currentImage() const { return imageForState(state()); }
    std::shared_ptr<UIImage> currentBackgroundImage() const { return backgroundImageForState(state()); }

    // Never null. The label's text and colours follow the state; its font is the caller's.
    const std::shared_ptr<UILabel>& titleLabel() const { return m_titleLabel; }
    const std::shared_ptr<UIImageView>& imageView() const { return m_imageView; }

    UIEdgeInsets contentEdgeInsets() const { return m_contentEdgeInsets; }
    void setContentEdgeInsets(UIEdgeInsets insets);
    UIEdgeInsets titleEdgeInsets() const { return m_titleEdgeInsets; }
    void setTitleEdgeInsets(UIEdgeInsets insets);
    UIEdgeInsets imageEdgeInsets() const { return m_imageEdgeInsets; }
    void setImageEdgeInsets(UIEdgeInsets insets);

    bool adjustsImageWhenHighlighted() const { return m_adjustsImageWhenHighlighted; }
    void setAdjustsImageWhenHighlighted(bool adjusts);
    bool adjustsImageWhenDisabled() const { return m_adjustsImageWhenDisabled; }
    void setAdjustsImageWhenDisabled(bool adjusts);

    // Geometry hooks, as the platform: the background's rectangle, the content's, and where the
    // title and the image go in the content rectangle (the current state's title and image).
    virtual CGRect backgroundRectForBounds(CGRect bounds) const;
    virtual CGRect contentRectForBounds(CGRect bounds) const;
    virtual CGRect titleRectForContentRect(CGRect contentRect) const;
    virtual CGRect imageRectForContentRect(CGRect contentRect) const;

    void layoutSubviews() override;
    void drawRect(cairo_t* cr, CGRect rect) override;
    // The image and title side by side plus the content insets.
    CGSize sizeThatFits(CGSize size) const override;
    CGSize intrinsicContentSize() const override;
    void tintColorDidChange() override;

protected:
    UIButton(CGRect frame, UIButtonType type);
    void stateDidChange() override;

private:
    struct StateValues {
        std::map<UIControlState, std::string> titles;
        std::map<UIControlState, std::shared_ptr<UIColor>> titleColors;
        std::map<UIControlState, std::shared_ptr<UIColor>> titleShadowColors;
        std::map<UIControlState, std::shared_ptr<UIImage>> images;
        std::map<UIControlState, std::shared_ptr<UIImage>> backgroundImages;
    };
    template <typename T>
    static T lookup(const std::map<UIControlState, T>& values, UIControlState state);
    std::shared_ptr<UIImage> displayedImage() const;
    CGSize titleSize() const;
    CGSize imageSize() const;
    CGRect placeInContentRect(CGRect area, CGSize size, CGFloat leadingReserve, CGFloat groupWidth) const;
    void updateContent();
    void contentChanged();

    UIButtonType m_type;
    StateValues m_values;
    std::shared_ptr<UILabel> m_titleLabel;
    std::shared_ptr<UIImageView> m_imageView;
    UIEdgeInsets m_contentEdgeInsets {};
    UIEdgeInsets m_titleEdgeInsets {};
    UIEdgeInsets m_imageEdgeInsets {};
    bool m_adjustsImageWhenHighlighted = true;
    bool m_adjustsImageWhenDisabled = true;
};

} // namespace platform
