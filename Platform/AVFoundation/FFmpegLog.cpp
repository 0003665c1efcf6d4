#include "FFmpegLog.h"

#include "Clock.h"
#include "FFmpegLibrary.h"
#include "SystemLog.h"

#include <cmath>
#include <cstdarg>
#include <mutex>
#include <string>

namespace platform {

namespace {

struct RateLimit {
    std::mutex mutex;
    double windowStart = -INFINITY;
    int linesInWindow = 0;
    long dropped = 0;
};

RateLimit& rateLimit()
{
    // Never destroyed: decoding threads may log while the process exits.
    static RateLimit* limit = new RateLimit;
    return *limit;
}

void emitLine(int level, std::string line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    if (line.empty())
        return;
    const LogSeverity severity = level <= AV_LOG_ERROR ? LogSeverity::error : LogSeverity::notice;

    long droppedBefore = 0;
    {
        auto& limit = rateLimit();
        std::lock_guard lock(limit.mutex);
        const double now = Clock::current()->uptime();
        // A clock that reads earlier than the window (another clock was installed) starts a new one.
        if (now - limit.windowStart >= 1.0 || now < limit.windowStart) {
            limit.windowStart = now;
            limit.linesInWindow = 0;
            droppedBefore = limit.dropped;
            limit.dropped = 0;
        }
        if (limit.linesInWindow >= FFmpegLog::linesPerSecond) {
            ++limit.dropped;
            return;
        }
        ++limit.linesInWindow;
    }
    if (droppedBefore > 0)
        SystemLog::notice(FFmpegLog::category, std::to_string(droppedBefore), " FFmpeg log lines dropped");
    SystemLog::write(severity, FFmpegLog::category, line);
}

// FFmpeg calls this on whichever thread logs; it must never throw back into C.
void logCallback(void* context, int level, const char* format, va_list arguments)
{
    if (level > AV_LOG_WARNING)
        return;
    try {
        thread_local int printPrefix = 1;
        char buffer[1024];
        va_list copy;
        va_copy(copy, arguments);
        const int length = FFmpegLibrary::shared()->av_log_format_line2(context, level, format, copy, buffer, sizeof buffer, &printPrefix);
        va_end(copy);
        if (length < 0)
            return;
        FFmpegLog::write(level, std::string_view(buffer, std::min<size_t>(size_t(length), sizeof buffer - 1)));
    } catch (...) {
    }
}

} // namespace

void FFmpegLog::install()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (const FFmpegLibrary* library = FFmpegLibrary::shared())
            library->av_log_set_callback(logCallback);
    });
}

void FFmpegLog::write(int level, std::string_view text)
{
    if (level > AV_LOG_WARNING)
        return;
    // A line may arrive in pieces (a prefix, then its message); it is written once complete.
    // The most severe level among the pieces counts.
    thread_local std::string pending;
    thread_local int pendingLevel = AV_LOG_WARNING;
    if (pending.size() + text.size() > 4096)
        pending.clear();
    pending.append(text);
    pendingLevel = std::min(pendingLevel, level);
    if (pending.empty() || pending.back() != '\n')
        return;
    std::string line;
    line.swap(pending);
    const int lineLevel = pendingLevel;
    pendingLevel = AV_LOG_WARNING;
    emitLine(lineLevel, std::move(line));
}

} // namespace platform
