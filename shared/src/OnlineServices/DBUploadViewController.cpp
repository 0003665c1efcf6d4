/*
 * Logic of the upload page. Setup stores the collaborators and observes the uploader's folder
 * path. Each folder change, and viewDidLoad, lists the folder, keeps the names with the upload
 * extension, adds the uploader's recent uploads and proposes a free name unless the user has
 * typed. Typed text is recoloured on every change. uploadImage refuses bad names, asks before
 * overwriting a listed name, then starts the upload and closes the menu. A set m_proposedFilename
 * means the field shows a proposal that the first edit clears.
 */
#include "DBUploadViewController.h"

#include "AlertManager.h"
#include "AnalyticsManager.h"
#include "CompositedImageSource.h"
#include "DBFolderListing.h"
#include "DBFolderSelectorController.h"
#include "DBUploadNaming.h"
#include "DBUploader.h"
#include "HUDManager.h"
#include "LoginHeaderView.h"
#include "MenuManager.h"
#include "NSBundle.h"
#include "NSStringAdditions.h"
#include "NSStringPathAdditions.h"
#include "OpenGLUtils.h"
#include "QMGroupedTableViewCell.h"
#include "QMSize.h"
#include "QMUIAppearance.h"
#include "SystemLog.h"
#include "UIAlertAction.h"
#include "UIAlertController.h"
#include "UIButton.h"
#include "UIColor.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UITableView.h"

#include <algorithm>

using namespace platform;

namespace {

constexpr const char* logCategory = "dropbox";
constexpr CGFloat folderLabelWidth = 210;

// A pending listing (nullopt) counts as holding no names, so no overwrite prompt appears before
// the listing arrives.
bool contains(const std::optional<std::vector<std::string>>& names, const std::string& name)
{
    return names && std::find(names->begin(), names->end(), name) != names->end();
}

} // namespace

DBUploadViewController::~DBUploadViewController()
{
    // The observer block holds only a weak pointer, so a notification that arrives after this page
    // is gone does nothing.
    m_folderObserver.reset();
}

void DBUploadViewController::setUpWithLoginHeader_hudManager_uploader(std::shared_ptr<LoginHeaderView> header,
                                                                      std::shared_ptr<HUDManager> hud,
                                                                      std::shared_ptr<DBUploader> uploader)
{
    m_loginHeaderView = std::move(header);
    m_hudManager = std::move(hud);
    m_uploader = std::move(uploader);
    // This unnumbered first proposal is replaced by a numbered one once a listing arrives; with a
    // null uploader the extension is empty and the name ends in a dot.
    m_proposedFilename = DBUploadNaming::stringByAppendingPathExtension(NSStringAdditions::shortApplicationName, uploadExtension());
    if (!m_uploader)
        return;
    // shared_from_this requires the page to be owned by a shared pointer already. The weak capture
    // keeps the uploader's observer block from holding the page alive.
    std::weak_ptr<DBUploadViewController> weak = std::dynamic_pointer_cast<DBUploadViewController>(shared_from_this());
    m_folderObserver = m_uploader->addObserverForKeyPath("uploadFolderPath", KeyValueObservable::None, [weak](const std::string&, bool) {
        auto self = weak.lock();
        if (!self)
            return;
        if (self->m_buttonTableView)
            self->m_buttonTableView->reloadData();
        self->setFilenames(std::nullopt);
        self->fetchFolderMetadata();
    });
}

std::string DBUploadViewController::uploadExtension() const
{
    // With no uploader the extension is empty, so stringHasUploadExtension then matches only names
    // that have no extension.
    return m_uploader ? m_uploader->uploadFileExtension() : std::string();
}

void DBUploadViewController::viewDidLoad()
{
    UploadViewController::viewDidLoad();
    // Dereferenced without a check; the layout's loadView must have created the caption view.
    auto& caption = *m_captionTextView;
    caption.setTextColor(QMUIAppearance::textViewTextColor());
    if (m_captionTextViewBackgroundView)
        m_captionTextViewBackgroundView->setBackgroundColor(QMUIAppearance::loginHeaderViewBackgroundColor());
    if (m_uploader && m_uploader->answersSubmitButtonTitle())
        m_uploadButton->setTitle_forState(m_uploader->submitButtonTitle(), UIControlStateNormal);
    fetchFolderMetadata();
}

bool DBUploadViewController::stringHasUploadExtension(const std::string& name) const
{
    return DBUploadNaming::pathExtension(name) == uploadExtension();
}

std::string DBUploadViewController::nameForTypedText(const std::string& text) const
{
    // An empty proposal is passed, so empty text maps to an empty name instead of the proposal.
    return DBUploadNaming::uploadFilename(text, {}, uploadExtension());
}

// ---- Listing and proposals ----

void DBUploadViewController::fetchFolderMetadata()
{
    // Without an uploader nothing is listed and filenames keeps its current value.
    if (m_uploader)
        downloadContentsOfDirectory(m_uploader->uploadFolderPath());
}

void DBUploadViewController::downloadContentsOfDirectory(const std::string& path)
{
    // Each request increments the counter and the closure captures its own value, so an answer
    // from an older request is dropped.
    const uint64_t generation = ++m_listingGeneration;
    std::weak_ptr<DBUploadViewController> weak = std::dynamic_pointer_cast<DBUploadViewController>(shared_from_this());
    // The root folder is passed to the listing as an empty path.
    DBFolderListing::listFolder(path == "/" ? std::string() : path, [weak, generation](std::optional<DBFolderListing::Contents> contents) {
        auto self = weak.lock();
        if (!self || generation != self->m_listingGeneration)
            return;
        std::vector<std::string> names;
        // A failed listing still yields a list, empty apart from recent names, so the page leaves
        // the pending state.
        if (contents) {
            for (const auto& name : contents->fileNames) {
                if (self->stringHasUploadExtension(name))
                    names.push_back(name);
            }
        }
        if (self->m_uploader && self->m_uploader->answersRecentFilenames()) {
            auto recent = self->m_uploader->recentFilenamesForUploadFolderPath();
            // Recent uploads are added even when the listing lacks them; duplicates do no harm to
            // the later searches.
            names.insert(names.end(), recent.begin(), recent.end());
        }
        self->setFilenames(std::move(names));
        // A late listing never replaces text the user has typed.
        if (!self->m_userHasEnteredText)
            self->assignProposedFilename();
    });
}

void DBUploadViewController::setFilenames(std::optional<std::vector<std::string>> filenames)
{
    // The will/did pair notifies "filenames" observers around the change.
    willChangeValueForKey("filenames");
    m_filenames = std::move(filenames);
    didChangeValueForKey("filenames");
}

void DBUploadViewController::assignProposedFilename()
{
    // A pending listing counts as empty, so the proposal is then the first number.
    const auto proposal = DBUploadNaming::proposedFilename(m_filenames.value_or(std::vector<std::string> {}), uploadExtension());
    m_proposedFilename = proposal.name;
    // When every number is taken the field is left alone, but m_proposedFilename still holds the
    // last candidate as uploadImage's fallback.
    if (!proposal.taken && m_captionTextView) {
        m_captionTextView->setText(proposal.name);
        m_captionTextView->setTextColor(QMUIAppearance::textViewTextColor());
    }
    m_userHasEnteredText = false;
}

// ---- Upload ----

void DBUploadViewController::uploadImage()
{
    AnalyticsManager::sharedAnalyticsManager().logEvent_attributes("webServiceUpload", { { "webService", "dropbox" } });
    m_captionTextView->resignFirstResponder();
    const std::string typed = m_captionTextView->text();
    const std::string name = DBUploadNaming::uploadFilename(typed, m_proposedFilename.value_or(""), uploadExtension());

    // The name becomes the last part of the destination path: one that would name another
    // folder, or that the service cannot store, is refused here with the reason.
    auto problem = DBUploadNaming::problemWithFilename(typed);
    if (problem == DBUploadNaming::NameProblem::none)
        problem = DBUploadNaming::problemWithFilename(name);
    if (problem != DBUploadNaming::NameProblem::none) {
        SystemLog::notice(logCategory, "the typed file name was refused");
        AlertManager::sharedAlertManager().presentSimpleAlertWithTitle_message(NSLocalizedString("Invalid File Name"),
                                                                               DBUploadNaming::messageForProblem(problem));
        return;
    }

    // The check uses the final name with its extension, the same name that would be uploaded.
    if (contains(m_filenames, name)) {
        // The alert outlives the menu that showed this page: it keeps the page until answered.
        auto self = std::dynamic_pointer_cast<DBUploadViewController>(shared_from_this());
        auto alert = UIAlertController::alertControllerWithTitle_message_preferredStyle(
            NSLocalizedString("File Exists"), NSLocalizedString("A file with this name already exists. Are you sure you want to overwrite?"),
            UIAlertControllerStyle::Alert);
        alert->addAction(UIAlertAction::actionWithTitle_style_handler(NSLocalizedString("Overwrite"), UIAlertActionStyle::Default,
                                                                      [self, name](UIAlertAction&) {
                                                                          self->uploadWithFilename_overwrite(name, true);
                                                                      }));
        alert->addAction(UIAlertAction::actionWithTitle_style_handler(NSLocalizedString("Cancel"), UIAlertActionStyle::Cancel,
                                                                      [](UIAlertAction&) { }));
        AlertManager::sharedAlertManager().presentAlertController(alert);
        return;
    }
    uploadWithFilename_overwrite(name, false);
}

void DBUploadViewController::uploadWithFilename_overwrite(const std::string& name, bool overwrite)
{
    if (!m_uploader)
        return;
    // For example, folder "/" and name "a.jpg" give the destination "/a.jpg".
    const std::string destination = DBUploadNaming::stringByAppendingPathComponent(m_uploader->uploadFolderPath(), name);
    // The composited image path is used only for a "jpg" extension and an uploader that supports
    // image upload; otherwise the generic destination upload is tried.
    if (uploadExtension() == "jpg" && m_uploader->answersUploadImage()) {
        // When OpenGL calls cannot be made, nothing is uploaded and no alert is shown; the menu
        // still closes below.
        if (OpenGLUtils::canWeMakeOpenGLCalls()) {
            auto compositor = imageCompositor();
            // The composite is limited to 2048 points on each side; with no compositor a null
            // image is passed on.
            auto image = compositor ? compositor->compositeImageWithMaximumSize(qm_size_make(maximumUploadSide, maximumUploadSide))
                                    : nullptr;
            // Only an upload that started reports its progress and its end; any other tells the
            // user now, so no overlay waits for an answer that never comes.
            if (m_uploader->uploadImage_destination_overwrite(image, destination, overwrite)) {
                if (m_hudManager)
                    m_hudManager->displayProgressHUDWithText(NSLocalizedString("Uploading"));
            } else {
                AlertManager::sharedAlertManager().presentErrorAlertWithMessage(
                    NSLocalizedString("We couldn't sync the file with your Dropbox folder. This could be your internet connection or a "
                                      "problem with your Dropbox account. Please try again later."));
            }
        }
    } else if (m_uploader->answersUploadToDestination()) {
        m_uploader->uploadToDestination(destination);
        if (m_hudManager)
            m_hudManager->displaySuccessHUDWithText_detailText_forSeconds(NSLocalizedString("Upload started"), std::nullopt,
                                                                        uploadStartedSeconds);
    } else {
        SystemLog::error(logCategory, "WARNING: Could not find appropriate selector for upload.  We will not be uploading.");
    }
    // Every path past the null-uploader check closes the menu, including a failed start.
    if (auto menu = menuManager())
        menu->dismissAnimated_completion(true, nullptr);
}

// ---- Name field ----

void DBUploadViewController::textViewDidBeginEditing(UITextView& textView)
{
    // The first edit of a field showing a proposal clears it so the user types from empty; later
    // edits keep their text until assignProposedFilename sets a proposal again.
    if (m_proposedFilename) {
        m_proposedFilename.reset();
        textView.setText({});
    }
}

void DBUploadViewController::textViewDidChange(UITextView& textView)
{
    m_userHasEnteredText = true;
    const std::string& text = textView.text();
    const std::string name = nameForTypedText(text);
    // Uses the same two checks as uploadImage. Empty text is not coloured as refused, because it
    // falls back to the proposal on upload.
    const bool refused = !text.empty()
        && (DBUploadNaming::problemWithFilename(text) != DBUploadNaming::NameProblem::none
            || DBUploadNaming::problemWithFilename(name) != DBUploadNaming::NameProblem::none);
    // Red marks a name that would be refused, or one that would ask to overwrite a listed file.
    textView.setTextColor(refused || contains(m_filenames, name) ? UIColor::redColor() : QMUIAppearance::textViewTextColor());
}

bool DBUploadViewController::textView_shouldChangeTextInRange_replacementText(UITextView& textView, size_t, size_t,
                                                                              const std::string& text)
{
    // Only a replacement that is exactly "\n" (the Return key) ends editing; pasted text
    // containing newlines passes through.
    if (text == "\n") {
        textView.resignFirstResponder();
        return false;
    }
    return true;
}

void DBUploadViewController::textViewDidEndEditing(UITextView& textView)
{
    // An emptied field gets a fresh proposal from the current names.
    if (textView.text().empty())
        assignProposedFilename();
}

// ---- Folder row ----

int64_t DBUploadViewController::tableView_numberOfRowsInSection(UITableView&, int64_t)
{
    // The table holds only the folder row.
    return 1;
}

std::shared_ptr<UITableViewCell> DBUploadViewController::tableView_cellForRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath)
{
    auto cell = settingsRowCell(tableView, indexPath, folderCellIdentifier, "flat_icon_folder");
    auto& label = *cell->textLabel();
    label.setShadowColor(UIColor::colorWithWhite_alpha(0, 1));
    label.setShadowOffset(CGSize { 0, 1 });
    const std::string folder = m_uploader ? m_uploader->uploadFolderPath() : std::string("/");
    // An empty path and "/" both mean the root folder.
    if (folder == "/" || folder.empty())
        label.setText(NSLocalizedString("Dropbox root folder"));
    else
        label.setText(NSStringPathAdditions::fitPathToWidth_font(folder, folderLabelWidth, label.font()).value_or(folder));
    return cell;
}

CGFloat DBUploadViewController::tableView_heightForRowAtIndexPath(UITableView&, NSIndexPath)
{
    return 38;
}

CGFloat DBUploadViewController::tableView_heightForHeaderInSection(UITableView&, int64_t)
{
    return 0.5;
}

CGFloat DBUploadViewController::tableView_heightForFooterInSection(UITableView&, int64_t)
{
    return 0.5;
}

void DBUploadViewController::tableView_didSelectRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath)
{
    if (auto menu = menuManager()) {
        // Only the uploader is captured, not the page; the selector opens at the root through the
        // empty path.
        auto uploader = m_uploader;
        menu->pushUsingBlock([uploader]() -> std::shared_ptr<UIViewController> {
            auto page = DBFolderSelectorController::initWithPath_uploader("", uploader);
            page->setTitle(NSLocalizedString("Dropbox Folder"));
            return page;
        });
    }
    tableView.deselectRowAtIndexPath_animated(indexPath, true);
}
