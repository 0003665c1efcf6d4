/*
 * Finds web links in the label's text and both draws and hit-tests them from the same list. links
 * rescans the text on every call, and textRunStyles turns each link into a styled run. linkAtPoint
 * maps a touch to a character, then to the link holding it. Touches arrive only while detection is
 * on, since setDetectsLinks also switches user interaction.
 */
#include "AttributedLabel.h"

#include "UITouch.h"

#include <cctype>

namespace platform {

std::shared_ptr<AttributedLabel> AttributedLabel::initWithFrame(CGRect frame)
{
    return std::shared_ptr<AttributedLabel>(new AttributedLabel(frame));
}

AttributedLabel::AttributedLabel(CGRect frame)
    : UILabel(frame)
{
    // Links are underlined by default; their colour is whatever NSTextAttributes starts with.
    m_linkAttributes.underlineStyle = NSUnderlineStyle::Single;
}

void AttributedLabel::setDetectsLinks(bool detects)
{
    m_detectsLinks = detects;
    setUserInteractionEnabled(detects);
    setNeedsDisplay();
}

void AttributedLabel::setLinkAttributes(NSTextAttributes attributes)
{
    m_linkAttributes = std::move(attributes);
    setNeedsDisplay();
}

std::vector<AttributedLabel::Link> AttributedLabel::detectLinks(const std::string& text)
{
    std::vector<Link> found;
    auto startsAt = [&](size_t at, const char* prefix) {
        const std::string p(prefix);
        if (text.size() - at < p.size())
            return false;
        for (size_t i = 0; i < p.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(text[at + i])) != p[i])
                return false;
        }
        return true;
    };
    size_t i = 0;
    while (i < text.size()) {
        const bool wordStart = i == 0 || std::isspace(static_cast<unsigned char>(text[i - 1]))
            || text[i - 1] == '(' || text[i - 1] == '"' || text[i - 1] == '\'';
        size_t prefixLength = 0;
        bool www = false;
        if (wordStart) {
            if (startsAt(i, "https://"))
                prefixLength = 8;
            else if (startsAt(i, "http://"))
                prefixLength = 7;
            else if (startsAt(i, "www.")) {
                prefixLength = 4;
                www = true;
            }
        }
        if (!prefixLength) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])))
            ++end;
        // Sentence punctuation after a link is not part of it.
        while (end > i + prefixLength && std::string_view(".,;:!?)\"'").find(text[end - 1]) != std::string_view::npos)
            --end;
        if (end > i + prefixLength) {
            const std::string linkText = text.substr(i, end - i);
            found.push_back({ i, end - i, www ? "http://" + linkText : linkText });
        }
        i = end;
    }
    return found;
}

std::vector<AttributedLabel::Link> AttributedLabel::links() const
{
    return m_detectsLinks ? detectLinks(text()) : std::vector<Link> {};
}

std::vector<TextRunStyle> AttributedLabel::textRunStyles() const
{
    std::vector<TextRunStyle> runs;
    for (const auto& link : links())
        runs.push_back({ link.location, link.length, m_linkAttributes.foregroundColor, m_linkAttributes.underlineStyle });
    return runs;
}

std::optional<AttributedLabel::Link> AttributedLabel::linkAtPoint(CGPoint point) const
{
    const auto index = characterIndexAtPoint(point);
    if (!index)
        return std::nullopt;
    for (const auto& link : links()) {
        if (*index >= link.location && *index < link.location + link.length)
            return link;
    }
    return std::nullopt;
}

void AttributedLabel::touchesEnded_withEvent(const UITouchSet& touches, UIEvent* event)
{
    if (!touches.empty()) {
        // Only the first touch counts. A touch on a link is consumed even when the delegate is
        // gone, and the label's own handling runs only for touches off links.
        if (const auto link = linkAtPoint(touches.front()->locationInView(this))) {
            if (auto delegate = m_delegate.lock())
                delegate->attributedLabel_didSelectLinkWithURL(*this, link->url);
            return;
        }
    }
    UILabel::touchesEnded_withEvent(touches, event);
}

} // namespace platform
