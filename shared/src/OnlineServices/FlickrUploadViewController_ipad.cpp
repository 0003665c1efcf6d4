/*
 * Builds the photo-sharing upload page on top of the shared iPad upload page. The factory hands in
 * the signed-in header and the uploader. viewDidLoad sets the placeholder title, creates the
 * visibility setting once, observes its "imageVisibility" so the single row redraws, and places
 * the header. Choosing the row pushes the visibility page with the same setting object, so edits
 * made there come back through that observer. uploadImage lets the base class prepare first, then
 * hands the caption and the setting to the uploader.
 */
#include "FlickrUploadViewController_ipad.h"

#include "FlickrPrivacySetting.h"
#include "FlickrPrivacySettingsController.h"
#include "FlickrUploader.h"
#include "LoginHeaderView.h"
#include "MenuManager.h"
#include "NSBundle.h"
#include "QMGroupedTableViewCell.h"
#include "QMUIAppearance.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UINavigationBar.h"
#include "UINavigationController.h"
#include "UITableView.h"

using namespace platform;

std::shared_ptr<FlickrUploadViewController_ipad> FlickrUploadViewController_ipad::initWithLoginHeader_uploader(
    std::shared_ptr<LoginHeaderView> header, std::shared_ptr<FlickrUploader> uploader)
{
    auto page = std::make_shared<FlickrUploadViewController_ipad>();
    page->m_loginHeaderView = std::move(header);
    page->m_uploader = std::move(uploader);
    return page;
}

FlickrUploadViewController_ipad::~FlickrUploadViewController_ipad()
{
    // Ends the observation of the visibility setting as the page goes; the observer's block holds
    // only a weak pointer, so it could not reach the page afterwards anyway.
    m_privacyObserver.reset();
}

void FlickrUploadViewController_ipad::viewDidLoad()
{
    // Set before the base class loads its views and then written into the caption view, so the
    // title field starts out holding the question.
    m_placeholderText = NSLocalizedString("Give this image a title?");
    UploadViewController_ipad::viewDidLoad();
    m_captionTextView->setText(m_placeholderText);
    // The setting is made only once: a later viewDidLoad keeps the existing setting and its
    // observer, so a visibility chosen earlier survives.
    if (!m_privacySetting) {
        m_privacySetting = FlickrPrivacySetting::init();
        std::weak_ptr<FlickrUploadViewController_ipad> weak
            = std::static_pointer_cast<FlickrUploadViewController_ipad>(shared_from_this());
        // The block captures the page weakly, so the setting's callback never keeps the page
        // alive; a change arriving after the page is gone does nothing.
        m_privacyObserver = m_privacySetting->addObserverForKeyPath("imageVisibility", 0, [weak](const std::string&, bool) {
            if (auto self = weak.lock())
                self->m_buttonTableView->reloadData();
        });
    }
    // Redraws the row so it shows the description of the setting now in place.
    m_buttonTableView->reloadData();
    if (m_loginHeaderView) {
        placeLoginHeader();
        view()->addSubview(m_loginHeaderView);
    }
}

void FlickrUploadViewController_ipad::viewWillLayoutSubviews()
{
    UploadViewController_ipad::viewWillLayoutSubviews();
    // Runs on every layout pass, because the navigation bar's final frame is only known after
    // layout.
    placeLoginHeader();
}

void FlickrUploadViewController_ipad::placeLoginHeader()
{
    if (m_loginHeaderView)
        placeBelowNavigationBar(*m_loginHeaderView, navigationBarSpace);
}

int64_t FlickrUploadViewController_ipad::tableView_numberOfRowsInSection(UITableView&, int64_t)
{
    // The only row is the visibility row.
    return 1;
}

std::shared_ptr<UITableViewCell> FlickrUploadViewController_ipad::tableView_cellForRowAtIndexPath(UITableView& tableView,
                                                                                                NSIndexPath indexPath)
{
    auto cell = settingsRowCell(tableView, indexPath, "PrivacyCell", "flat_checkmark");
    // Before viewDidLoad there is no setting, and a setting may have no description; in both cases
    // the row's text is empty.
    cell->textLabel()->setText(m_privacySetting ? m_privacySetting->visbilityDescription().value_or("") : std::string());
    return cell;
}

CGFloat FlickrUploadViewController_ipad::tableView_heightForRowAtIndexPath(UITableView&, NSIndexPath)
{
    return 38;
}

CGFloat FlickrUploadViewController_ipad::tableView_heightForHeaderInSection(UITableView&, int64_t)
{
    // Thin header and footer gaps around the single row, matching the footer height below.
    return 0.5;
}

CGFloat FlickrUploadViewController_ipad::tableView_heightForFooterInSection(UITableView&, int64_t)
{
    return 0.5;
}

void FlickrUploadViewController_ipad::tableView_didSelectRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath)
{
    // The pushed page gets the setting pointer, not this page, so it edits the very object this
    // page observes. Without a menu manager nothing is pushed, but the row is still deselected.
    auto setting = m_privacySetting;
    if (auto menu = menuManager()) {
        menu->pushUsingBlock([setting]() -> std::shared_ptr<UIViewController> {
            auto page = FlickrPrivacySettingsController::init();
            page->setPrivacySetting(setting);
            return page;
        });
    }
    tableView.deselectRowAtIndexPath_animated(indexPath, true);
}

void FlickrUploadViewController_ipad::uploadImage()
{
    // With no uploader nothing is sent; an empty caption goes out as an empty title.
    prepareForUpload();
    if (m_uploader)
        m_uploader->uploadImageTitled_privacy(captionText().value_or(""), m_privacySetting);
}
