/*
 * Pushes an album list and then an empty asset grid into the fixture's menu. In window
 * coordinates, it checks that each page starts at or below the bottom of the menu's navigation
 * bar. The list page is also rendered to a PNG beside the test binary. settle() runs after each
 * push, before any frame is measured.
 */
#include "../Toolkit/MenuFixture.h"

#include "PhotoKitAlbumPickerGenericItem.h"
#include "PhotoKitAlbumPickerModel.h"
#include "PhotoKitAlbumPickerVC.h"
#include "PhotoKitAssetFetchResultVC.h"
#include "UICollectionView.h"
#include "UINavigationController.h"
#include "UIWindow.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace platform;

namespace {

// Pages of the photo browser pushed into the Load menu's popover, which keeps its size for them.
class AlbumPagesInMenuTest : public tavric::test::MenuTest {
protected:
    // Where the menu's navigation bar ends, in window coordinates.
    CGFloat barBottom()
    {
        auto bar = manager->navigationController()->navigationBar();
        // A nullptr target converts into window coordinates, the same space windowTop uses.
        return bar->convertRect_toView(bar->bounds(), nullptr).maxY();
    }
    static CGFloat windowTop(const UIView& view) { return view.convertRect_toView(view.bounds(), nullptr).minY(); }
};

TEST_F(AlbumPagesInMenuTest, ShortPagesAndGridsLieBelowTheNavigationBar)
{
    showMenu();
    // Three rows with neither icon nor selection block, set as one section with no title.
    PhotoKitAlbumPickerModel::Section rows;
    for (const char* name : { "Birthday 2", "Birthday 10", "Family" })
        rows.push_back(PhotoKitAlbumPickerGenericItem::initWithTitle_icon_selectionVCBlock(name, nullptr, nullptr));
    auto model = PhotoKitAlbumPickerModel::init();
    model->setSections({ rows });
    std::shared_ptr<PhotoKitAlbumPickerVC> folder;
    // folder is captured by reference and only set when the manager runs the block.
    manager->pushUsingBlock([&]() -> std::shared_ptr<UIViewController> {
        folder = PhotoKitAlbumPickerVC::initWithImageAcquisitionManager_albumsModel(nullptr, model);
        folder->setTitle("Family");
        return folder;
    });
    settle();
    auto& table = *folder->qmTableView();
    EXPECT_GE(windowTop(table), barBottom());
    const CGRect firstRow = table.convertRect_toView(table.rectForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(0, 0)), nullptr);
    // The 30-point margin leaves room for the untitled section's header between the bar and the
    // first row.
    EXPECT_GE(firstRow.minY(), barBottom() + 30) << "below the bar and the untitled header";
    // Resolving /proc/self/exe puts the image in the folder of the running binary; this works on
    // Linux only.
    const std::filesystem::path png = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "AlbumFolderInMenu.png";
    EXPECT_TRUE(window->renderToPNG(png.string(), 1)) << png;

    std::shared_ptr<PhotoKitAssetFetchResultVC> grid;
    manager->pushUsingBlock([&]() -> std::shared_ptr<UIViewController> {
        // Without a manager and with an empty fetch result, the grid has no cells; only its frame
        // and clipping are checked.
        grid = PhotoKitAssetFetchResultVC::initWithAcquisitionManager_assetsFetchResult(nullptr, {}, nullptr, nullptr);
        return grid;
    });
    settle();
    auto& collection = *grid->collectionView();
    EXPECT_GE(windowTop(collection), barBottom());
    EXPECT_TRUE(collection.clipsToBounds()) << "cells scrolled above the grid are not drawn over the bar";
}

} // namespace
