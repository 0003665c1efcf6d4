#pragma once

// The reference tools the benchmarks measure themselves against, run as the shell would run them
// but without one, each timed: libjpeg-turbo's djpeg and cjpeg, and libvips's command-line tool.
// Their peak memory comes from GNU time (/usr/bin/time -f %M), which starts them from its own
// small process: a process started straight from a benchmark by posix_spawn shares the
// benchmark's memory until it executes the tool, and the kernel counts that in its peak.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// What one run of a tool (or of tools that run at once) took: wall time, and the peak resident
// sets of the processes added up, since they were resident together.
struct ToolRun {
    bool ok = false;
    double seconds = 0;
    int64_t peakKiB = 0;
};

namespace external_tools {

using Clock = std::chrono::steady_clock;

constexpr const char* kGNUTime = "/usr/bin/time";

// A file GNU time writes the tool's peak resident set (KiB) into; removed when it goes.
struct PeakReport {
    std::string path;
    PeakReport()
    {
        char name[] = "/tmp/tavric-bench-peak-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) {
            close(fd);
            path = name;
        }
    }
    ~PeakReport()
    {
        if (!path.empty())
            unlink(path.c_str());
    }
    int64_t kiB() const
    {
        FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "r");
        long long value = -1;
        if (file) {
            if (std::fscanf(file, "%lld", &value) != 1)
                value = -1;
            std::fclose(file);
        }
        return value;
    }
};

// Starts a program found on PATH under GNU time when it is there (its peak goes to `report`);
// its standard input and output are the given descriptors when they are not -1. 0 when it
// cannot start.
inline pid_t spawn(const std::vector<std::string>& tool, int input = -1, int output = -1, const PeakReport* report = nullptr)
{
    std::vector<std::string> arguments;
    if (report && !report->path.empty() && access(kGNUTime, X_OK) == 0)
        arguments = { kGNUTime, "-f", "%M", "-o", report->path };
    arguments.insert(arguments.end(), tool.begin(), tool.end());
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    if (output >= 0)
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    pid_t child = 0;
    const int failed = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? 0 : child;
}

// Waits for the child; true when it exited with status 0. The tool's peak resident set is added
// to `peakKiB`, which becomes -1 for good when there is none to add.
inline bool reap(pid_t child, int64_t& peakKiB, const PeakReport& report)
{
    if (child <= 0)
        return false;
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return false;
    const int64_t peak = report.kiB();
    peakKiB = peak < 0 || peakKiB < 0 ? -1 : peakKiB + peak;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

} // namespace external_tools

// Runs one program with these arguments (the first is its name on PATH) and waits for it.
inline ToolRun runTool(const std::vector<std::string>& arguments)
{
    using namespace external_tools;
    ToolRun run;
    const PeakReport report;
    const auto start = Clock::now();
    run.ok = reap(spawn(arguments, -1, -1, &report), run.peakKiB, report);
    run.seconds = secondsSince(start);
    return run;
}

// The floor of any export: `djpeg <from> | cjpeg -quality 95 > <to>`, both processes at once
// through a pipe, as the shell runs them.
inline ToolRun recompressWithTheToolsMeasured(const std::string& from, const std::string& to)
{
    using namespace external_tools;
    ToolRun run;
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return run;
    const int output = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const PeakReport decoderReport, encoderReport;
    const auto start = Clock::now();
    const pid_t decoder = spawn({ "djpeg", from }, -1, pipeEnds[1], &decoderReport);
    const pid_t encoder = output >= 0 ? spawn({ "cjpeg", "-quality", "95" }, pipeEnds[0], output, &encoderReport) : 0;
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    if (output >= 0)
        close(output);
    const bool decoded = reap(decoder, run.peakKiB, decoderReport);
    const bool encoded = reap(encoder, run.peakKiB, encoderReport);
    run.seconds = secondsSince(start);
    run.ok = decoded && encoded;
    return run;
}

inline bool recompressWithTheTools(const std::string& from, const std::string& to)
{
    return recompressWithTheToolsMeasured(from, to).ok;
}

// The floor of loading a photo for a display texture: `djpeg -scale 1/2` of the file, decoded
// to nothing.
inline ToolRun decodeAtHalfScaleWithDjpeg(const std::string& path)
{
    return runTool({ "djpeg", "-scale", "1/2", "-outfile", "/dev/null", path });
}

// libvips compositing a photo through a mask, a photo editor's export done by a general image
// library: the photo's grey (`vips colourspace ... b-w`) written as a vips file, then the colour
// and the grey mixed by the mask (`vips ifthenelse <mask> <grey> <photo> <out>[Q=95] --blend`,
// the mask a full-size one-band vips file) into a quality-95 JPEG. The two commands run one after
// the other; the time is both, the peak the larger.
inline ToolRun compositeThroughMaskWithVips(const std::string& photo, const std::string& fullSizeMask, const std::string& greyScratch,
                                            const std::string& output)
{
    ToolRun grey = runTool({ "vips", "colourspace", photo, greyScratch, "b-w" });
    if (!grey.ok)
        return grey;
    ToolRun mix = runTool({ "vips", "ifthenelse", fullSizeMask, greyScratch, photo, output + "[Q=95]", "--blend" });
    unlink(greyScratch.c_str());
    return ToolRun { mix.ok, grey.seconds + mix.seconds, grey.peakKiB < 0 || mix.peakKiB < 0 ? -1 : std::max(grey.peakKiB, mix.peakKiB) };
}

// Runs a program found on PATH with these arguments (argv[0] is its name, the list ends with
// nullptr) and waits for it; true when it ran and exited with status 0.
inline bool runProgram(const char* const argv[])
{
    std::vector<std::string> arguments;
    for (const char* const* argument = argv; *argument; ++argument)
        arguments.emplace_back(*argument);
    return runTool(arguments).ok;
}
