/*
 * iPad layout of the upload page. The factory creates the page under a shared pointer before
 * setup, because setup and loadView call shared_from_this. loadView stacks the header slot, name
 * field, folder row and button row at fixed offsets and records the resulting height. Appearing
 * and hiding the keyboard both size the popover back to that height minus the bar, and the Done
 * button restores a proposal when the field is empty.
 */
#include "DBUploadViewController_ipad.h"

#include "LoginHeaderView.h"
#include "NSBundle.h"
#include "QMUIAppearance.h"
#include "UIButton.h"
#include "UIColor.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UINavigationItem.h"
#include "UITableView.h"
#include "UIViewControllerAdditions.h"
#include "UIViewControllerPopoverSizing.h"

using namespace platform;

namespace {

// Top down: the navigation bar's space, the header, the name field, the folder row and the
// button row, 10 points apart.
constexpr CGFloat barSpace = 44;
constexpr CGFloat nameTop = barSpace + LoginHeaderView::height + 10;
constexpr CGFloat nameHeight = 40;
constexpr CGFloat folderTop = nameTop + nameHeight + 10;
constexpr CGFloat folderHeight = 39;
constexpr CGFloat buttonTop = folderTop + folderHeight + 6;
constexpr CGFloat buttonHeight = 44;
// The total is barSpace + header height + 10 + 40 + 10 + 39 + 6 + 44 + 10, that is, the header
// height plus 203 points.
constexpr CGFloat viewHeight = buttonTop + buttonHeight + 10;

} // namespace

std::shared_ptr<DBUploadViewController_ipad> DBUploadViewController_ipad::initWithLoginHeader_hudManager_uploader(
    std::shared_ptr<LoginHeaderView> header, std::shared_ptr<HUDManager> hud, std::shared_ptr<DBUploader> uploader)
{
    // make_shared comes first because setup calls shared_from_this.
    auto page = std::make_shared<DBUploadViewController_ipad>();
    page->setUpWithLoginHeader_hudManager_uploader(std::move(header), std::move(hud), std::move(uploader));
    return page;
}

void DBUploadViewController_ipad::loadView()
{
    const CGFloat width = QMUIAppearance::menuWidth();
    auto root = UIView::initWithFrame(CGRectMake(0, 0, width, viewHeight));
    m_loginHeaderContainer = UIView::initWithFrame(CGRectMake(0, barSpace, width, LoginHeaderView::height));
    m_captionContainer = UIView::initWithFrame(CGRectMake(10, nameTop, width - 20, nameHeight));
    // The background and the text view share the container's bounds; the background is added
    // first, so it sits behind the text.
    m_captionTextViewBackgroundView = UIImageView::initWithFrame(m_captionContainer->bounds());
    m_captionTextView = UITextView::initWithFrame(m_captionContainer->bounds());
    m_captionContainer->addSubview(m_captionTextViewBackgroundView);
    m_captionContainer->addSubview(m_captionTextView);
    // The preview view is created with a zero frame.
    m_previewImageView = UIImageView::initWithFrame(CGRectZero);
    m_buttonTableView = UITableView::initWithFrame_style(CGRectMake(10, folderTop, width - 20, folderHeight), UITableViewStyle::Plain);
    m_buttonTableView->setScrollEnabled(false);
    // The page itself is the folder table's data source and delegate, which requires the shared
    // ownership the factory gives.
    m_buttonTableView->setDataSource(std::dynamic_pointer_cast<UITableViewDataSource>(shared_from_this()));
    m_buttonTableView->setDelegate(std::dynamic_pointer_cast<UITableViewDelegate>(shared_from_this()));
    // The label covers the left half of the button row, inset 20 points; the button spans the same
    // row and, being added after it, is drawn on top.
    m_buttonLabel = UILabel::initWithFrame(CGRectMake(20, buttonTop, (width - 40) / 2, buttonHeight));
    m_uploadButton = UIButton::buttonWithType(UIButtonType::Custom);
    m_uploadButton->setFrame(CGRectMake(10, buttonTop, width - 20, buttonHeight));
    for (const auto& part : std::initializer_list<std::shared_ptr<UIView>> { m_loginHeaderContainer, m_captionContainer, m_previewImageView,
                                                                             m_buttonTableView, m_buttonLabel, m_uploadButton })
        root->addSubview(part);
    root->setBackgroundColor(UIColor::clearColor());
    // This is viewHeight; the popover height leaves out the 44-point bar.
    m_nibHeight = root->frame().size.height;
    m_popoverHeight = m_nibHeight - 44;
    setView(root);
}

void DBUploadViewController_ipad::viewDidLoad()
{
    DBUploadViewController::viewDidLoad();
    m_buttonLabel->setNumberOfLines(0);
    m_buttonLabel->setBackgroundColor(UIColor::clearColor());
    m_buttonLabel->setFont(QMUIAppearance::uiFontWithSize(14));
    m_buttonLabel->setTextColor(QMUIAppearance::dimmedTextColor());
    m_buttonLabel->setText(NSLocalizedString("Upload image"));
    if (loginHeaderView()) {
        // The header is added after the base setup, on top of the root's other subviews.
        placeBelowNavigationBar(*loginHeaderView(), barSpace);
        view()->addSubview(loginHeaderView());
    }
    UIViewControllerAdditions::addConstrainedBackgroundSubview(*this);
}

void DBUploadViewController_ipad::viewDidAppear(bool animated)
{
    DBUploadViewController::viewDidAppear(animated);
    CGRect frame = view()->frame();
    // On each appearance the view is reset to its built height before the popover is sized.
    frame.size.height = m_nibHeight;
    view()->setFrame(frame);
    UIViewControllerPopoverSizing::setPopoverSizeForLength_forceShrinking(*this, m_popoverHeight, true);
}

void DBUploadViewController_ipad::keyboardWillBeShown(const NSNotification&)
{
    showDoneButton();
}

void DBUploadViewController_ipad::keyboardWasHidden(const NSNotification&)
{
    // After the keyboard hides, the popover shrinks back and the Done button is removed.
    UIViewControllerPopoverSizing::setPopoverSizeForLength_forceShrinking(*this, m_popoverHeight, true);
    navigationItem()->setRightBarButtonItem(nullptr);
}

void DBUploadViewController_ipad::doneButtonTapped()
{
    DBUploadViewController::doneButtonTapped();
    // As in textViewDidEndEditing, finishing with an empty field brings back a proposal.
    if (m_captionTextView->text().empty())
        assignProposedFilename();
}
