#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The crash-report client: log lines, a user identifier and custom keys that a crash report would
// carry. Kept locally in memory (this build sends nothing); every line also goes to the system log
// so it is not lost. Safe to call from any thread.
class CrashReporter {
public:
    static CrashReporter& shared();

    void start();
    bool isStarted() const;
    void log(std::string_view line);
    void setUserIdentifier(std::string identifier);
    void setIntValue_forKey(int64_t value, const std::string& key);
    void setObjectValue_forKey(std::string value, const std::string& key);

    std::vector<std::string> logLines() const;
    std::string userIdentifier() const;
    // Custom keys as text (integers in decimal).
    std::map<std::string, std::string> customKeys() const;
    // Forgets lines and keys (tests).
    void reset();

private:
    CrashReporter() = default;
    mutable std::mutex m_mutex;
    bool m_started = false;
    std::vector<std::string> m_lines;
    std::string m_userIdentifier;
    std::map<std::string, std::string> m_keys;
};

} // namespace platform
