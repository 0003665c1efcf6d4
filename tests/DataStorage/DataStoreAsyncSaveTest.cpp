// The save that leaves its picture to a write task (the save on entering the background), through
// the store: its files go into a copy of the current folder, which is swapped in only once the
// write tasks have landed. Killed at any moment, inside the background writes included, the
// current session is the last finished save or one in flight, whole; the next start swaps in a
// copy that was complete and removes one that was not.
//
// The child processes save as the edit session does without GL: the session's files written
// atomically into the copy, the colour picture through the texture writer's deferred write.
#include "DataStoreCrashRounds.h"

#include "AsyncWriteTasks.h"
#include "StoredTexture.h"
#include "TestSupport.h"
#include "TextureFileSet.h"
#include "TextureSetWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>

#include <csignal>

#include <stdlib.h>

using namespace tavric::test;
using platform::NSFileManager;

namespace {

// Large enough that the picture's compression takes a while, so that kills land inside it.
constexpr uint64_t kSide = 96;
constexpr uint32_t kEdits = 4;

platform::Data pictureOf(uint32_t edit)
{
    platform::Data rgba(kSide * kSide * 4);
    for (uint64_t y = 0; y < kSide; ++y)
        for (uint64_t x = 0; x < kSide; ++x) {
            uint8_t* p = &rgba[(y * kSide + x) * 4];
            p[0] = uint8_t(30 + x + edit * 50);
            p[1] = uint8_t(20 + y);
            p[2] = uint8_t(100 + (x + y) / 4 + edit * 20);
            p[3] = 255;
        }
    return rgba;
}

// A private folder under /dev/shm when there is one, else in the temporary directory.
class InMemoryFolder {
public:
    InMemoryFolder()
    {
        const bool shm = std::filesystem::is_directory("/dev/shm");
        std::string pattern = (shm ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path()).string() + "/tavric-test-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary folder");
        m_path = pattern;
    }
    ~InMemoryFolder()
    {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

const StoredTexture::Fields kFields { kSide, kSide, true, QMSize { kSide, kSide }, 0x1908 };

bool isColourPictureFile(const std::string& name) { return name.starts_with("bottomTexture"); }

// An edit's folder: a colour picture written as a synchronous save writes it, and the other files
// of a session, each naming its edit.
void writeEdit(const std::string& folder, uint32_t edit)
{
    auto& files = NSFileManager::defaultManager();
    files.createDirectoryAtPath(folder, true);
    const std::string texture = folder + "/bottomTexture";
    ASSERT_TRUE(TextureSetWriter::writePicture(texture, kFields, pictureOf(edit), false, false, TextureSetWriter::beginSave(texture), nullptr));
    const std::string text(size_t(edit) * 3 + 1, char('a' + edit));
    ASSERT_TRUE(files.writeDataAtomically(bytesOf("mask " + text), folder + "/alphaTexture"));
    ASSERT_TRUE(files.writeDataAtomically(bytesOf("settings " + text), folder + "/imageManipSettings"));
    ASSERT_TRUE(files.writeDataAtomically(bytesOf("thumbnail " + text), folder + "/thumbnail"));
    auto session = TavricSavedSession::initWithSaveDir(folder);
    session->setCreationDate(platform::Date { double(edit) });
    session->setAppVersion(text);
}

// The edit session's asynchronous save of `edit`, as the store sees it. `progress` hears of the
// picture's write task.
bool saveAsynchronously(DataStore& store, const CrashEdits& edits, uint32_t edit,
                        std::function<void(bool finished, bool published)> progress = {})
{
    auto& files = NSFileManager::defaultManager();
    return store.writeCurrentSession(
        [&](SavedSession& staging) {
            for (const auto& [name, bytes] : edits.trees[edit])
                if (!isColourPictureFile(name) && !files.writeDataAtomically(bytes, staging.saveDir() + "/" + name))
                    return false;
            const std::string texture = staging.saveDir() + "/bottomTexture";
            return TextureSetWriter::writePictureLater(texture, kFields, std::make_shared<const platform::Data>(pictureOf(edit)), false,
                                                       false, TextureSetWriter::beginSave(texture), nullptr, std::move(progress));
        },
        nullptr, true);
}

class DataStoreAsyncSave : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (uint32_t edit = 0; edit < kEdits; ++edit) {
            const std::string folder = (temporary.path() / "edits" / std::to_string(edit)).string();
            writeEdit(folder, edit);
            edits.add(folder);
        }
        ASSERT_TRUE(openCrashStore(documents)->writeCurrentSession([&](SavedSession& staging) {
            return NSFileManager::defaultManager().removeItemAtPath(staging.saveDir())
                && NSFileManager::defaultManager().copyItemAtPath_toPath(edits.folders[0], staging.saveDir());
        }));
    }
    void TearDown() override { AsyncWriteTasks::waitForAllAsyncWriteTasksToFinish(); }

    std::optional<size_t> currentEdit(DataStore& store) const { return edits.editIn(store.currentSessionDir()); }

    // In memory when the system has a memory file system: the kills are not power cuts, so the
    // flushes the saves make only cost time here, a great deal of it on a busy disk.
    InMemoryFolder temporary;
    const std::string documents = (temporary.path() / "Documents").string();
    CrashEdits edits;
};

// Where a child kills itself: inside its picture write task number `task` (counted from 1; 0 for
// none), before that task's change on disk number `change` (TextureFileSet's changes, counted from
// 1): 0 is the task's start, before anything is written, and one past the task's last change is
// its end, the picture written but the task not yet reported. Every such point lies between the
// task's "task" and "done", so the kill is inside the write at any load.
struct KillPoint {
    uint32_t task = 0;
    uint32_t change = 0;
};

// The picture task this thread runs (counted from 1; 0: none) and the changes it has made so far.
thread_local uint32_t t_task = 0;
thread_local uint32_t t_changes = 0;

// Counts the changes on disk of each picture task on the thread that runs it, and kills the
// process at `kill`; `tasks` counts the tasks begun. Installed in a child only, or for a count in
// the test's own process.
class TaskChanges {
public:
    explicit TaskChanges(KillPoint kill = {}) : m_kill(kill)
    {
        TextureFileSet::setChangeObserverForTesting([this] {
            if (t_task == 0)
                return;
            ++t_changes;
            if (t_task == m_kill.task && t_changes == m_kill.change)
                ::raise(SIGKILL);
        });
    }
    ~TaskChanges() { TextureFileSet::setChangeObserverForTesting(nullptr); }
    TaskChanges(const TaskChanges&) = delete;
    TaskChanges& operator=(const TaskChanges&) = delete;

    // From the task's progress: its start and its end.
    void started()
    {
        t_task = ++m_tasks;
        t_changes = 0;
        if (t_task == m_kill.task && m_kill.change == 0)
            ::raise(SIGKILL);
    }
    void finished()
    {
        uint32_t most = m_mostChanges.load();
        while (t_changes > most && !m_mostChanges.compare_exchange_weak(most, t_changes)) { }
        if (t_task == m_kill.task && m_kill.change == t_changes + 1)
            ::raise(SIGKILL);
        t_task = 0;
    }
    uint32_t mostChanges() const { return m_mostChanges.load(); }

private:
    const KillPoint m_kill;
    std::atomic<uint32_t> m_tasks = 0;
    std::atomic<uint32_t> m_mostChanges = 0;
};

// The child's saves: each announced as "begin <edit>", its picture task as "task" and "done", and
// "end" once its copy is the current folder. Some saves follow one another without waiting, so
// that two are in flight. The child kills itself at `kill`, if it gets there.
int runAsyncSaves(ForkedProcess::Channel& channel, const std::string& documents, const CrashEdits& edits, uint32_t round, KillPoint kill)
{
    TaskChanges changes(kill);
    auto store = openCrashStore(documents);
    const std::optional<size_t> start = edits.editIn(store->currentSessionDir());
    if (!start)
        return 2;
    channel.send("ready");
    std::mt19937 random(round);
    uint32_t last = uint32_t(*start);
    for (int save = 0; save < 12; ++save) {
        const int inARow = random() % 3 == 0 ? 2 : 1;
        for (int i = 0; i < inARow; ++i) {
            last = (last + 1 + random() % (kEdits - 1)) % kEdits;
            channel.send("begin " + std::to_string(last));
            if (!saveAsynchronously(*store, edits, last, [&channel, &changes](bool finished, bool) {
                    if (finished) {
                        changes.finished();
                        channel.send("done");
                    } else {
                        channel.send("task");
                        changes.started();
                    }
                }))
                return 3;
        }
        AsyncWriteTasks::waitForAllAsyncWriteTasksToFinish();
        // The last task swapped the copy in, unless it found the folder lock taken; the lock's
        // next holder swaps it in then.
        store->lockSessionFolders();
        if (edits.editIn(store->currentSessionDir()) != last)
            return 4;
        channel.send("end");
    }
    return 0;
}

} // namespace

// A copy into the saved sessions taken while a background save still writes its picture is a
// copy of that save, whole: the store waits for the pending writes (and swaps the save in) first.
TEST_F(DataStoreAsyncSave, ACopyIntoTheSavedSessionsWaitsForTheBackgroundSaveInFlight)
{
    auto store = openCrashStore(documents);
    std::mutex mutex;
    std::condition_variable changed;
    bool copied = false;
    // The picture's task holds back until the copy has returned; a store that waits holds the copy
    // until the task has written, and the bound only keeps that case from waiting for ever.
    ASSERT_TRUE(saveAsynchronously(*store, edits, 1, [&](bool finished, bool) {
        if (finished)
            return;
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return copied; });
    }));
    const bool saved = store->saveCurrentSession();
    {
        std::lock_guard lock(mutex);
        copied = true;
        changed.notify_all();
    }
    ASSERT_TRUE(saved);
    AsyncWriteTasks::waitForAllAsyncWriteTasksToFinish();
    const auto sessions = store->allSavedSessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(edits.editIn(sessions[0]->saveDir()), 1u);
}

// A save's copy stays apart while its picture is written, and replaces the current folder whole
// once it has landed; the store swaps in the newest of several, in the order they began.
TEST_F(DataStoreAsyncSave, TheCurrentFolderChangesOnlyWhenEveryWriteOfTheSaveHasLanded)
{
    auto store = openCrashStore(documents);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> started = 0;
    // The picture task of the first save waits until the test lets it go.
    ASSERT_TRUE(saveAsynchronously(*store, edits, 1, [&](bool finished, bool) {
        if (!finished && started++ == 0)
            released.wait();
    }));
    EXPECT_EQ(currentEdit(*store), 0u) << "the current folder changed before the picture was written";
    EXPECT_TRUE(store->hasValidLastSession());
    // A second save begun meanwhile finishes first; the first, finishing later, is dropped.
    ASSERT_TRUE(saveAsynchronously(*store, edits, 2));
    release.set_value();
    AsyncWriteTasks::waitForAllAsyncWriteTasksToFinish();
    store->lockSessionFolders();
    EXPECT_EQ(currentEdit(*store), 2u);
    EXPECT_FALSE(anyTemporaryName(documents));

    // A task that fails drops its copy: the current folder stays as it was.
    ASSERT_TRUE(store->writeCurrentSession(
        [&](SavedSession& staging) {
            NSFileManager::defaultManager().writeDataAtomically(bytesOf("half"), staging.saveDir() + "/alphaTexture");
            AsyncWriteTasks::startAsyncWriteTask([] { AsyncWriteTasks::reportFailureOfCurrentTask(); });
            return true;
        },
        nullptr, true));
    AsyncWriteTasks::waitForAllAsyncWriteTasksToFinish();
    store->lockSessionFolders();
    EXPECT_EQ(currentEdit(*store), 2u);
    EXPECT_FALSE(anyTemporaryName(documents));
}

// What a killed process leaves: a copy marked complete is swapped in at the next start (the newest
// of several), a copy without the mark, or with one naming another folder, is removed.
TEST_F(DataStoreAsyncSave, TheStartUpSweepSwapsInACompleteCopyAndRemovesAHalfMadeOne)
{
    const std::string dead = nameOfAFinishedProcess();
    ASSERT_FALSE(dead.empty());
    auto& files = NSFileManager::defaultManager();
    auto copyOf = [&](uint32_t edit, const std::string& suffix, std::optional<std::string> marker) {
        const std::string name = ".currentSession.tmp-" + dead + "-" + suffix;
        const std::string path = documents + "/" + name;
        EXPECT_TRUE(files.copyItemAtPath_toPath(edits.folders[edit], path));
        if (marker) {
            EXPECT_TRUE(files.writeDataAtomically(bytesOf(*marker), path + "/.completeSave"));
        }
        return name;
    };
    struct Case {
        const char* what;
        std::vector<std::tuple<uint32_t, std::string, std::optional<std::string>>> copies; // edit, suffix, marker (%s: its name)
        size_t current;
    };
    const std::vector<Case> cases {
        { "a complete copy", { { 1, "aaaaaa", "%s\n7\n" } }, 1 },
        { "a half-made copy", { { 1, "bbbbbb", std::nullopt } }, 0 },
        { "a marker naming another folder", { { 1, "cccccc", ".currentSession.tmp-x-zzzzzz\n7\n" } }, 0 },
        { "a damaged marker", { { 1, "dddddd", "%s\nseven\n" } }, 0 },
        { "two complete copies", { { 2, "eeeeee", "%s\n9\n" }, { 3, "ffffff", "%s\n8\n" } }, 2 },
        { "complete beside half-made", { { 3, "gggggg", "%s\n3\n" }, { 1, "hhhhhh", std::nullopt } }, 3 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(openCrashStore(documents)->writeCurrentSession([&](SavedSession& staging) {
            return files.removeItemAtPath(staging.saveDir()) && files.copyItemAtPath_toPath(edits.folders[0], staging.saveDir());
        }));
        for (const auto& [edit, suffix, marker] : c.copies) {
            std::string text = marker.value_or("");
            const std::string name = ".currentSession.tmp-" + dead + "-" + suffix;
            if (const size_t at = text.find("%s"); at != std::string::npos)
                text.replace(at, 2, name);
            copyOf(edit, suffix, marker ? std::optional<std::string>(text) : std::nullopt);
        }
        auto store = openCrashStore(documents);
        EXPECT_EQ(currentEdit(*store), c.current);
        EXPECT_FALSE(files.fileExistsAtPath(store->currentSessionDir() + "/.completeSave"));
        EXPECT_FALSE(anyTemporaryName(documents));
    }
}

// Two hundred asynchronous saves in children killed at random moments, or inside a picture's write
// task, before a change on disk picked at random (the child kills itself there): after each kill a
// new store finds the last finished save or one in flight, whole, and no leftovers. (Each kill
// costs a fork, dear under AddressSanitizer, so a child makes a few saves before its kill.)
TEST_F(DataStoreAsyncSave, AKillDuringAsynchronousSavesNeverLosesOrMixesTheSession)
{
    // The changes a picture's write task makes, counted in a save of this process.
    uint32_t changesPerTask = 0;
    {
        TaskChanges counted;
        auto store = openCrashStore(documents);
        ASSERT_TRUE(saveAsynchronously(*store, edits, 1, [&counted](bool finished, bool) {
            if (finished)
                counted.finished();
            else
                counted.started();
        }));
        AsyncWriteTasks::waitForAllAsyncWriteTasksToFinish();
        changesPerTask = counted.mostChanges();
    }
    ASSERT_GT(changesPerTask, 0u);

    std::mt19937 random(20261213);
    const uint32_t saves = crashRounds(600, 200);
    uint32_t begun = 0, kills = 0, killsInsideTasks = 0, aimed = 0, aimedInside = 0, old = 0, inFlight = 0, mixed = 0, lost = 0,
             leftovers = 0;
    for (uint32_t round = 1; begun < saves && mixed + lost + leftovers == 0; ++round) {
        const std::optional<size_t> startedWith = edits.editIn(documents + "/currentSession");
        ASSERT_TRUE(startedWith) << "round " << round;
        // Half the kills are the child's own, inside a picture task; the others come from here at
        // any moment after a save began.
        const bool aimAtTask = round % 2 == 0;
        const uint32_t wanted = 1 + random() % 5;
        const KillPoint kill = aimAtTask ? KillPoint { wanted, uint32_t(random() % (changesPerTask + 2)) } : KillPoint {};
        ::malloc_trim(0);
        ForkedProcess child([&](ForkedProcess::Channel& channel) { return runAsyncSaves(channel, documents, edits, round, kill); });
        ASSERT_EQ(child.readLine(), "ready") << "round " << round;
        size_t lastFinished = *startedWith, lastBegun = *startedWith;
        std::set<size_t> begunSinceFinished;
        int tasksRunning = 0;
        auto take = [&](const std::string& line) {
            if (line.starts_with("begin ")) {
                ++begun;
                lastBegun = std::stoul(line.substr(6));
                begunSinceFinished.insert(lastBegun);
            } else if (line == "task") {
                ++tasksRunning;
            } else if (line == "done") {
                --tasksRunning;
            } else if (line == "end") {
                lastFinished = lastBegun;
                begunSinceFinished.clear();
            }
        };
        if (!aimAtTask) {
            for (uint32_t seen = 0; seen < wanted;) {
                const std::string line = child.readLine();
                if (line.empty())
                    break;
                take(line);
                seen += line.starts_with("begin ");
            }
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 8000);
            while (std::chrono::steady_clock::now() < until) {
            }
        }
        // An aimed child ends by itself: everything it sent is read before the kill, which then
        // only collects it.
        for (std::string line = aimAtTask ? child.readLine() : std::string(); !line.empty(); line = child.readLine())
            take(line);
        const int status = child.kill();
        for (std::string line = child.readLine(); !line.empty(); line = child.readLine())
            take(line);
        ASSERT_TRUE(status == 128 + SIGKILL || status == 0) << "round " << round << ": the child failed with " << status;
        ++kills;
        killsInsideTasks += tasksRunning > 0;
        if (aimAtTask) {
            ++aimed;
            aimedInside += tasksRunning > 0 && status == 128 + SIGKILL;
            EXPECT_GT(tasksRunning, 0) << "round " << round << ": the kill aimed at change " << kill.change << " of task " << kill.task
                                       << " landed outside the task";
        }

        auto store = openCrashStore(documents);
        const std::optional<size_t> current = edits.editIn(store->currentSessionDir());
        const auto restored = StoredTexture::read(store->currentSessionDir() + "/bottomTexture", kSide);
        if (!store->hasValidLastSession() || !restored) {
            ++lost;
            ADD_FAILURE() << "round " << round << ": the session was lost";
        } else if (current && *current == lastFinished)
            ++old;
        else if (current && begunSinceFinished.contains(*current))
            ++inFlight;
        else {
            ++mixed;
            ADD_FAILURE() << "round " << round << ": the current folder holds "
                          << (current ? "edit " + std::to_string(*current) + ", neither finished nor in flight" : "a mix");
        }
        if (anyTemporaryName(documents)) {
            ++leftovers;
            ADD_FAILURE() << "round " << round << ": temporary names left after the start";
        }
    }
    std::cout << "[ stats    ] saves begun " << begun << ", kills " << kills << ", inside a picture task " << killsInsideTasks << " ("
              << aimedInside << " of " << aimed << " aimed there, " << changesPerTask << " changes a task); restored the last finished save "
              << old << ", one in flight " << inFlight << ", mixed " << mixed << ", lost " << lost << "\n";
    EXPECT_GE(begun, saves);
    EXPECT_GT(aimed, kills / 4);
    EXPECT_EQ(aimedInside, aimed);
    EXPECT_GT(inFlight, 0u);
}
