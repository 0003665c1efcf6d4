/*
 * Builds the iPad upload page in code at a fixed height, so its popover length is known before it
 * shows. viewDidLoad records that length. viewDidAppear and a hidden keyboard both size the
 * popover to it, and a shown keyboard adds the Done button.
 */
#include "UploadViewController_ipad.h"

#include "NSBundle.h"
#include "QMUIAppearance.h"
#include "UIBarButtonItem.h"
#include "UIButton.h"
#include "UIImageView.h"
#include "UINavigationItem.h"
#include "UITableView.h"
#include "UIViewControllerAdditions.h"
#include "UIViewControllerPopoverSizing.h"

using namespace platform;

void UploadViewController_ipad::loadView()
{
    // Top down: the navigation bar's space, the header's 80 pt, the caption, the settings row
    // and the button.
    const CGFloat width = QMUIAppearance::menuWidth();
    // Top to bottom: the header runs from 44 to 124, the caption from 134 to 234, the table from
    // 244 to 283, and the button from 290 to 334. That leaves 10 pt free within the 344 pt root.
    auto root = UIView::initWithFrame(CGRectMake(0, 0, width, loadedHeight));
    m_loginHeaderContainer = UIView::initWithFrame(CGRectMake(0, navigationBarSpace, width, 80));
    m_captionContainer = UIView::initWithFrame(CGRectMake(10, 134, width - 20, 100));
    // The background image and the text view share the container's bounds, so the text sits
    // directly on its background.
    m_captionTextViewBackgroundView = UIImageView::initWithFrame(m_captionContainer->bounds());
    m_captionTextView = UITextView::initWithFrame(m_captionContainer->bounds());
    m_captionContainer->addSubview(m_captionTextViewBackgroundView);
    m_captionContainer->addSubview(m_captionTextView);
    // The preview has a zero frame and takes no room in this layout.
    m_previewImageView = UIImageView::initWithFrame(CGRectZero);
    m_buttonTableView = UITableView::initWithFrame_style(CGRectMake(10, 244, width - 20, 39), UITableViewStyle::Plain);
    // The page is the table's data source and delegate, so it answers the row height below.
    m_buttonTableView->setDataSource(std::dynamic_pointer_cast<UITableViewDataSource>(shared_from_this()));
    m_buttonTableView->setDelegate(std::dynamic_pointer_cast<UITableViewDelegate>(shared_from_this()));
    m_uploadButton = UIButton::buttonWithType(UIButtonType::Custom);
    m_uploadButton->setFrame(CGRectMake(10, 290, width - 20, 44));
    for (const auto& part : std::initializer_list<std::shared_ptr<UIView>> { m_loginHeaderContainer, m_captionContainer,
                                                                             m_previewImageView, m_buttonTableView, m_uploadButton })
        root->addSubview(part);
    setView(root);
}

void UploadViewController_ipad::viewDidLoad()
{
    UploadViewController::viewDidLoad();
    // With loadView's frame still in place, this is 344 − 44 = 300 pt, the length the popover is
    // later given.
    m_heightInPopover = view()->frame().size.height - 44;
    UIViewControllerAdditions::addConstrainedBackgroundSubview(*this);
}

void UploadViewController_ipad::viewDidAppear(bool animated)
{
    UploadViewController::viewDidAppear(animated);
    // forceShrinking lets the popover shrink back to 300 even when it is currently taller.
    UIViewControllerPopoverSizing::setPopoverSizeForLength_forceShrinking(*this, m_heightInPopover, true);
}

void UploadViewController_ipad::viewWillDisappear(bool animated)
{
    UploadViewController::viewWillDisappear(animated);
}

CGFloat UploadViewController_ipad::tableView_heightForRowAtIndexPath(UITableView&, NSIndexPath)
{
    return QMUIAppearance::groupCellHeight();
}

void UploadViewController_ipad::keyboardWillBeShown(const NSNotification&)
{
    // The Done button lets the user end caption editing and dismiss the keyboard.
    showDoneButton();
}

void UploadViewController_ipad::keyboardWasHidden(const NSNotification&)
{
    // Restores the popover to the recorded length when the keyboard goes and removes the Done
    // button that keyboardWillBeShown added.
    UIViewControllerPopoverSizing::setPopoverSizeForLength_forceShrinking(*this, m_heightInPopover, true);
    navigationItem()->setRightBarButtonItem(nullptr);
}
