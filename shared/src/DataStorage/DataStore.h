#pragma once

#include "Error.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class DispatchQueue;
class NSOperationQueue;
}
class SavedSession;

// The session store on disk: the folder of the current session, which always holds the live
// editing state (the edit session saves into it and restores from it), and the folder of saved
// sessions, each a complete copy of the current one. It lists the complete saved sessions newest
// first, copies the current session into a new saved one, copies a saved one back over the
// current one, and deletes sessions. It knows nothing of what a session folder holds: it asks the
// session objects it makes (of the class it was given) whether a folder is complete and when it
// was made. One store exists per editor screen.
//
// Folders are never changed in place: a copy is built under a temporary name beside its
// destination, flushed to the disk and renamed (or swapped) in when it is whole, and a folder to
// be removed is first renamed away. Killed at any moment, the current folder is the old one or the new one, a saved
// session is listed whole or not at all, and what the kill left under temporary names is removed
// when the next store starts. Before a folder is copied, replaced or removed, the pending write
// tasks and property-list writes are waited for, so that none lands in a folder that is gone.
//
// A save that leaves its pictures to write tasks (the save on entering the background) goes the
// same way, only later: its copy is swapped in by the last of its write tasks once all of them
// have landed and the copy is flushed and marked complete; until then the current folder is the
// one from before. A complete copy that a kill kept from being swapped in is swapped in by the
// next store's start-up; a copy not marked complete is removed there.
//
// The list is built apart and published under a lock, so the migration may rescan it off the main
// thread while the editor screens read it. The folders themselves are guarded by a second lock,
// which the migration holds for its whole run and which every operation that reads or changes a
// folder takes.
//
// Its class-level part is the process-wide queue of asynchronous write tasks, which lives in the
// imaging layer (AsyncWriteTasks) so that the texture writer below this layer can use it; those
// operations forward to it.
class DataStore {
public:
    using SessionClass = std::function<std::shared_ptr<SavedSession>(const std::string& folder)>;
    template<class T>
    static SessionClass sessionClass()
    {
        return [](const std::string& folder) -> std::shared_ptr<SavedSession> { return T::initWithSaveDir(folder); };
    }

    // An empty documents directory means the user's: "<XDG_DATA_HOME or ~/.local/share>/Tavric/Documents".
    static std::shared_ptr<DataStore> initWithSessionClass(SessionClass sessionClass, std::string documentsDirectory = {});
    ~DataStore();
    DataStore(const DataStore&) = delete;
    DataStore& operator=(const DataStore&) = delete;

    static std::string userDocumentsDirectory();
    // The folders a store on the documents directory writes: the current session's and the
    // saved sessions'.
    static std::vector<std::string> sessionFoldersIn(const std::string& documentsDirectory);
    // The lock file beside the current session that the editor holds while it runs
    // (SingleInstance), so that no two editors ever write one session folder.
    static std::string editorLockPathIn(const std::string& documentsDirectory);

    // Rescans the saved-session folders and publishes the new list, once the property-list writes
    // still queued have landed. Any thread but the metadata write queue's.
    void detectSavedSessions();
    // Copies the current session into a new saved session; true when it was copied whole.
    bool saveCurrentSession();
    // Replaces whatever is at the path by a copy of the current session; true when it was copied
    // whole (what was at the path is then gone, and otherwise untouched).
    bool saveCurrentSessionToPath(const std::string& destination);
    // A saved session's folder is removed and the list rescanned; the current session (same
    // folder) is cleared instead and the list left as it is.
    void deleteSession(const SavedSession& session);
    // The current folder becomes empty and a new current-session object is made.
    void deleteCurrentSession();
    // A current session that could not be restored is never deleted: its folder moves whole into
    // "damagedSessions/<date and time>" beside it, which nothing lists, and an empty current
    // folder takes its place. The folder it went to; nothing (logged, error set) when it could not
    // be moved, and the current folder is then left as it is.
    std::optional<std::string> setCurrentSessionAside(platform::Error* error = nullptr);
    static constexpr const char* damagedSessionsFolderName = "damagedSessions";
    // Replaces the current folder by a copy of the session's folder, its files linked rather than
    // copied where the disk allows. On failure (logged, error set) the current folder and object
    // are those from before.
    bool makeSessionCurrent(const SavedSession& session, platform::Error* error = nullptr);
    // Runs `write` on a session object over a copy of the current folder made beside it, then
    // swaps that copy in: killed at any moment, the current folder is the old one or the new one.
    // Write tasks `write` started are waited for before the swap. False (error set) when the copy,
    // the write (it answered false or threw) or the swap failed; the current folder is then as
    // before. The current-session object is replaced on success.
    //
    // With `allowAsyncWriting` the write tasks are not waited for, and the copy starts as links to
    // the current folder's files (every session file is replaced by a rename, never rewritten in
    // place, so the current folder keeps its own). The copy is swapped in once they have all
    // finished: by the last of them, else by the next operation of this store that takes the
    // folder lock, else by the next store's start-up. True then means the copy was written and
    // waits for its tasks; a task that failed drops the copy, and the current folder stays as it
    // was. Copies are swapped in in the order their saves began; an older one that finishes after
    // a newer one was swapped in is dropped.
    bool writeCurrentSession(const std::function<bool(SavedSession& staging)>& write, platform::Error* error = nullptr,
                             bool allowAsyncWriting = false);
    // The current session first when it is complete, then the listed saved sessions in list
    // order, all under the folder lock.
    void performBlockOnAllSession(const std::function<void(SavedSession&)>& block);

    bool hasSavedSessions() const;
    bool hasValidLastSession() const;

    // Copies, taken under the list lock.
    std::vector<std::shared_ptr<SavedSession>> allSavedSessions() const;
    void setAllSavedSessions(std::vector<std::shared_ptr<SavedSession>> sessions);
    std::shared_ptr<SavedSession> currentSession() const;
    void setCurrentSession(std::shared_ptr<SavedSession> session);
    template<class T>
    std::shared_ptr<T> currentSessionAs() const
    {
        return std::dynamic_pointer_cast<T>(currentSession());
    }

    std::string savedSessionsDir() const;
    void setSavedSessionsDir(const std::string& path);
    std::string currentSessionDir() const;
    void setCurrentSessionDir(const std::string& path);

    // The lock over the session folders (recursive). The migration holds it for its whole run,
    // and the edit session's save and restore take it, so no restore reads a folder the
    // migration is rewriting. A save whose tasks have all finished is swapped in first, so that a
    // restore reads the newest whole save.
    std::unique_lock<std::recursive_mutex> lockSessionFolders();

    static platform::NSOperationQueue& asyncWriteTasksQueue();
    static void startAsyncWriteTask(std::function<void()> task);
    static void waitForAllAsyncWriteTasksToFinish();

private:
    explicit DataStore(SessionClass sessionClass);
    std::shared_ptr<SavedSession> makeCurrentSessionObject() const;
    // Lets every write aimed at the folders finish first: write tasks and queued property lists.
    void waitForPendingWrites();
    void sweepLeftovers();
    // Runs a session writer on the folder: false, with the failure, when it fails or throws.
    bool writeSessionInto(const std::function<bool(SavedSession&)>& write, const std::string& folder,
                          platform::Error& failure);
    bool stageCurrentSession(const std::function<bool(SavedSession& staging)>& write, platform::Error* error);
    // On the write-task queue once the tasks of staged save `number` have finished.
    void finishStagedSave(uint64_t number, const std::string& folder, bool allWritesLanded);
    // Swaps in the newest staged save whose writes have all landed; under the folder lock.
    void swapInFinishedStagedSave();

    const SessionClass m_sessionClass;
    const std::shared_ptr<platform::DispatchQueue> m_metadataWriteQueue;

    // Guards the list, the current-session object and the folder paths.
    mutable std::mutex m_listLock;
    std::vector<std::shared_ptr<SavedSession>> m_allSavedSessions;
    std::shared_ptr<SavedSession> m_currentSession;
    std::string m_savedSessionsDir;
    std::string m_currentSessionDir;

    std::recursive_mutex m_foldersLock;

    // Saves whose copies wait for their write tasks or, finished and marked complete, for the
    // folder lock.
    struct StagedSave {
        uint64_t number = 0;
        std::string folder;
        bool complete = false;
    };
    std::mutex m_stagedLock;
    std::condition_variable m_stagedSettled;
    std::vector<StagedSave> m_stagedSaves;
    uint64_t m_lastStagedNumber = 0;
    uint64_t m_lastSwappedInNumber = 0;
    // Staged saves whose follow-up on the write-task queue has not returned yet: the store is
    // not destroyed under it.
    size_t m_unsettledStagedSaves = 0;
};
