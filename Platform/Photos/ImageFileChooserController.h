#pragma once

#include "UITableViewDataSource.h"
#include "UITableViewDelegate.h"
#include "UIViewController.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class UIBarButtonItem;
class UITableView;

// One page of the in-app file chooser that the system photo picker shows when no desktop portal
// runs: the folders and image files of one folder, folders first, each group in the order of the
// user's language (ICU collation), without thumbnails so that a large folder opens at once. A
// folder row pushes the page of that folder; a file row hands its path to the chooser. Whether a
// file is an image is told here by its name only; the picked item's content decides later.
//
// Keys, besides the list's own (arrows, Page Up and Down, Home and End, Return): BackSpace or
// Alt+Up, or the button in the bar (the back button, or on the first page one that looks like it),
// goes to the parent folder (back when the page before is that folder, else a page of
// it in place of this one), focused on the folder it came from; Escape is the page's Cancel
// button; a letter or digit puts the focus on the next name that starts with it.
// Main thread.
class ImageFileChooserController : public UIViewController,
                                   public UITableViewDataSource,
                                   public UITableViewDelegate {
public:
    struct Entry {
        std::string name;
        bool isFolder = false;
        bool operator==(const Entry&) const = default;
    };
    using ChoiceHandler = std::function<void(const std::string& path)>;

    static std::shared_ptr<ImageFileChooserController> initWithDirectory_onChoice(std::string directory, ChoiceHandler onChoice);

    // The rows of a folder: sub-folders, then files whose extension names an image type; hidden
    // entries are left out. Empty when the folder cannot be read.
    static std::vector<Entry> entriesOfDirectory(const std::string& directory);
    // Where the chooser starts: the user's pictures folder, else the home folder, else "/".
    static std::string startDirectory();

    const std::string& directory() const { return m_directory; }
    const std::vector<Entry>& entries() const { return m_entries; }
    const std::shared_ptr<UITableView>& tableView() const { return m_tableView; }
    // What a tap on the row does.
    void chooseEntryAtIndex(size_t index);
    // The folder above, as BackSpace goes there; nothing at the root.
    void goToParentFolder();
    // The focus on the next row after the focused one (from the top when none) whose name starts
    // with the character, ignoring case; nothing when no name does.
    void focusNextEntryStartingWith(char c);

    void loadView() override;
    // The first page of the chooser gets a button in the bar to the folder above.
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    std::vector<UIKeyCommand> keyCommands() const override;

    int64_t tableView_numberOfRowsInSection(UITableView& tableView, int64_t section) override;
    std::shared_ptr<UITableViewCell> tableView_cellForRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath) override;
    CGFloat tableView_heightForRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath) override;
    void tableView_didSelectRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath) override;

private:
    ImageFileChooserController() = default;

    std::string m_directory;
    ChoiceHandler m_onChoice;
    std::vector<Entry> m_entries;
    std::shared_ptr<UITableView> m_tableView;
    // The entry the key focus starts on when the page appears (the folder BackSpace came from).
    std::string m_initialFocusName;
    std::shared_ptr<UIBarButtonItem> m_upButton;
};

} // namespace platform
