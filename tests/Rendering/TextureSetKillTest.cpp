// A texture-set save killed at any moment leaves the old set or the new one, loadable with exactly
// its pixels. Child processes save sets over one another, each in a folder of its own, changing
// the kind of set from save to save (a JPEG picture, a PNG with alpha, raw pixels, a JPEG with its
// alpha plane split off); the parent kills each with SIGKILL at a random moment of a save, checks
// what the folder holds, and lets the next child save over whatever the kill left. Half the kills
// land at a random time; the other half just before a random one of the changes the save makes on
// disk (the child kills itself there), since only those moments differ in what they leave and a
// timer hits the short ones seldom. The saves and loads are ImageTexture's without GL
// (TextureSetWriter, StoredTexture), so that the children are forked from a small process.
#include "StoredTexture.h"
#include "TestSupport.h"
#include "TextureFileSet.h"
#include "TextureSetWriter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uint64_t kSide = 32;
constexpr int kKills = 200;
// Saving children at a time.
constexpr size_t kWorkers = 4;
// JPEG at quality 0.95 keeps every channel of these smooth pictures within this; neighbouring
// versions differ by far more, in alpha or in red.
constexpr int kJPEGTolerance = 10;

enum class Kind { OpaqueJPEG, AlphaPNG, RawPixels, SplitAlpha };
constexpr Kind kKinds[] = { Kind::OpaqueJPEG, Kind::AlphaPNG, Kind::RawPixels, Kind::SplitAlpha };
const char* nameOf(Kind kind)
{
    switch (kind) {
    case Kind::OpaqueJPEG:
        return "opaque JPEG";
    case Kind::AlphaPNG:
        return "PNG with alpha";
    case Kind::RawPixels:
        return "raw pixels";
    case Kind::SplitAlpha:
        return "JPEG with split alpha";
    }
    return "";
}

// Consecutive versions step through the kinds by 1, 2 or 3, so every kind follows every other.
Kind kindOf(uint32_t version) { return kKinds[(version + version / 4 + version / 16) % 4]; }
bool hasAlpha(Kind kind) { return kind != Kind::OpaqueJPEG; }

platform::Data pictureOf(uint32_t version)
{
    const bool alpha = hasAlpha(kindOf(version));
    platform::Data rgba(kSide * kSide * 4);
    for (uint64_t y = 0; y < kSide; ++y)
        for (uint64_t x = 0; x < kSide; ++x) {
            uint8_t* p = &rgba[(y * kSide + x) * 4];
            // Smooth, as JPEG needs.
            const int a = alpha ? int(255 - y * 5 - (version % 7) * 3) : 255;
            const int colour[3] = { int(40 + x + (version * 47) % 160), int(30 + 3 * y), int(120 + x - y) };
            for (int c = 0; c < 3; ++c)
                p[c] = uint8_t(colour[c] * a / 255);
            p[3] = uint8_t(a);
        }
    return rgba;
}

bool matches(const StoredTexture& loaded, uint32_t version)
{
    const Kind kind = kindOf(version);
    const platform::Data expected = pictureOf(version);
    if (loaded.pixelByteCount() != expected.size() || loaded.hasNoAlpha() != !hasAlpha(kind))
        return false;
    const int tolerance = kind == Kind::OpaqueJPEG || kind == Kind::SplitAlpha ? kJPEGTolerance : kind == Kind::AlphaPNG ? 1 : 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (std::abs(int(loaded.pixels()[i]) - int(expected[i])) > (i % 4 == 3 ? 0 : tolerance))
            return false;
    }
    return true;
}

// As ImageTexture's synchronous saves write them.
void save(const std::string& base, uint32_t version)
{
    const Kind kind = kindOf(version);
    const StoredTexture::Fields fields { kSide, kSide, !hasAlpha(kind), { kSide, kSide }, 0x1908 };
    const platform::Data pixels = pictureOf(version);
    const uint64_t number = TextureSetWriter::beginSave(base);
    bool written = false;
    switch (kind) {
    case Kind::OpaqueJPEG:
    case Kind::AlphaPNG:
        written = TextureSetWriter::writePicture(base, fields, pixels, hasAlpha(kind), false, number, nullptr);
        break;
    case Kind::RawPixels:
        written = TextureSetWriter::writeRawPixels(base, fields, pixels, number, nullptr);
        break;
    case Kind::SplitAlpha:
        written = TextureSetWriter::writeSplitAlpha(base, fields, pixels, number, nullptr);
        break;
    }
    if (!written)
        ::_exit(3);
}

// What the child reports of a finished save.
struct Done {
    uint32_t version = 0;
    uint32_t changes = 0; // changes made on disk
};

// The child: waits for a go before each save (a byte: 0, or the number of the change on disk
// before which it kills itself), then saves the next version and reports it done.
[[noreturn]] void saveWhenTold(const std::string& base, uint32_t version, int go, int done)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    uint32_t changes = 0, killAt = 0;
    TextureFileSet::setChangeObserverForTesting([&] {
        if (++changes == killAt)
            ::raise(SIGKILL);
    });
    uint8_t byte;
    while (::read(go, &byte, 1) == 1) {
        changes = 0;
        killAt = byte;
        save(base, version);
        const Done report { version, changes };
        if (::write(done, &report, sizeof report) != sizeof report)
            break;
        ++version;
    }
    ::_exit(0);
}

// A directory on tmpfs where there is one: what a kill leaves does not depend on flushing, and
// flushing is what makes saves slow on a disk.
class KillFolder {
public:
    KillFolder()
    {
        std::string pattern = "/dev/shm/tavric-kill-XXXXXX";
        if (std::filesystem::is_directory("/dev/shm") && ::mkdtemp(pattern.data()))
            m_path = pattern;
        else
            m_path = m_fallback.path();
    }
    ~KillFolder()
    {
        if (m_path != m_fallback.path()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    tavric::test::TemporaryFolder m_fallback;
    std::filesystem::path m_path;
};

// One folder and its saving child. Several run side by side, so that the children's saves (slow
// in a fork, whose first writes copy the pages it shares with the parent) overlap.
struct Worker {
    std::string base;
    uint32_t onDisk = 0; // the version the folder holds between saves
    pid_t child = -1;
    int go = -1; // the parent's ends
    int done = -1;
    // This round's kill.
    bool timed = false;
    double delay = 0;
    uint8_t killAt = 0;
    bool finished = false;
};

TEST(TextureSetKillTest, AKilledSaveLeavesTheOldSetOrTheNewOne)
{
    KillFolder folder;
    std::vector<Worker> workers(kWorkers);
    for (size_t w = 0; w < workers.size(); ++w) {
        workers[w].base = (folder.path() / ("set" + std::to_string(w)) / "bottomTexture").string();
        std::filesystem::create_directory(folder.path() / ("set" + std::to_string(w)));
        save(workers[w].base, 0);
    }

    std::mt19937 random(20240611);
    // How long a save takes and the most changes one makes on disk, learnt from the saves that
    // were let finish. A timed kill lands at a uniform moment from the go to a little after the
    // save's expected end.
    double saveSeconds = 0;
    uint32_t changesPerSave = 0;
    int kills = 0, oldSets = 0, newSets = 0, midSwitch = 0;
    int killsByKind[4] = {};

    while (kills < kKills) {
        for (Worker& worker : workers) {
            int go[2], done[2];
            ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
            ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
            worker.child = ::fork();
            ASSERT_GE(worker.child, 0);
            if (worker.child == 0) {
                for (const Worker& other : workers) {
                    if (&other != &worker && other.go >= 0) {
                        ::close(other.go);
                        ::close(other.done);
                    }
                }
                ::close(go[1]);
                ::close(done[0]);
                saveWhenTold(worker.base, worker.onDisk + 1, go[0], done[1]);
            }
            ::close(go[0]);
            ::close(done[1]);
            worker.go = go[1];
            worker.done = done[0];
        }

        // At first every child finishes a save of its own, to learn how long one takes in a fresh
        // child and how many changes it makes.
        if (kills == 0) {
            const auto start = std::chrono::steady_clock::now();
            for (Worker& worker : workers)
                ASSERT_EQ(::write(worker.go, "", 1), 1);
            for (Worker& worker : workers) {
                Done report;
                ASSERT_EQ(::read(worker.done, &report, sizeof report), ssize_t(sizeof report));
                worker.onDisk = report.version;
                changesPerSave = std::max(changesPerSave, report.changes);
                saveSeconds = std::max(saveSeconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            }
        }

        // Half the kills at a random time, half before a random change on disk (now and then one
        // past the last, so that the save finishes and the next one starts from a whole set rather
        // than from what a kill left).
        for (Worker& worker : workers) {
            worker.timed = (kills / kWorkers + size_t(&worker - workers.data())) % 2 == 0;
            worker.delay = std::uniform_real_distribution<double>(0, 1.1 * saveSeconds)(random);
            worker.killAt = worker.timed ? 0 : uint8_t(1 + random() % std::min<uint32_t>(changesPerSave + 1, 255));
            worker.finished = false;
        }
        const auto go = std::chrono::steady_clock::now();
        for (Worker& worker : workers)
            ASSERT_EQ(::write(worker.go, &worker.killAt, 1), 1);
        std::vector<Worker*> timed;
        for (Worker& worker : workers)
            if (worker.timed)
                timed.push_back(&worker);
        std::sort(timed.begin(), timed.end(), [](const Worker* a, const Worker* b) { return a->delay < b->delay; });
        for (Worker* worker : timed) {
            const auto deadline = go + std::chrono::duration<double>(worker->delay);
            while (std::chrono::steady_clock::now() < deadline) { }
            ASSERT_EQ(::kill(worker->child, SIGKILL), 0);
        }
        for (Worker& worker : workers) {
            Done report;
            if (!worker.timed && ::read(worker.done, &report, sizeof report) == ssize_t(sizeof report)) {
                worker.finished = true;
                changesPerSave = std::max(changesPerSave, report.changes);
                saveSeconds = 0.8 * saveSeconds + 0.2 * std::chrono::duration<double>(std::chrono::steady_clock::now() - go).count();
                ASSERT_EQ(::kill(worker.child, SIGKILL), 0);
            }
        }

        for (Worker& worker : workers) {
            int status = 0;
            ASSERT_EQ(::waitpid(worker.child, &status, 0), worker.child);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended otherwise: " << status;
            Done report;
            worker.finished = worker.finished || ::read(worker.done, &report, sizeof report) == ssize_t(sizeof report);
            ::close(worker.go);
            ::close(worker.done);
            worker.go = worker.done = -1;

            const uint32_t started = worker.onDisk + 1;
            SCOPED_TRACE("kill " + std::to_string(kills) + " in the save of version " + std::to_string(started) + " ("
                         + nameOf(kindOf(started)) + ") over version " + std::to_string(worker.onDisk) + " ("
                         + nameOf(kindOf(worker.onDisk)) + ")");
            ++kills;
            ++killsByKind[int(kindOf(started))];
            if (std::filesystem::exists(TextureFileSet::previousPath(worker.base)))
                ++midSwitch;
            EXPECT_TRUE(StoredTexture::isComplete(worker.base));
            const auto loaded = StoredTexture::read(worker.base, kSide);
            ASSERT_TRUE(loaded) << "neither set loads";
            if (matches(*loaded, started)) {
                ++newSets;
                worker.onDisk = started;
            } else {
                EXPECT_FALSE(worker.finished) << "the save was done, yet the old set is there";
                ASSERT_TRUE(matches(*loaded, worker.onDisk)) << "the set loads with pixels of neither version";
                ++oldSets;
            }
        }
    }
    std::printf("[ kills    ] %d kills: %d left the old set, %d the new one; %d landed while the old set was kept under the "
                "previous names\n[ kills    ] saves killed:",
                kills, oldSets, newSets, midSwitch);
    for (Kind kind : kKinds)
        std::printf(" %s %d;", nameOf(kind), killsByKind[int(kind)]);
    std::printf("\n");
}

} // namespace
