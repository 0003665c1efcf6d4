/*
 * Turns an ICU skeleton into a locale-specific pattern once, in the constructor, through
 * DateTimePatternGenerator, and keeps a SimpleDateFormat built from it. stringFromDate then only
 * formats. If the generator fails, the skeleton itself is used as the pattern. If SimpleDateFormat
 * fails, every stringFromDate returns empty.
 */
#include "NSDateTemplateFormatter.h"

#include "NSLocale.h"

#include <unicode/calendar.h>
#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

namespace platform {

namespace {

std::string utf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

struct NSDateTemplateFormatter::Formatter {
    std::unique_ptr<icu::SimpleDateFormat> format;
};

std::string NSDateTemplateFormatter::deviceLocaleIdentifier()
{
    // With no preferred languages, "en" is used. A region is appended only when the language tag
    // names no country, so "en" with region "GB" gives "en-GB", while "en-US" stays as it is.
    const std::vector<std::string> languages = NSLocale::preferredLanguages();
    std::string identifier = languages.empty() ? std::string("en") : languages.front();
    const std::string region = NSLocale::currentRegionCode();
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::forLanguageTag(identifier.c_str(), status);
    if (U_SUCCESS(status) && locale.getCountry()[0] == '\0' && !region.empty())
        identifier += "-" + region;
    return identifier;
}

NSDateTemplateFormatter::NSDateTemplateFormatter(std::string dateTemplate, std::string localeIdentifier)
    : m_formatter(std::make_unique<Formatter>())
{
    if (localeIdentifier.empty())
        localeIdentifier = deviceLocaleIdentifier();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(localeIdentifier.c_str(), status);
    // A tag ICU cannot parse falls back to the root locale rather than failing.
    if (U_FAILURE(status) || locale.isBogus()) {
        status = U_ZERO_ERROR;
        locale = icu::Locale::getRoot();
    }
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
    icu::UnicodeString pattern = icu::UnicodeString::fromUTF8(dateTemplate);
    if (U_SUCCESS(status) && generator) {
        icu::UnicodeString best = generator->getBestPattern(pattern, status);
        // On failure the pattern stays as the raw template text.
        if (U_SUCCESS(status))
            pattern = best;
    }
    // Cleared so an earlier generator failure does not make the SimpleDateFormat constructor fail
    // too.
    status = U_ZERO_ERROR;
    m_formatter->format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status))
        m_formatter->format.reset();
    // Records the pattern used, even when the formatter could not be made.
    m_pattern = utf8(pattern);
}

NSDateTemplateFormatter::~NSDateTemplateFormatter() = default;

std::string NSDateTemplateFormatter::stringFromDate(const Date& date) const
{
    if (!m_formatter->format)
        return {};
    icu::UnicodeString text;
    m_formatter->format->format(UDate(date.unixTime() * 1000.0), text);
    return utf8(text);
}

int NSDateTemplateFormatter::yearOfDate(const Date& date)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(status);
    if (U_FAILURE(status))
        return 0;
    calendar.setTime(UDate(date.unixTime() * 1000.0), status);
    // The extended year counts 1 BC as 0 and earlier years as negative. Any ICU failure answers 0.
    const int year = calendar.get(UCAL_EXTENDED_YEAR, status);
    return U_SUCCESS(status) ? year : 0;
}

} // namespace platform
