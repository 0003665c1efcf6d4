/*
 * The navigation bar keeps a stack of navigation items. The top item supplies the title and
 * buttons, and the item below it supplies the back button. Edits to the stack, item change
 * handlers installed by observeItems, and attribute changes only request layout and display.
 * layoutSubviews does the work: it makes or drops the back button, asks UIBarItemViews for one
 * view per button, places left buttons from the left margin and right buttons from the right
 * margin, and fits the title between them. updateBackground rebuilds the background style at
 * construction and when the shadow image or standard appearance changes. Callbacks hold the bar
 * weakly.
 */
#include "UINavigationBar.h"

#include "UIBarAppearance.h"
#include "UIBarButtonItem.h"
#include "UIBarButtonItemView.h"
#include "UIBarItemViews.h"
#include "UIColor.h"
#include "UIFont.h"
#include "UIImage.h"
#include "UILabel.h"
#include "UINavigationItem.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// Each attribute set in over replaces the one in under, and unset ones leave under's value. An
// underline replaces only when not None. Contextual alternates can only be switched off, never
// back on. An over holding just a colour keeps under's font.
NSTextAttributes overlaid(NSTextAttributes under, const NSTextAttributes& over)
{
    if (over.font)
        under.font = over.font;
    if (over.foregroundColor)
        under.foregroundColor = over.foregroundColor;
    if (over.paragraphStyle)
        under.paragraphStyle = over.paragraphStyle;
    if (over.shadow)
        under.shadow = over.shadow;
    if (over.underlineStyle != NSUnderlineStyle::None)
        under.underlineStyle = over.underlineStyle;
    if (!over.contextualAlternates)
        under.contextualAlternates = false;
    return under;
}

} // namespace

// By default every pop is allowed and nothing happens after it.
bool UINavigationBarDelegate::navigationBar_shouldPopItem(UINavigationBar&, UINavigationItem&) { return true; }
void UINavigationBarDelegate::navigationBar_didPopItem(UINavigationBar&, UINavigationItem&) { }

std::shared_ptr<UINavigationBar> UINavigationBar::initWithFrame(CGRect frame)
{
    auto bar = std::shared_ptr<UINavigationBar>(new UINavigationBar(frame));
    std::weak_ptr<UINavigationBar> weakBar = bar;
    // The handler holds the bar weakly, because the bar owns its item views and a strong capture
    // would keep the bar alive forever.
    bar->m_itemViews = std::make_unique<UIBarItemViews>(*bar, [weakBar] {
        if (auto strong = weakBar.lock())
            strong->itemsChanged();
    });
    bar->addBarBackground(UIBarBackground::ShadowEdge::Bottom);
    bar->m_titleLabel = UILabel::init();
    bar->m_titleLabel->setTextAlignment(NSTextAlignment::Center);
    bar->addSubview(bar->m_titleLabel);
    // Builds the first background from the bar's style before any appearance is set.
    bar->updateBackground();
    return bar;
}

UINavigationBar::UINavigationBar(CGRect frame)
    : UIBarView(frame)
{
}

UINavigationBar::~UINavigationBar() = default;

void UINavigationBar::setBackgroundImage_forBarPosition_barMetrics(std::shared_ptr<UIImage> image, UIBarPosition position,
                                                                   UIBarMetrics metrics)
{
    setBackgroundImage(std::move(image), position, metrics);
}

std::shared_ptr<UIImage> UINavigationBar::backgroundImageForBarPosition_barMetrics(UIBarPosition position,
                                                                                   UIBarMetrics metrics) const
{
    return backgroundImage(position, metrics);
}

void UINavigationBar::setShadowImage(std::shared_ptr<UIImage> image)
{
    m_shadowImage = std::move(image);
    updateBackground();
}

void UINavigationBar::setTitleTextAttributes(std::optional<NSTextAttributes> attributes)
{
    m_titleTextAttributes = std::move(attributes);
    setNeedsLayout();
}

void UINavigationBar::setStandardAppearance(const std::shared_ptr<UINavigationBarAppearance>& appearance)
{
    // Keeps the result of copy(), not the caller's object, so later edits to that object are not
    // seen until it is set again.
    m_standardAppearance = appearance ? std::static_pointer_cast<UINavigationBarAppearance>(appearance->copy()) : nullptr;
    updateBackground();
    setNeedsLayout();
}

// Starts from bold 17 points in white for the black style and black otherwise. The appearance's
// title attributes come next, then the bar's own, each replacing only what it sets.
NSTextAttributes UINavigationBar::effectiveTitleTextAttributes() const
{
    NSTextAttributes attributes;
    attributes.font = UIFont::boldSystemFontOfSize(17);
    attributes.foregroundColor = barStyle() == UIBarStyle::Black ? UIColor::whiteColor() : UIColor::blackColor();
    if (m_standardAppearance && m_standardAppearance->titleTextAttributes())
        attributes = overlaid(attributes, *m_standardAppearance->titleTextAttributes());
    if (m_titleTextAttributes)
        attributes = overlaid(attributes, *m_titleTextAttributes);
    return attributes;
}

void UINavigationBar::updateBackground()
{
    UIBarBackground::Style style = barBackgroundStyle();
    style.appearance = m_standardAppearance;
    // The bar sits at the top; an image for that place comes before one for any place.
    for (UIBarPosition position : { UIBarPosition::TopAttached, UIBarPosition::Top, UIBarPosition::Any }) {
        if (auto image = backgroundImageForBarPosition_barMetrics(position, UIBarMetrics::Default)) {
            style.backgroundImage = image;
            break;
        }
    }
    style.shadowImage = m_shadowImage;
    barBackground()->setStyle(std::move(style));
}

void UINavigationBar::setItems_animated(std::vector<std::shared_ptr<UINavigationItem>> items, bool)
{
    // Null items are dropped. Items that leave the bar lose their change handler so they no longer
    // trigger this bar's layout.
    std::erase(items, nullptr);
    for (const auto& old : m_items) {
        if (std::find(items.begin(), items.end(), old) == items.end())
            old->setChangeHandler(nullptr);
    }
    m_items = std::move(items);
    // Handlers are set again on every item; items that stay simply get a fresh one.
    observeItems();
    itemsChanged();
}

void UINavigationBar::pushNavigationItem_animated(const std::shared_ptr<UINavigationItem>& item, bool)
{
    // An item already on the bar would appear twice.
    if (!item || std::find(m_items.begin(), m_items.end(), item) != m_items.end())
        return;
    m_items.push_back(item);
    observeItems();
    itemsChanged();
}

std::shared_ptr<UINavigationItem> UINavigationBar::popNavigationItemAnimated(bool)
{
    // Popping an empty stack returns null and changes nothing.
    if (m_items.empty())
        return nullptr;
    auto popped = m_items.back();
    m_items.pop_back();
    // Clears the popped item's handler, so its changes no longer lay out this bar.
    popped->setChangeHandler(nullptr);
    itemsChanged();
    return popped;
}

void UINavigationBar::observeItems()
{
    // shared_from_this needs the bar owned by a shared_ptr, which initWithFrame guarantees.
    std::weak_ptr<UINavigationBar> weakBar = std::static_pointer_cast<UINavigationBar>(shared_from_this());
    for (const auto& item : m_items) {
        item->setChangeHandler([weakBar] {
            if (auto bar = weakBar.lock())
                bar->itemsChanged();
        });
    }
}

void UINavigationBar::itemsChanged()
{
    setNeedsLayout();
    setNeedsDisplay();
}

void UINavigationBar::setAppearanceContainerClassNames(std::vector<std::string> classNames)
{
    m_containers = std::move(classNames);
    setNeedsLayout();
}

std::vector<std::string> UINavigationBar::containersForItems() const
{
    // "UINavigationBar" comes first, before the containers set on the bar.
    std::vector<std::string> containers { "UINavigationBar" };
    containers.insert(containers.end(), m_containers.begin(), m_containers.end());
    return containers;
}

std::shared_ptr<UIView> UINavigationBar::viewForBarButtonItem(const UIBarButtonItem* item) const
{
    return m_itemViews->viewForItem(item);
}

void UINavigationBar::backButtonTapped()
{
    auto item = topItem();
    if (!item)
        return;
    // A delegate may refuse the pop; with no delegate, the pop always happens.
    auto delegate = m_delegate.lock();
    if (delegate && !delegate->navigationBar_shouldPopItem(*this, *item))
        return;
    // Holds the bar until the method returns, in case popping drops the other references to it;
    // item likewise stays alive for didPop.
    auto keepAlive = shared_from_this();
    popNavigationItemAnimated(true);
    if (delegate)
        delegate->navigationBar_didPopItem(*this, *item);
}

// The width is whatever is offered; the height is always the default height.
CGSize UINavigationBar::sizeThatFits(CGSize size) const { return { size.width, defaultHeight() }; }

void UINavigationBar::setBarPosition(UIBarPosition position)
{
    if (position == m_barPosition)
        return;
    m_barPosition = position;
    setNeedsLayout();
}

CGFloat UINavigationBar::attachedStripHeight() const
{
    // When attached to the top, the strip is the space above the bar up to its superview's origin:
    // a frame at y 20 gives 20, and a negative y gives 0.
    return m_barPosition == UIBarPosition::TopAttached ? std::max<CGFloat>(0, frame().minY()) : 0;
}

bool UINavigationBar::pointInside_withEvent(CGPoint point, UIEvent* event)
{
    const CGRect area = bounds();
    const CGFloat strip = attachedStripHeight();
    // Touches in the strip above the bounds, within the bar's width, count as inside the bar.
    if (strip > 0 && point.y < area.minY() && point.y >= area.minY() - strip && point.x >= area.minX() && point.x < area.maxX())
        return true;
    return UIBarView::pointInside_withEvent(point, event);
}

void UINavigationBar::layoutSubviews()
{
    const CGRect area = bounds();
    const CGFloat strip = attachedStripHeight();
    // The background is stretched up by the strip, so it also fills the area above the bar.
    barBackground()->setFrame(CGRectMake(area.minX(), area.minY() - strip, area.width(), area.height() + strip));
    const CGFloat height = area.height();
    const auto top = topItem();
    const auto below = backItem();

    // The back button, when the top item has no left buttons of its own.
    std::vector<std::shared_ptr<UIBarButtonItem>> left = top ? top->leftBarButtonItems() : decltype(left)();
    // A back button is shown only when there is an item below, the top item has no left buttons,
    // and it does not hide the back button.
    const bool showsBack = top && below && left.empty() && !top->hidesBackButton();
    if (showsBack) {
        // The title comes from the item below's back item, else from its title, else the word
        // "Back".
        const std::string title = below->backBarButtonItem() ? below->backBarButtonItem()->title()
                                                             : (below->title().empty() ? "Back" : below->title());
        std::weak_ptr<UINavigationBar> weakBar = std::static_pointer_cast<UINavigationBar>(shared_from_this());
        // Made once and reused across layouts; its action holds the bar weakly.
        if (!m_backButton)
            m_backButton = UIBarButtonItem::initWithTitle_style_action("", UIBarButtonItemStyle::Plain, [weakBar](UIBarButtonItem&) {
                if (auto bar = weakBar.lock())
                    bar->backButtonTapped();
            });
        // The title is set only when it changes, to avoid needless updates of the button.
        if (m_backButton->title() != "\u2039 " + title)
            m_backButton->setTitle("\u2039 " + title);
        left.insert(left.begin(), m_backButton);
    } else {
        // Dropping the button when hidden means the next one is made afresh.
        m_backButton = nullptr;
    }
    const std::vector<std::shared_ptr<UIBarButtonItem>> right = top ? top->rightBarButtonItems() : decltype(right)();

    std::vector<std::shared_ptr<UIBarButtonItem>> all = left;
    all.insert(all.end(), right.begin(), right.end());
    // One view per item, left items then right, in the same order as all; the indexing below
    // depends on this.
    const std::vector<std::shared_ptr<UIView>> views = m_itemViews->viewsForItems(all, containersForItems());
    // The back button names the item below: drawn as titles are, data when they are data.
    if (auto backView = showsBack ? std::dynamic_pointer_cast<UIBarButtonItemView>(views.front()) : nullptr)
        backView->setShowsDataText(!effectiveTitleTextAttributes().contextualAlternates);

    // Custom views keep their own height and are centred vertically; other buttons take the bar's
    // full height.
    auto place = [&](const UIBarButtonItem& item, const std::shared_ptr<UIView>& view, CGFloat x, CGFloat width) {
        if (!view)
            return;
        const CGFloat viewHeight = item.customView() ? view->frame().size.height : height;
        view->setFrame(CGRectMake(x, area.minY() + (height - viewHeight) / 2, width, viewHeight));
    };
    // Left buttons run rightward from the margin with itemGap between them; leftEnd ends one gap
    // past the last.
    CGFloat leftEnd = area.minX() + sideMargin();
    for (size_t i = 0; i < left.size(); ++i) {
        const CGFloat width = UIBarItemViews::widthOfItem(*left[i], views[i].get(), height);
        place(*left[i], views[i], leftEnd, width);
        leftEnd += width + itemGap;
    }
    // The first right button is the rightmost. With maxX 320, margin 8, widths 40 and 30 and gap
    // 8, it goes at 272 and the second at 234, leaving rightStart at 226.
    CGFloat rightStart = area.maxX() - sideMargin();
    for (size_t i = 0; i < right.size(); ++i) {
        const auto& view = views[left.size() + i];
        const CGFloat width = UIBarItemViews::widthOfItem(*right[i], view.get(), height);
        rightStart -= width;
        place(*right[i], view, rightStart, width);
        rightStart -= itemGap;
    }

    // The title in the middle of the bar, pushed aside by the buttons, cut short when it must be.
    const std::shared_ptr<UIView> titleView = top ? top->titleView() : nullptr;
    // A previous title view is removed only if it was replaced and is still this bar's subview.
    if (m_titleView && m_titleView != titleView && m_titleView->superview() == this)
        m_titleView->removeFromSuperview();
    m_titleView = titleView;
    CGSize titleSize;
    if (titleView) {
        if (titleView->superview() != this)
            addSubview(titleView);
        // A custom title view keeps its own size; only its position is set.
        titleSize = titleView->frame().size;
    } else {
        const NSTextAttributes attributes = effectiveTitleTextAttributes();
        m_titleLabel->setFont(attributes.font);
        m_titleLabel->setShowsDataText(!attributes.contextualAlternates);
        m_titleLabel->setTextColor(attributes.foregroundColor);
        m_titleLabel->setShadowColor(attributes.shadow ? attributes.shadow->shadowColor : nullptr);
        if (attributes.shadow)
            m_titleLabel->setShadowOffset(attributes.shadow->shadowOffset);
        m_titleLabel->setText(top ? top->title() : std::string());
        // A one-line label measured with a zero width gets the full width of its text.
        const CGSize fitting = m_titleLabel->sizeThatFits({ 0, 0 });
        titleSize = { std::ceil(fitting.width), height };
    }
    // The label is hidden while a custom title view shows or no item is on the bar.
    m_titleLabel->setHidden(bool(titleView) || !top);
    // Room between the buttons is never negative; a title wider than the room is given only the
    // room.
    const CGFloat room = std::max<CGFloat>(rightStart - leftEnd, 0);
    const CGFloat width = std::min(titleSize.width, room);
    CGFloat x = area.minX() + (area.width() - width) / 2;
    // Centred on the whole bar, then pushed aside to clear the buttons. In a 320-wide bar a
    // 100-wide title starts at 110, but with leftEnd 130 it moves to 130.
    x = std::clamp(x, leftEnd, std::max(leftEnd, rightStart - width));
    // The title is centred vertically in the bar.
    const CGRect titleFrame = CGRectMake(x, area.minY() + (height - titleSize.height) / 2, width, titleSize.height);
    if (titleView)
        titleView->setFrame(titleFrame);
    else
        m_titleLabel->setFrame(titleFrame);
}

} // namespace platform
