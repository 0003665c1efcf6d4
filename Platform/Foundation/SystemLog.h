#pragma once

#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// How much a line matters, lowest first.
enum class LogSeverity {
    debug,
    info,
    notice, // the default: worth keeping, not a failure
    error, // an operation failed
    fault, // the program itself is wrong or its environment broken
};

// One line as it was written: the message is the caller's text after redaction, without the
// severity and category that standard error shows in front of it.
struct SystemLogEntry {
    LogSeverity severity = LogSeverity::notice;
    std::string category;
    std::string message;

    bool operator==(const SystemLogEntry&) const = default;
};

// The system log: diagnostic lines with a severity and a category (a short name for the part of
// the program that writes: "imaging", "rendering", "photos"). Every line goes to standard error
// as "<severity> [<category>] <message>"; tests can capture the lines written while a
// SystemLogCapture lives. Any thread.
//
// Nothing secret reaches the log. Before a line is written, query strings and fragments of URLs
// ("https://host/path?q#f" becomes "https://host/path?<redacted>") and user names and passwords
// in them are removed, as are the values of credential parameters ("access_token=...",
// "oauth_signature=\"...\"", "password=...") and of Authorization and Cookie headers. A value
// the caller knows to be secret is passed as SystemLog::secret(value), which is written as
// "<private>": the wrapper cannot be turned back into text, so it cannot end up in a message
// by concatenation.
class SystemLog {
public:
    // A secret in a message. It keeps nothing of the value, so nothing downstream can leak it.
    class Secret {
    private:
        friend class SystemLog;
        Secret() = default;
    };
    static Secret secret(std::string_view value)
    {
        (void)value;
        return Secret {};
    }

    // A piece of a message: text, or a secret.
    class Part {
    public:
        Part(std::string_view text)
            : m_text(text)
        {
        }
        Part(Secret)
            : m_secret(true)
        {
        }

    private:
        friend class SystemLog;
        std::string_view m_text;
        bool m_secret = false;
    };

    static constexpr std::string_view generalCategory = "general";
    static constexpr std::string_view privateText = "<private>";
    static constexpr std::string_view redactedText = "<redacted>";

    // A line of the default severity (notice) in the general category.
    static void write(std::string_view line);
    // A line made of the parts in order, e.g.
    // SystemLog::error("network", "upload to ", url, " failed with token ", SystemLog::secret(token)).
    template <typename... Parts>
    static void write(LogSeverity severity, std::string_view category, const Parts&... parts)
    {
        writeParts(severity, category, { Part(parts)... });
    }
    template <typename... Parts>
    static void debug(std::string_view category, const Parts&... parts)
    {
        writeParts(LogSeverity::debug, category, { Part(parts)... });
    }
    template <typename... Parts>
    static void info(std::string_view category, const Parts&... parts)
    {
        writeParts(LogSeverity::info, category, { Part(parts)... });
    }
    template <typename... Parts>
    static void notice(std::string_view category, const Parts&... parts)
    {
        writeParts(LogSeverity::notice, category, { Part(parts)... });
    }
    template <typename... Parts>
    static void error(std::string_view category, const Parts&... parts)
    {
        writeParts(LogSeverity::error, category, { Part(parts)... });
    }
    template <typename... Parts>
    static void fault(std::string_view category, const Parts&... parts)
    {
        writeParts(LogSeverity::fault, category, { Part(parts)... });
    }

    // The text with the redaction rules above applied; what write() does to every message. For
    // other keepers of log lines (the crash reporter).
    static std::string redact(std::string_view text);
    static std::string_view severityName(LogSeverity severity);

private:
    static void writeParts(LogSeverity severity, std::string_view category, std::initializer_list<Part> parts);
};

// Collects the lines written to the system log from its construction to its destruction.
class SystemLogCapture {
public:
    SystemLogCapture();
    ~SystemLogCapture();
    SystemLogCapture(const SystemLogCapture&) = delete;
    SystemLogCapture& operator=(const SystemLogCapture&) = delete;

    // The messages (redacted, without severity and category), in the order written.
    std::vector<std::string> lines() const;
    std::vector<SystemLogEntry> entries() const;
    // How many captured messages contain the text.
    size_t count(std::string_view text) const;
    bool contains(std::string_view text) const { return count(text) > 0; }
    void clear();

private:
    friend class SystemLog;
    void append(const SystemLogEntry& entry);

    mutable std::mutex m_mutex;
    std::vector<SystemLogEntry> m_entries;
};

} // namespace platform
