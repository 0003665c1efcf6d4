#pragma once

#include "Value.h"

#include <memory>
#include <string>

namespace platform {

// Dates as text in the form a template (an ICU skeleton such as "dMMM" or "dMMMy") asks for, laid
// out as the locale writes it: "14 Dec" in British English, "Dec 14" in American English,
// "14. Dez." in German; as the platform's formatter does with a format made from a template.
// The locale is the device's (the first preferred language, with the user's region when the
// language names none) unless set; days are counted in the default time zone. Making one is the
// expensive part; one formatter per thread.
class NSDateTemplateFormatter {
public:
    explicit NSDateTemplateFormatter(std::string dateTemplate, std::string localeIdentifier = {});
    ~NSDateTemplateFormatter();
    NSDateTemplateFormatter(const NSDateTemplateFormatter&) = delete;
    NSDateTemplateFormatter& operator=(const NSDateTemplateFormatter&) = delete;

    // The pattern the template gave for the locale ("d MMM" for "dMMM" in en-GB).
    const std::string& dateFormat() const { return m_pattern; }
    std::string stringFromDate(const Date& date) const;

    // The year of the date in the default time zone's Gregorian calendar.
    static int yearOfDate(const Date& date);
    // The device's locale for formatting, as described above.
    static std::string deviceLocaleIdentifier();

private:
    struct Formatter;
    std::string m_pattern;
    std::unique_ptr<Formatter> m_formatter;
};

} // namespace platform
