#pragma once

#include "AutoMenuManager.h"
#include "NotificationObserverToken.h"
#include "UITableViewDataSource.h"
#include "UITableViewDelegate.h"
#include "UITextView.h"
#include "UIViewController.h"

#include <memory>
#include <optional>
#include <string>

class CompositedImageSource;
class QMGroupedTableViewCell;

namespace platform {
class NSNotification;
class UIButton;
class UIImageView;
class UITableView;
}

// The menu page that sends the current picture to a service: a caption with a placeholder, a
// table of settings rows, an "Upload image" button and a place for the signed-in header. The
// page does not upload itself: a tap closes the menu, and uploadImage (a subclass's) runs once
// it has closed. (The table delegate is the scroll view delegate too.) The layout's views are made by loadView of the layouts below. Main thread.
class UploadViewController : public platform::UIViewController,
                             public platform::UITextViewDelegate,
                             public platform::UITableViewDataSource,
                             public platform::UITableViewDelegate,
                             public AutoMenuManager {
public:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // Closes the menu, then uploads. Later taps do nothing until the page appears again, so a
    // second tap while the menu closes cannot upload the picture twice.
    void uploadButtonTapped();
    virtual void doneButtonTapped();
    virtual void uploadImage() { }
    virtual void keyboardWillBeShown(const platform::NSNotification& notification) { (void)notification; }
    virtual void keyboardWasHidden(const platform::NSNotification& notification) { (void)notification; }

    // Nothing while the placeholder shows, else the caption's text.
    std::optional<std::string> captionText() const;
    void setCaptionText(const std::string& text);
    void prepareForUpload();

    void textViewDidBeginEditing(platform::UITextView& textView) override;
    void textViewDidEndEditing(platform::UITextView& textView) override;

    std::shared_ptr<MenuManager> menuManager() const override { return m_menuManager.lock(); }
    void setMenuManager(const std::shared_ptr<MenuManager>& manager) override { m_menuManager = manager; }
    const std::shared_ptr<CompositedImageSource>& imageCompositor() const { return m_imageCompositor; }
    void setImageCompositor(std::shared_ptr<CompositedImageSource> compositor) { m_imageCompositor = std::move(compositor); }

    bool usingPlaceholderText() const { return m_usingPlaceholderText; }
    const std::string& placeholderText() const { return m_placeholderText; }
    const std::shared_ptr<platform::UIImageView>& previewImageView() const { return m_previewImageView; }
    const std::shared_ptr<platform::UIImageView>& captionTextViewBackgroundView() const { return m_captionTextViewBackgroundView; }
    const std::shared_ptr<platform::UITextView>& captionTextView() const { return m_captionTextView; }
    const std::shared_ptr<platform::UITableView>& buttonTableView() const { return m_buttonTableView; }
    const std::shared_ptr<platform::UIButton>& uploadButton() const { return m_uploadButton; }
    const std::shared_ptr<platform::UIView>& loginHeaderContainer() const { return m_loginHeaderContainer; }
    const std::shared_ptr<platform::UIView>& captionContainer() const { return m_captionContainer; }

protected:
    UploadViewController() = default;

    // A "Done" button on the right of the navigation item while the keyboard is up; it runs
    // doneButtonTapped.
    void showDoneButton();
    // Moves the view's top to the navigation bar's bottom, or to the given space while the bar
    // has not been laid out (a page pushed before its menu is on screen loads that way).
    void placeBelowNavigationBar(platform::UIView& view, platform::CGFloat spaceWithoutBar);
    // A row of the page's settings table: a value-1 cell with the image, the menu's font and text
    // colour on the left and a disclosure arrow; the caller sets its text.
    static std::shared_ptr<QMGroupedTableViewCell> settingsRowCell(platform::UITableView& tableView, platform::NSIndexPath indexPath,
                                                                   const std::string& identifier, const std::string& imageName);

    std::string m_placeholderText;
    std::shared_ptr<platform::UIImageView> m_previewImageView;
    std::shared_ptr<platform::UIImageView> m_captionTextViewBackgroundView;
    std::shared_ptr<platform::UITextView> m_captionTextView;
    std::shared_ptr<platform::UITableView> m_buttonTableView;
    std::shared_ptr<platform::UIButton> m_uploadButton;
    std::shared_ptr<platform::UIView> m_loginHeaderContainer;
    std::shared_ptr<platform::UIView> m_captionContainer;

private:
    bool m_usingPlaceholderText = false;
    std::weak_ptr<MenuManager> m_menuManager;
    std::shared_ptr<CompositedImageSource> m_imageCompositor;
    std::unique_ptr<platform::NotificationObserverToken> m_keyboardShowObserver;
    std::unique_ptr<platform::NotificationObserverToken> m_keyboardHideObserver;
};
