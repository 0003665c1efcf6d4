#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The system log: free-form diagnostic lines. Every line goes to standard error; tests can
// capture the lines written while a SystemLogCapture lives.
class SystemLog {
public:
    static void write(std::string_view line);
};

// Collects the lines written to the system log from its construction to its destruction.
class SystemLogCapture {
public:
    SystemLogCapture();
    ~SystemLogCapture();
    SystemLogCapture(const SystemLogCapture&) = delete;
    SystemLogCapture& operator=(const SystemLogCapture&) = delete;

    std::vector<std::string> lines() const;
    // How many captured lines contain the text.
    size_t count(std::string_view text) const;
    bool contains(std::string_view text) const { return count(text) > 0; }
    void clear();

private:
    friend class SystemLog;
    void append(std::string_view line);

    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace platform
