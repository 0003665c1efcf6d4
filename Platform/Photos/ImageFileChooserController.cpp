/*
 * Lists one folder's sub-folders and image-named files as a single-section table and moves between
 * folders through the navigation controller. Each page is built by initWithDirectory_onChoice,
 * which reads the folder once; taps and keys go through chooseEntryAtIndex, goToParentFolder and
 * focusNextEntryStartingWith. A file row calls the choice handler with its joined path, while a
 * folder row pushes a new page carrying the same handler and right bar buttons. Going up pops to
 * the page below when it shows the parent, else replaces the stack with a parent page, and sets
 * m_initialFocusName so viewDidAppear focuses the folder just left.
 */
#include "ImageFileChooserController.h"

#include "SavedPhotoFiles.h"
#include "UIBarButtonItem.h"
#include "UIBarButtonItemView.h"
#include "UILabel.h"
#include "UILocalizedIndexedCollation.h"
#include "UINavigationBar.h"
#include "UINavigationController.h"
#include "UINavigationItem.h"
#include "UITableView.h"
#include "UITableViewCell.h"
#include "UTType.h"

#include <algorithm>
#include <cctype>
#include <set>

#include <dirent.h>
#include <sys/stat.h>

namespace platform {

namespace {

constexpr const char* cellIdentifier = "ImageFileChooserCell";
// Given to the table once in loadView and again by tableView_heightForRowAtIndexPath, so both
// report the same height.
constexpr CGFloat rowHeight = 44;

// Casting each byte to unsigned char keeps UTF-8 bytes above 127 from reaching std::tolower as
// negative values; such bytes are left as they are.
std::string lowercased(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

const std::set<std::string>& imageFileExtensions()
{
    // Built on the first call and kept; function-local static initialisation makes that first
    // build happen once even across threads. The literal list adds spellings that
    // preferredFilenameExtension alone does not supply, since each type gives only its one
    // preferred extension.
    static const std::set<std::string> extensions = [] {
        std::set<std::string> found = { "jpg", "jpe", "jfif", "tif", "heif", "hif" };
        std::vector<std::string> types = { UTType::jpeg, UTType::png, UTType::heic, UTType::tiff, UTType::webP };
        for (const std::string& raw : UTType::rawImageTypes())
            types.push_back(raw);
        for (const std::string& type : types) {
            if (auto extension = UTType::preferredFilenameExtension(type))
                found.insert(lowercased(*extension));
        }
        return found;
    }();
    return extensions;
}

bool namesImageFile(const std::string& name)
{
    // Only the text after the last dot counts, so "a.b.JPG" is checked as "jpg"; a name with no
    // dot or ending in a dot ("photo.") is never an image.
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && dot + 1 < name.size()
        && imageFileExtensions().count(lowercased(name.substr(dot + 1))) > 0;
}

// Avoids a doubled slash: ("/", "data") gives "/data" and ("/data", "x.jpg") gives "/data/x.jpg".
std::string joinPath(const std::string& directory, const std::string& name)
{
    if (!directory.empty() && directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

} // namespace

std::shared_ptr<ImageFileChooserController> ImageFileChooserController::initWithDirectory_onChoice(std::string directory,
                                                                                                 ChoiceHandler onChoice)
{
    std::shared_ptr<ImageFileChooserController> page(new ImageFileChooserController);
    page->m_entries = entriesOfDirectory(directory);
    // The search starts before the last character so a trailing slash is skipped:
    // "/data/Pictures/" (15 bytes) searches from index 13, finds the slash at 5, and substr gives
    // "Pictures/", trimmed below to "Pictures". For "/" the search finds index 0 and leaves an
    // empty title, shown as "/".
    const size_t slash = directory.find_last_of('/', directory.size() > 1 ? directory.size() - 2 : 0);
    std::string title = slash == std::string::npos ? directory : directory.substr(slash + 1);
    if (!title.empty() && title.back() == '/')
        title.pop_back();
    page->setTitle(title.empty() ? "/" : title);
    // Moved only after entriesOfDirectory and the title have read directory.
    page->m_directory = std::move(directory);
    page->m_onChoice = std::move(onChoice);
    return page;
}

std::string ImageFileChooserController::startDirectory()
{
    std::string pictures = userPicturesDirectory();
    if (!pictures.empty())
        return pictures;
    // HOME is used only when it is an absolute path; an empty or relative value falls through to
    // "/".
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return home;
    return "/";
}

std::vector<ImageFileChooserController::Entry> ImageFileChooserController::entriesOfDirectory(const std::string& directory)
{
    std::vector<Entry> folders;
    std::vector<Entry> files;
    DIR* listing = ::opendir(directory.c_str());
    // An unreadable folder yields no rows rather than an error; the page simply shows an empty
    // list.
    if (!listing)
        return {};
    while (const dirent* item = ::readdir(listing)) {
        const std::string name = item->d_name;
        // Dropping every name that starts with '.' also drops the "." and ".." entries.
        if (name.empty() || name[0] == '.')
            continue;
        // The type readdir reports is trusted when given, sparing a stat for each entry in a large
        // folder.
        bool isFolder = item->d_type == DT_DIR;
        bool isFile = item->d_type == DT_REG;
        // Links and file systems that do not say are asked, following the link.
        if (item->d_type == DT_LNK || item->d_type == DT_UNKNOWN) {
            struct stat status {};
            // Flags 0 follows links, so a link to a folder lists as a folder; a dangling link or a
            // failed stat drops the entry. Naming it relative to the open directory avoids
            // building a path.
            if (::fstatat(::dirfd(listing), item->d_name, &status, 0) != 0)
                continue;
            isFolder = S_ISDIR(status.st_mode);
            isFile = S_ISREG(status.st_mode);
        }
        // Folders are kept whatever their name; files need an image extension; anything else
        // (sockets, devices) is dropped.
        if (isFolder)
            folders.push_back({ name, true });
        else if (isFile && namesImageFile(name))
            files.push_back({ name, false });
    }
    ::closedir(listing);
    const auto collation = UILocalizedIndexedCollation::currentCollation();
    // Names that collate as equal are then ordered by their bytes, so the comparison stays a
    // strict, repeatable order as std::sort needs.
    const auto byName = [&](const Entry& a, const Entry& b) {
        const int order = collation->compareString_toString(a.name, b.name);
        return order != 0 ? order < 0 : a.name < b.name;
    };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    // Files are moved onto the end of the folder list, giving folders first.
    folders.insert(folders.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
    return folders;
}

void ImageFileChooserController::loadView()
{
    m_tableView = UITableView::initWithFrame_style(CGRect { { 0, 0 }, { 540, 620 } }, UITableViewStyle::Plain);
    m_tableView->setRowHeight(rowHeight);
    // The page is its own data source and delegate, which needs it to be owned by a shared_ptr;
    // the private constructor leaves initWithDirectory_onChoice as the only way to make one.
    m_tableView->setDataSource(std::dynamic_pointer_cast<UITableViewDataSource>(shared_from_this()));
    m_tableView->setDelegate(std::dynamic_pointer_cast<UITableViewDelegate>(shared_from_this()));
    setView(m_tableView);
}

int64_t ImageFileChooserController::tableView_numberOfRowsInSection(UITableView&, int64_t)
{
    return int64_t(m_entries.size());
}

std::shared_ptr<UITableViewCell> ImageFileChooserController::tableView_cellForRowAtIndexPath(UITableView& tableView,
                                                                                           NSIndexPath indexPath)
{
    auto cell = tableView.dequeueReusableCellWithIdentifier(cellIdentifier);
    if (!cell)
        cell = UITableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyle::Default, cellIdentifier);
    // Set on every cell, new or reused, so no cell is drawn without it.
    cell->textLabel()->setShowsDataText(true);
    if (indexPath.row() < m_entries.size()) {
        const Entry& entry = m_entries[indexPath.row()];
        // Folders get a trailing slash and a disclosure arrow; the cell is reused, so both are set
        // every time.
        cell->textLabel()->setText(entry.isFolder ? entry.name + "/" : entry.name);
        cell->setAccessoryType(entry.isFolder ? UITableViewCellAccessoryType::DisclosureIndicator
                                              : UITableViewCellAccessoryType::None);
    }
    return cell;
}

CGFloat ImageFileChooserController::tableView_heightForRowAtIndexPath(UITableView&, NSIndexPath)
{
    // One height for all: a folder of thousands opens without measuring every row.
    return rowHeight;
}

void ImageFileChooserController::tableView_didSelectRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath)
{
    // Deselected first so the row is not left highlighted when the user comes back to this page.
    tableView.deselectRowAtIndexPath_animated(indexPath, true);
    chooseEntryAtIndex(indexPath.row());
}

void ImageFileChooserController::chooseEntryAtIndex(size_t index)
{
    // An index past the entries does nothing.
    if (index >= m_entries.size())
        return;
    const Entry& entry = m_entries[index];
    const std::string path = joinPath(m_directory, entry.name);
    if (!entry.isFolder) {
        if (m_onChoice)
            m_onChoice(path);
        return;
    }
    // Without a navigation controller a folder row does nothing. The new page copies the right bar
    // buttons so its Cancel button stays reachable on every level.
    if (auto navigation = navigationController()) {
        auto page = initWithDirectory_onChoice(path, m_onChoice);
        page->navigationItem()->setRightBarButtonItems(navigationItem()->rightBarButtonItems());
        navigation->pushViewController_animated(page, true);
    }
}

} // namespace platform

namespace platform {

void ImageFileChooserController::viewWillAppear(bool animated)
{
    UIViewController::viewWillAppear(animated);
    // A page pushed from its folder has the bar's back button to go up with; the first page, and
    // one that took the place of a page below, gets a button of the same look that goes up, as
    // BackSpace does.
    auto navigation = navigationController();
    // True only when this page is the bottom of the navigation stack.
    const bool first = navigation && !navigation->viewControllers().empty() && navigation->viewControllers().front().get() == this;
    std::string directory = m_directory;
    while (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    const size_t slash = directory.find_last_of('/');
    if (!first || directory == "/" || slash == std::string::npos) {
        // Left items are cleared only when this page had set its own up button, so left items set
        // by anyone else stay untouched.
        if (m_upButton)
            navigationItem()->setLeftBarButtonItems({});
        m_upButton.reset();
        return;
    }
    // For "/data/Pictures" the last slash is at 5, giving parent "/data" and button title "data";
    // for "/data" it is at 0, giving parent "/" and title "/".
    const std::string parent = slash == 0 ? "/" : directory.substr(0, slash);
    const std::string parentName = parent == "/" ? parent : parent.substr(parent.find_last_of('/') + 1);
    // The button's action holds the page only weakly; the page holds the button in m_upButton, so
    // a strong capture would keep both alive.
    std::weak_ptr<ImageFileChooserController> weak = std::static_pointer_cast<ImageFileChooserController>(shared_from_this());
    m_upButton = UIBarButtonItem::initWithTitle_style_action("\u2039 " + parentName, UIBarButtonItemStyle::Plain,
                                                             [weak](UIBarButtonItem&) {
                                                                 if (auto self = weak.lock())
                                                                     self->goToParentFolder();
                                                             });
    navigationItem()->setLeftBarButtonItem(m_upButton);
    // A folder's name, drawn as it is spelt, as the back button's is.
    auto bar = navigation->navigationBar();
    // Lays out the bar so that a view exists for the new button before it is looked up.
    bar->layoutIfNeeded();
    if (auto view = std::dynamic_pointer_cast<UIBarButtonItemView>(bar->viewForBarButtonItem(m_upButton.get())))
        view->setShowsDataText(true);
}

void ImageFileChooserController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    if (m_initialFocusName.empty() || !m_tableView)
        return;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].name == m_initialFocusName) {
            // Lays out first so the row exists before focus is put on it.
            m_tableView->layoutIfNeeded();
            m_tableView->setKeyFocusIndexPath(NSIndexPath::indexPathForRow_inSection(i, 0));
            break;
        }
    }
    // Cleared whether or not the name was found, so later appearances keep whatever focus the user
    // set.
    m_initialFocusName.clear();
}

void ImageFileChooserController::goToParentFolder()
{
    std::string directory = m_directory;
    while (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    if (directory == "/" || directory.empty())
        return;
    const size_t slash = directory.find_last_of('/');
    if (slash == std::string::npos)
        return;
    // "/data/Pictures/" is trimmed to "/data/Pictures", giving parent "/data" and name "Pictures",
    // the row to focus afterwards.
    const std::string parent = slash == 0 ? "/" : directory.substr(0, slash);
    const std::string name = directory.substr(slash + 1);
    auto navigation = navigationController();
    if (!navigation)
        return;
    const auto& stack = navigation->viewControllers();
    if (stack.size() >= 2 && stack.back().get() == this) {
        auto* before = dynamic_cast<ImageFileChooserController*>(stack[stack.size() - 2].get());
        // The page below is reused only when its directory string equals parent exactly; otherwise
        // a fresh parent page is built.
        if (before && before->m_directory == parent) {
            before->m_initialFocusName = name;
            navigation->popViewControllerAnimated(true);
            return;
        }
    }
    auto page = initWithDirectory_onChoice(parent, m_onChoice);
    page->navigationItem()->setRightBarButtonItems(navigationItem()->rightBarButtonItems());
    page->m_initialFocusName = name;
    // The parent page becomes the only page, so it is first and gets its own up button in
    // viewWillAppear.
    navigation->setViewControllers_animated({ page }, true);
}

void ImageFileChooserController::focusNextEntryStartingWith(char c)
{
    if (!m_tableView || m_entries.empty())
        return;
    const char wanted = char(std::tolower(static_cast<unsigned char>(c)));
    const auto focus = m_tableView->keyFocusIndexPath();
    // The search starts after the focused row and wraps: with "apple", "Art", "bee" and focus on
    // row 0, 'a' goes to "Art"; pressed again it starts at "bee" and wraps round to "apple".
    const size_t start = focus ? size_t(focus->row()) + 1 : 0;
    for (size_t n = 0; n < m_entries.size(); ++n) {
        const size_t i = (start + n) % m_entries.size();
        const std::string& name = m_entries[i].name;
        // Only the first byte of the name is compared, ignoring ASCII case.
        if (!name.empty() && std::tolower(static_cast<unsigned char>(name[0])) == wanted) {
            m_tableView->setKeyFocusIndexPath(NSIndexPath::indexPathForRow_inSection(i, 0));
            return;
        }
    }
}

std::vector<UIKeyCommand> ImageFileChooserController::keyCommands() const
{
    // keyCommands is const, so shared_from_this yields a const responder whose constness is cast
    // away before the cast down to this class.
    std::weak_ptr<ImageFileChooserController> weak = std::static_pointer_cast<ImageFileChooserController>(
        std::const_pointer_cast<UIResponder>(shared_from_this()));
    auto up = [weak] {
        if (auto self = weak.lock())
            self->goToParentFolder();
    };
    std::vector<UIKeyCommand> commands {
        { UIKeyInputBackspace, 0, "Parent folder", up },
        { UIKeyInputUpArrow, UIKeyModifierAlternate, "Parent folder", up },
        { UIKeyInputEscape, 0, "Cancel", [weak] {
             auto self = weak.lock();
             if (!self)
                 return;
             // The first Cancel button in the right bar whose action runs ends the search.
             for (const auto& item : self->navigationItem()->rightBarButtonItems()) {
                 if (item->systemItem() == UIBarButtonSystemItem::Cancel && item->performAction())
                     return;
             }
         } },
    };
    auto jump = [weak](char c) {
        return [weak, c] {
            if (auto self = weak.lock())
                self->focusNextEntryStartingWith(c);
        };
    };
    for (const char* group : { "abcdefghijklmnopqrstuvwxyz", "0123456789" }) {
        for (const char* c = group; *c; ++c) {
            const std::string input(1, *c);
            // Each letter and digit is registered both bare and with Shift, so a capital typed
            // with Shift jumps as well; each closure carries its own character.
            commands.push_back({ input, 0, "", jump(*c) });
            commands.push_back({ input, UIKeyModifierShift, "", jump(*c) });
        }
    }
    return commands;
}

} // namespace platform
