/*
 * Works out pixels per point. A valid TAVRIC_SCALE override wins; otherwise Xft.dpi from the
 * resource-manager string is used, rounded to a quarter step; otherwise the scale is 1. Text is
 * trimmed of spaces and tabs and must then parse whole, so any other leftover counts as no number.
 */
#include "DesktopDisplayScale.h"

#include "SystemLog.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

std::optional<double> parseNumber(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars can read "inf" and "nan", so non-finite values are refused here; text that is
    // empty after trimming is refused too.
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

double DesktopDisplayScale::scaleForDPI(double dpi)
{
    if (!std::isfinite(dpi) || dpi <= 0)
        return minimumScale;
    // For example, 144 dpi gives 6/4 = 1.5, 110 dpi gives round(4.58)/4 = 1.25, and 400 dpi gives
    // 17/4 = 4.25, which is clamped to 4.
    return std::clamp(std::round(dpi / 96 * 4) / 4, minimumScale, maximumScale);
}

std::optional<double> DesktopDisplayScale::xftDPI(const char* resources)
{
    if (!resources || !*resources)
        return std::nullopt;
    static std::once_flag initialised;
    // XrmInitialize runs once per process, even when several threads ask at the same time.
    std::call_once(initialised, [] { XrmInitialize(); });
    XrmDatabase database = XrmGetStringDatabase(resources);
    if (!database)
        return std::nullopt;
    char* type = nullptr;
    XrmValue value {};
    std::optional<double> dpi;
    // Only a String-typed value is parsed, and the database is destroyed whether or not one was
    // found.
    if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr && type
        && std::strcmp(type, "String") == 0)
        dpi = parseNumber(std::string_view(value.addr, std::strlen(value.addr)));
    XrmDestroyDatabase(database);
    return dpi;
}

std::optional<double> DesktopDisplayScale::scaleFromOverride(const std::string& text)
{
    const auto value = parseNumber(text);
    if (!value || *value < minimumScale || *value > maximumScale) {
        SystemLog::notice("desktop", environmentVariable, " is not a scale from 1 to 4; it is ignored");
        return std::nullopt;
    }
    return value;
}

double DesktopDisplayScale::scale(const char* overrideText, const char* resources)
{
    // An empty override counts as unset; an invalid one falls through to the resources after its
    // log line.
    if (overrideText && *overrideText) {
        if (auto scale = scaleFromOverride(overrideText))
            return *scale;
    }
    if (auto dpi = xftDPI(resources))
        return scaleForDPI(*dpi);
    return minimumScale;
}

} // namespace platform
