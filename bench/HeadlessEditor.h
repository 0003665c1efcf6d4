#pragma once

// The editor as a fresh benchmark process runs it: headless, made from the interface file,
// launched and activated as the program is, with its documents, defaults and temporary files in
// a new private folder of its own.

#include "AppDelegate.h"
#include "BackgroundWarmUp.h"
#include "DataStore.h"
#include "MainInterfaceFile.h"
#include "NSFileManager.h"
#include "NSUserDefaults.h"
#include "RunLoop.h"
#include "TavricViewController.h"
#include "UIApplication.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <unistd.h>

namespace headless_editor {

// One launched editor and its private folder.
struct Launched {
    std::shared_ptr<AppDelegate> delegate;
    std::shared_ptr<TavricViewController> controller;
    std::string folder;

    // Ends the editor as the program does and removes its folder.
    void tearDown()
    {
        delegate->tearDown();
        platform::UIApplication::sharedApplication().setDelegate(nullptr);
        platform::RunLoop::main().runUntilIdle();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

// The editor launched, or nothing when the folder or the editor cannot be made. `folderPrefix`
// names the private folder under /tmp.
inline std::optional<Launched> launchInPrivateFolder(const std::string& folderPrefix)
{
    std::string folderTemplate = "/tmp/" + folderPrefix + "-XXXXXX";
    if (!::mkdtemp(folderTemplate.data()))
        return std::nullopt;
    const std::string& root = folderTemplate;
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    platform::NSUserDefaults::setStandardUserDefaultsPathForTesting(root + "/Preferences.plist");
    platform::setTemporaryDirectoryForTesting(root);
    // Not a first run: the tutorial would hold the launch until "Done".
    TavricViewController::markLaunchedBefore();

    MainInterfaceFile::registerEditorClasses();
    auto delegate = MainInterfaceFile::instantiateFromMainBundle();
    if (!delegate)
        return std::nullopt;
    auto& application = platform::UIApplication::sharedApplication();
    application.setDelegate(delegate);
    application.finishLaunching();
    application.enterForeground();
    platform::RunLoop::main().runUntilIdle();
    auto controller = std::dynamic_pointer_cast<TavricViewController>(delegate->mainViewController());
    if (!controller)
        return std::nullopt;
    return Launched { delegate, controller, root };
}

// Ends an application made from the interface file as the program does: the warm-up draws in a
// context of the canvas's share group, so it ends before the views and the process's context go.
inline void endApplication(const std::shared_ptr<AppDelegate>& delegate)
{
    BackgroundWarmUp::shared().waitUntilBackgroundWorkIsDone();
    delegate->tearDown();
    platform::UIApplication::sharedApplication().setDelegate(nullptr);
    platform::RunLoop::main().runUntilIdle();
    DataStore::waitForAllAsyncWriteTasksToFinish();
}

// Runs the main loop until `done` holds; false when it did not within `giveUpSeconds` (long
// enough for a 24 MP photo on a loaded machine: a run that takes longer has failed).
template<typename Condition>
bool runMainLoopUntil(Condition done, double giveUpSeconds = 120)
{
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(giveUpSeconds))
            return false;
        platform::RunLoop::main().runOnce(0.001);
    }
    return true;
}

} // namespace headless_editor
