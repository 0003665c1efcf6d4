#include "VirtualTimeFixture.h"

#include "ForkedProcess.h"
#include "InstanceChannel.h"
#include "LaunchArguments.h"
#include "SingleInstance.h"
#include "SystemLog.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace platform;
namespace fs = std::filesystem;

namespace {

TEST(LaunchArgumentsTest, PathsBecomeAbsoluteFileURLsAndURLsPassAsTheyAre)
{
    tavric::test::TemporaryFolder folder;
    const std::string base = folder.path().string();
    tavric::test::writeTextFile(folder / "photo.jpg", "x");
    tavric::test::writeTextFile(folder / "a b#1.jpg", "x");
    tavric::test::writeTextFile(folder / "caf\xe9.jpg", "x"); // Latin-1, not UTF-8
    tavric::test::writeTextFile(folder / "x:y.jpg", "x");
    fs::create_directory(folder / "sub");
    ASSERT_EQ(base.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~/"),
              std::string::npos)
        << "the test expects a temporary folder whose name needs no escaping";

    struct Case {
        std::string argument;
        std::vector<std::string> urls;
    };
    const std::vector<Case> cases = {
        { base + "/photo.jpg", { "file://" + base + "/photo.jpg" } },
        { "photo.jpg", { "file://" + base + "/photo.jpg" } }, // relative to where it was typed
        { "./sub/../photo.jpg", { "file://" + base + "/photo.jpg" } },
        { "a b#1.jpg", { "file://" + base + "/a%20b%231.jpg" } },
        { "caf\xe9.jpg", { "file://" + base + "/caf%E9.jpg" } },
        { "x:y.jpg", { "file://" + base + "/x%3Ay.jpg" } }, // an existing file is a path
        { "missing.jpg", {} },
        { "sub", {} }, // a folder
        { "C:photo", {} }, // one letter is no scheme: a missing path
        { "tavricipad://authorize?token=1", { "tavricipad://authorize?token=1" } },
        { "x-unknown+scheme:whatever", { "x-unknown+scheme:whatever" } },
        { "file:///elsewhere/p.jpg", { "file:///elsewhere/p.jpg" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        SystemLogCapture log;
        EXPECT_EQ(LaunchArguments::urlsFromArguments({ c.argument }, base), c.urls);
        EXPECT_EQ(log.lines().size(), c.urls.empty() ? 1u : 0u);
    }
    // Several operands keep their order.
    EXPECT_EQ(LaunchArguments::urlsFromArguments({ "photo.jpg", "missing", "db-x://y" }, base),
              (std::vector<std::string> { "file://" + base + "/photo.jpg", "db-x://y" }));
}

class SingleInstanceTest : public VirtualTimeFixture {
protected:
    SingleInstance::Options options()
    {
        SingleInstance::Options o;
        o.runtimeDirectory = runtime.path().string();
        o.readTimeout = 5;
        o.handOffTimeout = 10;
        o.busyTimeout = 20;
        return o;
    }

    // Options as a later launch of a test that stalls the first one has them: its attempts give
    // up soon, and it goes on trying while the first lives.
    SingleInstance::Options impatient()
    {
        SingleInstance::Options o = options();
        o.handOffTimeout = 0.1;
        return o;
    }

    // The first instance, serving into `opened` and `raises`.
    std::unique_ptr<SingleInstance> serve(const SingleInstance::Options& o)
    {
        auto first = SingleInstance::claim({}, o);
        EXPECT_EQ(first->role(), SingleInstance::Role::First);
        first->startServing([this](const std::string& url) { opened.push_back(url); }, [this] { ++raises; });
        return first;
    }

    // A later launch, on a thread of its own while the main run loop serves it.
    SingleInstance::Role launchLater(const std::vector<std::string>& urls)
    {
        auto later = std::async(std::launch::async, [&] { return SingleInstance::claim(urls, options())->role(); });
        EXPECT_TRUE(pumpUntil([&] { return later.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return later.get();
    }

    // A first instance in a process of its own, serving its run loop; it reports "first" once it
    // listens and "opened <url>" for every URL it opens.
    std::unique_ptr<ForkedProcess> startFirstProcess()
    {
        const SingleInstance::Options o = options();
        auto first = std::make_unique<ForkedProcess>([o](ForkedProcess::Channel& channel) {
            auto instance = SingleInstance::claim({}, o);
            if (instance->role() != SingleInstance::Role::First)
                return 1;
            instance->startServing([&channel](const std::string& url) { channel.send("opened " + url); }, [] {});
            channel.send("first");
            for (;;)
                platform::RunLoop::main().runOnce(0.02);
        });
        EXPECT_EQ(first->readLine(), "first");
        return first;
    }

    bool pumpUntil(const std::function<bool()>& done)
    {
        const auto start = std::chrono::steady_clock::now();
        while (!done()) {
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20))
                return false;
            loop.runOnce(0.02);
        }
        return true;
    }

    // A raw client connected to the socket.
    int connectRaw(const std::string& path, bool nonBlocking = false)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    tavric::test::TemporaryFolder runtime;
    std::vector<std::string> opened;
    int raises = 0;
};

TEST_F(SingleInstanceTest, ALaterLaunchHandsItsURLsToTheFirstWhichOpensThemAndRaisesItsWindow)
{
    auto first = serve(options());
    struct stat folder {};
    ASSERT_EQ(::lstat((runtime / "tavric").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(first->socketPath(), (runtime / "tavric" / "instance.socket").string());

    const std::vector<std::string> urls { "file:///photos/caf%E9.jpg", "tavricipad://auth?oauth_token=x" };
    EXPECT_EQ(launchLater(urls), SingleInstance::Role::HandedOff);
    EXPECT_EQ(opened, urls);
    EXPECT_EQ(raises, 1);
    // A launch without operands only raises the window.
    EXPECT_EQ(launchLater({}), SingleInstance::Role::HandedOff);
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_EQ(raises, 2);

    // The socket goes with the first instance; the next launch is the first again.
    first.reset();
    EXPECT_FALSE(fs::exists(runtime / "tavric" / "instance.socket"));
    EXPECT_EQ(SingleInstance::claim({}, options())->role(), SingleInstance::Role::First);
}

TEST_F(SingleInstanceTest, AStaleSocketIsReplaced)
{
    fs::create_directory(runtime / "tavric");
    ::chmod((runtime / "tavric").c_str(), 0700);
    const std::string path = (runtime / "tavric" / "instance.socket").string();
    {
        // A first instance that crashed: the file stays, nobody accepts on it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    SystemLogCapture log;
    auto first = serve(options());
    EXPECT_TRUE(log.contains("replaced a stale instance socket"));
    EXPECT_EQ(launchLater({ "file:///a.jpg" }), SingleInstance::Role::HandedOff);
    EXPECT_EQ(opened, std::vector<std::string> { "file:///a.jpg" });
}

TEST_F(SingleInstanceTest, WithoutARuntimeDirectoryOrWithAPathTooLongEachLaunchStandsAlone)
{
    const std::string longFolder = (runtime / std::string(100, 'l')).string();
    fs::create_directory(longFolder);
    const std::string sharedFolder = (runtime / "shared").string();
    fs::create_directories(sharedFolder + "/tavric");
    ::chmod((sharedFolder + "/tavric").c_str(), 0777); // open to everyone: not ours alone
    const std::string linked = (runtime / "linked").string();
    fs::create_directories(linked);
    fs::create_directory_symlink(runtime.path(), linked + "/tavric");
    for (const std::string& directory : { std::string(), std::string("relative/dir"), longFolder, linked, sharedFolder }) {
        SCOPED_TRACE(directory);
        SingleInstance::Options o = options();
        o.runtimeDirectory = directory;
        SystemLogCapture log;
        auto instance = SingleInstance::claim({ "file:///a.jpg" }, o);
        EXPECT_EQ(instance->role(), SingleInstance::Role::Alone);
        EXPECT_EQ(log.count("this launch stands alone"), 1u);
        instance->startServing([this](const std::string& url) { opened.push_back(url); }, [] {});
    }
    EXPECT_TRUE(opened.empty());
}

// Without a runtime directory in the environment, the channel lives in "tavric-<uid>" in the
// temporary folder, made private (0700) and checked as the runtime folder is: launches hand over
// there, and a folder that is not this user's alone is no place for it.
TEST_F(SingleInstanceTest, WithoutARuntimeDirectoryTheChannelIsInAPrivateFolderInTheTemporaryFolder)
{
    struct Environment {
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<Environment> saved;
    for (const char* name : { "XDG_RUNTIME_DIR", "TMPDIR" }) {
        const char* value = std::getenv(name);
        saved.push_back({ name, value ? std::optional<std::string>(value) : std::nullopt });
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", (runtime.path().string() + "/").c_str(), 1);
    const fs::path folder = runtime / ("tavric-" + std::to_string(::geteuid()));

    SingleInstance::Options o = SingleInstance::Options::fromEnvironment();
    EXPECT_EQ(o.channelFolder, folder.string());
    o.handOffTimeout = 10;
    o.busyTimeout = 20;
    {
        auto first = SingleInstance::claim({}, o);
        ASSERT_EQ(first->role(), SingleInstance::Role::First);
        first->startServing([this](const std::string& url) { opened.push_back(url); }, [] {});
        struct stat status {};
        ASSERT_EQ(::lstat(folder.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        EXPECT_EQ(first->socketPath(), (folder / "instance.socket").string());
        auto later = std::async(std::launch::async, [&] { return SingleInstance::claim({ "file:///b.jpg" }, o)->role(); });
        EXPECT_TRUE(pumpUntil([&] { return later.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        EXPECT_EQ(later.get(), SingleInstance::Role::HandedOff);
        EXPECT_EQ(opened, std::vector<std::string> { "file:///b.jpg" });
    }
    // A runtime directory that is no directory of this user's is passed over the same way.
    ::setenv("XDG_RUNTIME_DIR", (runtime / "missing").c_str(), 1);
    EXPECT_EQ(SingleInstance::Options::fromEnvironment().channelFolder, folder.string());

    // Opened to others, it stands alone.
    ::chmod(folder.c_str(), 0755);
    SystemLogCapture log;
    EXPECT_EQ(SingleInstance::claim({}, o)->role(), SingleInstance::Role::Alone);
    EXPECT_EQ(log.count("this launch stands alone"), 1u);

    for (const Environment& variable : saved) {
        if (variable.value)
            ::setenv(variable.name, variable.value->c_str(), 1);
        else
            ::unsetenv(variable.name);
    }
}

std::vector<uint8_t> withHeader(const std::string& magic, uint32_t length, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> bytes(magic.begin(), magic.end());
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(uint8_t(length >> shift));
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// A hand-over identifier as a message carries it.
const std::string someIdentifier = "00112233445566778899aabbccddeeff";
std::vector<uint8_t> identifierBytes()
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < someIdentifier.size(); i += 2)
        bytes.push_back(uint8_t(std::stoi(someIdentifier.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> record(const std::string& text)
{
    std::vector<uint8_t> bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(uint8_t(text.size() >> shift));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

TEST_F(SingleInstanceTest, BadHandOversAreRefusedWithOneLogLineAndTheFirstInstanceGoesOn)
{
    SingleInstance::Options o = options();
    auto first = serve(o);
    const std::vector<uint8_t> rawPath = identifierBytes() + record("file:///caf\xe9.jpg");
    const std::vector<uint8_t> noScheme = identifierBytes() + record("/home/user/a.jpg");
    const std::vector<uint8_t> control = identifierBytes() + record("file:///a\n.jpg");
    std::vector<uint8_t> overrun = record("file:///a.jpg");
    overrun[3] = 200; // the record claims more than the message holds
    overrun = identifierBytes() + overrun;
    const std::vector<uint8_t> valid = identifierBytes() + record("file:///a.jpg");
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    const std::vector<Case> cases = {
        { "garbage", tavric::test::bytesOf("GET / HTTP/1.1\r\n\r\n"), "not a hand-over message" },
        { "over 64 KiB", withHeader("TVR2", 70000, {}), "longer than 65536 bytes" },
        { "truncated", withHeader("TVR2", 40, valid), "ended before the message was complete" },
        { "short header", tavric::test::bytesOf("TVR"), "ended before the message was complete" },
        { "no identifier", withHeader("TVR2", 4, { 1, 2, 3, 4 }), "not a hand-over message" },
        { "an earlier version's", withHeader("TVR1", uint32_t(valid.size()), valid), "not a hand-over message" },
        { "non-UTF-8 bytes", withHeader("TVR2", uint32_t(rawPath.size()), rawPath), "not a URL in UTF-8" },
        { "no scheme", withHeader("TVR2", uint32_t(noScheme.size()), noScheme), "not a URL in UTF-8" },
        { "control character", withHeader("TVR2", uint32_t(control.size()), control), "not a URL in UTF-8" },
        { "record overrun", withHeader("TVR2", uint32_t(overrun.size()), overrun), "not a hand-over message" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SystemLogCapture log;
        const int fd = connectRaw(first->socketPath());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), ssize_t(c.bytes.size()));
        ::shutdown(fd, SHUT_WR);
        EXPECT_TRUE(pumpUntil([&] { return log.count("refused a hand-over") > 0; }));
        loop.runUntilIdle();
        EXPECT_EQ(log.count("refused a hand-over"), 1u);
        EXPECT_TRUE(log.contains(c.reason)) << testing::PrintToString(log.lines());
        // Closed without the answer (reset where the peer's bytes were left unread).
        uint8_t answer = 0;
        EXPECT_LE(::recv(fd, &answer, 1, 0), 0);
        ::close(fd);
    }
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(raises, 0);

    {
        // A peer that says nothing is cut off when its time is up.
        SystemLogCapture log;
        const int fd = connectRaw(first->socketPath());
        ASSERT_TRUE(pumpUntil([&] { return first->connectionCount() == 1; }));
        loop.advance(o.readTimeout);
        EXPECT_EQ(log.count("refused a hand-over: it sent no whole message within the time allowed"), 1u);
        EXPECT_EQ(first->connectionCount(), 0u);
        ::close(fd);
    }
    // Too many URLs for one message, or no identifier: the sender cannot even encode it.
    EXPECT_TRUE(SingleInstance::encodeMessage({ std::string(SingleInstance::maximumMessageBytes, 'a') }, someIdentifier).empty());
    EXPECT_TRUE(SingleInstance::encodeMessage({ "file:///a.jpg" }, "not an identifier").empty());

    EXPECT_EQ(launchLater({ "file:///still-here.jpg" }), SingleInstance::Role::HandedOff);
    EXPECT_EQ(opened, std::vector<std::string> { "file:///still-here.jpg" });
}

TEST_F(SingleInstanceTest, AConnectionOfAnotherUserIsRefused)
{
    // The kernel reports this process's uid for the peer; a first instance that expects another
    // one sees the peer as another user.
    SingleInstance::Options o = options();
    o.allowedPeerUid = ::getuid() + 1;
    auto first = serve(o);
    SystemLogCapture log;
    const std::vector<uint8_t> message = SingleInstance::encodeMessage({ "file:///a.jpg" }, someIdentifier);
    const int fd = connectRaw(first->socketPath());
    ASSERT_EQ(::send(fd, message.data(), message.size(), MSG_NOSIGNAL), ssize_t(message.size()));
    EXPECT_TRUE(pumpUntil([&] { return log.contains("refused a hand-over"); }));
    EXPECT_EQ(log.count("the peer is another user"), 1u);
    uint8_t answer = 0;
    EXPECT_LE(::recv(fd, &answer, 1, 0), 0);
    ::close(fd);
    EXPECT_TRUE(opened.empty());
}

// Another program of the user holds the socket's backlog full (a thousand connections that say
// nothing, made as fast as room appears): the first instance never reads more than its limit at
// a time, the oldest giving way, so a later launch, whose message is there as soon as it
// connects, is still taken, once; and no second instance starts.
TEST_F(SingleInstanceTest, AFullBacklogStillLetsALaterLaunchHandOverOnce)
{
    SingleInstance::Options o = options();
    o.maximumConnections = 8;
    o.backlog = 16;
    auto first = serve(o);
    SystemLogCapture log;
    std::atomic<int> held { 0 };
    std::vector<int> clients;
    auto flood = std::async(std::launch::async, [&] {
        for (int i = 0; i < 1000; ++i) {
            const int fd = connectRaw(first->socketPath());
            if (fd < 0)
                break;
            clients.push_back(fd);
            ++held;
        }
    });
    // The backlog is full before the later launch comes: nothing has been accepted yet.
    const auto start = std::chrono::steady_clock::now();
    while (held < o.backlog && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(held.load(), o.backlog);
    auto later = std::async(std::launch::async, [&] { return SingleInstance::claim({ "file:///photo.jpg" }, options())->role(); });
    size_t mostRead = 0;
    ASSERT_TRUE(pumpUntil([&] {
        mostRead = std::max(mostRead, first->connectionCount());
        return later.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(later.get(), SingleInstance::Role::HandedOff);
    EXPECT_EQ(opened, std::vector<std::string> { "file:///photo.jpg" });
    EXPECT_LE(mostRead, o.maximumConnections);
    ASSERT_TRUE(pumpUntil([&] { return flood.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    flood.get();
    EXPECT_EQ(held.load(), 1000);
    loop.runUntilIdle();
    EXPECT_LE(first->connectionCount(), o.maximumConnections);
    EXPECT_GT(log.count("refused a hand-over: it made way for a newer connection"), 900u);
    for (int fd : clients)
        ::close(fd);
    EXPECT_EQ(launchLater({ "file:///after.jpg" }), SingleInstance::Role::HandedOff);
    EXPECT_EQ(opened, (std::vector<std::string> { "file:///photo.jpg", "file:///after.jpg" }));
}

// Every attempt of a launch carries its identifier: a repeat is answered (its sender ends) but
// not opened again, and an attempt whose sender stopped waiting before it was read is not opened
// (the sender tries again, or has said that Tavric is busy).
TEST_F(SingleInstanceTest, AHandOverIsOpenedOnceWhateverItsAttempts)
{
    auto first = serve(options());
    auto send = [&](const std::vector<std::string>& urls, const std::string& identifier, bool wait) {
        const std::vector<uint8_t> message = SingleInstance::encodeMessage(urls, identifier);
        const int fd = connectRaw(first->socketPath());
        EXPECT_EQ(::send(fd, message.data(), message.size(), MSG_NOSIGNAL), ssize_t(message.size()));
        bool answered = false;
        if (wait) {
            auto answer = std::async(std::launch::async, [fd] {
                uint8_t byte = 0;
                return ::recv(fd, &byte, 1, 0) == 1 && byte == 'K';
            });
            EXPECT_TRUE(pumpUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
            answered = answer.get();
        }
        ::close(fd);
        return answered;
    };
    SystemLogCapture log;
    EXPECT_TRUE(send({ "file:///a.jpg" }, someIdentifier, true));
    EXPECT_TRUE(send({ "file:///a.jpg" }, someIdentifier, true));
    EXPECT_EQ(opened, std::vector<std::string> { "file:///a.jpg" });
    EXPECT_EQ(raises, 1);
    EXPECT_EQ(log.count("dropped a repeated hand-over"), 1u);

    // Sent, then given up on before the first instance read it.
    const std::string other = platform::InstanceChannel::newIdentifier();
    send({ "file:///b.jpg" }, other, false);
    EXPECT_TRUE(pumpUntil([&] { return log.contains("dropped a hand-over whose launch stopped waiting for it"); }));
    EXPECT_EQ(opened.size(), 1u);
    // Its launch's next attempt is the one opened.
    EXPECT_TRUE(send({ "file:///b.jpg" }, other, true));
    EXPECT_EQ(opened, (std::vector<std::string> { "file:///a.jpg", "file:///b.jpg" }));
}

// The first editor stops (SIGSTOP, as a main thread busy with a huge photo would) for longer than
// a later launch's time-out: the launch keeps trying while the first lives, never becomes a
// second editor, and when the first goes on it opens the handed photo once.
TEST_F(SingleInstanceTest, AStalledFirstEditorGetsTheHandOverOnceWhenItGoesOn)
{
    auto first = startFirstProcess();
    ::kill(first->pid(), SIGSTOP);
    SystemLogCapture log;
    auto later = std::async(std::launch::async, [&] { return SingleInstance::claim({ "file:///photo.jpg" }, impatient())->role(); });
    // Stopped for longer than one attempt's time-out: the launch has given up at least once.
    ASSERT_TRUE(pumpUntil([&] { return log.contains("did not take the hand-over yet"); }));
    ::kill(first->pid(), SIGCONT);
    EXPECT_EQ(later.get(), SingleInstance::Role::HandedOff);
    // A launch after it marks the end of what the first instance opens.
    EXPECT_EQ(SingleInstance::claim({ "file:///last.jpg" }, options())->role(), SingleInstance::Role::HandedOff);
    EXPECT_EQ(first->readLine(), "opened file:///photo.jpg");
    EXPECT_EQ(first->readLine(), "opened file:///last.jpg");
}

// A later launch that cannot hand over keeps trying only within its bound: then it is Busy, and it
// never took the editor lock.
TEST_F(SingleInstanceTest, ALaunchThatGetsNoAnswerInTimeIsBusyAndNoEditor)
{
    auto first = startFirstProcess();
    ::kill(first->pid(), SIGSTOP);
    SingleInstance::Options o = impatient();
    o.busyTimeout = 0.5;
    SystemLogCapture log;
    EXPECT_EQ(SingleInstance::claim({ "file:///photo.jpg" }, o)->role(), SingleInstance::Role::Busy);
    EXPECT_EQ(log.count("Tavric is busy"), 1u);
    ::kill(first->pid(), SIGCONT);
    // The attempts it gave up on are not opened later.
    EXPECT_EQ(SingleInstance::claim({ "file:///last.jpg" }, options())->role(), SingleInstance::Role::HandedOff);
    EXPECT_EQ(first->readLine(), "opened file:///last.jpg");
}

// The editor died (its socket stays behind): a launch takes over as the first, also one that was
// waiting for the dead editor to answer.
TEST_F(SingleInstanceTest, WhenTheEditorDiedALaunchTakesOverItsStaleSocket)
{
    {
        auto first = startFirstProcess();
        EXPECT_EQ(first->kill(), 128 + SIGKILL);
    }
    ASSERT_TRUE(fs::exists(runtime / "tavric" / "instance.socket"));
    {
        SystemLogCapture log;
        auto instance = SingleInstance::claim({ "file:///photo.jpg" }, options());
        EXPECT_EQ(instance->role(), SingleInstance::Role::First);
        EXPECT_TRUE(log.contains("replaced a stale instance socket"));
    }
    auto first = startFirstProcess();
    ::kill(first->pid(), SIGSTOP);
    SystemLogCapture log;
    auto later = std::async(std::launch::async, [&] { return SingleInstance::claim({ "file:///photo.jpg" }, impatient()); });
    ASSERT_TRUE(pumpUntil([&] { return log.contains("did not take the hand-over yet"); }));
    EXPECT_EQ(first->kill(), 128 + SIGKILL);
    auto instance = later.get();
    EXPECT_EQ(instance->role(), SingleInstance::Role::First);
    // It serves in its turn.
    instance->startServing([this](const std::string& url) { opened.push_back(url); }, [] {});
    EXPECT_EQ(launchLater({ "file:///next.jpg" }), SingleInstance::Role::HandedOff);
    EXPECT_EQ(opened, std::vector<std::string> { "file:///next.jpg" });
}

// Two launches at the same moment and no editor yet: one becomes the editor, the other hands its
// photo to it once.
TEST_F(SingleInstanceTest, OfTwoLaunchesAtOnceOneIsTheEditorAndTheOtherHandsOver)
{
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        opened.clear();
        auto claimOn = [&](std::string url) {
            return std::async(std::launch::async, [this, url] { return SingleInstance::claim({ url }, options()); });
        };
        auto a = claimOn("file:///a.jpg"), b = claimOn("file:///b.jpg");
        std::unique_ptr<SingleInstance> editor;
        std::vector<SingleInstance::Role> roles;
        std::vector<std::string> handed;
        ASSERT_TRUE(pumpUntil([&] {
            for (auto* launch : { &a, &b }) {
                if (!launch->valid() || launch->wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                    continue;
                auto instance = launch->get();
                roles.push_back(instance->role());
                if (instance->role() == SingleInstance::Role::First) {
                    instance->startServing([this](const std::string& url) { opened.push_back(url); }, [] {});
                    editor = std::move(instance);
                } else {
                    handed.push_back(launch == &a ? "file:///a.jpg" : "file:///b.jpg");
                }
            }
            return roles.size() == 2;
        }));
        EXPECT_EQ(std::count(roles.begin(), roles.end(), SingleInstance::Role::First), 1);
        EXPECT_EQ(std::count(roles.begin(), roles.end(), SingleInstance::Role::HandedOff), 1);
        EXPECT_EQ(opened, handed);
    }
}

} // namespace
