#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace platform {

// How a usage-analytics session is started.
struct AnalyticsSessionConfiguration {
    int logLevel = 1;
    bool crashReportingEnabled = false;
    double sessionContinueSeconds = 30;
};

// The usage-analytics client. It keeps what it is given on this machine only: one JSON object a
// line in "<state>/Tavric/analytics.jsonl" (XDG_STATE_HOME, else ~/.local/state), mode 0600. At
// 1 MiB the file becomes "analytics.jsonl.1" (replacing the one before), so at most two files
// are kept. Events reach the file only after a session was started with a non-empty key; the key
// itself is never written. Any thread.
class AnalyticsRecorder {
public:
    static constexpr uint64_t rotationBytes = uint64_t(1) << 20;

    static AnalyticsRecorder& shared();
    // The recorder of the given file (tests).
    explicit AnalyticsRecorder(std::string path);

    static std::string defaultPath();
    const std::string& path() const { return m_path; }

    // A session with an empty key is not started (logged once).
    void startSession(const std::string& key, const AnalyticsSessionConfiguration& configuration);
    bool isSessionStarted() const;
    int sessionsStarted() const;
    void logEvent(const std::string& name);
    void logEvent_withParameters(const std::string& name, const std::map<std::string, std::string>& parameters);

private:
    void appendLine(const std::string& line);

    const std::string m_path;
    mutable std::mutex m_mutex;
    bool m_started = false;
    int m_sessions = 0;
    bool m_loggedMissingKey = false;
};

} // namespace platform
