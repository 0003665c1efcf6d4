/*
 * Runs one page of the upload-folder picker. The page lists its folder through DBFolderListing,
 * shows the accepted subfolders as rows sorted by name, and a row tap pushes a new page of the
 * same kind that shares the same uploader. "Choose" writes the shown folder into the uploader and
 * returns to the upload page. An info label shows "Loading" and then, for an empty or failed
 * listing, "No subfolders". Popover sizing needs both the listing (plus a short delay) and the end
 * of the push, and the two are joined through the observable "finishedAnimation" key.
 */
#include "DBFolderSelectorController.h"

#include "DBFolderListing.h"
#include "DBUploadNaming.h"
#include "DBUploadViewController.h"
#include "DBUploader.h"
#include "DispatchQueue.h"
#include "MenuManager.h"
#include "NSBundle.h"
#include "QMGroupedTableViewCell.h"
#include "QMUIAppearance.h"
#include "UIBarButtonItem.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UINavigationBar.h"
#include "UINavigationController.h"
#include "UINavigationItem.h"
#include "UIViewControllerPopoverSizing.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

using namespace platform;

std::shared_ptr<DBFolderSelectorController> DBFolderSelectorController::initWithPath_uploader(std::string path,
                                                                                            std::shared_ptr<DBUploader> uploader)
{
    // Pages come only as shared objects, because viewDidLoad, the listing callback and row taps
    // all call shared_from_this.
    auto page = std::make_shared<DBFolderSelectorController>(UITableViewStyle::Grouped);
    page->connectTable();
    page->m_folderPath = std::move(path);
    page->m_uploader = std::move(uploader);
    return page;
}

DBFolderSelectorController::DBFolderSelectorController(UITableViewStyle style)
    : QMTableViewController(style)
{
}

DBFolderSelectorController::~DBFolderSelectorController()
{
    // Dropping the token in the body ends the observation before the members and bases it watches
    // are destroyed.
    m_finishedAnimationObserver.reset();
}

std::vector<std::string> DBFolderSelectorController::subdirectoriesFromListing(const std::vector<std::string>& folderPaths)
{
    // A path the service should never send would, once chosen, send uploads somewhere else than
    // the folder the user picked.
    std::vector<std::pair<icu::UnicodeString, std::string>> keyed;
    // Each accepted path is paired with its last part as an ICU string, so the sort compares
    // Unicode text rather than UTF-8 bytes.
    for (const auto& path : folderPaths) {
        if (DBUploadNaming::isAcceptableFolderPath(path))
            keyed.emplace_back(icu::UnicodeString::fromUTF8(DBUploadNaming::lastPathComponent(path)), path);
    }
    // A stable sort with case folding keeps listing order among equal keys: "/b/Zeta", "/a/alpha",
    // "/c/Alpha" comes out as "/a/alpha", "/c/Alpha", "/b/Zeta".
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first.caseCompare(b.first, U_FOLD_CASE_DEFAULT) < 0; });
    std::vector<std::string> sorted;
    sorted.reserve(keyed.size());
    for (auto& [key, path] : keyed)
        sorted.push_back(std::move(path));
    return sorted;
}

void DBFolderSelectorController::viewDidLoad()
{
    QMTableViewController::viewDidLoad();
    // The root gets the localized root title; any other folder shows its last part, e.g.
    // "/Photos/Trips" shows "Trips".
    setTitle(isRoot() ? NSLocalizedString("Dropbox root") : DBUploadNaming::lastPathComponent(m_folderPath));
    // A weak capture keeps the bar button, which the navigation item owns, from keeping the page
    // alive.
    std::weak_ptr<DBFolderSelectorController> weak = std::static_pointer_cast<DBFolderSelectorController>(shared_from_this());
    navigationItem()->setRightBarButtonItem(QMUIAppearance::rightBarButtonWithSize_withTitle_activationBlock(
        CGSize { 80, 30 }, NSLocalizedString("Choose"), [weak] {
            if (auto self = weak.lock())
                self->chooseButtonTapped();
        }));
    // The label sits on the table view and is centred in viewDidLayoutSubviews; it must exist
    // before the listing starts because the callback writes to it.
    m_infoLabel = QMUIAppearance::infoLabel();
    m_infoLabel->setText(NSLocalizedString("Loading"));
    qmTableView()->addSubview(m_infoLabel);
    downloadSubfolderList();
}

void DBFolderSelectorController::viewDidLayoutSubviews()
{
    QMTableViewController::viewDidLayoutSubviews();
    // Layout can run before viewDidLoad has made the label.
    if (!m_infoLabel)
        return;
    auto* navigation = navigationController();
    // Without a navigation controller the bar counts as 0 high; with a 44-point bar the label's
    // centre sits at y 94.
    const CGFloat bar = navigation ? navigation->navigationBar()->frame().size.height : 0;
    m_infoLabel->setCenter(CGPoint { CGRectGetMidX(view()->bounds()), bar + 50 });
}

void DBFolderSelectorController::viewDidAppear(bool animated)
{
    QMTableViewController::viewDidAppear(animated);
    UIViewControllerPopoverSizing::setAppropriatePopoverSize(*this);
    // Marks the push as done, which also fires any observer sizePopoverOnceAnimationFinished
    // registered.
    setFinishedAnimation(true);
}

void DBFolderSelectorController::setFinishedAnimation(bool finished)
{
    // Wrapping the write in will/did change is what notifies the key's observers.
    willChangeValueForKey("finishedAnimation");
    m_finishedAnimation = finished;
    didChangeValueForKey("finishedAnimation");
}

void DBFolderSelectorController::downloadSubfolderList()
{
    std::weak_ptr<DBFolderSelectorController> weak = std::static_pointer_cast<DBFolderSelectorController>(shared_from_this());
    // The root is sent as "" because the service takes that for the root, even when the page holds
    // "/".
    DBFolderListing::listFolder(isRoot() ? std::string() : m_folderPath, [weak](std::optional<DBFolderListing::Contents> contents) {
        auto self = weak.lock();
        if (!self)
            return;
        // The label is cleared in every case and shown again below only when nothing is left to
        // list.
        self->m_infoLabel->setText({});
        self->m_infoLabel->setHidden(true);
        // A failed listing is treated the same as a folder with no subfolders.
        self->m_subdirectories = contents ? subdirectoriesFromListing(contents->folderPaths) : std::vector<std::string> {};
        if (!self->m_subdirectories.empty()) {
            self->qmTableView()->reloadData();
        } else {
            self->m_infoLabel->setText(NSLocalizedString("No subfolders"));
            self->m_infoLabel->setHidden(false);
            self->view()->setNeedsDisplay();
        }
        // Sizing waits popoverSizingDelay (0.2 s) after the rows load; weak again because the page
        // may be popped in the meantime.
        DispatchQueue::mainQueue().asyncAfter(popoverSizingDelay, [weak] {
            if (auto page = weak.lock())
                page->sizePopoverOnceAnimationFinished();
        });
    });
}

void DBFolderSelectorController::sizePopoverOnceAnimationFinished()
{
    // If the push has already ended, size now; otherwise wait for the flag to change.
    if (m_finishedAnimation) {
        UIViewControllerPopoverSizing::setAppropriatePopoverSize(*this);
        return;
    }
    std::weak_ptr<DBFolderSelectorController> weak = std::static_pointer_cast<DBFolderSelectorController>(shared_from_this());
    // The stored token keeps the observation alive; storing a new one drops any earlier
    // observation.
    m_finishedAnimationObserver = addObserverForKeyPath("finishedAnimation", KeyValueObservable::None, [weak](const std::string&, bool) {
        auto self = weak.lock();
        if (!self)
            return;
        UIViewControllerPopoverSizing::setAppropriatePopoverSize(*self);
        // Once is enough; the token goes with the next main-loop turn, not inside its own call.
        DispatchQueue::mainQueue().async([weak] {
            if (auto page = weak.lock())
                page->m_finishedAnimationObserver.reset();
        });
    });
}

void DBFolderSelectorController::chooseButtonTapped()
{
    // "//" and the path, appended: GCC 12 warns falsely (-Wrestrict) on "/" + std::string&&.
    std::string path = "//";
    // The raw string is "//" followed by the folder path, e.g. "///Photos" for "/Photos" or just
    // "//" for the root; standardizedPath decides the form the uploader stores.
    path += m_folderPath;
    const std::string chosen = DBUploadNaming::standardizedPath(path);
    // Without an uploader the choice is dropped, but the page still goes back.
    if (m_uploader)
        m_uploader->setUploadFolderPath(chosen);
    if (auto menu = menuManager())
        menu->popToFirstKindOfControllerClass<DBUploadViewController>();
}

void DBFolderSelectorController::deselectSelectedItem()
{
    if (auto selected = qmTableView()->indexPathForSelectedRow())
        qmTableView()->deselectRowAtIndexPath_animated(*selected, true);
}

int64_t DBFolderSelectorController::tableView_numberOfRowsInSection(UITableView&, int64_t)
{
    return int64_t(m_subdirectories.size());
}

CGFloat DBFolderSelectorController::tableView_heightForRowAtIndexPath(UITableView&, NSIndexPath)
{
    return QMUIAppearance::groupCellHeight();
}

std::shared_ptr<UITableViewCell> DBFolderSelectorController::tableView_cellForRowAtIndexPath(UITableView& tableView,
                                                                                            NSIndexPath indexPath)
{
    // The dynamic cast gives null for a reused cell of another class, and then a fresh grouped
    // cell is made.
    auto cell = std::dynamic_pointer_cast<QMGroupedTableViewCell>(tableView.dequeueReusableCellWithIdentifier(directoryCellIdentifier));
    if (!cell)
        cell = QMGroupedTableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyle::Default, directoryCellIdentifier);
    cell->imageView()->setImage(UIImage::imageNamed("flat_icon_folder"));
    cell->configureGroupPositionAtIndexPath_withTableView(indexPath, tableView);
    // A row past the list, e.g. one requested just after the list shrank, gets empty text instead
    // of an out-of-range read.
    const size_t row = size_t(indexPath.row());
    cell->textLabel()->setShowsDataText(true);
    cell->textLabel()->setText(row < m_subdirectories.size() ? DBUploadNaming::lastPathComponent(m_subdirectories[row]) : std::string());
    // Middle truncation keeps both the start and the end of long folder names visible.
    cell->textLabel()->setLineBreakMode(NSLineBreakMode::ByTruncatingMiddle);
    cell->setAccessoryType(UITableViewCellAccessoryType::DisclosureIndicator);
    cell->setInactiveAppearance(false);
    QMUIAppearance::setDefaultLayoutForCell(*cell);
    return cell;
}

void DBFolderSelectorController::tableView_didSelectRowAtIndexPath(UITableView&, NSIndexPath indexPath)
{
    const size_t row = size_t(indexPath.row());
    // Taps past the current list are ignored, so the later index read stays in range.
    if (row >= m_subdirectories.size())
        return;
    std::weak_ptr<DBFolderSelectorController> weak = std::static_pointer_cast<DBFolderSelectorController>(shared_from_this());
    // Deselection waits deselectionDelay (2 s) so the highlight stays visible while the next page
    // is pushed.
    DispatchQueue::mainQueue().asyncAfter(deselectionDelay, [weak] {
        if (auto self = weak.lock())
            self->deselectSelectedItem();
    });
    // Path and uploader are copied because the menu manager runs the block later.
    const std::string path = m_subdirectories[row];
    auto uploader = m_uploader;
    // The back button set on this page's item is what the pushed page shows: "Root", or this
    // folder's last part.
    navigationItem()->setBackBarButtonItem(UIBarButtonItem::initWithTitle_style_action(
        isRoot() ? NSLocalizedString("Root") : DBUploadNaming::lastPathComponent(m_folderPath), UIBarButtonItemStyle::Plain, nullptr));
    if (auto menu = menuManager()) {
        // The new page is built only when the menu manager runs the block.
        menu->pushUsingBlock([path, uploader]() -> std::shared_ptr<UIViewController> {
            auto page = initWithPath_uploader(path, uploader);
            page->setTitle(NSLocalizedString("Dropbox Folder"));
            return page;
        });
    }
}
