#include "Image.h"
#include "ImageFileChooserController.h"
#include "PHPickerViewController.h"
#include "UIBarButtonItem.h"
#include "UIBarButtonItemView.h"
#include "UILabel.h"
#include "TestSupport.h"
#include "TouchSynthesizer.h"
#include "UINavigationBar.h"
#include "UINavigationController.h"
#include "UINavigationItem.h"
#include "UITableView.h"
#include "UIWindow.h"
#include "VirtualTimeFixture.h"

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

// The chooser in a window, whose pushes and scrolls animate on the virtual clock.
class ImageFileChooserWindowTest : public VirtualTimeFixture {
protected:
    void TearDown() override
    {
        loop.advance(1);
        VirtualTimeFixture::TearDown();
    }
};

// A row scrolled up under the bar does not show through it, nor through the status bar's strip
// above it, which the bar's background covers as well: beside the title and above the bar there is
// the bar's own grey alone, however far the list is scrolled.
TEST_F(ImageFileChooserWindowTest, RowsScrolledUnderTheBarDoNotShowThroughIt)
{
    TemporaryFolder folder;
    for (int i = 0; i < 40; ++i)
        std::ofstream(folder.path() / ("WWWWWWWW-" + std::to_string(100 + i) + ".jpg")) << "x";
    PHPickerViewController::setRoadForTesting(PHPickerViewController::Road::InApp);
    PHPickerViewController::setStartDirectoryForTesting(folder.path().string());
    auto picker = PHPickerViewController::initWithConfiguration({});
    auto window = UIWindow::init();
    window->setFrame(CGRectMake(0, 0, 540, 620));
    window->setBackgroundColor(UIColor::whiteColor());
    window->setRootViewController(picker);
    window->makeKeyAndVisible();
    window->layoutIfNeeded();
    // The chooser reads its folder when its view loads.
    PHPickerViewController::setRoadForTesting(PHPickerViewController::Road::Automatic);
    PHPickerViewController::setStartDirectoryForTesting("");
    auto page = std::dynamic_pointer_cast<ImageFileChooserController>(picker->chooserNavigationController()->topViewController());
    ASSERT_TRUE(page);
    const auto bar = picker->chooserNavigationController()->navigationBar();
    const CGRect barFrame = bar->convertRect_toView(bar->bounds(), window.get());
    // The button up a folder stands where the rows' names would pass: without it, the bar's own
    // grey is all there is to see there.
    ASSERT_TRUE(page->navigationItem()->leftBarButtonItem());
    page->navigationItem()->setLeftBarButtonItems({});
    for (const CGFloat offset : { 0.0, 10.0, 30.0, 300.0 }) {
        SCOPED_TRACE(offset);
        page->tableView()->setContentOffset({ 0, page->tableView()->contentOffset().y + offset });
        window->displayIfNeeded();
        const auto image = window->backingImage();
        const double scale = double(image->pixelWidth()) / 540;
        int lightest = 0, darkest = 255;
        auto sample = [&](CGRect area) {
            for (CGFloat y = area.minY(); y < area.maxY(); y += 0.5)
                for (CGFloat x = area.minX(); x < area.maxX(); x += 0.5) {
                    const uint8_t red = image->pixel(uint32_t(x * scale), uint32_t(y * scale))[0];
                    lightest = std::max<int>(lightest, red);
                    darkest = std::min<int>(darkest, red);
                }
        };
        // Left of the title, where the rows' names would pass; above the bar, right of the
        // strip's own text.
        sample(CGRectMake(8, barFrame.minY() + 1, 112, barFrame.height() - 2));
        ASSERT_GE(barFrame.minY(), 20) << "the bar sits under the status bar's strip";
        sample(CGRectMake(60, 0, 190, barFrame.minY()));
        EXPECT_LE(lightest - darkest, 1);
    }
    // A click on the strip lands on the bar, not on a row hidden under it.
    EXPECT_EQ(window->hitTest_withEvent({ 100, barFrame.minY() / 2 }, nullptr), bar);
}

// A folder's name in the bar, as the page's title and as the back button to it, is data: drawn as
// its characters are, where the font's contextual alternates would turn "6000x4000" into
// "6000×4000".
TEST_F(ImageFileChooserWindowTest, FolderNamesInTheBarAreDrawnAsTheyAreSpelt)
{
    TemporaryFolder folder;
    const std::filesystem::path prints = folder.path() / "prints 6000x4000";
    std::filesystem::create_directories(prints / "crops 3x2");
    PHPickerViewController::setRoadForTesting(PHPickerViewController::Road::InApp);
    PHPickerViewController::setStartDirectoryForTesting(prints.string());
    auto picker = PHPickerViewController::initWithConfiguration({});
    auto window = UIWindow::init();
    window->setFrame(CGRectMake(0, 0, 540, 620));
    window->setRootViewController(picker);
    window->makeKeyAndVisible();
    window->layoutIfNeeded();
    // The chooser reads its folder when its view loads.
    PHPickerViewController::setRoadForTesting(PHPickerViewController::Road::Automatic);
    PHPickerViewController::setStartDirectoryForTesting("");
    auto navigation = picker->chooserNavigationController();
    auto page = std::dynamic_pointer_cast<ImageFileChooserController>(navigation->topViewController());
    ASSERT_TRUE(page);
    page->tableView_didSelectRowAtIndexPath(*page->tableView(), NSIndexPath::indexPathForRow_inSection(0, 0));
    loop.advance(1);
    ASSERT_EQ(navigation->viewControllers().size(), 2u);
    const auto bar = navigation->navigationBar();
    bar->layoutIfNeeded();

    EXPECT_EQ(bar->titleLabel()->text(), "crops 3x2");
    EXPECT_TRUE(bar->titleLabel()->showsDataText());
    ASSERT_TRUE(bar->backButtonItem());
    EXPECT_NE(bar->backButtonItem()->title().find("prints 6000x4000"), std::string::npos);
    auto back = std::dynamic_pointer_cast<UIBarButtonItemView>(bar->viewForBarButtonItem(bar->backButtonItem().get()));
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->currentTitleTextAttributes().contextualAlternates);
    // Cancel is the chooser's own word, drawn as text.
    auto cancel = std::dynamic_pointer_cast<UIBarButtonItemView>(
        bar->viewForBarButtonItem(bar->topItem()->rightBarButtonItem().get()));
    ASSERT_TRUE(cancel);
    EXPECT_TRUE(cancel->currentTitleTextAttributes().contextualAlternates);
}

// The first page has a button in the bar that goes up a folder, as BackSpace does; so has the
// page of the folder above that takes its place. A page pushed from its folder keeps the bar's
// own back button.
TEST_F(ImageFileChooserWindowTest, AButtonInTheBarGoesUpAFolder)
{
    TemporaryFolder folder;
    const std::filesystem::path prints = folder.path() / "prints 6000x4000";
    std::filesystem::create_directories(prints / "crops 3x2");
    PHPickerViewController::setRoadForTesting(PHPickerViewController::Road::InApp);
    PHPickerViewController::setStartDirectoryForTesting((prints / "crops 3x2").string());
    auto picker = PHPickerViewController::initWithConfiguration({});
    auto window = UIWindow::init();
    window->setFrame(CGRectMake(0, 0, 540, 620));
    window->setRootViewController(picker);
    window->makeKeyAndVisible();
    window->layoutIfNeeded();
    PHPickerViewController::setRoadForTesting(PHPickerViewController::Road::Automatic);
    PHPickerViewController::setStartDirectoryForTesting("");
    auto navigation = picker->chooserNavigationController();
    const auto bar = navigation->navigationBar();
    TouchSynthesizer touches(window);

    auto upButton = [&]() -> std::shared_ptr<UIBarButtonItemView> {
        bar->layoutIfNeeded();
        const auto item = bar->topItem() ? bar->topItem()->leftBarButtonItem() : nullptr;
        return item ? std::dynamic_pointer_cast<UIBarButtonItemView>(bar->viewForBarButtonItem(item.get())) : nullptr;
    };
    auto click = [&](UIView& view) {
        touches.down(1, view.convertPoint_toView({ view.bounds().size.width / 2, view.bounds().size.height / 2 }, nullptr));
        loop.advance(0.05);
        touches.up(1);
        loop.advance(1);
        window->layoutIfNeeded();
    };
    auto topDirectory = [&] {
        auto page = std::dynamic_pointer_cast<ImageFileChooserController>(navigation->topViewController());
        return page ? page->directory() : std::string();
    };

    auto button = upButton();
    ASSERT_TRUE(button) << "the first page has a way up";
    EXPECT_EQ(button->item()->title(), "\u2039 prints 6000x4000");
    EXPECT_TRUE(button->showsDataText());
    EXPECT_FALSE(bar->backButtonItem());
    click(*button);
    EXPECT_EQ(topDirectory(), prints.string());
    ASSERT_EQ(navigation->viewControllers().size(), 1u);
    button = upButton();
    ASSERT_TRUE(button) << "the folder above has its way up too";
    EXPECT_EQ(button->item()->title(), "\u2039 " + folder.path().filename().string());

    // Into the sub-folder and back by the bar's back button, which has the left side to itself.
    auto page = std::dynamic_pointer_cast<ImageFileChooserController>(navigation->topViewController());
    page->tableView_didSelectRowAtIndexPath(*page->tableView(), NSIndexPath::indexPathForRow_inSection(0, 0));
    loop.advance(1);
    ASSERT_EQ(navigation->viewControllers().size(), 2u);
    EXPECT_FALSE(upButton());
    ASSERT_TRUE(bar->backButtonItem());
    auto back = bar->viewForBarButtonItem(bar->backButtonItem().get());
    ASSERT_TRUE(back);
    click(*back);
    EXPECT_EQ(topDirectory(), prints.string());
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
    ASSERT_TRUE(upButton());
}

} // namespace
