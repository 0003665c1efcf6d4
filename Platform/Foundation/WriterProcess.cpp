#include "WriterProcess.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::string_view temporaryFileMarker = ".tmp-";
constexpr size_t randomSuffixLength = 6; // the XXXXXX of mkstemp and mkdtemp
constexpr size_t longestTargetName = 180;
constexpr size_t bootDigits = 8;

struct ProcessName {
    uint64_t pid = 0;
    uint64_t start = 0;
    std::string_view boot;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLowerHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }

// The decimal number at the front of `text`, which is advanced past it.
std::optional<uint64_t> takeNumber(std::string_view& text)
{
    size_t length = 0;
    while (length < text.size() && isDigit(text[length]))
        ++length;
    uint64_t value = 0;
    if (length == 0 || length > 20 || std::from_chars(text.data(), text.data() + length, value).ec != std::errc())
        return std::nullopt;
    text.remove_prefix(length);
    return value;
}

std::optional<ProcessName> parseName(std::string_view text)
{
    if (text.empty() || text.front() != 'p')
        return std::nullopt;
    text.remove_prefix(1);
    auto pid = takeNumber(text);
    if (!pid || text.empty() || text.front() != 's')
        return std::nullopt;
    text.remove_prefix(1);
    auto start = takeNumber(text);
    if (!start || text.size() != 1 + bootDigits || text.front() != 'b')
        return std::nullopt;
    text.remove_prefix(1);
    for (char c : text)
        if (!isLowerHex(c))
            return std::nullopt;
    return ProcessName { *pid, *start, text };
}

// Reads a small file of /proc whole; errno tells why when nothing comes back.
std::optional<std::string> readProcFile(const std::string& path)
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[1024];
    while (text.size() < 16384) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = errno;
            ::close(fd);
            if (n < 0) {
                errno = err;
                return std::nullopt;
            }
            return text;
        }
        text.append(buffer, size_t(n));
    }
    ::close(fd);
    return text;
}

enum class Lookup { Found, NoSuchProcess, Unreadable };

// The start time (field 22 of /proc/<pid>/stat, clock ticks after boot).
Lookup startTimeOf(uint64_t pid, uint64_t& start)
{
    auto stat = readProcFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return errno == ENOENT || errno == ESRCH ? Lookup::NoSuchProcess : Lookup::Unreadable;
    const auto value = WriterProcess::startTimeInProcStat(*stat);
    if (!value)
        return Lookup::Unreadable;
    start = *value;
    return Lookup::Found;
}

// The first eight hex digits of this boot's identifier; empty when /proc does not say.
const std::string& bootIdentifier()
{
    static const std::string boot = [] {
        auto text = readProcFile("/proc/sys/kernel/random/boot_id");
        return text ? WriterProcess::bootDigitsInBootId(*text) : std::string();
    }();
    return boot;
}

// "p<pid>s<start>b<boot>".
std::string processName(uint64_t pid, const std::string& start, const std::string& boot)
{
    std::string name = "p";
    name.append(std::to_string(pid));
    name.append("s");
    name.append(start);
    name.append("b");
    name.append(boot);
    return name;
}

std::optional<std::string> nameOf(uint64_t pid)
{
    uint64_t start = 0;
    if (bootIdentifier().empty() || startTimeOf(pid, start) != Lookup::Found)
        return std::nullopt;
    return processName(pid, std::to_string(start), bootIdentifier());
}

} // namespace

std::string WriterProcess::currentName()
{
    static std::mutex mutex;
    static pid_t namedPid = 0;
    static std::string name;
    std::lock_guard lock(mutex);
    const pid_t pid = ::getpid();
    if (pid != namedPid) {
        // Without /proc the name still has the right shape, but start time 0 and boot 0 match
        // no process: stateOfName then answers Unknown for it, so nothing of it is ever removed.
        name = nameOf(uint64_t(pid)).value_or(processName(uint64_t(pid), "0", std::string(bootDigits, '0')));
        namedPid = pid;
    }
    return name;
}

std::optional<std::string> WriterProcess::nameOfProcess(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    return nameOf(uint64_t(pid));
}

WriterProcess::State WriterProcess::stateOfName(std::string_view text)
{
    const auto name = parseName(text);
    // The name currentName gives without /proc: it matches no process, so nothing is known.
    if (!name || name->start == 0 || name->boot == "00000000")
        return State::Unknown;
    const std::string& boot = bootIdentifier();
    if (boot.empty())
        return State::Unknown;
    if (name->boot != boot)
        return State::Gone;
    uint64_t start = 0;
    // A missing /proc/<pid> means the process ended, but only where /proc is there at all.
    uint64_t ownStart = 0;
    switch (startTimeOf(name->pid, start)) {
    case Lookup::Found:
        return start == name->start ? State::Running : State::Gone;
    case Lookup::NoSuchProcess:
        return startTimeOf(uint64_t(::getpid()), ownStart) == Lookup::Found ? State::Gone : State::Unknown;
    case Lookup::Unreadable:
        break;
    }
    return State::Unknown;
}

std::string WriterProcess::temporaryFileTemplate(std::string_view targetName)
{
    std::string name = ".";
    name.append(targetName.substr(0, longestTargetName));
    name.append(temporaryFileMarker);
    name.append(currentName());
    name.append("-XXXXXX");
    return name;
}

std::optional<std::string> WriterProcess::writerOfTemporaryFile(std::string_view fileName)
{
    // "." target ".tmp-" writer "-" six characters; the target may itself hold ".tmp-".
    if (fileName.size() < 1 + temporaryFileMarker.size() + 1 + randomSuffixLength || fileName.front() != '.')
        return std::nullopt;
    const size_t dash = fileName.size() - randomSuffixLength - 1;
    if (fileName[dash] != '-')
        return std::nullopt;
    const size_t marker = fileName.rfind(temporaryFileMarker, dash);
    if (marker == std::string_view::npos || marker == 0)
        return std::nullopt;
    const std::string_view writer = fileName.substr(marker + temporaryFileMarker.size(), dash - marker - temporaryFileMarker.size());
    if (!parseName(writer))
        return std::nullopt;
    return std::string(writer);
}

std::string WriterProcess::temporaryFolderTemplate() { return currentName() + "-XXXXXX"; }

std::optional<std::string> WriterProcess::writerOfTemporaryFolder(std::string_view folderName)
{
    if (folderName.size() < randomSuffixLength + 2)
        return std::nullopt;
    const size_t dash = folderName.size() - randomSuffixLength - 1;
    if (folderName[dash] != '-')
        return std::nullopt;
    const std::string_view writer = folderName.substr(0, dash);
    if (!parseName(writer))
        return std::nullopt;
    return std::string(writer);
}

std::optional<uint64_t> WriterProcess::startTimeInProcStat(std::string_view statText)
{
    // "pid (command) state ppid ...": the command may hold spaces and parentheses, so the fields
    // are counted from the last ')'. The state is field 3 and the start time field 22.
    const size_t close = statText.rfind(')');
    if (close == std::string_view::npos)
        return std::nullopt;
    std::string_view fields = statText.substr(close + 1);
    for (int field = 3; field <= 22; ++field) {
        while (!fields.empty() && fields.front() == ' ')
            fields.remove_prefix(1);
        if (field == 22)
            return takeNumber(fields);
        const size_t space = fields.find(' ');
        if (space == std::string_view::npos)
            return std::nullopt;
        fields.remove_prefix(space);
    }
    return std::nullopt;
}

std::string WriterProcess::bootDigitsInBootId(std::string_view bootIdText)
{
    if (bootIdText.size() < bootDigits)
        return {};
    const std::string_view digits = bootIdText.substr(0, bootDigits);
    for (char c : digits)
        if (!isLowerHex(c))
            return {};
    return std::string(digits);
}

} // namespace platform
