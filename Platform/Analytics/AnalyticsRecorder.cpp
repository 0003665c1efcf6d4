/*
 * Records usage analytics as one JSON object per line appended to a file. startSession turns
 * recording on only for a non-empty key; until then logEvent calls return without writing
 * anything. Every write goes through appendLine, which holds the recorder's mutex for the whole of
 * it. Under that lock it creates the parent folders, moves a full file aside to ".1" and appends
 * the line with a loop of raw writes.
 */
#include "AnalyticsRecorder.h"

#include "Clock.h"
#include "NSFileManager.h"
#include "SystemLog.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::string_view logCategory = "Analytics";

// Creates each ancestor folder of the path with mode 0700, but not its last component, which is
// the file. The search starts one past the last slash found, so a leading slash is never treated
// as a folder. For "/s/T/a.jsonl" it makes "/s", then "/s/T", then stops. Folders that already
// exist count as success.
bool makeFolders(const std::string& path)
{
    std::string folder;
    size_t position = 0;
    while ((position = path.find('/', position + 1)) != std::string::npos) {
        folder = path.substr(0, position);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

} // namespace

AnalyticsRecorder& AnalyticsRecorder::shared()
{
    // A function-local static is initialised once, even under concurrent first calls, so the path
    // is fixed by the environment at the first call.
    static AnalyticsRecorder recorder(defaultPath());
    return recorder;
}

AnalyticsRecorder::AnalyticsRecorder(std::string path)
    : m_path(std::move(path))
{
}

std::string AnalyticsRecorder::defaultPath()
{
    std::string base = userBaseDirectory("XDG_STATE_HOME", ".local/state");
    // An empty path is kept as is; appendLine then writes nothing.
    if (base.empty())
        return {};
    return base + "/Tavric/analytics.jsonl";
}

void AnalyticsRecorder::startSession(const std::string& key, const AnalyticsSessionConfiguration& configuration)
{
    {
        std::lock_guard lock(m_mutex);
        if (key.empty()) {
            if (!m_loggedMissingKey)
                SystemLog::notice(logCategory, "no analytics key is set: nothing is recorded");
            // Set on every empty-key call, so the notice appears only for the first one.
            m_loggedMissingKey = true;
            return;
        }
        m_started = true;
        // The lock ends before appendLine, which takes the same non-recursive mutex and would
        // deadlock if called inside this block.
        ++m_sessions;
    }
    // The key is a product secret: the line says that one was given, never what it is.
    nlohmann::json line = { { "time", Clock::current()->now() + Date::referenceDateUnixTime },
                            { "session", "start" },
                            { "keyGiven", true },
                            { "logLevel", configuration.logLevel },
                            { "crashReporting", configuration.crashReportingEnabled },
                            { "sessionContinueSeconds", configuration.sessionContinueSeconds } };
    appendLine(line.dump());
}

bool AnalyticsRecorder::isSessionStarted() const
{
    std::lock_guard lock(m_mutex);
    return m_started;
}

int AnalyticsRecorder::sessionsStarted() const
{
    std::lock_guard lock(m_mutex);
    return m_sessions;
}

void AnalyticsRecorder::logEvent(const std::string& name)
{
    logEvent_withParameters(name, {});
}

void AnalyticsRecorder::logEvent_withParameters(const std::string& name,
                                                const std::map<std::string, std::string>& parameters)
{
    // Only the flag is read under the lock; appendLine locks again on its own.
    if (!isSessionStarted())
        return;
    nlohmann::json line = { { "time", Clock::current()->now() + Date::referenceDateUnixTime }, { "event", name } };
    if (!parameters.empty())
        line["parameters"] = parameters;
    // Names and values that are not UTF-8 are replaced rather than refused: the event still counts.
    appendLine(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void AnalyticsRecorder::appendLine(const std::string& line)
{
    std::lock_guard lock(m_mutex);
    // The folders are checked on every line, so a folder removed while the program runs is made
    // again.
    if (m_path.empty() || !makeFolders(m_path))
        return;
    struct stat status {};
    // The file is rotated when this line and its newline would push it past rotationBytes. For
    // example, 1,048,500 bytes plus 100 bytes plus 1 is 1,048,601, which is more than 1,048,576.
    // The size > 0 test means an empty file is never renamed, even for a single line larger than
    // the limit. The rename replaces any older ".1" file.
    if (stat(m_path.c_str(), &status) == 0 && uint64_t(status.st_size) + line.size() + 1 > rotationBytes
        && status.st_size > 0)
        std::rename(m_path.c_str(), (m_path + ".1").c_str());
    // O_NOFOLLOW makes the open fail if the file itself is a symbolic link, and in that case the
    // line is dropped. O_APPEND puts every write at the current end of the file.
    int descriptor = open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return;
    std::string bytes = line + "\n";
    size_t written = 0;
    // Partial writes continue from where they stopped, and EINTR retries the call. Any other
    // error, or a write of zero bytes, gives up and can leave a partial line.
    while (written < bytes.size()) {
        ssize_t count = write(descriptor, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        written += size_t(count);
    }
    close(descriptor);
}

} // namespace platform
