#pragma once

#include <string_view>

namespace platform {

// Routes FFmpeg's own log lines (av_log) to the system log under the category "AVFoundation":
// warnings and above only, and at most `linesPerSecond` lines in any one second of the clock, so
// a damaged movie that warns on every packet cannot flood the log. Lines held back are counted
// and reported in one line when the next second begins. Installed once per process with the FFmpeg
// libraries, when the first movie opens; any thread.
class FFmpegLog {
public:
    static constexpr std::string_view category = "AVFoundation";
    static constexpr int linesPerSecond = 10;

    // Sets FFmpeg's log callback; later calls do nothing.
    static void install();

    // What the callback does with one formatted piece of text at an FFmpeg log level: pieces
    // without a line end are kept (per thread) until the line is complete.
    static void write(int level, std::string_view text);
};

} // namespace platform
