/*
 * Tests a DataStore that keeps one current session folder and a folder of saved sessions under a
 * fresh temporary documents folder per test. Helpers build session folders whose three files hold
 * a tag, read the tag back, and snapshot whole trees by relative path so that two folders can be
 * compared byte for byte. Tests check the listing order, saving whole copies, making a saved
 * session current through hard links, writing the current session into a staging folder that is
 * then swapped in, and setting a damaged session aside. They also check waiting for asynchronous
 * write tasks, and start-up removal of temporary names left by processes that have exited.
 */
#include "DataStore.h"

#include "../Platform/ForkedProcess.h"
#include "NSFileManager.h"
#include "SystemLog.h"
#include "TavricSavedSession.h"
#include "TestSupport.h"
#include "WriterProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

using tavric::test::TemporaryFolder;
namespace fs = std::filesystem;

namespace {

platform::NSFileManager& files() { return platform::NSFileManager::defaultManager(); }

std::vector<std::string> namesIn(const std::string& folder)
{
    // A folder that is missing or cannot be listed reads as empty instead of failing the test.
    return files().contentsOfDirectoryAtPath(folder).value_or(std::vector<std::string> {});
}

// Every file of a folder tree by its relative path, with its bytes.
std::map<std::string, std::string> treeContents(const std::string& folder)
{
    std::map<std::string, std::string> contents;
    std::error_code error;
    // The error-code overloads keep a missing folder or unreadable entry from throwing; iteration
    // just stops and what was gathered so far is returned, so a missing folder gives an empty map.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // Only regular files are recorded, so two trees that differ only by empty subfolders
        // compare equal.
        if (it->is_regular_file())
            contents[fs::relative(it->path(), folder).string()] = tavric::test::textOf(files().contentsAtPath(it->path().string()).value_or(platform::Data {}));
    }
    return contents;
}

// Looks only at the folder's direct entries, not inside them; true once any name parses as a
// temporary file of some writer.
bool anyTemporaryName(const std::string& folder)
{
    for (const std::string& name : namesIn(folder))
        if (platform::WriterProcess::writerOfTemporaryFile(name))
            return true;
    return false;
}

// A complete folder of the newest layout (the iPad's tests look only at the listing), whose files
// say `tag`, with a creation date unless none is given.
void makeSession(const std::string& folder, const std::string& tag, std::optional<double> date = std::nullopt)
{
    // Parents are created as needed, since some tests build saved sessions before any store has
    // made savedSessions.
    files().createDirectoryAtPath(folder, true);
    // Each file holds "tag/name", so tag "a" puts "a/bottomTexture" in bottomTexture; that is the
    // text the tests compare against.
    for (const char* name : { "bottomTexture", "alphaTexture", "imageManipSettings" })
        tavric::test::writeTextFile(fs::path(folder) / name, tag + "/" + name);
    // The date goes through the session object, so a folder made without one is an undated session
    // that lists after the dated ones.
    if (date)
        TavricSavedSession::initWithSaveDir(folder)->setCreationDate(platform::Date { *date });
}

std::string tagOf(const std::string& folder)
{
    // Gives the whole text of bottomTexture, for example "chosen/bottomTexture", or the text of
    // empty data when the file is absent.
    return tavric::test::textOf(files().contentsAtPath(folder + "/bottomTexture").value_or(platform::Data {}));
}

std::vector<std::string> savedFolderNames(const DataStore& store)
{
    std::vector<std::string> names;
    // Names come out in the store's list order, which is what the ordering tests check.
    for (const auto& session : store.allSavedSessions())
        names.push_back(fs::path(session->saveDir()).filename().string());
    return names;
}

std::vector<std::string> savedTags(const DataStore& store)
{
    std::vector<std::string> tags;
    for (const auto& session : store.allSavedSessions())
        tags.push_back(tagOf(session->saveDir()));
    return tags;
}

// Each test gets its own temporary documents folder, and every store it opens works inside it.
class DataStoreTest : public ::testing::Test {
protected:
    // Opening a store creates currentSession and savedSessions if they are missing and scans the
    // saved ones; tests that need folders listed either make them first or rescan.
    std::shared_ptr<DataStore> openStore() { return DataStore::initWithSessionClass(DataStore::sessionClass<TavricSavedSession>(), documents()); }
    std::string documents() const { return m_folder.path().string(); }
    std::string current() const { return documents() + "/currentSession"; }
    std::string saved() const { return documents() + "/savedSessions"; }

private:
    TemporaryFolder m_folder;
};

} // namespace

TEST_F(DataStoreTest, FirstStartMakesBothFoldersAndHasNothingToOffer)
{
    auto store = openStore();
    bool isDirectory = false;
    EXPECT_TRUE(files().fileExistsAtPath(current(), &isDirectory) && isDirectory);
    EXPECT_TRUE(files().fileExistsAtPath(saved(), &isDirectory) && isDirectory);
    EXPECT_EQ(store->currentSessionDir(), current());
    EXPECT_EQ(store->savedSessionsDir(), saved());
    EXPECT_FALSE(store->hasSavedSessions());
    EXPECT_FALSE(store->hasValidLastSession());
    // A current session object exists even while its folder is empty; it is only not valid as a
    // last session.
    ASSERT_NE(store->currentSessionAs<TavricSavedSession>(), nullptr);
    EXPECT_EQ(store->currentSession()->saveDir(), current());
}

// Expected order: dated sessions by date, newest first (b 300, d 200, a 100), then the undated
// ones c and e in folder order.
TEST_F(DataStoreTest, ListsCompleteSessionsNewestFirstAndThoseWithoutADateLastInFolderOrder)
{
    // Built before the store is opened so that its first scan sees them.
    files().createDirectoryAtPath(saved(), true);
    makeSession(saved() + "/a", "a", 100);
    makeSession(saved() + "/b", "b", 300);
    makeSession(saved() + "/c", "c");
    makeSession(saved() + "/d", "d", 200);
    makeSession(saved() + "/e", "e");
    // An empty folder and a plain file stand for incomplete sessions; both must be logged and
    // skipped.
    files().createDirectoryAtPath(saved() + "/incomplete", true);
    tavric::test::writeTextFile(saved() + "/plainFile", "x");
    // A copy under way in another process, complete by its listing: not a session yet.
    std::string underWay = platform::WriterProcess::temporaryFileTemplate("f");
    // The template's last six characters are replaced by fixed letters, as a temporary-folder call
    // would fill them, giving a concrete temporary name for target "f".
    underWay.replace(underWay.size() - 6, 6, "abcdef");
    makeSession(saved() + "/" + underWay, "f", 400);
    // Dated newest of all (500), yet a dot-prefixed folder must not be listed.
    makeSession(saved() + "/.hidden", "hidden", 500);

    platform::SystemLogCapture log;
    auto store = openStore();
    EXPECT_EQ(savedFolderNames(*store), (std::vector<std::string> { "b", "d", "a", "c", "e" }));
    EXPECT_TRUE(store->hasSavedSessions());
    EXPECT_TRUE(log.contains("Incomplete saved session: " + saved() + "/incomplete"));
    EXPECT_TRUE(log.contains("Incomplete saved session: " + saved() + "/plainFile"));
    // Temporary names are skipped silently and are not reported as incomplete.
    EXPECT_FALSE(log.contains("tmp-"));
    EXPECT_TRUE(files().fileExistsAtPath(saved() + "/incomplete")) << "an incomplete folder is left alone";

    // A rescan makes new objects that still equal the old ones, and hands them the metadata queue.
    const auto before = store->allSavedSessions();
    store->detectSavedSessions();
    const auto after = store->allSavedSessions();
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i) {
        // Pointer inequality shows the rescan built new objects; isEqual shows they still describe
        // the same sessions.
        EXPECT_NE(before[i], after[i]);
        EXPECT_TRUE(before[i]->isEqual(*after[i]));
        EXPECT_NE(after[i]->metadataWriteQueue(), nullptr);
    }
    // Only listed saved sessions get the metadata queue; the current session does not.
    EXPECT_EQ(store->currentSession()->metadataWriteQueue(), nullptr);
}

TEST_F(DataStoreTest, SavingTwiceMakesTwoWholeCopiesTheLaterListedFirst)
{
    auto store = openStore();
    makeSession(current(), "first", 100);
    // Valid only now that the current folder holds the three files; the first test shows an empty
    // one is not.
    ASSERT_TRUE(store->hasValidLastSession());
    ASSERT_TRUE(store->saveCurrentSession());
    // Overwrites the same current folder with a later date, so the second copy must list first.
    makeSession(current(), "second", 200);
    ASSERT_TRUE(store->saveCurrentSession());

    const auto sessions = store->allSavedSessions();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(savedTags(*store), (std::vector<std::string> { "second/bottomTexture", "first/bottomTexture" }));
    for (const auto& session : sessions)
        EXPECT_EQ(fs::path(session->saveDir()).filename().string().size(), 36u) << "a UUID names the copy";
    EXPECT_NE(sessions[0]->saveDir(), sessions[1]->saveDir());
    // sessions[0] is the later copy, which must match the current folder file for file.
    EXPECT_EQ(treeContents(sessions[0]->saveDir()), treeContents(current()));
    // The copy is built under a temporary name and renamed; no such name may be left behind.
    EXPECT_FALSE(anyTemporaryName(saved()));
}

TEST_F(DataStoreTest, ACopyThatFailsHalfWayLeavesNoFolderAndTheListAsItWas)
{
    auto store = openStore();
    makeSession(current(), "small", 100);
    ASSERT_TRUE(store->saveCurrentSession());
    // 64 KiB, well past the 16 KiB limit set below, so copying this file must fail part way.
    tavric::test::writeTextFile(current() + "/originalImage.jpg", std::string(64 * 1024, 'x'));
    {
        // The limit applies only inside this block and is lifted before the checks that follow.
        tavric::test::FileSizeLimit limit(16 * 1024);
        EXPECT_FALSE(store->saveCurrentSession());
    }
    // Only the first save's folder is left in savedSessions.
    EXPECT_EQ(namesIn(saved()).size(), 1u) << "neither a partial copy nor its temporary folder stays";
    EXPECT_EQ(store->allSavedSessions().size(), 1u);
}

TEST_F(DataStoreTest, MakingASessionCurrentReplacesTheCurrentFolderByACopy)
{
    auto store = openStore();
    makeSession(saved() + "/chosen", "chosen", 100);
    store->detectSavedSessions();
    makeSession(current(), "live", 200);
    // A file found only in the live folder; it must be gone after the switch.
    tavric::test::writeTextFile(current() + "/thumbnail", "only in the live folder");
    const auto before = store->currentSession();
    // The only listed session, so index 0 is "chosen".
    const auto chosen = store->allSavedSessions().at(0);

    platform::Error error;
    // On failure the error description is printed with the assertion.
    ASSERT_TRUE(store->makeSessionCurrent(*chosen, &error)) << error.description;
    // Equal trees prove that the thumbnail from the old folder did not survive.
    EXPECT_EQ(treeContents(current()), treeContents(saved() + "/chosen")) << "nothing of the old folder is left";
    // Switching hands out a new current session object, while its folder path stays the same.
    EXPECT_NE(store->currentSession(), before);
    EXPECT_EQ(store->currentSession()->saveDir(), current());
    EXPECT_EQ(tagOf(saved() + "/chosen"), "chosen/bottomTexture") << "the saved session is untouched";
    EXPECT_FALSE(anyTemporaryName(documents()));

    // The current session itself: nothing happens.
    const auto same = store->currentSession();
    // A fresh object whose folder is the current one counts as the current session, so nothing is
    // copied and the object stays the same.
    EXPECT_TRUE(store->makeSessionCurrent(*TavricSavedSession::initWithSaveDir(current())));
    EXPECT_EQ(store->currentSession(), same);
    EXPECT_EQ(tagOf(current()), "chosen/bottomTexture");
}

TEST_F(DataStoreTest, ALoadedSessionSharesTheSavedFilesAndWhatIsDoneAfterLeavesThemAsTheyWere)
{
    auto store = openStore();
    makeSession(saved() + "/chosen", "chosen", 100);
    store->detectSavedSessions();
    const auto savedContents = treeContents(saved() + "/chosen");
    ASSERT_TRUE(store->makeSessionCurrent(*store->allSavedSessions().at(0)));
    struct stat savedFile {}, currentFile {};
    ASSERT_EQ(::stat((saved() + "/chosen/bottomTexture").c_str(), &savedFile), 0);
    ASSERT_EQ(::stat((current() + "/bottomTexture").c_str(), &currentFile), 0);
    // Same inode on the same file system: the current file is a hard link to the saved one.
    EXPECT_EQ(currentFile.st_ino, savedFile.st_ino) << "the load copies no bytes";

    // Saves of either kind write their files as the session's writers do, by a rename.
    for (const bool async : { false, true }) {
        SCOPED_TRACE(async ? "save in the background" : "save at once");
        const std::string edited = async ? "edited later" : "edited";
        // The same path is run once synchronously and once as a background save.
        ASSERT_TRUE(store->writeCurrentSession(
            [&](SavedSession& staging) {
                // An atomic write puts new bytes into a new inode and renames it over the link, so
                // the saved file that shared the old inode keeps its bytes.
                return files().writeDataAtomically(platform::Data(edited.begin(), edited.end()), staging.saveDir() + "/bottomTexture");
            },
            nullptr, async));
        // In the background case the save has not landed until its task has run.
        DataStore::waitForAllAsyncWriteTasksToFinish();
        store->lockSessionFolders(); // swaps in the finished save
        EXPECT_EQ(tagOf(current()), edited);
        // After both kinds of save, the saved session's files must still read as they did before
        // the load.
        EXPECT_EQ(treeContents(saved() + "/chosen"), savedContents);
    }
    // Removing the current folder removes links only; the saved files survive.
    store->deleteCurrentSession();
    EXPECT_EQ(treeContents(saved() + "/chosen"), savedContents);
}

TEST_F(DataStoreTest, AFailedMakeCurrentReturnsAnErrorAndKeepsTheCurrentSession)
{
    auto store = openStore();
    makeSession(current(), "live", 200);
    makeSession(saved() + "/large", "large", 100);
    // In a folder of its own: a folder's files are copied, where a file beside the others would be linked.
    files().createDirectoryAtPath(saved() + "/large/pictures", true);
    tavric::test::writeTextFile(saved() + "/large/pictures/originalImage.jpg", std::string(64 * 1024, 'x'));
    const auto liveContents = treeContents(current());
    const auto liveObject = store->currentSession();

    struct Case {
        const char* name;
        std::string folder;
        bool limitFileSize;
    };
    // One case fails before anything is copied and one fails part way through the copy; both must
    // leave the live folder untouched.
    for (const Case& c : { Case { "missing folder", saved() + "/missing", false }, Case { "copy cut short", saved() + "/large", true } }) {
        SCOPED_TRACE(c.name);
        platform::SystemLogCapture log;
        platform::Error error;
        bool made = true;
        {
            // Held in an optional so the limit is set only for the cut-short case and is lifted at
            // the end of the block.
            std::optional<tavric::test::FileSizeLimit> limit;
            if (c.limitFileSize)
                limit.emplace(16 * 1024);
            // Failure must come back as false with an error, never as an exception.
            EXPECT_NO_THROW(made = store->makeSessionCurrent(*TavricSavedSession::initWithSaveDir(c.folder), &error));
        }
        EXPECT_FALSE(made);
        EXPECT_FALSE(error.description.empty());
        // The logged line must carry the same description that was returned in the error.
        EXPECT_TRUE(log.contains("ERROR copying current sesson in makeSessionCurrent: " + error.description));
        EXPECT_EQ(treeContents(current()), liveContents);
        // The very same session object is kept, not just a folder with the same contents.
        EXPECT_EQ(store->currentSession(), liveObject);
        EXPECT_TRUE(store->hasValidLastSession());
        // No staging or retired folder may be left in the documents folder.
        EXPECT_FALSE(anyTemporaryName(documents()));
    }
}

TEST_F(DataStoreTest, DeletingASavedSessionRemovesItAndDeletingTheCurrentOneEmptiesIt)
{
    auto store = openStore();
    makeSession(saved() + "/old", "old", 100);
    makeSession(saved() + "/new", "new", 200);
    makeSession(current(), "live", 300);
    store->detectSavedSessions();

    // Index 1 is "old", since its date (100) lists it after "new" (200).
    store->deleteSession(*store->allSavedSessions().at(1));
    EXPECT_EQ(namesIn(saved()), std::vector<std::string> { "new" });
    EXPECT_EQ(savedFolderNames(*store), std::vector<std::string> { "new" });

    const auto listed = store->allSavedSessions();
    const auto before = store->currentSession();
    // A session whose folder is the current one empties that folder but keeps the folder itself.
    store->deleteSession(*TavricSavedSession::initWithSaveDir(current()));
    bool isDirectory = false;
    EXPECT_TRUE(files().fileExistsAtPath(current(), &isDirectory) && isDirectory);
    EXPECT_TRUE(namesIn(current()).empty());
    // A fresh current session object is handed out, now over an empty folder.
    EXPECT_NE(store->currentSession(), before);
    EXPECT_FALSE(store->hasValidLastSession());
    // The vectors hold the same shared pointers, so equality shows the list was not rebuilt.
    EXPECT_EQ(store->allSavedSessions(), listed) << "the list is not rescanned";
    EXPECT_FALSE(anyTemporaryName(documents()));
    EXPECT_FALSE(anyTemporaryName(saved()));
}

// A current session that could not be restored is moved whole beside the others, under the date
// and time, and listed nowhere; a fresh current session takes its place. A second one the same
// second gets a name of its own.
TEST_F(DataStoreTest, ACurrentSessionSetAsideKeepsEveryFileOutsideTheListAndLeavesAFreshOne)
{
    auto store = openStore();
    makeSession(current(), "damaged", 300);
    makeSession(saved() + "/kept", "kept", 100);
    store->detectSavedSessions();
    const auto before = treeContents(current());
    const auto previous = store->currentSession();

    platform::Error error;
    // Returns the path the folder was moved to, or nothing with the error filled in.
    const std::optional<std::string> aside = store->setCurrentSessionAside(&error);
    ASSERT_TRUE(aside) << error.description;
    // Set-aside folders go under documents/damagedSessions, outside savedSessions, which is why
    // they are not listed.
    EXPECT_EQ(fs::path(*aside).parent_path(), fs::path(documents()) / "damagedSessions");
    EXPECT_EQ(treeContents(*aside), before);
    EXPECT_TRUE(namesIn(current()).empty());
    EXPECT_NE(store->currentSession(), previous);
    EXPECT_FALSE(store->hasValidLastSession());
    EXPECT_EQ(savedTags(*store), std::vector<std::string> { "kept/bottomTexture" });

    makeSession(current(), "again", 400);
    // No error pointer here; made straight after the first, so it may fall in the same second and
    // must still get its own name.
    const std::optional<std::string> second = store->setCurrentSessionAside();
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *aside);
    EXPECT_EQ(tagOf(*second), "again/bottomTexture");
    EXPECT_EQ(tagOf(*aside), "damaged/bottomTexture");

    // A new store on the same folder neither lists nor removes them.
    store.reset();
    store = openStore();
    EXPECT_EQ(savedTags(*store), std::vector<std::string> { "kept/bottomTexture" });
    EXPECT_FALSE(store->hasValidLastSession());
    // The new store leaves the set-aside folder and its files alone.
    EXPECT_EQ(treeContents(*aside), before);
}

TEST_F(DataStoreTest, WritingTheCurrentSessionSwapsInAWholeCopyOrLeavesTheOldOne)
{
    auto store = openStore();
    makeSession(current(), "old", 100);
    const auto oldContents = treeContents(current());

    // Writers that fail leave the old folder as it was, whatever they wrote.
    auto scribble = [](SavedSession& staging) { tavric::test::writeTextFile(staging.saveDir() + "/bottomTexture", "half"); };
    // A writer that returns false makes the whole write fail.
    EXPECT_FALSE(store->writeCurrentSession([&](SavedSession& staging) {
        scribble(staging);
        return false;
    }));
    platform::Error error;
    // A writer that throws makes the write fail, and the exception's message becomes the error
    // description.
    EXPECT_FALSE(store->writeCurrentSession(
        [&](SavedSession& staging) -> bool {
            scribble(staging);
            throw std::runtime_error("disk gone");
        },
        &error));
    EXPECT_EQ(error.description, "disk gone");
    // Despite the "half" written by both failing writers, the current folder is unchanged.
    EXPECT_EQ(treeContents(current()), oldContents);

    const auto before = store->currentSession();
    ASSERT_TRUE(store->writeCurrentSession([](SavedSession& staging) {
        // The writer works in a staging folder beside the current one, never in currentSession
        // itself.
        EXPECT_NE(staging.saveDir(), fs::path(staging.saveDir()).parent_path().string() + "/currentSession");
        tavric::test::writeTextFile(staging.saveDir() + "/bottomTexture", "new");
        // A write task of this save lands before the folder is swapped in.
        DataStore::startAsyncWriteTask([dir = staging.saveDir()] { tavric::test::writeTextFile(dir + "/late", "late"); });
        return true;
    }));
    EXPECT_EQ(tagOf(current()), "new");
    // The task started inside the writer has landed in the folder that was swapped in.
    EXPECT_EQ(tavric::test::textOf(files().contentsAtPath(current() + "/late").value_or(platform::Data {})), "late");
    EXPECT_EQ(tavric::test::textOf(files().contentsAtPath(current() + "/alphaTexture").value_or(platform::Data {})), "old/alphaTexture")
        << "the writer starts from a copy of the current folder";
    // A successful write hands out a new current session object.
    EXPECT_NE(store->currentSession(), before);
    // No staging or retired folder may be left beside the current one.
    EXPECT_FALSE(anyTemporaryName(documents()));
}

// A write task of an earlier save that is still running when the current folder is replaced or
// removed must not land its file in the folder that took its place.
TEST_F(DataStoreTest, ReplacingOrDeletingTheCurrentFolderWaitsForPendingWriteTasks)
{
    auto store = openStore();
    makeSession(saved() + "/chosen", "chosen", 100);
    store->detectSavedSessions();
    const auto chosen = store->allSavedSessions().at(0);

    // Each operation is run against the same fresh "live" folder and a pending task that targets
    // it.
    const std::vector<std::pair<const char*, std::function<void()>>> operations {
        { "make current", [&] { store->makeSessionCurrent(*chosen); } },
        { "delete current", [&] { store->deleteCurrentSession(); } },
    };
    for (const auto& operation : operations) {
        SCOPED_TRACE(operation.first);
        // Rebuilt every round, since deleting in the previous round empties the current folder.
        makeSession(current(), "live", 200);
        std::mutex mutex;
        std::condition_variable changed;
        bool operationDone = false;
        // The task writes once the operation has returned, which a store that does not wait lets
        // happen; a store that waits holds the operation until the task has written, and the
        // bound below only keeps that case from waiting for ever.
        DataStore::startAsyncWriteTask([&, path = current() + "/stale"] {
            {
                std::unique_lock lock(mutex);
                // The 200 ms bound is the one the comment above refers to.
                changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return operationDone; });
            }
            tavric::test::writeTextFile(path, "stale");
        });
        // The flag is set only after the operation has returned, under the mutex, and the task is
        // woken so it can go on to write.
        std::thread caller([&] {
            operation.second();
            std::lock_guard lock(mutex);
            operationDone = true;
            changed.notify_all();
        });
        caller.join();
        // The task has either written or given up before the check, so the result does not depend
        // on timing.
        DataStore::waitForAllAsyncWriteTasksToFinish();
        EXPECT_FALSE(files().fileExistsAtPath(current() + "/stale"));
    }
}

TEST_F(DataStoreTest, PerformBlockVisitsTheCurrentSessionOnlyWhenCompleteThenTheListInOrder)
{
    makeSession(saved() + "/older", "older", 100);
    makeSession(saved() + "/newer", "newer", 200);
    // Opened after the saved folders exist, so its first scan lists them.
    auto store = openStore();
    auto visited = [&] {
        std::vector<std::string> names;
        store->performBlockOnAllSession([&](SavedSession& session) { names.push_back(fs::path(session.saveDir()).filename().string()); });
        return names;
    };
    // The current folder is still empty, so it is skipped.
    EXPECT_EQ(visited(), (std::vector<std::string> { "newer", "older" }));
    // Once complete, the current session is visited first even without a date, ahead of "newer"
    // and "older" in list order.
    makeSession(current(), "live");
    EXPECT_EQ(visited(), (std::vector<std::string> { "currentSession", "newer", "older" }));
}

TEST_F(DataStoreTest, AReaderNeverSeesAHalfBuiltListWhileAnotherThreadRescans)
{
    // Dates 0 to 11, one per session, so every scan must find all 12.
    constexpr size_t sessionCount = 12;
    for (size_t i = 0; i < sessionCount; ++i)
        makeSession(saved() + "/s" + std::to_string(i), "s", double(i));
    auto store = openStore();
    std::atomic<bool> stop = false;
    // Rescans without pause until told to stop, so the reads below overlap scans.
    std::thread rescanner([&] {
        while (!stop)
            store->detectSavedSessions();
    });
    size_t wrongSizes = 0;
    for (int read = 0; read < 200; ++read) {
        const auto sessions = store->allSavedSessions();
        // Mismatches are counted rather than asserted inside the loop, giving one clear failure at
        // the end.
        wrongSizes += sessions.size() != sessionCount;
        // Walking the list under the folder lock sees one whole list too.
        size_t walked = 0;
        store->performBlockOnAllSession([&](SavedSession&) { ++walked; });
        wrongSizes += walked != sessionCount;
    }
    stop = true;
    // The rescanner is joined before the check, so it can no longer touch the store.
    rescanner.join();
    EXPECT_EQ(wrongSizes, 0u);
}

TEST_F(DataStoreTest, StartUpRemovesWhatGoneProcessesLeftAndKeepsWhatALiveOneWrites)
{
    // An empty name would make the temporary names below meaningless.
    const std::string gone = nameOfAFinishedProcess();
    ASSERT_FALSE(gone.empty());
    const std::string live = platform::WriterProcess::currentName();
    // Builds ".target.tmp-writer-abc123", for example ".currentSession.tmp-" followed by the gone
    // name and "-abc123".
    auto temporaryName = [](const std::string& target, const std::string& writer) { return "." + target + ".tmp-" + writer + "-abc123"; };

    makeSession(current(), "live", 100);
    // Left by the gone process: must be removed. The twin below, written by this live process,
    // must be kept.
    makeSession(saved() + "/" + temporaryName("0C6B1D6E-AAAA-BBBB-CCCC-DDDDEEEEFFFF", gone), "partial copy", 200);
    makeSession(saved() + "/" + temporaryName("0C6B1D6E-AAAA-BBBB-CCCC-000000000000", live), "copy under way", 200);
    // A staging folder for currentSession and a file unrelated to sessions, both from the gone
    // process; both must go.
    makeSession(documents() + "/" + temporaryName("currentSession", gone), "staging", 300);
    tavric::test::writeTextFile(documents() + "/" + temporaryName("unrelated.txt", gone), "x");
    // An atomic write inside the current folder cut short.
    tavric::test::writeTextFile(current() + "/" + temporaryName("sessionProperties", gone), "<plist");

    auto store = openStore();
    // Only the live writer's folder survives in savedSessions.
    EXPECT_EQ(namesIn(saved()), std::vector<std::string> { temporaryName("0C6B1D6E-AAAA-BBBB-CCCC-000000000000", live) });
    EXPECT_EQ(namesIn(documents()), (std::vector<std::string> { "currentSession", "savedSessions" }));
    // The cut-short atomic write is gone; sessionProperties is the file that setting the creation
    // date wrote.
    EXPECT_EQ(namesIn(current()), (std::vector<std::string> { "alphaTexture", "bottomTexture", "imageManipSettings", "sessionProperties" }));
    // A temporary folder is never listed, even one that is complete.
    EXPECT_FALSE(store->hasSavedSessions());
}

TEST_F(DataStoreTest, StartUpPutsBackACurrentFolderWhoseSwapWasCutShort)
{
    const std::string gone = nameOfAFinishedProcess();
    ASSERT_FALSE(gone.empty());
    // Killed between the two renames of a swap on a file system without atomic exchange: the
    // current folder is only under its retired name, and the new one still under its staging name.
    makeSession(documents() + "/.currentSession.previous.tmp-" + gone + "-abc123", "before", 100);
    makeSession(documents() + "/.currentSession.tmp-" + gone + "-def456", "after", 200);
    auto store = openStore();
    // Recovery puts the retired folder back, not the staging folder.
    EXPECT_EQ(tagOf(current()), "before/bottomTexture");
    EXPECT_TRUE(store->hasValidLastSession());
    // Neither temporary name is left once the folder has been put back.
    EXPECT_EQ(namesIn(documents()), (std::vector<std::string> { "currentSession", "savedSessions" }));
}
