#pragma once

#include "KeyValueObserving.h"
#include "UploadViewController.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DBUploader;
class HUDManager;
class LoginHeaderView;

// The menu page behind "Upload to Dropbox": the signed-in header, a file-name field that proposes
// a free name in the chosen folder, the folder row (which opens the folder selector) and the upload
// button. The account is reached only through the uploader; the folder's names come from its
// listing plus the uploader's recent uploads. The list of names is observable as "filenames".
// The layouts (DBUploadViewController_ipad) build the views. Main thread.
class DBUploadViewController : public UploadViewController, public platform::KeyValueObservable {
public:
    static constexpr const char* folderCellIdentifier = "FolderSelectorCell";
    static constexpr uint64_t maximumUploadSide = 2048;
    static constexpr float uploadStartedSeconds = 1.5f;

    ~DBUploadViewController() override;

    const std::shared_ptr<LoginHeaderView>& loginHeaderView() const { return m_loginHeaderView; }
    const std::shared_ptr<HUDManager>& hudManager() const { return m_hudManager; }
    const std::shared_ptr<DBUploader>& uploader() const { return m_uploader; }
    void setUploader(std::shared_ptr<DBUploader> uploader) { m_uploader = std::move(uploader); }
    bool userHasEnteredText() const { return m_userHasEnteredText; }
    const std::optional<std::string>& proposedFilename() const { return m_proposedFilename; }
    // Nothing while the folder's listing is pending.
    const std::optional<std::vector<std::string>>& filenames() const { return m_filenames; }

    void uploadImage() override;
    void uploadWithFilename_overwrite(const std::string& name, bool overwrite);
    void fetchFolderMetadata();
    void downloadContentsOfDirectory(const std::string& path);
    void assignProposedFilename();
    bool stringHasUploadExtension(const std::string& name) const;

    void viewDidLoad() override;

    void textViewDidBeginEditing(platform::UITextView& textView) override;
    void textViewDidChange(platform::UITextView& textView) override;
    bool textView_shouldChangeTextInRange_replacementText(platform::UITextView& textView, size_t location, size_t length,
                                                          const std::string& text) override;
    void textViewDidEndEditing(platform::UITextView& textView) override;

    int64_t tableView_numberOfRowsInSection(platform::UITableView& tableView, int64_t section) override;
    std::shared_ptr<platform::UITableViewCell> tableView_cellForRowAtIndexPath(platform::UITableView& tableView,
                                                                               platform::NSIndexPath indexPath) override;
    platform::CGFloat tableView_heightForRowAtIndexPath(platform::UITableView& tableView, platform::NSIndexPath indexPath) override;
    platform::CGFloat tableView_heightForHeaderInSection(platform::UITableView& tableView, int64_t section) override;
    platform::CGFloat tableView_heightForFooterInSection(platform::UITableView& tableView, int64_t section) override;
    void tableView_didSelectRowAtIndexPath(platform::UITableView& tableView, platform::NSIndexPath indexPath) override;

protected:
    DBUploadViewController() = default;
    // Stores the collaborators and starts observing the uploader's folder; the page must be owned
    // by a shared pointer first.
    void setUpWithLoginHeader_hudManager_uploader(std::shared_ptr<LoginHeaderView> header, std::shared_ptr<HUDManager> hud,
                                                  std::shared_ptr<DBUploader> uploader);

private:
    std::string uploadExtension() const;
    // The name the typed text uploads under, with the extension it would get.
    std::string nameForTypedText(const std::string& text) const;
    void setFilenames(std::optional<std::vector<std::string>> filenames);

    std::shared_ptr<LoginHeaderView> m_loginHeaderView;
    std::shared_ptr<HUDManager> m_hudManager;
    std::shared_ptr<DBUploader> m_uploader;
    bool m_userHasEnteredText = false;
    std::optional<std::string> m_proposedFilename;
    std::optional<std::vector<std::string>> m_filenames;
    std::unique_ptr<platform::NotificationObserverToken> m_folderObserver;
    // Moves with every listing asked for: only the newest one's answer is kept, so a slow
    // listing of a folder left behind cannot fill in its names.
    uint64_t m_listingGeneration = 0;
};
