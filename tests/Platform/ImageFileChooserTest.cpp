#include "Image.h"
#include "ImageFileChooserController.h"
#include "PHPickerViewController.h"
#include "TestSupport.h"
#include "UINavigationBar.h"
#include "UINavigationController.h"
#include "UITableView.h"
#include "UIWindow.h"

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

// A row scrolled up under the bar does not show through it: the bar beside its title is the bar's
// own grey alone, however far the list is scrolled.
TEST(ImageFileChooserTest, RowsScrolledUnderTheBarDoNotShowThroughIt)
{
    TemporaryFolder folder;
    for (int i = 0; i < 40; ++i)
        std::ofstream(folder.path() / ("WWWWWWWW-" + std::to_string(100 + i) + ".jpg")) << "x";
    PHPickerViewController::setRoadForTesting(PHPickerViewController::Road::InApp);
    PHPickerViewController::setStartDirectoryForTesting(folder.path().string());
    auto picker = PHPickerViewController::initWithConfiguration({});
    PHPickerViewController::setRoadForTesting(PHPickerViewController::Road::Automatic);
    PHPickerViewController::setStartDirectoryForTesting("");
    auto window = UIWindow::init();
    window->setFrame(CGRectMake(0, 0, 540, 620));
    window->setBackgroundColor(UIColor::whiteColor());
    window->setRootViewController(picker);
    window->makeKeyAndVisible();
    window->layoutIfNeeded();
    auto page = std::dynamic_pointer_cast<ImageFileChooserController>(picker->chooserNavigationController()->topViewController());
    ASSERT_TRUE(page);
    const auto bar = picker->chooserNavigationController()->navigationBar();
    const CGRect barFrame = bar->convertRect_toView(bar->bounds(), window.get());
    for (const CGFloat offset : { 0.0, 10.0, 30.0, 300.0 }) {
        SCOPED_TRACE(offset);
        page->tableView()->setContentOffset({ 0, page->tableView()->contentOffset().y + offset });
        window->displayIfNeeded();
        const auto image = window->backingImage();
        const double scale = double(image->pixelWidth()) / 540;
        // Left of the title, where the rows' names would pass.
        int lightest = 0, darkest = 255;
        for (CGFloat y = barFrame.minY() + 1; y < barFrame.maxY() - 1; y += 0.5)
            for (CGFloat x = 8; x < 120; x += 0.5) {
                const uint8_t red = image->pixel(uint32_t(x * scale), uint32_t(y * scale))[0];
                lightest = std::max<int>(lightest, red);
                darkest = std::min<int>(darkest, red);
            }
        EXPECT_LE(lightest - darkest, 1);
    }
}

} // namespace
