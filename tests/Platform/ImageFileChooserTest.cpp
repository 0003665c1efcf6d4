#include "ImageFileChooserController.h"
#include "TestSupport.h"

#include <fstream>

using namespace platform;
using namespace tavric::test;

namespace {

// Folders come first, then the files whose names say image, each group in the language's order
// (letters before case, accents as the language sorts them); hidden entries and other files are
// left out.
TEST(ImageFileChooserTest, AFolderListsItsFoldersThenItsImagesInCollationOrder)
{
    TemporaryFolder folder;
    for (const char* name : { "zoo", "Album", ".hidden-folder" })
        std::filesystem::create_directory(folder / name);
    for (const char* name : { "banana.JPG", "Apple.png", "élan.heic", "notes.txt", ".secret.jpg", "raw.dng", "noextension" })
        std::ofstream(folder / name);
    std::filesystem::create_symlink(folder / "zoo", folder / "link-to-folder");

    using Entry = ImageFileChooserController::Entry;
    EXPECT_EQ(ImageFileChooserController::entriesOfDirectory(folder.path().string()),
              (std::vector<Entry> { { "Album", true }, { "link-to-folder", true }, { "zoo", true }, { "Apple.png", false },
                                    { "banana.JPG", false }, { "élan.heic", false }, { "raw.dng", false } }));
    EXPECT_TRUE(ImageFileChooserController::entriesOfDirectory((folder / "missing").string()).empty());
}

} // namespace
