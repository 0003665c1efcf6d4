/*
 * Shared behaviour of the upload menu page, whose views a subclass's loadView must already have
 * made. viewDidLoad styles the upload button, settings table and caption, and wires the button's
 * tap. The page is also its own caption delegate, and m_usingPlaceholderText records whether the
 * caption shows the placeholder or the user's words. Keyboard observers exist only between
 * viewDidAppear and viewWillDisappear and forward to virtual hooks. Every deferred closure holds
 * the page weakly, so a closing menu or a late notification does nothing once the page is gone.
 */
#include "UploadViewController.h"

#include "MenuManager.h"
#include "NSBundle.h"
#include "NSNotificationCenter.h"
#include "QMGroupedTableViewCell.h"
#include "QMUIAppearance.h"
#include "UIBarButtonItem.h"
#include "UIButton.h"
#include "UIColor.h"
#include "UIDevice.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UIKeyInput.h"
#include "UILabel.h"
#include "UINavigationBar.h"
#include "UINavigationController.h"
#include "UINavigationItem.h"
#include "UITableView.h"

using namespace platform;

void UploadViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    // m_uploadButton, m_buttonTableView and m_captionTextView are dereferenced without checks, so
    // loadView must have made all three.
    auto& button = *m_uploadButton;
    // With no background image and a clear colour, only the tint-coloured title shows. It is
    // right-aligned, 11 pt in from the edge on iPad and 14 pt elsewhere.
    button.setBackgroundImage_forState(nullptr, UIControlStateNormal);
    button.setBackgroundColor(UIColor::clearColor());
    button.setTitleColor_forState(QMUIAppearance::tintColor(), UIControlStateNormal);
    button.setContentHorizontalAlignment(UIControlContentHorizontalAlignment::Right);
    const bool pad = UIDevice::currentDevice().userInterfaceIdiom() == UIDevice::UserInterfaceIdiom::Pad;
    button.setTitleEdgeInsets(UIEdgeInsets { 0, 0, 0, pad ? 11.0 : 14.0 });
    button.titleLabel()->setFont(QMUIAppearance::uiThickerFontWithSize(17));
    button.setTitle_forState(NSLocalizedString("Upload image"), UIControlStateNormal);
    // The disabled state keeps the same title, so the label does not change while the button is
    // off after a tap.
    button.setTitle_forState(NSLocalizedString("Upload image"), UIControlStateDisabled);
    // The cast turns shared_from_this into this class's pointer. The action holds only a weak
    // pointer, so the button never keeps its own page alive.
    std::weak_ptr<UploadViewController> weak = std::dynamic_pointer_cast<UploadViewController>(shared_from_this());
    button.addTarget_forControlEvents(
        [weak](UIControl&, UIEvent*) {
            if (auto self = weak.lock())
                self->uploadButtonTapped();
        },
        UIControlEventTouchUpInside);

    // An empty background view and a clear colour let the page's background show through the
    // table.
    m_buttonTableView->setBackgroundView(UIView::init());
    m_buttonTableView->setBackgroundColor(UIColor::clearColor());

    auto& caption = *m_captionTextView;
    // The page must be the delegate so that textViewDidBeginEditing and textViewDidEndEditing
    // below can swap the placeholder in and out.
    caption.setDelegate(std::dynamic_pointer_cast<UITextViewDelegate>(shared_from_this()));
    caption.setFont(QMUIAppearance::textViewFont());
    caption.setTextColor(QMUIAppearance::textViewPaceholderTextColor());
    caption.setBackgroundColor(QMUIAppearance::loginHeaderViewBackgroundColor());
    caption.setKeyboardAppearance(UIKeyboardAppearance::Dark);
    caption.setTextContainerInset(UIEdgeInsets { 8, 7, 8, 7 });
    // The flag is set even when the placeholder is empty. captionText therefore returns nothing
    // until the user edits or setCaptionText is called.
    if (!m_placeholderText.empty())
        caption.setText(m_placeholderText);
    m_usingPlaceholderText = true;

    // Pages pushed from this one show "Upload" on their back button.
    navigationItem()->setBackBarButtonItem(
        UIBarButtonItem::initWithTitle_style_action(NSLocalizedString("Upload"), UIBarButtonItemStyle::Plain, nullptr));
    view()->setBackgroundColor(UIColor::clearColor());
}

void UploadViewController::viewWillAppear(bool animated)
{
    UIViewController::viewWillAppear(animated);
    // This undoes the disabling done by uploadButtonTapped, so coming back to the page allows
    // another upload.
    if (m_uploadButton)
        m_uploadButton->setEnabled(true);
}

void UploadViewController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    // The tokens are held from here until viewWillDisappear resets them. A second appearance
    // replaces them instead of adding more.
    std::weak_ptr<UploadViewController> weak = std::dynamic_pointer_cast<UploadViewController>(shared_from_this());
    auto& center = NSNotificationCenter::defaultCenter();
    m_keyboardShowObserver = center.addObserverForName(UIKeyboardWillShowNotification, nullptr, [weak](const NSNotification& note) {
        if (auto self = weak.lock())
            self->keyboardWillBeShown(note);
    });
    m_keyboardHideObserver = center.addObserverForName(UIKeyboardWillHideNotification, nullptr, [weak](const NSNotification& note) {
        if (auto self = weak.lock())
            self->keyboardWasHidden(note);
    });
}

void UploadViewController::viewWillDisappear(bool animated)
{
    // The observations are dropped before the base class handles the disappearance.
    m_keyboardShowObserver.reset();
    m_keyboardHideObserver.reset();
    UIViewController::viewWillDisappear(animated);
}

void UploadViewController::uploadButtonTapped()
{
    // A tap on a disabled button returns here, so repeated taps while the menu closes reach
    // uploadImage only once.
    if (!m_uploadButton->isEnabled())
        return;
    // The button is disabled before the menu check. With no menu manager it stays off, and nothing
    // is uploaded until the page appears again.
    m_uploadButton->setEnabled(false);
    auto menu = menuManager();
    if (!menu)
        return;
    std::weak_ptr<UploadViewController> weak = std::dynamic_pointer_cast<UploadViewController>(shared_from_this());
    // uploadImage runs only after the menu has finished closing, and only if the page still exists
    // then.
    menu->dismissAnimated_completion(true, [weak] {
        if (auto self = weak.lock())
            self->uploadImage();
    });
}

void UploadViewController::doneButtonTapped()
{
    // Ending the edit and removing the Done button together keep the bar from showing Done once
    // the keyboard is gone.
    m_captionTextView->resignFirstResponder();
    navigationItem()->setRightBarButtonItem(nullptr);
}

void UploadViewController::showDoneButton()
{
    std::weak_ptr<UploadViewController> weak = std::dynamic_pointer_cast<UploadViewController>(shared_from_this());
    navigationItem()->setRightBarButtonItem(
        UIBarButtonItem::initWithTitle_style_action(NSLocalizedString("Done"), UIBarButtonItemStyle::Done,
                                                    [weak](UIBarButtonItem&) {
                                                        if (auto self = weak.lock())
                                                            self->doneButtonTapped();
                                                    }));
}

void UploadViewController::placeBelowNavigationBar(UIView& view, CGFloat spaceWithoutBar)
{
    auto* navigation = navigationController();
    // The bar height counts as 0 with no navigation controller or a bar not yet laid out. For
    // example, a 44 pt bar puts the top at 44, while a bar of 0 with spaceWithoutBar 64 puts it at
    // 64.
    const CGFloat bar = navigation ? navigation->navigationBar()->frame().size.height : 0;
    CGRect frame = view.frame();
    frame.origin.y = bar > 0 ? bar : spaceWithoutBar;
    // The frame is set only when the top actually moves.
    if (frame.origin.y != view.frame().origin.y)
        view.setFrame(frame);
}

std::shared_ptr<QMGroupedTableViewCell> UploadViewController::settingsRowCell(UITableView& tableView, NSIndexPath indexPath,
                                                                             const std::string& identifier, const std::string& imageName)
{
    // A dequeued cell is reused only if it is a QMGroupedTableViewCell. Otherwise, or when there
    // is none, a fresh value-1 cell is made.
    auto cell = std::dynamic_pointer_cast<QMGroupedTableViewCell>(tableView.dequeueReusableCellWithIdentifier(identifier));
    if (!cell)
        cell = QMGroupedTableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyle::Value1, identifier);
    // The group position is recomputed on every call because a reused cell may have served another
    // row.
    cell->configureGroupPositionAtIndexPath_withTableView(indexPath, tableView);
    cell->imageView()->setImage(UIImage::imageNamed(imageName));
    cell->textLabel()->setFont(QMUIAppearance::menuItemFont());
    cell->textLabel()->setTextColor(QMUIAppearance::textColor());
    cell->textLabel()->setTextAlignment(NSTextAlignment::Left);
    cell->setAccessoryType(UITableViewCellAccessoryType::DisclosureIndicator);
    cell->setInactiveAppearance(false);
    QMUIAppearance::setDefaultLayoutForCell(*cell);
    return cell;
}

std::optional<std::string> UploadViewController::captionText() const
{
    // While the placeholder shows, the view's text is the placeholder and not the user's, so
    // nothing is returned.
    if (m_usingPlaceholderText)
        return std::nullopt;
    return m_captionTextView->text();
}

void UploadViewController::setCaptionText(const std::string& text)
{
    // Clearing the flag before setting the text makes captionText return this text. It also shows
    // it in the normal colour, not the placeholder's.
    m_usingPlaceholderText = false;
    m_captionTextView->setText(text);
    m_captionTextView->setTextColor(QMUIAppearance::textViewTextColor());
}

void UploadViewController::prepareForUpload()
{
    // Ending the caption edit before an upload puts the keyboard away.
    m_captionTextView->resignFirstResponder();
}

void UploadViewController::textViewDidBeginEditing(UITextView& textView)
{
    // Only the first edit over the placeholder empties the field. Later edits keep what the user
    // wrote.
    if (m_usingPlaceholderText) {
        textView.setText({});
        m_usingPlaceholderText = false;
    }
    // The background is highlighted only while the caption is being edited, and
    // textViewDidEndEditing turns it off.
    m_captionTextViewBackgroundView->setHighlighted(true);
    textView.setTextColor(QMUIAppearance::textViewHighlightedTextColor());
}

void UploadViewController::textViewDidEndEditing(UITextView& textView)
{
    // An empty caption at the end of editing brings the placeholder back and sets the flag. Text
    // made only of spaces is not empty, so it stays as the user's caption.
    if (textView.text().empty()) {
        m_usingPlaceholderText = true;
        textView.setText(m_placeholderText);
        textView.setTextColor(QMUIAppearance::textViewPaceholderTextColor());
    } else {
        textView.setTextColor(QMUIAppearance::textViewTextColor());
    }
    m_captionTextViewBackgroundView->setHighlighted(false);
}
