// The program people start, timed in fresh processes under an X server (scripts/run-with-xvfb.sh):
// - launch to first frame with no session, from before the exec to the first present, beside a
//   bare window on the same host code (this program with "--fresh-process bare-window"; aim: at
//   most 1.3x);
// - idle with a photo loaded: the process's CPU (utime + stime of /proc/PID/stat) and its main
//   thread's voluntary context switches, the run loop's wake-ups, per second (aims: 0.5 % of one
//   core, 2 a second), over TAVRIC_BENCH_IDLE_SECONDS (10 unless set);
// - a second instance handing a file to the first, from exec to exit (aims: 50 ms, 0.1x a launch).
// The program timed is `tavric`, as people start it: the small launcher, which becomes the editor
// beside it for a first launch and hands the file over by itself for a second.
// Each run gets a private home and runtime folder, so that nothing of a previous one is restored.
// The launch rows time a new user's first launch; the idle and second-instance rows start in a
// home that has run this version before, so that they measure the editor and not the first run's
// tutorial (whose own cost the tutorial benchmarks measure).
// The first present is known from TAVRIC_FIRST_FRAME_FILE, which the window host appends one line
// of CLOCK_MONOTONIC time to.
#include "BenchPhotos.h"
#include "DesktopWindowHost.h"
#include "FreshProcess.h"
#include "UIWindow.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int kRuns = 7;
constexpr const char* kFirstFrameVariable = "TAVRIC_FIRST_FRAME_FILE";

int64_t monotonicNanoseconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void sleepMilliseconds(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// A private folder (0700) standing for a new user's home: documents, defaults and the
// single-instance socket all live under it.
struct Sandbox {
    fs::path root;

    Sandbox()
    {
        std::string pattern = (fs::temp_directory_path() / "tavric-app-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            root = pattern;
        fs::create_directories(root / "runtime");
        fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    }
    ~Sandbox()
    {
        std::error_code ignored;
        if (!root.empty())
            fs::remove_all(root, ignored);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    fs::path firstFrameFile() const { return root / "first-frame"; }

    std::vector<std::string> environment() const
    {
        std::vector<std::string> result;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            if (text.rfind("HOME=", 0) == 0 || text.rfind("XDG_", 0) == 0 || text.rfind(kFirstFrameVariable, 0) == 0)
                continue;
            result.push_back(text);
        }
        result.push_back("HOME=" + root.string());
        result.push_back("XDG_RUNTIME_DIR=" + (root / "runtime").string());
        result.push_back(std::string(kFirstFrameVariable) + "=" + firstFrameFile().string());
        return result;
    }
};

// Starts `arguments` (the first is the program) with the sandbox's environment; output goes to
// a log in the sandbox. Returns the pid, or -1.
pid_t start(const Sandbox& sandbox, std::vector<std::string> arguments)
{
    std::vector<std::string> environment = sandbox.environment();
    std::vector<char*> argv, envp;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    const std::string log = (sandbox.root / "output.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t child = -1;
    const int failed = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : child;
}

// Records in the sandbox's settings that this version has run there before, as a user's second
// launch finds them (MarkLaunchedBefore.cpp, with the sandbox's environment).
bool markLaunchedBefore(const Sandbox& sandbox)
{
    const pid_t child = start(sandbox, { TAVRIC_MARK_LAUNCHED_BEFORE_PATH });
    int status = -1;
    return child >= 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The CLOCK_MONOTONIC time of the first present, once the file has it; nullopt when the process
// ended or 30 s went by first.
std::optional<int64_t> waitForFirstFrame(const Sandbox& sandbox, pid_t child)
{
    const int64_t deadline = monotonicNanoseconds() + int64_t(30) * 1000000000;
    while (monotonicNanoseconds() < deadline) {
        // The host writes its line in one write; a line without its end is still being written.
        std::ifstream file(sandbox.firstFrameFile());
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::string prefix = "first_frame_monotonic_ns=";
        if (text.rfind(prefix, 0) == 0 && text.find('\n') != std::string::npos)
            return std::stoll(text.substr(prefix.size()));
        // Ended already? (Not reaped here: stop() does that.)
        siginfo_t info {};
        if (waitid(P_PID, id_t(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child)
            return std::nullopt;
        sleepMilliseconds(1);
    }
    return std::nullopt;
}

// Ends the process as the window manager's close does not: SIGTERM, which the program turns into
// its normal quit; SIGKILL after 20 s.
void stop(pid_t child)
{
    kill(child, SIGTERM);
    for (int i = 0; i < 2000; ++i) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            return;
        sleepMilliseconds(10);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// TAVRIC_BENCH_PROGRAM times another build of the program (an earlier commit's, say) against the
// same reference in the same run.
std::string tavricPath()
{
    const char* other = std::getenv("TAVRIC_BENCH_PROGRAM");
    return other && *other ? other : TAVRIC_PROGRAM_PATH;
}

// Launch to first frame of `arguments` in a new sandbox, in milliseconds; -1 when it failed.
double launchToFirstFrame(std::vector<std::string> arguments)
{
    Sandbox sandbox;
    const int64_t before = monotonicNanoseconds();
    const pid_t child = start(sandbox, std::move(arguments));
    if (child < 0)
        return -1;
    const auto frame = waitForFirstFrame(sandbox, child);
    stop(child);
    return frame ? double(*frame - before) / 1e6 : -1;
}

double g_launchMedianMs = -1;

void BM_LaunchToFirstFrameNoSession(benchmark::State& state)
{
    std::vector<double> app, bare;
    for (auto _ : state) {
        // Interleaved, so that a busy moment of the machine falls on both.
        for (int i = 0; i < kRuns; ++i) {
            bare.push_back(launchToFirstFrame({ "/proc/self/exe", fresh_process::kFlag, "bare-window" }));
            app.push_back(launchToFirstFrame({ tavricPath() }));
        }
    }
    auto failed = [](const std::vector<double>& values) { return std::find(values.begin(), values.end(), -1.0) != values.end(); };
    if (failed(app) || failed(bare)) {
        state.SkipWithError("a launch showed no frame (is DISPLAY set?)");
        return;
    }
    fresh_process::setRange(state, "tavric_ms", app);
    fresh_process::setRange(state, "bare_window_ms", bare);
    g_launchMedianMs = fresh_process::median(app);
    state.counters["ratio"] = g_launchMedianMs / fresh_process::median(bare);
}
BENCHMARK(BM_LaunchToFirstFrameNoSession)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// utime + stime of the whole process, in seconds.
double processCPUSeconds(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name may hold spaces; the fields after it are counted from its closing parenthesis.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14)
            utime = std::stod(field);
        if (index == 15) {
            stime = std::stod(field);
            break;
        }
    }
    return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The main thread's voluntary context switches: each is a wait of its run loop that ended.
double mainThreadVoluntarySwitches(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(file, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stod(line.substr(line.find(':') + 1));
    return -1;
}

// The photo loads and fades to grey: idle starts once a whole second used under 2 % of a core
// (at most 30 s).
void waitUntilCalm(pid_t pid)
{
    double cpu = processCPUSeconds(pid);
    for (int i = 0; i < 30; ++i) {
        sleepMilliseconds(1000);
        const double now = processCPUSeconds(pid);
        const bool calm = now - cpu < 0.02;
        cpu = now;
        if (calm)
            break;
    }
}

double idleSeconds()
{
    const char* value = std::getenv("TAVRIC_BENCH_IDLE_SECONDS");
    const double seconds = value ? std::atof(value) : 10;
    return seconds > 0 ? seconds : 10;
}

void BM_IdleWithPhotoLoaded(benchmark::State& state)
{
    const auto* photo = bench_photos::photo(bench_photos::Kind::Camera24MPSmallFile);
    if (!photo) {
        state.SkipWithError("cannot make the photo");
        return;
    }
    std::vector<double> percents, wakeups;
    for (auto _ : state) {
        for (int run = 0; run < 3; ++run) {
            Sandbox sandbox;
            if (!markLaunchedBefore(sandbox)) {
                state.SkipWithError("cannot record an earlier launch in the sandbox");
                return;
            }
            const pid_t child = start(sandbox, { tavricPath(), photo->path });
            if (child < 0 || !waitForFirstFrame(sandbox, child)) {
                if (child >= 0)
                    stop(child);
                state.SkipWithError("the program showed no frame (is DISPLAY set?)");
                return;
            }
            waitUntilCalm(child);
            const double seconds = idleSeconds();
            const double switchesBefore = mainThreadVoluntarySwitches(child);
            const double cpuBefore = processCPUSeconds(child);
            const int64_t wallBefore = monotonicNanoseconds();
            sleepMilliseconds(int(seconds * 1000));
            const double cpuAfter = processCPUSeconds(child);
            const double switchesAfter = mainThreadVoluntarySwitches(child);
            const double wall = double(monotonicNanoseconds() - wallBefore) / 1e9;
            stop(child);
            percents.push_back(100 * (cpuAfter - cpuBefore) / wall);
            wakeups.push_back((switchesAfter - switchesBefore) / wall);
        }
    }
    fresh_process::setRange(state, "cpu_percent_of_one_core", percents);
    fresh_process::setRange(state, "wakeups_per_second", wakeups);
    state.counters["idle_seconds"] = idleSeconds();
}
BENCHMARK(BM_IdleWithPhotoLoaded)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SecondInstance(benchmark::State& state)
{
    const auto* photo = bench_photos::photo(bench_photos::Kind::Camera24MPSmallFile);
    if (!photo) {
        state.SkipWithError("cannot make the photo");
        return;
    }
    if (g_launchMedianMs < 0) {
        std::vector<double> launches;
        for (int i = 0; i < 3; ++i)
            launches.push_back(launchToFirstFrame({ tavricPath() }));
        g_launchMedianMs = fresh_process::median(launches);
    }
    std::vector<double> times, startCosts;
    for (auto _ : state) {
        Sandbox sandbox;
        if (!markLaunchedBefore(sandbox)) {
            state.SkipWithError("cannot record an earlier launch in the sandbox");
            return;
        }
        const pid_t first = start(sandbox, { tavricPath() });
        if (first < 0 || !waitForFirstFrame(sandbox, first)) {
            if (first >= 0)
                stop(first);
            state.SkipWithError("the first instance showed no frame (is DISPLAY set?)");
            return;
        }
        for (int i = 0; i < kRuns; ++i) {
            // As a person starts it: with the first instance idle, not still opening the last photo.
            waitUntilCalm(first);
            // What starting any program costs on this machine now, for reference.
            const int64_t trueBefore = monotonicNanoseconds();
            const pid_t reference = start(sandbox, { "/bin/true" });
            if (reference >= 0 && waitpid(reference, nullptr, 0) == reference)
                startCosts.push_back(double(monotonicNanoseconds() - trueBefore) / 1e6);
            const int64_t before = monotonicNanoseconds();
            const pid_t second = start(sandbox, { tavricPath(), photo->path });
            int status = -1;
            if (second < 0 || waitpid(second, &status, 0) != second || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                stop(first);
                state.SkipWithError("the second instance did not end with status 0");
                return;
            }
            times.push_back(double(monotonicNanoseconds() - before) / 1e6);
        }
        stop(first);
    }
    fresh_process::setRange(state, "second_instance_ms", times);
    fresh_process::setRange(state, "bin_true_ms", startCosts);
    state.counters["launch_ms"] = g_launchMedianMs;
    state.counters["ratio_to_launch"] = fresh_process::median(times) / g_launchMedianMs;
}
BENCHMARK(BM_SecondInstance)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: an empty window on the same host, as the program makes its own, shown and run
// until a signal ends it.
int bareWindowMain()
{
    platform::DesktopWindowHost::Options options;
    options.sizeInPoints = { 1024, 768 };
    options.minimumSizeInPoints = { 768, 600 };
    options.followDesktopScale = true;
    auto host = platform::DesktopWindowHost::create(options);
    if (!host)
        return 1;
    auto window = platform::UIWindow::init();
    window->makeKeyAndVisible();
    host->show();
    host->run();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (fresh_process::isChild(argc, argv))
        return argc >= 3 && std::string(argv[2]) == "bare-window" ? bareWindowMain() : 2;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench_photos::removeAll();
    return 0;
}
