/*
 * Checks that the desktop entry registering the file-hosting callback scheme follows the app-key
 * setting, with the desktop's folders and preferences redirected into a test folder.
 * `FileHostingCallbackScheme::followSetting` writes the entry from the key as it stands when
 * called. While its returned follower lives, each change to the setting rewrites or removes the
 * entry. `CallbackSchemeEntry::registerSchemes` refuses when the program's own desktop entry is
 * missing or a scheme is malformed. A fake `update-desktop-database` on `PATH` counts how often
 * the handler cache is refreshed.
 */
#include "CallbackSchemeEntry.h"
#include "FileHostingCallbackScheme.h"
#include "FileHostingSettings.h"
#include "NSUserDefaults.h"
#include "NotificationObserverToken.h"
#include "RunLoop.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace platform;

namespace tavric::test {
namespace {

namespace fs = std::filesystem;

// The desktop's folders in a folder of the test's own, with the program installed in it.
class FileHostingCallbackSchemeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With `XDG_DATA_HOME` here, the callback entry is expected under `data/applications`, as
        // the first test checks.
        environment.set("XDG_DATA_HOME", (folder / "data").string());
        environment.set("XDG_DATA_DIRS", (folder / "system").string());
        // The handler cache's tool is not the subject here.
        environment.set("PATH", (folder / "no-tools").string());
        NSUserDefaults::setStandardUserDefaultsPathForTesting((folder / "Preferences.plist").string());
        fs::create_directories(folder / "system/applications");
        // The `Exec` path holds a quote, spaces and an ampersand, so a later check can show the
        // command is copied verbatim.
        writeTextFile(folder / "system/applications/tavric.desktop",
                      "[Desktop Entry]\nType=Application\nName=Tavric\nExec=\"/opt/a & b/bin/tavric\" %U\n");
    }
    // An empty path undoes the redirection made in `SetUp`.
    void TearDown() override { NSUserDefaults::setStandardUserDefaultsPathForTesting({}); }

    // A null key stores a null `Value`, clearing the setting.
    static void setKey(const char* key)
    {
        NSUserDefaults::standardUserDefaults().setObject_forKey(key ? Value(key) : Value(),
                                                                FileHostingSettings::appKeyDefaultsKey);
        // Running the loop lets the follower see the change before the entry is read.
        RunLoop::main().runUntilIdle();
    }
    static std::optional<std::string> entry()
    {
        const fs::path path = CallbackSchemeEntry::entryPath();
        if (!fs::exists(path))
            return std::nullopt;
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TemporaryFolder folder;
    ScopedEnvironment environment;
};

TEST_F(FileHostingCallbackSchemeTest, TheDesktopsSchemeFollowsTheSettingAtLaunchAndAtEveryChange)
{
    NSUserDefaults::standardUserDefaults().setObject_forKey(Value("FirstKey123"), FileHostingSettings::appKeyDefaultsKey);
    // The entry is written at once from the current key, lower-cased: `FirstKey123` gives
    // `db-firstkey123`.
    auto follower = FileHostingCallbackScheme::followSetting();
    EXPECT_EQ(CallbackSchemeEntry::entryPath(), folder / "data/applications/tavric-callbacks.desktop");
    ASSERT_TRUE(entry());
    EXPECT_NE(entry()->find("\nMimeType=x-scheme-handler/db-firstkey123;\n"), std::string::npos) << *entry();
    EXPECT_NE(entry()->find("\nExec=\"/opt/a & b/bin/tavric\" %U\n"), std::string::npos) << "the installed command";
    EXPECT_NE(entry()->find("\nNoDisplay=true\n"), std::string::npos);

    setKey("secondkey");
    ASSERT_TRUE(entry());
    EXPECT_NE(entry()->find("MimeType=x-scheme-handler/db-secondkey;\n"), std::string::npos) << *entry();
    EXPECT_EQ(entry()->find("firstkey"), std::string::npos);

    // A key that is no key names no scheme: nothing of it reaches the entry.
    setKey("x;\nExec=rm");
    // A key with a semicolon and a newline removes the entry rather than writing part of it.
    EXPECT_FALSE(entry());
    setKey("thirdkey");
    EXPECT_TRUE(entry());
    setKey(nullptr);
    EXPECT_FALSE(entry()) << "no key, no scheme";

    // Once the follower is gone, changes stay with the setting.
    follower.reset();
    setKey("fourthkey");
    EXPECT_FALSE(entry());
}

TEST_F(FileHostingCallbackSchemeTest, NothingIsRegisteredForAProgramThatIsNotInstalled)
{
    fs::remove(folder / "system/applications/tavric.desktop");
    NSUserDefaults::standardUserDefaults().setObject_forKey(Value("somekey"), FileHostingSettings::appKeyDefaultsKey);
    std::string why;
    // Fails because the system `tavric.desktop` was removed above; the reason comes back through
    // `why`.
    EXPECT_FALSE(CallbackSchemeEntry::registerSchemes({ "db-somekey" }, &why));
    EXPECT_NE(why.find("not installed"), std::string::npos) << why;
    // `why` is reused here; only the return value is checked.
    EXPECT_FALSE(CallbackSchemeEntry::registerSchemes({ "db-x\nExec=y" }, &why)) << "no scheme";
    auto follower = FileHostingCallbackScheme::followSetting();
    // Even with a valid key, following the setting writes no entry for an uninstalled program.
    EXPECT_FALSE(entry());
}

// The handler cache's tool is a process: a launch that changes nothing in the entry starts none.
TEST_F(FileHostingCallbackSchemeTest, TheHandlerCacheIsUpdatedOnlyWhenTheEntryChanges)
{
    fs::create_directories(folder / "tools");
    const fs::path runs = folder / "tool-runs";
    writeTextFile(folder / "tools/update-desktop-database", "#!/bin/sh\necho run >> '" + runs.string() + "'\n");
    fs::permissions(folder / "tools/update-desktop-database", fs::perms::owner_all);
    environment.set("PATH", (folder / "tools").string());
    // One line is appended per tool run; a missing file counts as zero.
    const auto runCount = [&runs] {
        std::ifstream in(runs);
        int count = 0;
        for (std::string line; std::getline(in, line);)
            ++count;
        return count;
    };
    struct Launch {
        const char* key;
        int runsAfter;
    };
    // Each row is a launch with the setting as it then is.
    for (const Launch& launch : { Launch { nullptr, 0 }, Launch { "somekey", 1 }, Launch { "somekey", 1 },
                                  Launch { "otherkey", 2 }, Launch { nullptr, 3 }, Launch { nullptr, 3 } }) {
        NSUserDefaults::standardUserDefaults().setObject_forKey(launch.key ? Value(launch.key) : Value(),
                                                                FileHostingSettings::appKeyDefaultsKey);
        auto follower = FileHostingCallbackScheme::followSetting();
        EXPECT_EQ(runCount(), launch.runsAfter) << "after a launch with key " << (launch.key ? launch.key : "none");
    }
}

} // namespace
} // namespace tavric::test
