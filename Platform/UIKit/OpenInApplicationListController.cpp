/*
 * Lists the desktop programs that can open a file as table rows, each showing an icon and a name,
 * and reports the chosen row's index to the choice handler. The initializer loads every icon once,
 * with m_icons holding one icon per entry of m_applications at the same index, and sets the
 * preferred size from the widest name and the row count. loadView builds the table at that size
 * and makes the controller its data source and delegate.
 */
#include "OpenInApplicationListController.h"

#include "Image.h"
#include "UIImage.h"
#include "UIFont.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UITableView.h"
#include "UITableViewCell.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

constexpr const char* cellIdentifier = "OpenInApplication";
// A name too long for the widest page wraps; two lines fit the row.
constexpr int64_t nameLines = 2;

// The label measures names in the same 17-point font the cell draws them in.
std::shared_ptr<UILabel> nameLabel()
{
    // As the cell's own label draws the name.
    auto label = UILabel::init();
    label->setFont(UIFont::systemFontOfSize(17));
    return label;
}

std::shared_ptr<UIImage> placeholderIcon()
{
    // A light grey square with a darker frame, drawn at twice the point size for the screen.
    constexpr uint32_t side = uint32_t(OpenInApplicationListController::iconSide * 2);
    std::vector<uint8_t> pixels(size_t(side) * side * 4);
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
            // A 2-pixel border is one point at scale 2.
            const bool edge = x < 2 || y < 2 || x >= side - 2 || y >= side - 2;
            uint8_t* pixel = &pixels[(size_t(y) * side + x) * 4];
            const uint8_t grey = edge ? 150 : 215;
            pixel[0] = pixel[1] = pixel[2] = grey;
            pixel[3] = 255;
        }
    }
    // Built on the first call; every later call returns this same image.
    static const auto image = UIImage::imageWithCGImage_scale_orientation(
        Image::imageWithPixels(side, side, std::move(pixels), ImageAlphaInfo::Last), 2, ImageOrientation::Up);
    return image;
}

} // namespace

std::shared_ptr<OpenInApplicationListController> OpenInApplicationListController::initWithApplications_choiceHandler(
    std::vector<DesktopApplication> applications, ChoiceHandler handler)
{
    auto controller = std::shared_ptr<OpenInApplicationListController>(new OpenInApplicationListController);
    controller->m_applications = std::move(applications);
    controller->m_choiceHandler = std::move(handler);
    for (const auto& application : controller->m_applications)
        controller->m_icons.push_back(iconForApplication(application));
    // Zero programs still give one row's height, and a list longer than visibleRowLimit is sized
    // to that many rows.
    const size_t rows = std::clamp<size_t>(controller->m_applications.size(), 1, visibleRowLimit);
    controller->setPreferredContentSize(CGSizeMake(widthForApplications(controller->m_applications), rowHeight * CGFloat(rows)));
    return controller;
}

std::shared_ptr<UIImage> OpenInApplicationListController::iconForApplication(const DesktopApplication& application)
{
    if (application.iconPath.empty())
        return placeholderIcon();
    auto file = UIImage::imageWithContentsOfFile(application.iconPath);
    // A file that fails to load or has no pixels falls back to the placeholder.
    if (!file || !file->CGImage() || file->CGImage()->pixelWidth() == 0 || file->CGImage()->pixelHeight() == 0)
        return placeholderIcon();
    // Any size of icon shows at the row's size: its scale is what makes its longer side fit.
    const auto& image = file->CGImage();
    // Example: a 128-pixel-wide icon with a 32-point iconSide gets scale 4 and shows 32 points
    // wide.
    const double scale = double(std::max(image->pixelWidth(), image->pixelHeight())) / double(iconSide);
    return UIImage::imageWithCGImage_scale_orientation(image, scale, ImageOrientation::Up);
}

CGFloat OpenInApplicationListController::widthForApplications(const std::vector<DesktopApplication>& applications)
{
    const auto label = nameLabel();
    CGFloat widest = 0;
    for (const auto& application : applications) {
        label->setText(application.name);
        widest = std::max(widest, label->sizeThatFits({ 0, 0 }).width);
    }
    // Icon and name between the cell's margins, as the cell lays them out.
    const CGFloat margin = UITableViewCell::contentMargin;
    // Three margins, the icon and the widest name, rounded up, then kept between listWidth and
    // maxListWidth. A name wider than the maximum wraps onto the second of nameLines.
    return std::clamp<CGFloat>(std::ceil(margin + iconSide + margin + widest + margin), listWidth, maxListWidth);
}

void OpenInApplicationListController::loadView()
{
    const CGSize size = preferredContentSize();
    m_tableView = UITableView::initWithFrame_style(CGRectMake(0, 0, size.width, size.height), UITableViewStyle::Plain);
    m_tableView->setRowHeight(rowHeight);
    // shared_from_this needs the controller to be owned by a shared_ptr, which the initializer's
    // result is.
    auto self = std::static_pointer_cast<OpenInApplicationListController>(shared_from_this());
    m_tableView->setDataSource(std::static_pointer_cast<UITableViewDataSource>(self));
    m_tableView->setDelegate(std::static_pointer_cast<UITableViewDelegate>(self));
    setView(m_tableView);
}

int64_t OpenInApplicationListController::tableView_numberOfRowsInSection(UITableView&, int64_t)
{
    return int64_t(m_applications.size());
}

std::shared_ptr<UITableViewCell> OpenInApplicationListController::tableView_cellForRowAtIndexPath(UITableView& tableView,
                                                                                              NSIndexPath indexPath)
{
    auto cell = tableView.dequeueReusableCellWithIdentifier(cellIdentifier);
    if (!cell)
        cell = UITableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyle::Default, cellIdentifier);
    const auto row = size_t(indexPath.row());
    // A row outside the list gets an unfilled cell. For rows inside it, every field is set on each
    // call, so a reused cell shows no text or icon from its previous row.
    if (row < m_applications.size()) {
        cell->textLabel()->setText(m_applications[row].name);
        cell->textLabel()->setNumberOfLines(nameLines);
        cell->textLabel()->setLineBreakMode(NSLineBreakMode::ByWordWrapping);
        cell->imageView()->setImage(m_icons[row]);
    }
    return cell;
}

CGFloat OpenInApplicationListController::tableView_heightForRowAtIndexPath(UITableView&, NSIndexPath) { return rowHeight; }

void OpenInApplicationListController::tableView_didSelectRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath)
{
    // Deselected at once so the row does not stay highlighted; the handler is called only for a
    // row in range and only when a handler is set.
    tableView.deselectRowAtIndexPath_animated(indexPath, false);
    if (indexPath.row() < m_applications.size() && m_choiceHandler)
        m_choiceHandler(size_t(indexPath.row()));
}

} // namespace platform
