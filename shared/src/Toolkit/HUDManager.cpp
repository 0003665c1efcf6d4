/*
 * Puts progress overlays on the main controller's view and keeps the one progress ring that
 * updateProgress feeds. Each display call adds a fresh overlay without animation and styles its
 * labels. Every dismissal hides an overlay and forgets the kept ring, so updateProgress only
 * reaches a ring shown since the last dismissal or success message.
 */
#include "HUDManager.h"

#include "NSBundle.h"
#include "ProgressOverlayView.h"
#include "QMUIAppearance.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UIView.h"
#include "UIViewController.h"

using platform::ProgressOverlayMode;
using platform::ProgressOverlayView;
using platform::UIView;

std::shared_ptr<HUDManager> HUDManager::initWithMainViewController(std::shared_ptr<platform::UIViewController> controller)
{
    auto manager = std::shared_ptr<HUDManager>(new HUDManager);
    manager->m_mainViewController = std::move(controller);
    return manager;
}

std::shared_ptr<UIView> HUDManager::displayView() const
{
    // Null when no controller was given; the overlay calls below then receive a null view.
    return m_mainViewController ? m_mainViewController->view() : nullptr;
}

void HUDManager::displayMessageHUDWithText(const std::string& text) { displayMessageHUDWithText_fromView(text, displayView()); }

void HUDManager::displayMessageHUDWithText_fromView(const std::string& text, const std::shared_ptr<UIView>& view)
{
    auto hud = ProgressOverlayView::showHUDAddedTo_animated(view, false);
    // When no overlay is made, nothing is styled.
    if (!hud)
        return;
    hud->setLabelText(text);
    hud->setLabelFont(QMUIAppearance::uiThickerFontWithSize(16));
}

void HUDManager::displaySuccessHUDWithText_forSeconds(const std::string& text, float seconds)
{
    displaySuccessHUDWithText_detailText_forSeconds(text, std::nullopt, seconds);
}

void HUDManager::displaySuccessHUDWithText_detailText_forSeconds(const std::string& text,
                                                                 const std::optional<std::string>& detailText,
                                                                 float seconds)
{
    const auto view = displayView();
    auto hud = ProgressOverlayView::showHUDAddedTo_animated(view, false);
    if (!hud)
        return;
    hud->setLabelText(text);
    hud->setLabelFont(QMUIAppearance::uiThickerFontWithSize(16));
    // Without detail text the details label is set empty.
    hud->setDetailsLabelText(detailText.value_or(""));
    hud->setDetailsLabelFont(QMUIAppearance::uiFontWithSize(13));
    hud->setMinShowTime(seconds);
    auto checkmark = platform::UIImageView::initWithImage(platform::UIImage::imageNamed("ios7_checkmark"));
    hud->setCustomView(checkmark);
    hud->setMode(ProgressOverlayMode::CustomView);
    // The hide is asked for straight away and the minimum show time keeps the check mark up. This
    // also drops the kept progress ring, so later updateProgress calls do nothing.
    dismissHUDFromView_animated(view, true);
}

void HUDManager::displayLogoutConfirmationHUD()
{
    displaySuccessHUDWithText_forSeconds(platform::NSLocalizedString("Logged out"), 1.5f);
}

void HUDManager::displayProgressHUDWithText(const std::string& text)
{
    auto hud = ProgressOverlayView::showHUDAddedTo_animated(displayView(), false);
    // When no overlay is made, the ring kept before stays the one updateProgress feeds.
    if (!hud)
        return;
    hud->setMode(ProgressOverlayMode::AnnularDeterminate);
    hud->setLabelText(text);
    hud->setLabelFont(QMUIAppearance::uiThickerFontWithSize(16));
    m_progressHUD = hud;
}

void HUDManager::updateProgress(float progress)
{
    if (m_progressHUD)
        m_progressHUD->setProgress(progress);
}

void HUDManager::dismissHUD() { dismissHUDFromView(displayView()); }

void HUDManager::dismissHUDFromView(const std::shared_ptr<UIView>& view) { dismissHUDFromView_animated(view, false); }

void HUDManager::dismissHUDFromView_animated(const std::shared_ptr<UIView>& view, bool animated)
{
    // Only a view's overlay can be hidden; the kept ring is forgotten either way.
    if (view)
        ProgressOverlayView::hideHUDForView_animated(*view, animated);
    m_progressHUD.reset();
}

bool HUDManager::isHUDBeingDisplayed() const
{
    const auto view = displayView();
    // False when there is no view to look in.
    return view && ProgressOverlayView::HUDForView(*view);
}
