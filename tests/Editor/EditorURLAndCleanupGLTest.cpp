// Activation URLs that are not files, and the start-up clean-up of the temporary directory.
#include "EditorTestSupport.h"
#include "FlickrManager.h"

#include <filesystem>

#include <sys/stat.h>

using namespace platform;
using namespace tavric::test;
namespace fs = std::filesystem;

namespace {

class EditorURLAndCleanupGLTest : public EditorAppTest { };

} // namespace

// Login and client callbacks are taken by their scheme alone; the file-hosting scheme only with
// an app key set; anything else is left to the caller.
TEST_F(EditorURLAndCleanupGLTest, CallbackURLsAreTakenByTheirScheme)
{
    launch();
    struct Case {
        const char* url;
        const char* appKey;
        bool taken;
    };
    const Case cases[] = {
        { "twitterkit-abc123://callback?oauth_token=secret", "", true },
        { "tavricipad://auth?frob=1", "", true },
        { "TavricIPad://auth", "", true },
        { "tavricipadx://auth", "", false },
        { "db-://1/connect", "", false },
        { "db-abcdefghij12345://1/connect?oauth_token=secret", "", false },
        { "db-abcdefghij12345://1/connect?oauth_token=secret", "abcdefghij12345", true },
        { "db-otherkey0000000://1/connect", "abcdefghij12345", false },
        { "https://example.com/photo.jpg", "abcdefghij12345", false },
        { "not a url", "", false },
        { "", "", false },
    };
    for (const Case& c : cases) {
        NSUserDefaults::standardUserDefaults().setObject_forKey(Value(std::string(c.appKey)), "DropboxAppKey");
        SystemLogCapture log;
        EXPECT_EQ(controller->handleActivationURL_withOptions(c.url, Value()), c.taken) << c.url;
        EXPECT_FALSE(log.contains("secret")) << c.url << ": a callback's token is never logged";
    }
    // A photo-sharing callback reaches the account manager, which acts only for a login that waits.
    ASSERT_TRUE(controller->flickrManager());
    EXPECT_TRUE(controller->handleActivationURL_withOptions("tavricipad://flickrauth?oauth_token=a&oauth_verifier=b", Value()));
    EXPECT_TRUE(controller->flickrManager()->flickrRequests().empty());
}

// An activation URL the program does not know is logged by its scheme and path alone: a sign-in
// callback of another client, or one typed by hand, still carries its code or token.
TEST_F(EditorURLAndCleanupGLTest, AnUnrecognisedActivationURLIsLoggedWithoutItsQueryOrFragment)
{
    launch();
    struct Case {
        const char* url;
        const char* logged;
    };
    const Case cases[] = {
        { "db-x:1/connect?code=SECRET&state=s", "db-x:1/connect" },
        { "db-x://1/connect?code=SECRET&state=s", "db-x://1/connect" },
        { "DB-X://me:SECRET@1/connect#access_token=SECRET", "db-x://1/connect" },
        { "x-other:cb#SECRET", "x-other:cb" },
        { "x-other://cb?a b=SECRET c", "x-other://cb" },
    };
    for (const Case& c : cases) {
        SystemLogCapture log;
        controller->applicationActivatedWithState_url_options(0, std::string(c.url), Value());
        EXPECT_EQ(log.count("activated with unexpected URL"), 1u) << c.url;
        EXPECT_TRUE(log.contains(std::string("\n\n") + c.logged + "\n\nURL was ignored.")) << c.url;
        EXPECT_FALSE(log.contains("SECRET")) << c.url;
    }
}

// The clean-up removes the editor's leftovers by name, each file or link itself; the exported
// photo and the metadata carrier stay, so do directories whatever their names, and what a link
// names is never touched.
TEST_F(EditorURLAndCleanupGLTest, TheCleanUpRemovesLeftoverFilesAndLinksButNeverFollowsOrRemovesFolders)
{
    launch();
    const fs::path temporary = NSTemporaryDirectory();
    const fs::path outside = folder.path() / "outside";
    fs::create_directories(outside);
    writeTextFile(outside / "precious.jpg", "kept");
    writeTextFile(outside / "inner", "kept");

    const char* removed[] = { "temporarySnapshot0001", "recompressedImageTexture", "image.igo", "tiledComposite.jpg",
                              "anExport.jpg", "SessionStep12", "savedAlphaMask", "originalImage-1234.jpeg" };
    const char* kept[] = { "Tavric.jpg", "metadataImage.jpg", "cameraImage.jpg", "image.igo.bak", "notes.txt" };
    for (const char* name : removed)
        writeTextFile(temporary / name, "leftover");
    for (const char* name : kept)
        writeTextFile(temporary / name, "kept");
    // Links named like leftovers, to a file, to a folder and to nothing: the links go, their
    // targets stay.
    fs::create_symlink(outside / "precious.jpg", temporary / "temporarySnapshot0002");
    fs::create_symlink(outside, temporary / "tiledCompositeFolder");
    fs::create_symlink(temporary / "nowhere", temporary / "xportDangling");
    // Folders named like leftovers stay, with what is in them.
    fs::create_directory(temporary / "SessionStepFolder");
    writeTextFile(temporary / "SessionStepFolder" / "savedAlphaMask", "kept");
    fs::create_directory(temporary / "export");

    controller->cleanupTmpDir();
    // The originals go on a background queue: waited for, not slept on.
    for (int i = 0; i < 200 && fs::exists(temporary / "originalImage-1234.jpeg"); ++i)
        loop.runOnce(0.05);

    for (const char* name : removed)
        EXPECT_FALSE(fs::exists(fs::symlink_status(temporary / name))) << name;
    for (const char* name : { "temporarySnapshot0002", "tiledCompositeFolder", "xportDangling" })
        EXPECT_FALSE(fs::exists(fs::symlink_status(temporary / name))) << name;
    for (const char* name : kept)
        EXPECT_TRUE(fs::is_regular_file(temporary / name)) << name;
    EXPECT_TRUE(fs::is_regular_file(temporary / "SessionStepFolder" / "savedAlphaMask"));
    EXPECT_TRUE(fs::is_directory(temporary / "export"));
    EXPECT_TRUE(fs::is_regular_file(outside / "precious.jpg"));
    EXPECT_TRUE(fs::is_regular_file(outside / "inner"));
}
