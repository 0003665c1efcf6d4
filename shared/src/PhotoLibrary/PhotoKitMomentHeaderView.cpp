/*
 * Draws a day header of the photo grid: date on the left, place on the right, hairlines above and
 * below. Formatters for the two date templates are cached per template and locale in one map
 * shared by all headers and guarded by a mutex. prepareForFirstHeaders can fill that map on the
 * global queue; the constructor takes what is there or makes its own. setMoment fills the labels
 * and requests layout, and layoutSubviews sizes the date first and gives the place what is left.
 */
#include "PhotoKitMomentHeaderView.h"

#include "Clock.h"
#include "DispatchQueue.h"
#include "NSDateTemplateFormatter.h"
#include "PHCollection.h"
#include "QMUIAppearance.h"
#include "UIColor.h"
#include "UIFont.h"
#include "UILabel.h"
#include "UIScreen.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>

using namespace platform;

namespace {

constexpr const char* templateWithYear = "dMMMy";
constexpr const char* templateWithoutYear = "dMMM";

using SharedFormatter = std::shared_ptr<const NSDateTemplateFormatter>;
using FormatterKey = std::pair<std::string, std::string>;

// The formatters by template and locale, made on the main thread or ahead of it on a background
// thread, whichever needs one first.
std::mutex formattersMutex;
// A function-local static, so the map is built on first use rather than during static
// initialisation.
std::map<FormatterKey, SharedFormatter>& formatters()
{
    static std::map<FormatterKey, SharedFormatter> made;
    return made;
}

SharedFormatter madeFormatter(const FormatterKey& key)
{
    std::lock_guard lock(formattersMutex);
    auto found = formatters().find(key);
    // A null result tells the caller to make the formatter itself.
    return found != formatters().end() ? found->second : nullptr;
}

// Keeps the first one made of a key, should the main thread and the background both make it.
SharedFormatter keptFormatter(const FormatterKey& key, SharedFormatter formatter)
{
    std::lock_guard lock(formattersMutex);
    // try_emplace leaves an existing entry untouched, so when two threads race, both get back the
    // formatter inserted first and the other one is dropped.
    return formatters().try_emplace(key, std::move(formatter)).first->second;
}

// The formatter of the template for the device's locale now. One still being made in the
// background is made here too: waiting for it would hold the header's frame as long.
SharedFormatter sharedFormatter(const std::string& dateTemplate)
{
    // Keyed by the locale at the time of the call: after a locale change new entries are made, and
    // the old ones stay in the map.
    const FormatterKey key { dateTemplate, NSDateTemplateFormatter::deviceLocaleIdentifier() };
    if (auto formatter = madeFormatter(key))
        return formatter;
    // The formatter is built while evaluating the argument, before keptFormatter takes the lock,
    // so the slow construction never holds the mutex.
    return keptFormatter(key, std::make_shared<const NSDateTemplateFormatter>(key.first, key.second));
}

std::shared_ptr<UIFont> labelFont()
{
    return QMUIAppearance::uiThickerFontWithSize(13);
}

} // namespace

std::shared_ptr<PhotoKitMomentHeaderView> PhotoKitMomentHeaderView::initWithFrame(CGRect frame)
{
    return std::shared_ptr<PhotoKitMomentHeaderView>(new PhotoKitMomentHeaderView(frame));
}

PhotoKitMomentHeaderView::PhotoKitMomentHeaderView(CGRect frame)
    : UICollectionReusableView(frame)
    , m_dateLabel(UILabel::init())
    , m_locationLabel(UILabel::init())
    , m_headerBackgroundView(UIView::initWithFrame(CGRectMake(0, 0, frame.size.width, frame.size.height)))
    , m_topHairline(UIView::init())
    , m_bottomHairline(UIView::init())
    , m_dateFormatterWithYear(sharedFormatter(templateWithYear))
    , m_dateFormatterWithoutYear(sharedFormatter(templateWithoutYear))
{
    m_headerBackgroundView->setBackgroundColor(QMUIAppearance::tableViewCellColor());
    m_headerBackgroundView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    addSubview(m_headerBackgroundView);
    // The hairlines are children of the background, so their frames are set from its bounds.
    for (const auto& hairline : { m_topHairline, m_bottomHairline }) {
        hairline->setBackgroundColor(UIColor::colorWithWhite_alpha(0.05, 0.3));
        m_headerBackgroundView->addSubview(hairline);
    }
    const auto font = labelFont();
    m_dateLabel->setFont(font);
    m_dateLabel->setTextColor(QMUIAppearance::textColor());
    m_locationLabel->setFont(font);
    m_locationLabel->setTextColor(QMUIAppearance::dimmedTextColor());
    m_locationLabel->setTextAlignment(NSTextAlignment::Right);
    m_headerBackgroundView->addSubview(m_dateLabel);
    m_headerBackgroundView->addSubview(m_locationLabel);
}

PhotoKitMomentHeaderView::~PhotoKitMomentHeaderView() = default;

void PhotoKitMomentHeaderView::prepareForFirstHeaders()
{
    const std::string locale = NSDateTemplateFormatter::deviceLocaleIdentifier();
    // When both exist there is nothing to prepare; otherwise the block makes only the missing
    // ones.
    if (madeFormatter({ templateWithYear, locale }) && madeFormatter({ templateWithoutYear, locale }))
        return;
    // The locale is captured now, so the block fills entries for the locale current at the call.
    DispatchQueue::global().async([locale] {
        for (const char* dateTemplate : { templateWithYear, templateWithoutYear }) {
            FormatterKey key { dateTemplate, locale };
            if (!madeFormatter(key))
                keptFormatter(key, std::make_shared<const NSDateTemplateFormatter>(key.first, key.second));
        }
        // The font measures itself once, under the text system's lock.
        labelFont()->lineHeight();
    });
}

void PhotoKitMomentHeaderView::setMoment(std::shared_ptr<PHAssetCollection> moment)
{
    // The same pointer leaves the labels as they are, and so does an equal moment whose dates and
    // title also match. A collection equal by == but with a changed date or title redraws.
    if (moment == m_moment || (moment && m_moment && *moment == *m_moment && moment->endDate() == m_moment->endDate()
                               && moment->startDate() == m_moment->startDate() && moment->localizedTitle() == m_moment->localizedTitle()))
        return;
    m_moment = std::move(moment);
    if (!m_moment)
        return;
    // A missing title clears the place text rather than keeping the previous moment's.
    m_locationLabel->setText(m_moment->localizedTitle().value_or(std::string()));
    // The end date is preferred; the start date is used only when there is no end date.
    const std::optional<Date> date = m_moment->endDate() ? m_moment->endDate() : m_moment->startDate();
    // A header is reused for other days: a moment without dates shows none, not the last one's.
    if (date) {
        // Only calendar years are compared: any date in the current clock's year takes the
        // formatter without the year, and any other year takes the one with it.
        const bool thisYear = NSDateTemplateFormatter::yearOfDate(*date)
            == NSDateTemplateFormatter::yearOfDate(Date { Clock::current()->now() });
        m_dateLabel->setText((thisYear ? m_dateFormatterWithoutYear : m_dateFormatterWithYear)->stringFromDate(*date));
    } else {
        m_dateLabel->setText(std::string());
    }
    setNeedsLayout();
}

void PhotoKitMomentHeaderView::layoutSubviews()
{
    UICollectionReusableView::layoutSubviews();
    const CGRect area = m_headerBackgroundView->bounds();
    // One physical pixel tall: a scale of 2 gives 0.5 points, and a scale below 1 is clamped to 1,
    // giving 1 point.
    const CGFloat hairline = 1.0 / std::max<CGFloat>(1, UIScreen::mainScreen().scale());
    m_topHairline->setFrame(CGRectMake(0, 0, area.size.width, hairline));
    m_bottomHairline->setFrame(CGRectMake(0, area.size.height - hairline, area.size.width, hairline));
    // The date keeps its whole text; the place gets what is left and is cut first.
    const CGFloat inner = std::max<CGFloat>(0, area.size.width - 2 * labelInset);
    const CGSize dateSize = m_dateLabel->sizeThatFits(CGSizeMake(inner, area.size.height));
    const CGFloat dateWidth = std::min(dateSize.width, inner);
    // Vertically centred in the bar.
    m_dateLabel->setFrame(CGRectMake(labelInset, (area.size.height - dateSize.height) / 2, dateWidth, dateSize.height));
    const CGSize placeSize = m_locationLabel->sizeThatFits(CGSizeMake(inner, area.size.height));
    const CGFloat placeLeft = labelInset + dateWidth + labelGap;
    // Clamped at zero when the date and gap alone fill the bar.
    const CGFloat placeWidth = std::max<CGFloat>(0, std::min(placeSize.width, area.size.width - labelInset - placeLeft));
    m_locationLabel->setFrame(CGRectMake(area.size.width - labelInset - placeWidth, (area.size.height - placeSize.height) / 2, placeWidth,
                                         placeSize.height));
}
