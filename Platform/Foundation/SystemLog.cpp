#include "SystemLog.h"

#include <algorithm>
#include <cstdio>

namespace platform {

namespace {
std::mutex& capturesMutex()
{
    static std::mutex mutex;
    return mutex;
}
std::vector<SystemLogCapture*>& captures()
{
    static std::vector<SystemLogCapture*> list;
    return list;
}
} // namespace

void SystemLog::write(std::string_view line)
{
    std::lock_guard lock(capturesMutex());
    std::fprintf(stderr, "%.*s%s", static_cast<int>(line.size()), line.data(),
                 (!line.empty() && line.back() == '\n') ? "" : "\n");
    for (SystemLogCapture* capture : captures())
        capture->append(line);
}

SystemLogCapture::SystemLogCapture()
{
    std::lock_guard lock(capturesMutex());
    captures().push_back(this);
}

SystemLogCapture::~SystemLogCapture()
{
    std::lock_guard lock(capturesMutex());
    auto& list = captures();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void SystemLogCapture::append(std::string_view line)
{
    std::lock_guard lock(m_mutex);
    m_lines.emplace_back(line);
}

std::vector<std::string> SystemLogCapture::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

size_t SystemLogCapture::count(std::string_view text) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<size_t>(std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string& l) {
        return l.find(text) != std::string::npos;
    }));
}

void SystemLogCapture::clear()
{
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}

} // namespace platform
