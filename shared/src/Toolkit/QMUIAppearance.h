#pragma once

#include "CGGeometry.h"
#include "QMGridLayoutParameters.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class UIBarAppearance;
class UIBarButtonItem;
class UIColor;
class UICollectionViewFlowLayout;
class UIFont;
class UIImage;
class UIImageView;
class UILabel;
class UINavigationBar;
class UITabBar;
class UIToolbar;
class UIView;
} // namespace platform

class QMGroupedTableViewCell;

// The theme of the kit: every screen asks it for its colours, fonts, row and header metrics, the
// width of menu pages, the layout of the 4-up thumbnail grids, and for ready-styled bars, header
// views and bar buttons. The theme is dark: light grey text on dark, partly transparent
// backgrounds, with a light cyan tint. Where a value depends on the device, the iPad's differs
// from the other idioms' (a device that reports no idiom takes the others'). Class operations
// only; main thread.
class QMUIAppearance {
public:
    QMUIAppearance() = delete;

    // ---- Colours ----
    static std::shared_ptr<platform::UIColor> tintColor();
    static std::shared_ptr<platform::UIColor> darkerTintColor();
    static std::shared_ptr<platform::UIColor> disabledTintColor();
    static std::shared_ptr<platform::UIColor> textColor();
    static std::shared_ptr<platform::UIColor> highlightedTextColor();
    static std::shared_ptr<platform::UIColor> dimmedTextColor();
    static std::shared_ptr<platform::UIColor> dimmedHighlightedTextColor();
    static std::shared_ptr<platform::UIColor> detailTextOnBackgroundColor();
    static std::shared_ptr<platform::UIColor> textViewPaceholderTextColor();
    static std::shared_ptr<platform::UIColor> textViewTextColor();
    static std::shared_ptr<platform::UIColor> textViewHighlightedTextColor();
    static std::shared_ptr<platform::UIColor> textShadowColor();
    static std::shared_ptr<platform::UIColor> inactiveTextShadowColor();
    static std::shared_ptr<platform::UIColor> iOS7NavigationBarBackgroundColor();
    static std::shared_ptr<platform::UIColor> iOS7NonBlurredToolBarBackgroundColor();
    static std::shared_ptr<platform::UIColor> loginHeaderViewBackgroundColor();
    static std::shared_ptr<platform::UIColor> tableViewCellColor();
    static std::shared_ptr<platform::UIColor> tableViewCellSelectedColor();
    static std::shared_ptr<platform::UIColor> tableViewBackgroundColor();
    static std::shared_ptr<platform::UIColor> tableViewSeparatorColor();
    static std::shared_ptr<platform::UIColor> barFrameColor();
    static std::shared_ptr<platform::UIColor> popoverContentBackgroundColor();
    static std::shared_ptr<platform::UIColor> thumbnailPlaceholderColor();
    static std::shared_ptr<platform::UIColor> emptyCoverColor();
    static std::shared_ptr<platform::UIColor> brushPopoverBackgroundColor();
    static std::shared_ptr<platform::UIColor> opaqueErrorViewBackgroundColor();
    static std::shared_ptr<platform::UIColor> stampBackingColor();
    static std::shared_ptr<platform::UIColor> emptyNewImageLayerColor();
    static std::shared_ptr<platform::UIColor> imageLayerLabelColor();
    static std::shared_ptr<platform::UIColor> emptyLayerLabelColor();
    static std::shared_ptr<platform::UIColor> darkTextColor();

    // The grey level of the editor's background (a number: callers build the colour).
    static float editorBackgroundGreyValue();
    static bool themeIsOpaque() { return false; }
    static platform::CGSize textShadowOffset() { return { 0, 1 }; }

    // ---- Fonts ----
    static std::shared_ptr<platform::UIFont> uiFontWithSize(float size);
    static std::shared_ptr<platform::UIFont> uiThickerFontWithSize(float size);
    static std::shared_ptr<platform::UIFont> uiBoldFontWithSize(float size);
    static std::shared_ptr<platform::UIFont> menuItemFont();
    static std::shared_ptr<platform::UIFont> menuItemDetailFont();
    static std::shared_ptr<platform::UIFont> tableHeadingFont();
    static std::shared_ptr<platform::UIFont> navigationBarTitleFont();
    static std::shared_ptr<platform::UIFont> largerNavigationBarTitleFont();
    static std::shared_ptr<platform::UIFont> loginConfirmationButtonFont();
    static std::shared_ptr<platform::UIFont> barButtonFont();
    static std::shared_ptr<platform::UIFont> textViewFont();
    static std::shared_ptr<platform::UIFont> tableIndexFont();
    static std::shared_ptr<platform::UIFont> detailExplanationFont();
    static std::shared_ptr<platform::UIFont> settingsFootnoteFont();
    static std::shared_ptr<platform::UIFont> collectionCellDetailFont();

    // ---- Metrics (points) ----
    static platform::CGFloat menuWidth();
    static platform::CGFloat sessionPreviewWidth();
    static platform::CGFloat headerHeightForSectionWithTitle(bool hasTitle);
    static platform::CGFloat footerHeightForSectionIsFinal(bool isFinal);
    static platform::UIEdgeInsets tableViewSeparatorInset() { return { 0, 60, 0, 0 }; }
    static platform::UIEdgeInsets tableViewSeparatorInsetNoImage() { return { 0, 15, 0, 0 }; }
    // Where a row's text starts when the row has no image; section headers line up with it.
    static platform::CGFloat tableRowTextLeft() { return 12; }
    static platform::CGFloat groupCellHeight() { return 52; }
    static platform::CGSize coverImageSize() { return { 50, 50 }; }
    static platform::CGSize sessionThumbnailSize() { return { 70, 70 }; }
    static platform::CGFloat sessionCellHeight() { return sessionThumbnailSize().height + 2; }
    static platform::CGFloat listHeaderViewHeight() { return 32; }
    static platform::CGFloat collectionViewCellCaptionHeight() { return 34; }
    static platform::CGFloat collectionViewCellTitleHeight() { return collectionViewCellCaptionHeight() + 2; }
    static platform::CGFloat collectionHeaderHeight() { return 62; }
    static platform::CGFloat thumbnailWidthFor4upThumbnailGrid();
    // A square of side menuWidth - 20, computed once.
    static platform::CGSize stampPreviewSize();

    // ---- Grouped table cell layouts ----
    // Each sets the cell's image centre and label boundaries (QMGroupedTableViewCell.h); the top
    // boundary is 4 for a cell of the subtitle style (3). Default: image centred at x 30, labels
    // at x 60 when the image view holds an image (else at 12). Text only: labels at 12, the image
    // left where the platform puts it. Cover: a 50-point album cover centred at (27, 26), labels
    // at 60. Session: a 70-point thumbnail centred at (36, 36), title at (80, 13), detail 22 below.
    static void setDefaultLayoutForCell(QMGroupedTableViewCell& cell);
    static void setTextOnlyLayoutForCell(QMGroupedTableViewCell& cell);
    static void setCoverLayoutForCell(QMGroupedTableViewCell& cell);
    static void setSessionLayoutForCell(QMGroupedTableViewCell& cell);

    // ---- 4-up thumbnail grids ----
    static QMGridLayoutParameters gridLayoutParamsFor4upThumbnailGrid();
    // A new flow layout for the photo-library grids.
    static std::shared_ptr<platform::UICollectionViewFlowLayout> flowLayoutfor4upThumbnailGrid();

    // ---- Views, bars and images ----
    // The text on one line in the font: the platform's size-with-attributes measurement.
    static platform::CGSize sizeForText_font(const std::string& text, const std::shared_ptr<platform::UIFont>& font);
    // A section header holding a label exactly as wide as its text; null for absent text.
    static std::shared_ptr<platform::UIView> headerViewWithText(const std::optional<std::string>& text);
    // A list header; an empty view with a zero frame for absent text, never null.
    static std::shared_ptr<platform::UIView> listHeaderViewFromText(const std::optional<std::string>& text);
    // A centred one-line information label as wide as the menu.
    static std::shared_ptr<platform::UILabel> infoLabel();
    // A table header holding a centred note of any number of lines.
    static std::shared_ptr<platform::UIView> createCopyrightHeaderWithText(const std::string& text);
    static std::shared_ptr<platform::UIImageView> checkmarkAccessoryView();
    // A soft shadow under an image view: black at half opacity, blurred over one point, a quarter
    // point right and one point down. The view tree caches drawn content anyway, so there is no
    // rasterising switch to set.
    static void addShadowToImageView(platform::UIImageView& imageView);
    // The shared placeholder of album covers: coverImageSize filled with emptyCoverColor, made
    // once; every call returns the same image.
    static std::shared_ptr<platform::UIImage> coverImagePlaceholder();
    // The image cropped about its centre to 50 x 50 points; null for an absent image.
    static std::shared_ptr<platform::UIImage> croppedLoginHeaderAppearanceForImage(const std::shared_ptr<platform::UIImage>& image);
    // A plain text bar button calling the closure when tapped, in the bar-button font: the tint
    // colour when enabled, the disabled tint when not. The size has no effect.
    static std::shared_ptr<platform::UIBarButtonItem> rightBarButtonWithSize_withTitle_activationBlock(
        platform::CGSize size, const std::string& title, std::function<void()> activationBlock);
    // Process-wide styling of bar buttons in menus; called once at start.
    static void setupAppearance();
    // The container class whose bar buttons setupAppearance styles (the menus' navigation controller).
    static constexpr const char* menuNavigationControllerClassName = "MenuNavigationController";
    static void setAppearanceForNavigationBar_inMenuOrPopover(platform::UINavigationBar& bar, bool inMenuOrPopover);
    static void setAppearanceForModalIPadNavigationBar(platform::UINavigationBar& bar);
    static void configureDarkTranslucentToolBar(platform::UIToolbar& toolbar);
    static void configureDarkTranslucentTabBar(platform::UITabBar& tabBar);
    // A new bar appearance for system version 13 and later: transparent, then grey 0.05 at
    // alpha 0.55 over the dark ultra-thin material.
    static std::shared_ptr<platform::UIBarAppearance> ios13BarAppearance();
    // Whether bars may use the dark blurred style: not on the iPad 2 and the third-generation
    // iPad. Computed once.
    static bool currentDeviceSupportsBlurEffect();

    // Forgets the values computed once (the blur-support flag, the cover placeholder, the stamp
    // preview size), so tests can stand in for another device.
    static void resetForTesting();
};
