#pragma once

// First-use figures: what a user waits for the first time something happens in a process, with
// nothing compiled, cached or faulted in yet. A benchmark gets them from a new process of its own
// program, started with "--fresh-process" and what to do; the child does it, timing itself, and
// prints "name=value" lines, its own peak resident set among them ("process_peak_MiB", from the
// kernel's high-water mark: wait4's figure would count the parent's memory, which a child started
// by posix_spawn shares until it executes).

#include "EAGLContext.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fresh_process {

constexpr const char* kFlag = "--fresh-process";

using Clock = std::chrono::steady_clock;
// The home of one user, under one private folder: documents, settings and the runtime folder
// (made 0700), set in the environment for everything the process starts or reads after.
inline void useHome(const std::string& home)
{
    namespace fs = std::filesystem;
    for (const char* name : { "data", "config", "runtime" }) {
        fs::create_directories(fs::path(home) / name);
        fs::permissions(fs::path(home) / name, fs::perms::owner_all, fs::perm_options::replace);
    }
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (fs::path(home) / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (fs::path(home) / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (fs::path(home) / "runtime").c_str(), 1);
}

inline double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The middle of the figures (-1 when there are none): one slow run on a shared machine moves it less than a mean.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The figures' median as the counter `name`, with their least and greatest as name_min and name_max.
inline void setRange(benchmark::State& state, const std::string& name, const std::vector<double>& values)
{
    if (values.empty())
        return;
    state.counters[name] = median(values);
    state.counters[name + "_min"] = *std::min_element(values.begin(), values.end());
    state.counters[name + "_max"] = *std::max_element(values.begin(), values.end());
}

struct Run {
    bool ok = false;
    std::map<std::string, double> figures;

    double operator[](const std::string& name) const
    {
        auto found = figures.find(name);
        return found == figures.end() ? -1 : found->second;
    }
};

// Runs this program again with kFlag and the arguments, and collects what it prints.
inline Run run(const std::vector<std::string>& arguments)
{
    Run result;
    std::vector<std::string> all = { "/proc/self/exe", kFlag };
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    pid_t child = 0;
    const int failed = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, size_t(got));
    close(ends[0]);
    if (failed)
        return result;
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return result;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(start, end - start);
        const size_t equals = line.find('=');
        if (equals != std::string::npos) {
            try {
                result.figures[line.substr(0, equals)] = std::stod(line.substr(equals + 1));
            } catch (...) {
            }
        }
        start = end + 1;
    }
    return result;
}

// In the child: one figure for the parent.
inline void report(const std::string& name, double value)
{
    std::printf("%s=%.6f\n", name.c_str(), value);
    std::fflush(stdout);
}

// The kernel's counts of this process's resident set, in KiB: "VmRSS" now, "VmHWM" its peak since
// start or the last reset.
inline int64_t statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::stoll(line.substr(prefix.size()));
    return -1;
}

// The highest resident set of this process before the last reset of the high-water mark.
inline int64_t& peakBeforeResetKiB()
{
    static int64_t peak = 0;
    return peak;
}

// Starts a new peak (VmHWM) from the resident set now.
inline bool resetPeakResidentSet()
{
    peakBeforeResetKiB() = std::max(peakBeforeResetKiB(), statusKiB("VmHWM"));
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return bool(clear.flush());
}

// The child's main: the headless GL context current, then `work` with the arguments after the
// flag; exit status 0 when it returns true.
template<typename Work>
int childMain(int argc, char** argv, Work&& work)
{
    auto context = platform::EAGLContext::initWithAPI_ES2();
    if (!context || !platform::EAGLContext::setCurrentContext(context)) {
        std::fprintf(stderr, "cannot make a headless OpenGL ES context\n");
        return 1;
    }
    std::vector<std::string> arguments(argv + 2, argv + argc);
    const bool done = work(arguments);
    report("process_peak_MiB", double(std::max(peakBeforeResetKiB(), statusKiB("VmHWM"))) / 1024);
    platform::EAGLContext::setCurrentContext(nullptr);
    return done ? 0 : 1;
}

inline bool isChild(int argc, char** argv) { return argc >= 2 && std::string(argv[1]) == kFlag; }

// The main of a benchmark program whose child process runs one kind of work: in the child, the
// work named `name` gets the arguments after its name; otherwise the benchmarks run, then
// `cleanUp` when given.
template<typename Work>
int benchmarkMain(int argc, char** argv, const std::string& name, Work&& work, void (*cleanUp)() = nullptr)
{
    if (isChild(argc, argv))
        return childMain(argc, argv, [&](const std::vector<std::string>& arguments) {
            return !arguments.empty() && arguments[0] == name && work(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
        });
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (cleanUp)
        cleanUp();
    return 0;
}

} // namespace fresh_process
