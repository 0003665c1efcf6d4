/*
 * Formats dates through ICU, building the locale, the formatters and the calendar lazily on the
 * first stringFromDate after any setter, because every setter drops the cached set through
 * invalidate. stringFromDate first tries a relative day word, which needs relative formatting on
 * and a date within one day of the clock's today, and then adds the time part. Otherwise it uses
 * the combined date-and-time formatter, or else whichever single part exists.
 */
#include "NSDateFormatter.h"

#include "Clock.h"
#include "NSLocale.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <optional>

namespace platform {

namespace {

icu::DateFormat::EStyle icuStyle(NSDateFormatterStyle style)
{
    // None, and any value outside the enumerators, reaches kNone after the switch.
    switch (style) {
    case NSDateFormatterStyle::Short:
        return icu::DateFormat::kShort;
    case NSDateFormatterStyle::Medium:
        return icu::DateFormat::kMedium;
    case NSDateFormatterStyle::Long:
        return icu::DateFormat::kLong;
    case NSDateFormatterStyle::Full:
        return icu::DateFormat::kFull;
    case NSDateFormatterStyle::None:
        break;
    }
    return icu::DateFormat::kNone;
}

std::string utf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Date counts seconds and UDate counts milliseconds, so 1.5 seconds becomes 1500.0.
UDate icuDate(const Date& date) { return date.unixTime() * 1000.0; }

} // namespace

// A member is null when its style is None or ICU failed to make it. Both only exists when date and
// time both do.
struct NSDateFormatter::Formatters {
    icu::Locale locale;
    std::unique_ptr<icu::DateFormat> date;
    std::unique_ptr<icu::DateFormat> time;
    std::unique_ptr<icu::DateFormat> both;
    std::unique_ptr<icu::RelativeDateTimeFormatter> relative;
    std::unique_ptr<icu::Calendar> calendar;
};

NSDateFormatter::NSDateFormatter() = default;
NSDateFormatter::~NSDateFormatter() = default;

void NSDateFormatter::setDateStyle(NSDateFormatterStyle style)
{
    m_dateStyle = style;
    invalidate();
}

void NSDateFormatter::setTimeStyle(NSDateFormatterStyle style)
{
    m_timeStyle = style;
    invalidate();
}

void NSDateFormatter::setDoesRelativeDateFormatting(bool relative)
{
    m_relative = relative;
    invalidate();
}

void NSDateFormatter::setLocaleIdentifier(std::string identifier)
{
    m_localeIdentifier = std::move(identifier);
    invalidate();
}

void NSDateFormatter::invalidate() { m_formatters.reset(); }

std::string NSDateFormatter::stringFromDate(const Date& date)
{
    // With neither part asked for, the answer is empty and nothing is built.
    if (m_dateStyle == NSDateFormatterStyle::None && m_timeStyle == NSDateFormatterStyle::None)
        return {};
    if (!m_formatters) {
        auto formatters = std::make_unique<Formatters>();
        const std::string identifier = m_localeIdentifier.empty() ? NSLocale::currentLocaleIdentifier() : m_localeIdentifier;
        std::string posix = identifier;
        // ICU locale identifiers use underscores, so "en-GB" becomes "en_GB" before
        // canonicalisation.
        std::replace(posix.begin(), posix.end(), '-', '_');
        formatters->locale = icu::Locale::createCanonical(posix.c_str());
        if (m_dateStyle != NSDateFormatterStyle::None)
            formatters->date.reset(icu::DateFormat::createDateInstance(icuStyle(m_dateStyle), formatters->locale));
        if (m_timeStyle != NSDateFormatterStyle::None)
            formatters->time.reset(icu::DateFormat::createTimeInstance(icuStyle(m_timeStyle), formatters->locale));
        if (formatters->date && formatters->time) {
            formatters->both.reset(icu::DateFormat::createDateTimeInstance(icuStyle(m_dateStyle), icuStyle(m_timeStyle),
                                                                           formatters->locale));
        }
        UErrorCode status = U_ZERO_ERROR;
        // The relative formatter and the calendar are only made for relative formatting with a
        // date part. If either fails, it stays null and no day words are written.
        if (m_relative && m_dateStyle != NSDateFormatterStyle::None) {
            auto relative = std::make_unique<icu::RelativeDateTimeFormatter>(
                formatters->locale, nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_FOR_BEGINNING_OF_SENTENCE, status);
            if (U_SUCCESS(status))
                formatters->relative = std::move(relative);
            // ICU calls do nothing when handed a failed status, so the status is cleared before
            // the calendar is made.
            status = U_ZERO_ERROR;
            formatters->calendar.reset(icu::Calendar::createInstance(status));
            if (U_FAILURE(status))
                formatters->calendar.reset();
        }
        m_formatters = std::move(formatters);
    }
    Formatters& f = *m_formatters;

    // The day's word for yesterday, today and tomorrow, counted against the clock's today.
    std::optional<std::string> dayWord;
    if (f.relative && f.calendar) {
        // Sets the shared calendar to `when` and reads its Julian day. Both calls below run one
        // after the other on the same calendar.
        auto julianDay = [&f](UDate when) -> std::optional<int32_t> {
            UErrorCode status = U_ZERO_ERROR;
            f.calendar->setTime(when, status);
            const int32_t day = f.calendar->get(UCAL_JULIAN_DAY, status);
            return U_SUCCESS(status) ? std::optional<int32_t>(day) : std::nullopt;
        };
        const auto day = julianDay(icuDate(date));
        const auto today = julianDay(icuDate(Date { Clock::current()->now() }));
        // Only days one apart or equal qualify. With day 2460001 and today 2460000, the difference
        // is 1, which gives NEXT and "Tomorrow". A difference of 2 gets no word and falls through
        // to the normal styles.
        if (day && today && *day - *today >= -1 && *day - *today <= 1) {
            const int32_t difference = *day - *today;
            const UDateDirection direction = difference < 0 ? UDAT_DIRECTION_LAST
                                           : difference > 0 ? UDAT_DIRECTION_NEXT
                                                            : UDAT_DIRECTION_THIS;
            icu::UnicodeString text;
            UErrorCode status = U_ZERO_ERROR;
            f.relative->format(direction, UDAT_ABSOLUTE_DAY, text, status);
            // An empty or failed result leaves dayWord unset, so the normal format is used
            // instead.
            if (U_SUCCESS(status) && !text.isEmpty())
                dayWord = utf8(text);
        }
    }

    icu::UnicodeString text;
    if (dayWord) {
        // The day word replaces the whole date part. Without a time style it is the entire answer.
        if (!f.time)
            return *dayWord;
        f.time->format(icuDate(date), text);
        return *dayWord + ", " + utf8(text);
    }
    // The combined formatter is preferred, then date alone, then time alone.
    if (f.both)
        f.both->format(icuDate(date), text);
    else if (f.date)
        f.date->format(icuDate(date), text);
    else if (f.time)
        f.time->format(icuDate(date), text);
    return utf8(text);
}

} // namespace platform
