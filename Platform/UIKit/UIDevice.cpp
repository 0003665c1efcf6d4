/*
 * Answers questions about the device from process-wide settings, guarded by one mutex, that fall
 * back to a fixed tablet profile when unset, and reads facts about the real machine from uname,
 * sysconf and small text files. The work-around flag, the phone-app-on-pad flag and the display
 * scale are computed on first use and kept in the same globals until resetForTesting clears them.
 * Every accessor holds settingsLock only briefly. Methods that build on other accessors compute
 * with the lock released and take it again only to store, because the mutex is not recursive.
 * Small parsers turn version strings and hardware identifiers into numbers for
 * systemVersionIsAtLeast, pointsPerInch and the work-around check.
 */
#include "UIDevice.h"

#include "UIScreen.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <tuple>
#include <string_view>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// Guards every global below. It is a plain std::mutex, so code holding it must not call another
// accessor that locks it, or the thread deadlocks.
std::mutex settingsLock;
// An empty optional means the accessor returns its built-in default; setting a value overrides it
// until resetForTesting.
std::optional<UIDevice::UserInterfaceIdiom> idiomSetting;
std::optional<std::string> modelSetting;
std::optional<std::string> identifierSetting;
std::optional<std::string> versionSetting;
std::optional<uint64_t> memorySetting;
// Empty means machine() reads the machine's own product-name file.
std::string productNamePathSetting;
// Empty means machine() reads the usual os-release locations.
std::vector<std::string> osReleasePathsSetting;

// The values computed once; guarded by settingsLock, forgotten by resetForTesting.
std::optional<bool> touchCoalescingBug;
std::optional<bool> phoneAppOnPad;
std::optional<float> displayScale;

// Multiplies the page count by the page size, for example 4,194,304 pages of 4096 bytes give
// 17,179,869,184 bytes (16 GiB); the 2 GiB fallback below applies when either query fails.
uint64_t machineMemory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // Unknowable memory is taken as a common machine's, so saves get the ordinary limits.
    if (pages <= 0 || pageSize <= 0)
        return uint64_t(2) << 30;
    return uint64_t(pages) * uint64_t(pageSize);
}

// The first line of a small file, trimmed; empty when it cannot be read.
std::string firstLineOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    // Reads at most 256 bytes, so a large or endless file cannot stall the read.
    std::string line(256, '\0');
    in.read(line.data(), std::streamsize(line.size()));
    // Shrinks the buffer to the bytes actually read, so a short file leaves no trailing NULs.
    line.resize(size_t(in.gcount()));
    // Without a newline, find returns npos and substr keeps the whole buffer.
    line = line.substr(0, line.find('\n'));
    const size_t start = line.find_first_not_of(" \t\r");
    const size_t end = line.find_last_not_of(" \t\r");
    return start == std::string::npos ? std::string() : line.substr(start, end - start + 1);
}

// The values of NAME and VERSION_ID (quotes and backslash escapes taken off) of the first of the
// os-release files that opens.
std::pair<std::string, std::string> osReleaseNameAndVersion(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            continue;
        std::string name, version;
        std::string line;
        // Stops after 200 lines so that an unexpectedly large file is not read to its end; a key
        // given twice keeps its later value.
        for (int lines = 0; lines < 200 && std::getline(in, line); ++lines) {
            const size_t equals = line.find('=');
            if (equals == std::string::npos)
                continue;
            const std::string key = line.substr(0, equals);
            std::string_view raw = std::string_view(line).substr(equals + 1);
            while (!raw.empty() && (raw.back() == '\r' || raw.back() == ' '))
                raw.remove_suffix(1);
            std::string value;
            // Only a leading double or single quote counts; the value then ends at the matching
            // quote, and otherwise at the end of the line.
            const char quote = !raw.empty() && (raw.front() == '"' || raw.front() == '\'') ? raw.front() : 0;
            for (size_t i = quote ? 1 : 0; i < raw.size() && raw[i] != quote; ++i) {
                // Inside single quotes a backslash is kept literally; elsewhere it drops and the
                // next character is taken as is, so "a\"b" yields a"b.
                if (quote != '\'' && raw[i] == '\\' && i + 1 < raw.size())
                    ++i;
                value += raw[i];
            }
            if (key == "NAME")
                name = value;
            else if (key == "VERSION_ID")
                version = value;
        }
        // Returns after the first file that opens even if it has no NAME; machine() then falls
        // back to uname's values.
        return { name, version };
    }
    return {};
}

// The leading decimal number of `text` (0 when there is none), and what follows it.
uint64_t leadingNumber(std::string_view& text)
{
    uint64_t value = 0;
    // On an out-of-range number from_chars still moves past the digits, so they are consumed while
    // the value becomes 0; on no digits the pointer stays put and nothing is removed.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc())
        value = 0;
    text.remove_prefix(size_t(end - text.data()));
    return value;
}

// For "iPad7,3" and "iPad" the prefix leaves "7,3": family 7, then the comma, number 3. "iPad"
// alone or "iPadX" give nothing, because a digit must follow the product name.
std::optional<UIDevice::HardwareModelNumber> modelNumber(std::string_view identifier, std::string_view product)
{
    if (!identifier.starts_with(product))
        return std::nullopt;
    identifier.remove_prefix(product.size());
    if (identifier.empty() || !std::isdigit(static_cast<unsigned char>(identifier.front())))
        return std::nullopt;
    UIDevice::HardwareModelNumber model;
    model.family = leadingNumber(identifier);
    if (identifier.starts_with(',')) {
        identifier.remove_prefix(1);
        model.number = leadingNumber(identifier);
    }
    return model;
}

// "17.0" gives 17, leaves ".0", skips past the dot, then gives 0. A non-numeric part such as "x"
// yields 0 and, with no further dot, ends the list.
std::vector<uint64_t> versionParts(std::string_view version)
{
    std::vector<uint64_t> parts;
    while (!version.empty()) {
        parts.push_back(leadingNumber(version));
        const size_t dot = version.find('.');
        if (dot == std::string_view::npos)
            break;
        version.remove_prefix(dot + 1);
    }
    return parts;
}

} // namespace

// A function-local static, so it is built once even when first reached from several threads; the
// device's state lives in the globals above, not in this object.
UIDevice& UIDevice::currentDevice()
{
    static UIDevice device;
    return device;
}

UIDevice::UserInterfaceIdiom UIDevice::userInterfaceIdiom() const
{
    std::lock_guard lock(settingsLock);
    return idiomSetting.value_or(UserInterfaceIdiom::Pad);
}

void UIDevice::setUserInterfaceIdiomForTesting(UserInterfaceIdiom idiom)
{
    std::lock_guard lock(settingsLock);
    idiomSetting = idiom;
}

std::string UIDevice::model() const
{
    std::lock_guard lock(settingsLock);
    return modelSetting.value_or("computer");
}

void UIDevice::setModelForTesting(std::string model)
{
    std::lock_guard lock(settingsLock);
    modelSetting = std::move(model);
}

std::string UIDevice::hardwareIdentifier() const
{
    std::lock_guard lock(settingsLock);
    return identifierSetting.value_or("iPad7,3");
}

void UIDevice::setHardwareIdentifierForTesting(std::string identifier)
{
    std::lock_guard lock(settingsLock);
    identifierSetting = std::move(identifier);
}

// hardwareIdentifier takes and releases the lock before parsing, so this can be called from code
// that does not hold it.
std::optional<UIDevice::HardwareModelNumber> UIDevice::hardwareModelNumber(std::string_view product) const
{
    return modelNumber(hardwareIdentifier(), product);
}

std::string UIDevice::systemVersion() const
{
    std::lock_guard lock(settingsLock);
    return versionSetting.value_or("17.0");
}

void UIDevice::setSystemVersionForTesting(std::string version)
{
    std::lock_guard lock(settingsLock);
    versionSetting = std::move(version);
}

// With "9.1" against "9.1.0", [9,1] is padded to [9,1,0], which equals [9,1,0]. With "10" against
// "9.1", [10,0] is compared with [9,1] and wins.
bool UIDevice::systemVersionIsAtLeast(const std::string& version) const
{
    std::vector<uint64_t> mine = versionParts(systemVersion());
    std::vector<uint64_t> theirs = versionParts(version);
    const size_t length = std::max(mine.size(), theirs.size());
    mine.resize(length, 0);
    theirs.resize(length, 0);
    // The vectors are compared lexicographically, so the first differing part decides.
    return mine >= theirs;
}

// A set report takes precedence over the measured value; the measurement runs at most once and the
// lock is not held while it runs.
uint64_t UIDevice::physicalMemoryReport() const
{
    {
        std::lock_guard lock(settingsLock);
        if (memorySetting)
            return *memorySetting;
    }
    // Being a function-local static, this value outlives resetForTesting.
    static const uint64_t machine = machineMemory();
    return machine;
}

void UIDevice::setPhysicalMemoryReportForTesting(uint64_t bytes)
{
    std::lock_guard lock(settingsLock);
    memorySetting = bytes;
}

UIDevice::Machine UIDevice::machine() const
{
    std::string productNamePath;
    std::vector<std::string> osReleasePaths;
    {
        // The source settings are copied under the lock so that the file and system reads below
        // run without holding it.
        std::lock_guard lock(settingsLock);
        productNamePath = productNamePathSetting;
        osReleasePaths = osReleasePathsSetting;
    }
    if (productNamePath.empty())
        productNamePath = "/sys/class/dmi/id/product_name";
    if (osReleasePaths.empty())
        osReleasePaths = { "/etc/os-release", "/usr/lib/os-release" };
    Machine facts;
    struct utsname names {};
    // If uname fails, the architecture, the system name and the release fall back to fixed text.
    const bool named = ::uname(&names) == 0;
    facts.architecture = named ? names.machine : "unknown";
    facts.model = firstLineOf(productNamePath);
    if (facts.model.empty())
        facts.model = facts.architecture;
    // Takes both values from os-release; if no NAME was found, both are replaced together by the
    // kernel's values.
    std::tie(facts.systemName, facts.systemVersion) = osReleaseNameAndVersion(osReleasePaths);
    if (facts.systemName.empty()) {
        facts.systemName = named ? names.sysname : "Linux";
        facts.systemVersion = named ? names.release : "";
    }
    // Measured afresh on each call, unlike physicalMemoryReport, and never affected by the test
    // report.
    facts.physicalMemory = machineMemory();
    return facts;
}

void UIDevice::setMachineSourcesForTesting(std::string productNamePath, std::vector<std::string> osReleasePaths)
{
    std::lock_guard lock(settingsLock);
    productNamePathSetting = std::move(productNamePath);
    osReleasePathsSetting = std::move(osReleasePaths);
}

// Clears the settings and the cached derived values in one locked step, so no reader sees a
// mixture of old and new.
void UIDevice::resetForTesting()
{
    std::lock_guard lock(settingsLock);
    productNamePathSetting.clear();
    osReleasePathsSetting.clear();
    idiomSetting.reset();
    modelSetting.reset();
    identifierSetting.reset();
    versionSetting.reset();
    memorySetting.reset();
    touchCoalescingBug.reset();
    phoneAppOnPad.reset();
    displayScale.reset();
}

// For 512 MiB (536,870,912 bytes), the first test fails and 536,870,912 < 629,145,600 holds, so
// the limit is 67,108,864 bytes (64 MiB).
uint64_t UIDevice::maxSaveAllocationSize() const
{
    const uint64_t memory = physicalMemoryReport();
    if (memory < 314'572'800)
        return 20'971'520;
    if (memory < 629'145'600)
        return 67'108'864;
    return 104'857'600;
}

// For 512 MiB the first test fails (it is not below 419,430,400) and the second passes, so the
// limit is 25,000,000 pixels.
uint64_t UIDevice::maxSaveImageResolutionInPixels() const
{
    const uint64_t memory = physicalMemoryReport();
    if (memory < 419'430'400)
        return 11'000'000;
    if (memory < 629'145'600)
        return 25'000'000;
    return std::numeric_limits<uint64_t>::max();
}

float UIDevice::pointsPerInch() const
{
    // With the default identifier "iPad7,3" the family is 7, so the result is 132; any identifier
    // outside the iPad line gives 163.
    const auto pad = hardwareModelNumber("iPad");
    if (!pad)
        return 163.0f;
    // The first mini shares the iPad 2's family and the phones' pixel density.
    if (pad->family == 2 && pad->number >= 5)
        return 163.0f;
    return 132.0f;
}

float UIDevice::pointSizeRelativeToiPhone() const { return pointsPerInch() / 163.0f; }

bool UIDevice::isAffectedByTouchCoalescingBug() const
{
    {
        std::lock_guard lock(settingsLock);
        if (touchCoalescingBug)
            return *touchCoalescingBug;
    }
    // Computed with the lock released, because hardwareModelNumber and systemVersionIsAtLeast take
    // settingsLock themselves.
    const auto pad = hardwareModelNumber("iPad");
    const bool affected = pad && pad->family == 5 && !systemVersionIsAtLeast("9.1.0");
    std::lock_guard lock(settingsLock);
    // If another thread stored a value first, that one is kept and returned, so every caller sees
    // the same answer.
    if (!touchCoalescingBug)
        touchCoalescingBug = affected;
    return *touchCoalescingBug;
}

bool UIDevice::iPhoneAppRunningOniPad() const
{
    {
        std::lock_guard lock(settingsLock);
        if (phoneAppOnPad)
            return *phoneAppOnPad;
    }
    // Both accessors lock separately, so this also runs without the lock. With the defaults (Pad
    // idiom, model "computer") the answer is false.
    const bool phoneApp = userInterfaceIdiom() == UserInterfaceIdiom::Phone && model().starts_with("iPad");
    std::lock_guard lock(settingsLock);
    if (!phoneAppOnPad)
        phoneAppOnPad = phoneApp;
    return *phoneAppOnPad;
}

bool UIDevice::isIphoneXFamily() const
{
    // Exact equality: a screen 811.5 points high does not count.
    const double height = UIScreen::mainScreen().bounds().height();
    return height == 812 || height == 896;
}

float UIDevice::displayPointToPixelScale()
{
    {
        std::lock_guard lock(settingsLock);
        if (displayScale)
            return *displayScale;
    }
    // The screen is asked without the lock held, and the first value stored wins, as in
    // isAffectedByTouchCoalescingBug.
    const float scale = float(UIScreen::mainScreen().scale());
    std::lock_guard lock(settingsLock);
    if (!displayScale)
        displayScale = scale;
    return *displayScale;
}

bool UIDevice::has16By9OrTallerDisplay()
{
    const CGRect bounds = UIScreen::mainScreen().bounds();
    // Avoids dividing by zero when the screen has no size yet.
    if (bounds.height() == 0)
        return false;
    // For 375 by 812 the ratio is about 0.462, which passes; for 768 by 1024 it is 0.75, which
    // fails. Landscape bounds give a ratio above 1 and always fail.
    return bounds.width() / bounds.height() <= 0.5725;
}

CGSize points_to_pixels_size(double width, double height)
{
    // With a scale of 2, 100 by 50 points become 200 by 100 pixels.
    const double scale = UIDevice::displayPointToPixelScale();
    return { width * scale, height * scale };
}

} // namespace platform
