#pragma once

// The session store killed at random moments: a child process saves, copies, loads and deletes
// sessions until the test kills it with SIGKILL. A new store then must find the current session as
// it was before the operation in flight or as it was after it, never a mix of the two; it must list
// only whole saved sessions and have removed what the killed process left under temporary names.
//
// The sessions are "edits": folders kept apart from the store, each with a file set of its own.
// The child's saves put the files of one edit into the current folder through the store, as the
// edit session's save does, so every folder of the store must equal one edit byte for byte. The
// child does no GL (a forked process must not touch its parent's context).

#include "../Platform/ForkedProcess.h"
#include "DataStore.h"
#include "NSFileManager.h"
#include "SavedSession.h"
#include "TavricSavedSession.h"
#include "WriterProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <malloc.h>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tavric::test {

// Each round forks and kills a process. Under AddressSanitizer a fork costs some twenty times as
// much (the sanitizer's allocator and stack depot are locked and copied page by page), so a
// sanitized build runs fewer rounds to stay within its time; the plain build runs the many.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool forksAreSlow = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool forksAreSlow = true;
#else
inline constexpr bool forksAreSlow = false;
#endif
#else
inline constexpr bool forksAreSlow = false;
#endif

inline uint32_t crashRounds(uint32_t plain, uint32_t sanitized) { return forksAreSlow ? sanitized : plain; }

using SessionTree = std::map<std::string, platform::Data>;

// Every file of a folder tree by its relative path, with its bytes; not the store's mark of a
// complete save, which a kill may leave in the folder it swapped in.
inline SessionTree sessionTreeOf(const std::string& folder)
{
    namespace fs = std::filesystem;
    SessionTree tree;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file() && it->path().filename() != ".completeSave")
            tree[fs::relative(it->path(), folder).string()] = platform::NSFileManager::defaultManager().contentsAtPath(it->path().string()).value_or(platform::Data {});
    return tree;
}

struct CrashEdits {
    std::vector<std::string> folders;
    std::vector<SessionTree> trees;

    void add(const std::string& folder)
    {
        folders.push_back(folder);
        trees.push_back(sessionTreeOf(folder));
    }
    // Which edit the folder holds, byte for byte; none for a mix or a partial folder.
    std::optional<size_t> editIn(const std::string& folder) const
    {
        const SessionTree tree = sessionTreeOf(folder);
        for (size_t i = 0; i < trees.size(); ++i)
            if (tree == trees[i])
                return i;
        return std::nullopt;
    }
};

// Anywhere in the tree: folders of copies and swaps, files of atomic writes.
inline bool anyTemporaryName(const std::string& folder)
{
    namespace fs = std::filesystem;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (platform::WriterProcess::writerOfTemporaryFile(it->path().filename().string()))
            return true;
    return false;
}

inline std::shared_ptr<DataStore> openCrashStore(const std::string& documents)
{
    return DataStore::initWithSessionClass(DataStore::sessionClass<TavricSavedSession>(), documents);
}

// The child: store operations in a random order, each announced as "begin <edit before> <edit
// after>" and confirmed with "end".
inline int runCrashOperations(ForkedProcess::Channel& channel, const std::string& documents, const CrashEdits& edits, uint32_t round)
{
    auto& files = platform::NSFileManager::defaultManager();
    auto store = openCrashStore(documents);
    std::optional<size_t> current = edits.editIn(store->currentSessionDir());
    if (!current)
        return 2;
    channel.send("ready");
    std::mt19937 random(round);
    for (int operation = 0; operation < 40; ++operation) {
        const auto saved = store->allSavedSessions();
        const int kind = int(random() % 4);
        auto announce = [&](size_t after) { channel.send("begin " + std::to_string(*current) + " " + std::to_string(after)); };
        if (kind == 0 || (kind == 2 && saved.empty())) {
            const size_t edit = random() % edits.trees.size();
            announce(edit);
            const bool written = store->writeCurrentSession([&](SavedSession& staging) {
                staging.eraseContents();
                for (const auto& file : edits.trees[edit])
                    if (!files.copyItemAtPath_toPath(edits.folders[edit] + "/" + file.first, staging.saveDir() + "/" + file.first))
                        return false;
                return true;
            });
            if (!written)
                return 3;
            current = edit;
        } else if (kind == 1 || (kind == 3 && saved.size() < 3)) {
            announce(*current);
            if (!store->saveCurrentSession())
                return 4;
        } else if (kind == 2) {
            const auto& chosen = saved[random() % saved.size()];
            const std::optional<size_t> edit = edits.editIn(chosen->saveDir());
            if (!edit)
                return 5;
            announce(*edit);
            if (!store->makeSessionCurrent(*chosen))
                return 6;
            current = edit;
        } else {
            announce(*current);
            store->deleteSession(*saved[random() % saved.size()]);
        }
        channel.send("end");
    }
    return 0;
}

struct CrashCounts {
    uint32_t kills = 0;
    uint32_t killsMidOperation = 0;
    uint32_t failures = 0;
};

// Kills the child `rounds` times at random moments and checks the store after each kill, then
// hands the reopened store and the edit it holds to `restores` (a further check; false fails).
// The current folder must hold an edit already.
inline CrashCounts runCrashRounds(const std::string& documents, const CrashEdits& edits, uint32_t rounds,
                                  const std::function<bool(const std::shared_ptr<DataStore>&, size_t edit)>& restores = {})
{
    std::mt19937 random(20261213);
    CrashCounts counts;
    for (uint32_t round = 1; round <= rounds && counts.failures == 0; ++round) {
        // The child's first large allocation would otherwise consolidate the free chunks of the
        // heap it shares with this process, copying most of its pages.
        ::malloc_trim(0);
        ForkedProcess child([&](ForkedProcess::Channel& channel) { return runCrashOperations(channel, documents, edits, round); });
        if (child.readLine() != "ready") {
            ADD_FAILURE() << "round " << round << ": the child could not start";
            ++counts.failures;
            break;
        }
        std::string lastBegin;
        bool ended = false;
        auto take = [&](const std::string& line) {
            if (line.starts_with("begin ")) {
                lastBegin = line;
                ended = false;
                return true;
            }
            ended = line == "end";
            return false;
        };
        // Killed while the operation it has just announced runs, at a random point within it.
        const uint32_t announced = 1 + random() % 4;
        for (uint32_t begun = 0; begun < announced;) {
            const std::string line = child.readLine();
            if (line.empty())
                break;
            begun += take(line);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 8000);
        while (std::chrono::steady_clock::now() < until) {
        }
        const int status = child.kill();
        ++counts.kills;
        for (std::string line = child.readLine(); !line.empty(); line = child.readLine())
            take(line);
        if ((status != 128 + SIGKILL && status != 0) || lastBegin.empty()) {
            ADD_FAILURE() << "round " << round << ": the child failed with " << status;
            ++counts.failures;
            break;
        }
        counts.killsMidOperation += !ended;

        std::istringstream words(lastBegin.substr(6));
        size_t before = 0, after = 0;
        words >> before >> after;
        auto store = openCrashStore(documents);
        const std::optional<size_t> current = edits.editIn(store->currentSessionDir());
        const bool expected = current && (*current == after || (!ended && *current == before));
        bool wholeSavedSessions = true;
        for (const auto& saved : store->allSavedSessions())
            wholeSavedSessions &= edits.editIn(saved->saveDir()).has_value();
        const bool clean = !anyTemporaryName(documents);
        const bool restored = !current || !restores || restores(store, *current);
        if (!expected || !wholeSavedSessions || !clean || !restored) {
            ++counts.failures;
            ADD_FAILURE() << "round " << round << " after \"" << lastBegin << "\"" << (ended ? " (ended)" : "") << ": current "
                          << (current ? std::to_string(*current) : std::string("mixed or missing"))
                          << (wholeSavedSessions ? "" : ", a listed saved session is not whole")
                          << (clean ? "" : ", temporary names left") << (restored ? "" : ", does not restore");
        }
    }
    std::cout << "[ stats    ] kills " << counts.kills << ", mid-operation " << counts.killsMidOperation << ", failures "
              << counts.failures << "\n";
    return counts;
}

} // namespace tavric::test
