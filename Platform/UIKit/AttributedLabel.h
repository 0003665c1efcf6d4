#pragma once

#include "NSTextAttributes.h"
#include "UILabel.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

class AttributedLabel;

// Told when the user taps a link of the label.
class AttributedLabelDelegate {
public:
    virtual ~AttributedLabelDelegate() = default;
    virtual void attributedLabel_didSelectLinkWithURL(AttributedLabel& label, const std::string& url) = 0;
};

// A label whose web links ("http://…", "https://…", "www.…"; trailing punctuation is not part
// of a link) are shown in the link attributes and report a tap to the delegate. Link detection
// is off until asked for; with it on the label takes touches. Main thread only.
class AttributedLabel : public UILabel {
public:
    struct Link {
        size_t location = 0; // byte offset in the text
        size_t length = 0;
        std::string url; // "www." links get "http://" in front
    };

    static std::shared_ptr<AttributedLabel> initWithFrame(CGRect frame);
    static std::shared_ptr<AttributedLabel> init() { return initWithFrame(CGRectZero); }

    bool detectsLinks() const { return m_detectsLinks; }
    void setDetectsLinks(bool detects);
    // The colour and underline of links (the font stays the label's).
    const NSTextAttributes& linkAttributes() const { return m_linkAttributes; }
    void setLinkAttributes(NSTextAttributes attributes);
    std::shared_ptr<AttributedLabelDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<AttributedLabelDelegate>& delegate) { m_delegate = delegate; }

    // The links found in the text (none while detection is off).
    std::vector<Link> links() const;
    // The link under a point of the label, if any.
    std::optional<Link> linkAtPoint(CGPoint point) const;

    std::vector<TextRunStyle> textRunStyles() const override;
    void touchesEnded_withEvent(const UITouchSet& touches, UIEvent* event) override;

    // Web links in a text, in order.
    static std::vector<Link> detectLinks(const std::string& text);

private:
    explicit AttributedLabel(CGRect frame);

    bool m_detectsLinks = false;
    NSTextAttributes m_linkAttributes;
    std::weak_ptr<AttributedLabelDelegate> m_delegate;
};

} // namespace platform
