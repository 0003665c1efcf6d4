/*
 * Implements the kit's theme as class operations. Colour, font and metric getters build a new
 * object or value on each call, and branch on the device idiom through isPad or on the menu width,
 * which is fixed at 320 on the iPad and is the screen width elsewhere. The builder functions
 * combine those getters into styled headers, labels, bar buttons, bars and grid layouts. Three
 * process-wide values (blur support, the cover placeholder and the stamp preview size) are filled
 * on first use under onceLock and cleared by resetForTesting. The cell-layout functions only set
 * boundaries on a QMGroupedTableViewCell, and that cell does the positioning.
 */
#include "QMUIAppearance.h"

#include "NSLayoutConstraint.h"
#include "QMGroupedTableViewCell.h"
#include "NSStringDrawing.h"
#include "UIBarAppearance.h"
#include "UIBarButtonItem.h"
#include "UIBarButtonItemAppearanceProxy.h"
#include "UIBlurEffect.h"
#include "UICollectionViewFlowLayout.h"
#include "UIColor.h"
#include "UIDevice.h"
#include "UIFont.h"
#include "UIImage.h"
#include "UIImageAdditions.h"
#include "UIImageScaleAndCrop.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UINavigationBar.h"
#include "UIScreen.h"
#include "UITabBar.h"
#include "UIToolbar.h"

#include <mutex>

using namespace platform;

namespace {

// Asked of the device on every call and never cached, so each colour, font or metric that branches
// on it follows the current idiom.
bool isPad() { return UIDevice::currentDevice().userInterfaceIdiom() == UIDevice::UserInterfaceIdiom::Pad; }

// White level and alpha are both in 0 to 1, and each call returns a new colour object.
std::shared_ptr<UIColor> grey(double white, double alpha) { return UIColor::colorWithWhite_alpha(white, alpha); }
// Takes channel values from 0 to 255 and scales them to the platform's 0 to 1 range, always
// opaque: rgb(110, 225, 255) gives about (0.431, 0.882, 1.0).
std::shared_ptr<UIColor> rgb(double red, double green, double blue)
{
    return UIColor::colorWithRed_green_blue_alpha(red / 255, green / 255, blue / 255, 1);
}

// The values computed once per process, and what guards them.
std::mutex onceLock;
// Empty until currentDeviceSupportsBlurEffect first runs; after that it holds the answer until
// resetForTesting clears it.
std::optional<bool> blurSupport;
// Null until coverImagePlaceholder makes it; after that every caller shares this one image.
std::shared_ptr<UIImage> coverPlaceholder;
// Filled from the menu width at the first stampPreviewSize call, so later changes in screen width
// are not seen until resetForTesting.
std::optional<CGSize> stampPreview;

// The menu width's three cases of the 4-up grids, tested for equality as the theme does.
enum class GridColumn { Width414, Width375, Other };
// The comparison is exact, so a width such as 414.5 or the iPad's fixed 320 falls to Other, which
// gives the smallest grid values.
GridColumn gridColumn()
{
    const CGFloat width = QMUIAppearance::menuWidth();
    if (width == 414)
        return GridColumn::Width414;
    if (width == 375)
        return GridColumn::Width375;
    return GridColumn::Other;
}

} // namespace

// ---- Colours ----

std::shared_ptr<UIColor> QMUIAppearance::tintColor() { return rgb(110, 225, 255); }
std::shared_ptr<UIColor> QMUIAppearance::darkerTintColor() { return rgb(0, 120, 160); }
std::shared_ptr<UIColor> QMUIAppearance::disabledTintColor() { return grey(0.45, 1); }
std::shared_ptr<UIColor> QMUIAppearance::textColor() { return grey(0.84, 1); }
std::shared_ptr<UIColor> QMUIAppearance::highlightedTextColor() { return grey(0.79, 1); }
std::shared_ptr<UIColor> QMUIAppearance::dimmedTextColor() { return grey(0.55, 1); }
std::shared_ptr<UIColor> QMUIAppearance::dimmedHighlightedTextColor() { return grey(0.5, 1); }
std::shared_ptr<UIColor> QMUIAppearance::detailTextOnBackgroundColor() { return grey(0.7, 1); }
std::shared_ptr<UIColor> QMUIAppearance::textViewPaceholderTextColor() { return grey(0.7, 0.5); }
std::shared_ptr<UIColor> QMUIAppearance::textViewTextColor() { return grey(0.7, 1); }
std::shared_ptr<UIColor> QMUIAppearance::textViewHighlightedTextColor() { return grey(0.8, 1); }
std::shared_ptr<UIColor> QMUIAppearance::textShadowColor() { return grey(0, 0.25); }
std::shared_ptr<UIColor> QMUIAppearance::inactiveTextShadowColor() { return grey(0, 0.4); }
// Opaque on the iPad and at 0.9 alpha elsewhere, so only non-iPad bars let content show through
// this colour.
std::shared_ptr<UIColor> QMUIAppearance::iOS7NavigationBarBackgroundColor() { return grey(0.12, isPad() ? 1 : 0.9); }
std::shared_ptr<UIColor> QMUIAppearance::iOS7NonBlurredToolBarBackgroundColor() { return grey(0.15, 0.95); }
std::shared_ptr<UIColor> QMUIAppearance::loginHeaderViewBackgroundColor() { return isPad() ? grey(0.13, 0.6) : grey(0.1, 0.4); }
// The iPad's cells are lighter and more opaque (0.15 at 0.8) than other devices' (0.1 at 0.4), and
// the selected colours below follow the same split.
std::shared_ptr<UIColor> QMUIAppearance::tableViewCellColor() { return isPad() ? grey(0.15, 0.8) : grey(0.1, 0.4); }
std::shared_ptr<UIColor> QMUIAppearance::tableViewCellSelectedColor() { return isPad() ? grey(0.1, 0.8) : grey(0, 0.2); }
std::shared_ptr<UIColor> QMUIAppearance::tableViewBackgroundColor() { return UIColor::clearColor(); }
std::shared_ptr<UIColor> QMUIAppearance::tableViewSeparatorColor() { return grey(0.05, 0.6); }
std::shared_ptr<UIColor> QMUIAppearance::barFrameColor() { return grey(0.05, 0.8); }
std::shared_ptr<UIColor> QMUIAppearance::popoverContentBackgroundColor() { return grey(0.2, 0.6); }
std::shared_ptr<UIColor> QMUIAppearance::thumbnailPlaceholderColor() { return grey(1, 0.05); }
std::shared_ptr<UIColor> QMUIAppearance::emptyCoverColor() { return grey(0.8, 0.05); }
std::shared_ptr<UIColor> QMUIAppearance::brushPopoverBackgroundColor() { return grey(0.08, 0.9); }
std::shared_ptr<UIColor> QMUIAppearance::opaqueErrorViewBackgroundColor() { return grey(0.12, 1); }
std::shared_ptr<UIColor> QMUIAppearance::stampBackingColor() { return grey(0.1, 0.3); }
std::shared_ptr<UIColor> QMUIAppearance::emptyNewImageLayerColor() { return grey(0.4, 1); }
std::shared_ptr<UIColor> QMUIAppearance::imageLayerLabelColor() { return grey(0.8, 0.7); }
std::shared_ptr<UIColor> QMUIAppearance::emptyLayerLabelColor() { return grey(0.8, 0.4); }
std::shared_ptr<UIColor> QMUIAppearance::darkTextColor() { return grey(0.18, 1); }

// A bare grey level rather than a colour: 0.22 on the iPad, 0.2 elsewhere.
float QMUIAppearance::editorBackgroundGreyValue() { return isPad() ? 0.22f : 0.2f; }

// ---- Fonts ----

std::shared_ptr<UIFont> QMUIAppearance::uiFontWithSize(float size) { return UIFont::fontWithName_size("AvenirNext-Regular", size); }
std::shared_ptr<UIFont> QMUIAppearance::uiThickerFontWithSize(float size)
{
    return UIFont::fontWithName_size("AvenirNext-Medium", size);
}
std::shared_ptr<UIFont> QMUIAppearance::uiBoldFontWithSize(float size)
{
    return UIFont::fontWithName_size("AvenirNext-DemiBold", size);
}
// Every named font below goes through the three face helpers above, so changing a helper's face
// name changes all fonts of that weight.
std::shared_ptr<UIFont> QMUIAppearance::menuItemFont() { return uiFontWithSize(17); }
std::shared_ptr<UIFont> QMUIAppearance::menuItemDetailFont() { return uiFontWithSize(14); }
std::shared_ptr<UIFont> QMUIAppearance::tableHeadingFont() { return uiBoldFontWithSize(14); }
std::shared_ptr<UIFont> QMUIAppearance::navigationBarTitleFont() { return uiThickerFontWithSize(17); }
std::shared_ptr<UIFont> QMUIAppearance::largerNavigationBarTitleFont() { return uiFontWithSize(22); }
std::shared_ptr<UIFont> QMUIAppearance::loginConfirmationButtonFont() { return uiFontWithSize(19); }
std::shared_ptr<UIFont> QMUIAppearance::barButtonFont() { return uiFontWithSize(17); }
std::shared_ptr<UIFont> QMUIAppearance::textViewFont() { return uiFontWithSize(16); }
std::shared_ptr<UIFont> QMUIAppearance::tableIndexFont() { return uiBoldFontWithSize(12); }
std::shared_ptr<UIFont> QMUIAppearance::collectionCellDetailFont() { return uiFontWithSize(14); }

// Steps by menu width: 414 gives 16, 375 gives 15, and the iPad's 320 gives 14.
std::shared_ptr<UIFont> QMUIAppearance::detailExplanationFont()
{
    // Compared narrowed to 32 bits, where settingsFootnoteFont compares the full value.
    const float width = float(menuWidth());
    if (width > 400)
        return uiFontWithSize(16);
    if (width > 360)
        return uiFontWithSize(15);
    return uiFontWithSize(14);
}

// A width of exactly 360 is not above 360, so it gets 13, as every narrower width does.
std::shared_ptr<UIFont> QMUIAppearance::settingsFootnoteFont() { return uiFontWithSize(menuWidth() > 360 ? 14 : 13); }

// ---- Metrics ----

CGFloat QMUIAppearance::menuWidth() { return isPad() ? 320 : UIScreen::mainScreen().bounds().width(); }
// On the iPad, 320 - 24 gives 296; elsewhere it follows the screen, so a width of 375 gives 351.
CGFloat QMUIAppearance::sessionPreviewWidth() { return menuWidth() - 24; }
CGFloat QMUIAppearance::headerHeightForSectionWithTitle(bool hasTitle) { return hasTitle ? 47 : 30; }
// The final section's footer leaves 30 points, and any other section's leaves 1 point before the
// next header.
CGFloat QMUIAppearance::footerHeightForSectionIsFinal(bool isFinal) { return isFinal ? 30 : 1; }

// Matches the item side that flowLayoutfor4upThumbnailGrid picks for the same width: 100, 90 or
// 75.
CGFloat QMUIAppearance::thumbnailWidthFor4upThumbnailGrid()
{
    switch (gridColumn()) {
    case GridColumn::Width414: return 100;
    case GridColumn::Width375: return 90;
    case GridColumn::Other: break;
    }
    return 75;
}

// Holds onceLock while computing, so concurrent first callers compute the value once; menuWidth
// takes no lock, so calling it here cannot deadlock. A width of 375 gives a 355 x 355 square.
CGSize QMUIAppearance::stampPreviewSize()
{
    std::lock_guard lock(onceLock);
    if (!stampPreview) {
        const CGFloat side = menuWidth() - 20;
        stampPreview = CGSize { side, side };
    }
    return *stampPreview;
}

// In each case the first pair is the second plus the third: 100 + 2.8 = 102.8, 90 + 3 = 93 and 75
// + 4 = 79.
QMGridLayoutParameters QMUIAppearance::gridLayoutParamsFor4upThumbnailGrid()
{
    switch (gridColumn()) {
    case GridColumn::Width414: return { { 102.8, 102.8 }, { 100, 100 }, { 2.8, 2.8 }, { 0, 0 } };
    case GridColumn::Width375: return { { 93, 93 }, { 90, 90 }, { 3, 3 }, { 0, 0 } };
    case GridColumn::Other: break;
    }
    return { { 79, 79 }, { 75, 75 }, { 4, 4 }, { 0, 0 } };
}

// Four items, three gaps and an inset on each side fit the width: at 320, 4 x 75 + 3 x 4 + 2 x 4 =
// 320 exactly; at 375, 360 + 8.7 + 6 = 374.7; at 414, 400 + 8.1 + 5.6 = 413.7.
std::shared_ptr<UICollectionViewFlowLayout> QMUIAppearance::flowLayoutfor4upThumbnailGrid()
{
    struct Values {
        CGFloat item, interitem, line, inset;
    };
    Values values { 75, 4, 4, 4 };
    switch (gridColumn()) {
    case GridColumn::Width414: values = { 100, 2.7, 2.8, 2.8 }; break;
    case GridColumn::Width375: values = { 90, 2.9, 3, 3 }; break;
    case GridColumn::Other: break;
    }
    // A new layout each call, so a caller may change its copy without affecting other grids.
    auto layout = UICollectionViewFlowLayout::init();
    layout->setItemSize({ values.item, values.item });
    layout->setMinimumInteritemSpacing(values.interitem);
    layout->setMinimumLineSpacing(values.line);
    layout->setSectionInset({ values.inset, values.inset, values.inset, values.inset });
    return layout;
}

// ---- Views, bars and images ----

CGSize QMUIAppearance::sizeForText_font(const std::string& text, const std::shared_ptr<UIFont>& font)
{
    // Only the font attribute is set, so the measurement depends on the text and the font alone.
    NSTextAttributes attributes;
    attributes.font = font;
    return NSStringDrawing::sizeWithAttributes(text, attributes);
}

std::shared_ptr<UIView> QMUIAppearance::headerViewWithText(const std::optional<std::string>& text)
{
    // Absent text means no header at all; an empty string still builds one, with a zero-width
    // label.
    if (!text)
        return nullptr;
    // The view takes the titled-section height, 47 points, whatever the text.
    const CGFloat height = headerHeightForSectionWithTitle(true);
    auto view = UIView::initWithFrame(CGRectMake(0, 0, menuWidth(), height));
    auto label = UILabel::init();
    label->setBackgroundColor(UIColor::clearColor());
    label->setTextColor(dimmedTextColor());
    label->setFont(tableHeadingFont());
    // The label starts at the row-text left of 12 and 8 points down, and its width is the text's
    // measured width in the heading font set just above.
    label->setFrame(CGRectMake(tableRowTextLeft(), 8, sizeForText_font(*text, label->font()).width, height));
    label->setShadowColor(textShadowColor());
    label->setShadowOffset(textShadowOffset());
    label->setText(*text);
    view->addSubview(label);
    return view;
}

std::shared_ptr<UIView> QMUIAppearance::listHeaderViewFromText(const std::optional<std::string>& text)
{
    // Unlike headerViewWithText, absent text still yields a view, so the result can be installed
    // as a header directly.
    if (!text)
        return UIView::initWithFrame(CGRectZero);
    auto view = UIView::initWithFrame(CGRectMake(0, 0, menuWidth(), listHeaderViewHeight()));
    view->setBackgroundColor(UIColor::clearColor());
    // The label has a fixed width of 280 points rather than one measured from the text.
    auto label = UILabel::initWithFrame(CGRectMake(tableRowTextLeft(), 0, 280, listHeaderViewHeight()));
    label->setBackgroundColor(UIColor::clearColor());
    label->setTextColor(textColor());
    label->setFont(uiBoldFontWithSize(18));
    label->setText(*text);
    view->addSubview(label);
    return view;
}

std::shared_ptr<UILabel> QMUIAppearance::infoLabel()
{
    // 40 points high and as wide as the menu; the text is left for the caller to set.
    auto label = UILabel::initWithFrame(CGRectMake(0, 0, menuWidth(), 40));
    label->setFont(uiFontWithSize(18));
    label->setBackgroundColor(UIColor::clearColor());
    label->setTextColor(textColor());
    label->setTextAlignment(NSTextAlignment::Center);
    label->setShadowOffset(textShadowOffset());
    label->setShadowColor(textShadowColor());
    return label;
}

std::shared_ptr<UIView> QMUIAppearance::createCopyrightHeaderWithText(const std::string& text)
{
    NSTextAttributes attributes;
    attributes.font = uiFontWithSize(13);
    // Measured in the same 13-point font the label uses and wrapped within 300 points; this height
    // then sizes both the label and the container.
    const CGFloat textHeight
        = NSStringDrawing::boundingRectWithSize_options_attributes(
              text, { 300, 300 }, NSStringDrawingUsesLineFragmentOrigin | NSStringDrawingUsesFontLeading, attributes)
              .height();

    // Centres the 300-point label, so at a menu width of 320 it starts at x 10.
    auto label = UILabel::initWithFrame(CGRectMake((menuWidth() - 300) / 2, 10, 300, textHeight));
    label->setText(text);
    label->setTextColor(detailTextOnBackgroundColor());
    label->setTextAlignment(NSTextAlignment::Center);
    label->setLineBreakMode(NSLineBreakMode::ByWordWrapping);
    label->setShadowColor(grey(0, 0.3));
    label->setShadowOffset({ 0, 0.5 });
    // Zero lines lets the label wrap onto as many lines as the text needs.
    label->setNumberOfLines(0);
    label->setFont(uiFontWithSize(13));
    label->setBackgroundColor(UIColor::clearColor());

    // The 20 extra points leave 10 above the label and 10 below it.
    auto container = UIView::initWithFrame(CGRectMake(0, 0, menuWidth(), textHeight + 20));
    container->addSubview(label);
    // The constraints repeat the frame's placement: 10 from the top, centred, 300 wide and at
    // least the measured height.
    NSLayoutConstraint::activateConstraints({
        label->topAnchor().constraintEqualToAnchor_constant(container->topAnchor(), 10),
        label->centerXAnchor().constraintEqualToAnchor(container->centerXAnchor()),
        label->heightAnchor().constraintGreaterThanOrEqualToConstant(textHeight),
        label->widthAnchor().constraintEqualToConstant(300),
    });
    return container;
}

void QMUIAppearance::addShadowToImageView(UIImageView& imageView)
{
    UIView::Shadow shadow;
    shadow.opacity = 0.5;
    shadow.radius = 1;
    shadow.offset = { 0.25, 1 };
    imageView.setShadow(shadow);
}

std::shared_ptr<UIImageView> QMUIAppearance::checkmarkAccessoryView()
{
    // A new image view each call, so each cell can be given its own.
    return UIImageView::initWithImage(UIImage::imageNamed("flat_checkmark"));
}

std::shared_ptr<UIImage> QMUIAppearance::coverImagePlaceholder()
{
    // The image is created under onceLock on the first call; emptyCoverColor and coverImageSize
    // take no lock, so calling them here is allowed.
    std::lock_guard lock(onceLock);
    if (!coverPlaceholder)
        coverPlaceholder = UIImageAdditions::imageWithColor_andSize(emptyCoverColor(), coverImageSize());
    return coverPlaceholder;
}

std::shared_ptr<UIImage> QMUIAppearance::croppedLoginHeaderAppearanceForImage(const std::shared_ptr<UIImage>& image)
{
    // The result is also null when the image has no backing bitmap.
    if (!image || !image->CGImage())
        return nullptr;
    // The crop works on the image as drawn: its pixels under the view-level scale and orientation.
    auto upright = Image::imageWithImage_orientation_scale(*image->CGImage(), image->imageOrientation(), image->scale());
    // 50 x 50 matches coverImageSize, and a failed crop gives null rather than the uncropped
    // image.
    auto cropped = UIImageScaleAndCrop::centerCroppedImageWithSize(upright, { 50, 50 });
    return cropped ? UIImage::imageWithCGImage(cropped) : nullptr;
}

std::shared_ptr<UIBarButtonItem> QMUIAppearance::rightBarButtonWithSize_withTitle_activationBlock(
    CGSize, const std::string& title, std::function<void()> activationBlock)
{
    // The action wraps the closure, and the check inside it means an empty closure makes a button
    // that does nothing when tapped.
    auto item = UIBarButtonItem::initWithTitle_style_action(
        title, UIBarButtonItemStyle::Plain, [block = std::move(activationBlock)](UIBarButtonItem&) {
            if (block)
                block();
        });
    NSTextAttributes normal;
    normal.font = barButtonFont();
    normal.foregroundColor = tintColor();
    // Both states use the same font, so the title keeps its size when the button is disabled.
    item->setTitleTextAttributes_forState(normal, UIControlStateNormal);
    NSTextAttributes disabled;
    disabled.font = barButtonFont();
    disabled.foregroundColor = disabledTintColor();
    item->setTitleTextAttributes_forState(disabled, UIControlStateDisabled);
    return item;
}

// Only the normal state is styled here; bar buttons in other containers keep the platform
// defaults.
void QMUIAppearance::setupAppearance()
{
    NSTextAttributes attributes;
    attributes.font = barButtonFont();
    attributes.foregroundColor = tintColor();
    UIBarButtonItem::appearanceWhenContainedInInstancesOfClass(menuNavigationControllerClassName)
        .setTitleTextAttributes_forState(attributes, UIControlStateNormal);
}

void QMUIAppearance::setAppearanceForNavigationBar_inMenuOrPopover(UINavigationBar& bar, bool inMenuOrPopover)
{
    UIDevice& device = UIDevice::currentDevice();
    // Three cases. A device outside the X family gets a see-through bar over a grey background
    // colour, an X-family device on version 13 or later gets an opaque grey appearance, and an
    // older X-family system gets the black bar style.
    if (!device.isIphoneXFamily()) {
        bar.setBarStyle(UIBarStyle::Default);
        // The platform's empty image: a transparent pixel draws the same nothing.
        bar.setBackgroundImage_forBarPosition_barMetrics(UIImageAdditions::imageWithColor_andSize(UIColor::clearColor(), { 1, 1 }),
                                                         UIBarPosition::Any, UIBarMetrics::Default);
        bar.setBarTintColor(UIColor::clearColor());
        bar.setBackgroundColor(iOS7NavigationBarBackgroundColor());
    } else if (device.systemVersionIsAtLeast("13")) {
        auto appearance = UINavigationBarAppearance::init();
        appearance->configureWithOpaqueBackground();
        appearance->setBackgroundColor(grey(0.15, 1));
        bar.setStandardAppearance(appearance);
    } else {
        bar.setBarStyle(UIBarStyle::Black);
    }

    // Chosen before the iPad branch, which may swap it for the 22-point title font.
    std::shared_ptr<UIFont> titleFont = navigationBarTitleFont();
    if (isPad()) {
        bar.setShadowImage(UIImage::imageNamed("toolbar_shadow_iPad"));
        // This runs after the first branch, so on the iPad, in menus and popovers, the grey
        // background set above is cleared again.
        if (inMenuOrPopover)
            bar.setBackgroundColor(UIColor::clearColor());
        else
            titleFont = largerNavigationBarTitleFont();
    } else {
        bar.setShadowImage(UIImage::imageNamed("toolbar_shadow"));
    }

    NSTextAttributes title;
    title.font = titleFont;
    title.foregroundColor = textColor();
    bar.setTitleTextAttributes(title);
    bar.setTintColor(tintColor());
}

void QMUIAppearance::setAppearanceForModalIPadNavigationBar(UINavigationBar& bar)
{
    bar.setBarStyle(UIBarStyle::Black);
    // A one-pixel opaque image of grey 0.13, used as the bar background at every position.
    bar.setBackgroundImage_forBarPosition_barMetrics(UIImageAdditions::imageWithColor_andSize(grey(0.13, 1), { 1, 1 }),
                                                     UIBarPosition::Any, UIBarMetrics::Default);
    bar.setShadowImage(UIImage::imageNamed("toolbar_shadow_iPad"));
    bar.setTintColor(tintColor());
    NSTextAttributes title;
    title.font = largerNavigationBarTitleFont();
    title.foregroundColor = textColor();
    bar.setTitleTextAttributes(title);
}

void QMUIAppearance::configureDarkTranslucentToolBar(UIToolbar& toolbar)
{
    // On version 13 and later only the appearance is set before returning, so translucency and bar
    // style keep whatever they were.
    if (UIDevice::currentDevice().systemVersionIsAtLeast("13")) {
        toolbar.setStandardAppearance(UIToolbarAppearance::initWithBarAppearance(*ios13BarAppearance()));
        return;
    }
    toolbar.setTranslucent(true);
    // Without blur, the bar keeps the default style and takes the 0.15 grey at 0.95 alpha as its
    // tint instead.
    if (currentDeviceSupportsBlurEffect()) {
        toolbar.setBarStyle(UIBarStyle::Black);
    } else {
        toolbar.setBarStyle(UIBarStyle::Default);
        toolbar.setBarTintColor(iOS7NonBlurredToolBarBackgroundColor());
    }
}

void QMUIAppearance::configureDarkTranslucentTabBar(UITabBar& tabBar)
{
    if (UIDevice::currentDevice().systemVersionIsAtLeast("13")) {
        // Unlike the toolbar, the tab bar also gets the tint colour on this path.
        tabBar.setStandardAppearance(UITabBarAppearance::initWithBarAppearance(*ios13BarAppearance()));
        tabBar.setTintColor(tintColor());
        return;
    }
    tabBar.setTranslucent(true);
    if (currentDeviceSupportsBlurEffect()) {
        tabBar.setBarStyle(UIBarStyle::Black);
    } else {
        tabBar.setBarStyle(UIBarStyle::Default);
        tabBar.setBarTintColor(iOS7NonBlurredToolBarBackgroundColor());
    }
}

std::shared_ptr<UIBarAppearance> QMUIAppearance::ios13BarAppearance()
{
    auto appearance = UIBarAppearance::init();
    // Configuring with a transparent background resets the background settings, so the colour and
    // effect must be set after it.
    appearance->configureWithTransparentBackground();
    appearance->setBackgroundColor(grey(0.05, 0.55));
    appearance->setBackgroundEffect(UIBlurEffect::effectWithStyle(UIBlurEffectStyle::SystemUltraThinMaterialDark));
    return appearance;
}

bool QMUIAppearance::currentDeviceSupportsBlurEffect()
{
    std::lock_guard lock(onceLock);
    // The model is read only once; every later call returns the cached answer under onceLock.
    if (!blurSupport) {
        // The iPad 2 (iPad2,1 to 2,4) and the third-generation iPad (iPad3,1 to 3,3) are too slow
        // for live blur; the minis of the iPad2 family (from 2,5) and later models are not.
        const auto model = UIDevice::currentDevice().hardwareModelNumber("iPad");
        // A device with no iPad model number gives an empty optional and so counts as supporting
        // blur. iPad2,5 is family 2, number 5, which is not below 5, so it passes.
        const bool tooSlow = model && ((model->family == 2 && model->number < 5) || (model->family == 3 && model->number < 4));
        blurSupport = !tooSlow;
    }
    return *blurSupport;
}

void QMUIAppearance::resetForTesting()
{
    // Takes the same lock as the lazy getters, so a reset cannot interleave with a first
    // computation.
    std::lock_guard lock(onceLock);
    blurSupport.reset();
    coverPlaceholder = nullptr;
    stampPreview.reset();
}

// ---- Grouped table cell layouts ----

namespace {

// The cell reports its style as a 64-bit integer, so the enum is converted once here for
// comparison.
constexpr int64_t subtitleStyle = int64_t(UITableViewCellStyle::Subtitle);

// Cells of the subtitle style get a 4-point top boundary, and every other style gets 0.
float topBoundaryFor(const QMGroupedTableViewCell& cell) { return cell.style() == subtitleStyle ? 4 : 0; }

} // namespace

void QMUIAppearance::setDefaultLayoutForCell(QMGroupedTableViewCell& cell)
{
    cell.setImageCenterX(30);
    // 60 only when the image view holds an image; a cell whose image view is empty gets a left
    // boundary of 0.
    cell.setTextLabelLeftBoundary(cell.imageView()->image() ? 60 : 0);
    cell.setTextLabelTopBoundary(topBoundaryFor(cell));
}

void QMUIAppearance::setTextOnlyLayoutForCell(QMGroupedTableViewCell& cell)
{
    cell.setImageCenterX(0);
    cell.setTextLabelLeftBoundary(0);
    cell.setTextLabelTopBoundary(topBoundaryFor(cell));
}

void QMUIAppearance::setCoverLayoutForCell(QMGroupedTableViewCell& cell)
{
    const CGSize cover = coverImageSize();
    // With the 50 x 50 cover, the centre comes to (27, 26).
    cell.setImageCenterX(float(cover.width / 2 + 2));
    cell.setImageCenterY(float(cover.height / 2 + 1));
    cell.setTextLabelLeftBoundary(60);
    cell.setTextLabelTopBoundary(topBoundaryFor(cell));
}

void QMUIAppearance::setSessionLayoutForCell(QMGroupedTableViewCell& cell)
{
    const CGSize thumbnail = sessionThumbnailSize();
    // With the 70 x 70 thumbnail, the centre is (36, 36), the labels start at x 80, and the top
    // boundary is 70 / 2 - 22 = 13.
    cell.setImageCenterX(float(thumbnail.width / 2 + 1));
    cell.setImageCenterY(float(thumbnail.height / 2 + 1));
    cell.setTextLabelLeftBoundary(float(thumbnail.width + 10));
    cell.setTextLabelTopBoundary(float(thumbnail.height / 2 - 22));
}
