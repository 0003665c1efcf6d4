/*
 * Lays out toolbar items and checks how fixed and flexible spaces and custom views are placed. It
 * also covers shadow and appearance settings, how title attributes are resolved from the item, its
 * containers and the shared appearance proxy, and how actions run. The fixture resets the
 * appearance proxy after each test, since attributes set through it are shared by all items.
 */
#include "ViewTreeTestSupport.h"

#include "UIBarAppearance.h"
#include "UIBarButtonItem.h"
#include "UIBarButtonItemAppearanceProxy.h"
#include "UIBarButtonItemView.h"
#include "UIColor.h"
#include "UIDevice.h"
#include "UIFont.h"
#include "UIImage.h"
#include "UIToolbar.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

class UIToolbarTest : public tavric::test::ViewTreeTest {
protected:
    void TearDown() override
    {
        UIBarButtonItem::resetAppearanceForTesting();
        ViewTreeTest::TearDown();
    }

    static std::shared_ptr<UIBarButtonItem> text(const char* title)
    {
        // The title item has no action. The tests here only measure and place it.
        return UIBarButtonItem::initWithTitle_style_action(title, UIBarButtonItemStyle::Plain, nullptr);
    }
};

TEST_F(UIToolbarTest, SpacesShareTheWidthBetweenTheItems)
{
    auto toolbar = UIToolbar::initWithFrame(CGRectMake(0, 0, 600, 50));
    auto undo = text("Undo");
    auto redo = text("Redo");
    auto custom = UIView::initWithFrame(CGRectMake(0, 0, 80, 30));
    auto share = UIBarButtonItem::initWithCustomView(custom);
    toolbar->setItems({ undo, UIBarButtonItem::fixedSpaceItemOfWidth(30), redo, UIBarButtonItem::flexibleSpaceItem(), share });
    toolbar->layoutIfNeeded();

    auto undoView = toolbar->viewForBarButtonItem(undo.get());
    auto redoView = toolbar->viewForBarButtonItem(redo.get());
    ASSERT_TRUE(undoView && redoView);
    // Items begin at a 20-point margin from the left edge.
    EXPECT_EQ(undoView->frame().minX(), 20);
    EXPECT_EQ(redoView->frame().minX(), undoView->frame().maxX() + 30) << "the fixed space stands in for the gap";
    // The custom view keeps its size, centred vertically, at the right margin.
    EXPECT_EQ(toolbar->viewForBarButtonItem(share.get()), custom);
    EXPECT_EQ(custom->superview(), toolbar.get());
    // Across 600 points, the 20-point right margin and the 80 by 30 custom view give x = 500. The
    // vertical offset is (50 - 30) / 2 = 10.
    EXPECT_EQ(custom->frame(), CGRectMake(600 - 20 - 80, 10, 80, 30));

    // Two flexible spaces share what is left equally: the middle item is centred.
    auto middle = text("Brush");
    toolbar->setItems({ undo, UIBarButtonItem::flexibleSpaceItem(), middle, UIBarButtonItem::flexibleSpaceItem(), redo });
    toolbar->layoutIfNeeded();
    // A custom view that drops out of the items is removed from the toolbar.
    EXPECT_EQ(custom->superview(), nullptr);
    auto middleView = toolbar->viewForBarButtonItem(middle.get());
    // With undo width u and redo width r, the items leave the span from 20 + u to 580 - r. Two
    // equal flexible spaces centre the middle item at (20 + u + 580 - r) / 2, which is 300 + (u -
    // r) / 2.
    EXPECT_NEAR(CGRectGetMidX(middleView->frame()), 300 + (undoView->frame().width() - redoView->frame().width()) / 2, 0.01);
    EXPECT_EQ(toolbar->viewForBarButtonItem(redo.get())->frame().maxX(), 600 - 20);

    // An item whose title changes is measured again.
    const double before = middleView->frame().width();
    middle->setTitle("A much longer title");
    toolbar->layoutIfNeeded();
    EXPECT_GT(middleView->frame().width(), before);
    // More items than room: they run on from the left margin, and nothing crashes.
    toolbar->setItems(std::vector<std::shared_ptr<UIBarButtonItem>>(12, nullptr));
    toolbar->setItems({ text("One"), text("Two"), text("Three"), text("Four"), text("Five"), text("Six"), text("Seven"),
                        text("Eight"), text("Nine"), text("Ten"), UIBarButtonItem::flexibleSpaceItem() });
    toolbar->layoutIfNeeded();
    EXPECT_EQ(toolbar->items().size(), 11u);
}

TEST_F(UIToolbarTest, HeightShadowAndAppearance)
{
    // The default height is 50. With the phone idiom it is 44.
    EXPECT_EQ(UIToolbar::defaultHeight(), 50);
    UIDevice::currentDevice().setUserInterfaceIdiomForTesting(UIDevice::UserInterfaceIdiom::Phone);
    EXPECT_EQ(UIToolbar::defaultHeight(), 44);

    auto toolbar = UIToolbar::initWithFrame(CGRectMake(0, 700, 400, 44));
    toolbar->layoutIfNeeded();
    // The shadow lies above a toolbar: by default a hairline, else the image for its position.
    auto shadow = toolbar->barBackground()->shadowView();
    // The default shadow is a hairline 0.5 points tall, sitting just above the toolbar's top edge.
    EXPECT_EQ(shadow->frame(), CGRectMake(0, -0.5, 400, 0.5));
    auto image = UIImage::imageNamed("toolbar_shadow");
    ASSERT_NE(image, nullptr);
    toolbar->setShadowImage_forToolbarPosition(image, UIBarPosition::Any);
    toolbar->layoutIfNeeded();
    // The shadow image for the Any position sets the shadow's height and places it just above the
    // toolbar.
    EXPECT_EQ(shadow->frame(), CGRectMake(0, -image->size().height, 400, image->size().height));

    auto appearance = UIToolbarAppearance::init();
    EXPECT_NE(appearance->backgroundEffect(), nullptr); // the default background: a material
    appearance->configureWithOpaqueBackground();
    EXPECT_EQ(appearance->backgroundEffect(), nullptr);
    EXPECT_TRUE(UIColor::isEqual(appearance->shadowColor(), UIColor::colorWithWhite_alpha(0, 0.3)));
    toolbar->setStandardAppearance(appearance);
    toolbar->layoutIfNeeded();
    // Once an appearance is set, the shadow goes back to the 0.5-point hairline even though a
    // shadow image is still set.
    EXPECT_EQ(shadow->frame(), CGRectMake(0, -0.5, 400, 0.5));
    EXPECT_NE(toolbar->standardAppearance(), appearance); // a copy
}

TEST_F(UIToolbarTest, TitleAttributesComeFromTheItemThenItsContainersThenEveryItem)
{
    auto item = text("Save");
    const auto tint = UIColor::orangeColor();
    auto colourFor = [&](UIControlState state, const std::vector<std::string>& containers) {
        // The returned attributes are resolved for the given state, the chain of container class
        // names, and the tint used as the fallback colour.
        return item->effectiveTitleTextAttributesForState(state, containers, tint).foregroundColor;
    };
    // Nothing set: the system font in the tint, faded when disabled.
    EXPECT_TRUE(UIColor::isEqual(colourFor(UIControlStateNormal, {}), tint));
    // With nothing set, the disabled colour is the tint at alpha 0.35.
    EXPECT_NEAR(colourFor(UIControlStateDisabled, {})->alpha(), 0.35, 1e-9);
    EXPECT_EQ(*item->effectiveTitleTextAttributesForState(UIControlStateNormal, {}, tint).font, *UIFont::systemFontOfSize(17));

    NSTextAttributes everywhere;
    everywhere.foregroundColor = UIColor::redColor();
    UIBarButtonItem::appearance().setTitleTextAttributes_forState(everywhere, UIControlStateNormal);
    NSTextAttributes inMenus;
    inMenus.foregroundColor = UIColor::greenColor();
    UIBarButtonItem::appearanceWhenContainedInInstancesOfClass("Menu").setTitleTextAttributes_forState(inMenus,
                                                                                                        UIControlStateNormal);
    EXPECT_TRUE(UIColor::isEqual(colourFor(UIControlStateNormal, { "UIToolbar" }), UIColor::redColor()));
    // The "Menu" setting wins whenever "Menu" is among the containers. Without it, the setting
    // made for every item applies.
    EXPECT_TRUE(UIColor::isEqual(colourFor(UIControlStateNormal, { "UIToolbar", "Menu" }), UIColor::greenColor()));
    // A state without attributes of its own takes the normal state's, faded when disabled.
    EXPECT_TRUE(UIColor::isEqual(colourFor(UIControlStateHighlighted, { "Menu" }), UIColor::greenColor()));
    EXPECT_NEAR(colourFor(UIControlStateDisabled, { "Menu" })->alpha(), 0.35, 1e-9);

    // The item's own attributes come first, merged over the defaults.
    NSTextAttributes own;
    own.font = UIFont::systemFontOfSize(12);
    item->setTitleTextAttributes_forState(own, UIControlStateNormal);
    const NSTextAttributes merged = item->effectiveTitleTextAttributesForState(UIControlStateNormal, { "Menu" }, tint);
    EXPECT_EQ(*merged.font, *UIFont::systemFontOfSize(12));
    // The item's own attributes set only a font, and the colour falls back to the tint rather than
    // to the "Menu" green. Own attributes therefore take the place of the proxy's attributes, not
    // merge with them.
    EXPECT_TRUE(UIColor::isEqual(merged.foregroundColor, tint));
    NSTextAttributes disabled;
    disabled.foregroundColor = UIColor::grayColor();
    item->setTitleTextAttributes_forState(disabled, UIControlStateDisabled);
    // A colour set for the disabled state is used as it is, without the 0.35 fade.
    EXPECT_TRUE(UIColor::isEqual(colourFor(UIControlStateDisabled, { "Menu" }), UIColor::grayColor()));
    // Passing nullopt removes the attributes for that state.
    item->setTitleTextAttributes_forState(std::nullopt, UIControlStateDisabled);
    EXPECT_FALSE(item->titleTextAttributesForState(UIControlStateDisabled));
}

TEST_F(UIToolbarTest, SystemItemsAndActions)
{
    int calls = 0;
    auto done = UIBarButtonItem::initWithBarButtonSystemItem_action(UIBarButtonSystemItem::Done,
                                                                    [&](UIBarButtonItem& sender) {
                                                                        ++calls;
                                                                        EXPECT_EQ(sender.title(), "Done");
                                                                    });
    EXPECT_EQ(done->style(), UIBarButtonItemStyle::Done);
    EXPECT_TRUE(done->performAction());
    auto space = UIBarButtonItem::flexibleSpaceItem();
    space->setAction([&](UIBarButtonItem&) { ++calls; });
    // A space's action is never run, so calls stays at 1, from the Done item alone.
    EXPECT_FALSE(space->performAction()); // spaces take no taps
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(UIBarButtonItem::fixedSpaceItemOfWidth(12)->width(), 12);
    EXPECT_TRUE(UIBarButtonItem::fixedSpaceItemOfWidth(12)->isFixedSpace());

    // An action may drop the last reference to its own item.
    auto toolbar = UIToolbar::initWithFrame(CGRectMake(0, 0, 300, 44));
    auto self = UIBarButtonItem::initWithTitle_style_action("Close", UIBarButtonItemStyle::Plain, nullptr);
    std::weak_ptr<UIBarButtonItem> weakSelf = self;
    // The action clears the toolbar's items, and with them the toolbar's references to this item.
    self->setAction([&](UIBarButtonItem&) { toolbar->setItems({}); });
    toolbar->setItems({ self });
    toolbar->layoutIfNeeded();
    self = nullptr;
    // After the local reference is dropped, only the toolbar keeps the item alive.
    ASSERT_FALSE(weakSelf.expired());
    // The item dies during its own action. performAction must still return true, and the item is
    // gone once the call returns.
    EXPECT_TRUE(weakSelf.lock()->performAction());
    EXPECT_TRUE(weakSelf.expired());
}

} // namespace
