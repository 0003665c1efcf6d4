#pragma once

#include "Value.h"

#include <memory>
#include <string>

namespace platform {

enum class NSDateFormatterStyle { None = 0, Short = 1, Medium = 2, Long = 3, Full = 4 };

// Dates as text through ICU, as the platform's date formatter writes them: a date part and a time
// part of the given styles, in a locale (empty: the device's, from NSLocale). With relative date
// formatting on, a date on the day before, of or after the clock's today is written as ICU's
// words for them ("Yesterday", "Today", "Tomorrow" in English, capitalised as at the start of a
// sentence); other dates as the date style says. Days are counted in the default time zone, and
// "today" is the clock's (Clock::current()), so tests on a virtual clock see their own day.
// One formatter per thread; making one is the expensive part.
class NSDateFormatter {
public:
    NSDateFormatter();
    ~NSDateFormatter();
    NSDateFormatter(const NSDateFormatter&) = delete;
    NSDateFormatter& operator=(const NSDateFormatter&) = delete;

    NSDateFormatterStyle dateStyle() const { return m_dateStyle; }
    void setDateStyle(NSDateFormatterStyle style);
    NSDateFormatterStyle timeStyle() const { return m_timeStyle; }
    void setTimeStyle(NSDateFormatterStyle style);
    bool doesRelativeDateFormatting() const { return m_relative; }
    void setDoesRelativeDateFormatting(bool relative);
    // A locale identifier such as "en_US"; empty: the device's.
    const std::string& localeIdentifier() const { return m_localeIdentifier; }
    void setLocaleIdentifier(std::string identifier);

    std::string stringFromDate(const Date& date);

private:
    struct Formatters;
    void invalidate();

    NSDateFormatterStyle m_dateStyle = NSDateFormatterStyle::None;
    NSDateFormatterStyle m_timeStyle = NSDateFormatterStyle::None;
    bool m_relative = false;
    std::string m_localeIdentifier;
    std::unique_ptr<Formatters> m_formatters;
};

} // namespace platform
