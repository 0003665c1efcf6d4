#include "CrashReporter.h"

#include "SystemLog.h"

namespace platform {

namespace {
// A report carries the most recent lines only, as the crash-report client keeps a bounded log.
constexpr size_t kMaximumLines = 1000;
}

CrashReporter& CrashReporter::shared()
{
    static CrashReporter reporter;
    return reporter;
}

void CrashReporter::start()
{
    std::lock_guard lock(m_mutex);
    m_started = true;
}

bool CrashReporter::isStarted() const
{
    std::lock_guard lock(m_mutex);
    return m_started;
}

void CrashReporter::log(std::string_view line)
{
    SystemLog::write(line);
    // A report leaves the machine, so it keeps the line as the log wrote it, secrets removed.
    std::string redacted = SystemLog::redact(line);
    std::lock_guard lock(m_mutex);
    if (m_lines.size() == kMaximumLines)
        m_lines.erase(m_lines.begin());
    m_lines.push_back(std::move(redacted));
}

void CrashReporter::setUserIdentifier(std::string identifier)
{
    std::lock_guard lock(m_mutex);
    m_userIdentifier = std::move(identifier);
}

void CrashReporter::setIntValue_forKey(int64_t value, const std::string& key)
{
    std::lock_guard lock(m_mutex);
    m_keys[key] = std::to_string(value);
}

void CrashReporter::setObjectValue_forKey(std::string value, const std::string& key)
{
    std::lock_guard lock(m_mutex);
    m_keys[key] = std::move(value);
}

std::vector<std::string> CrashReporter::logLines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

std::string CrashReporter::userIdentifier() const
{
    std::lock_guard lock(m_mutex);
    return m_userIdentifier;
}

std::map<std::string, std::string> CrashReporter::customKeys() const
{
    std::lock_guard lock(m_mutex);
    return m_keys;
}

void CrashReporter::reset()
{
    std::lock_guard lock(m_mutex);
    m_lines.clear();
    m_keys.clear();
    m_userIdentifier.clear();
}

} // namespace platform
