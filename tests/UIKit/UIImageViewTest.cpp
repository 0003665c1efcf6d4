/*
 * Checks UIImageView layout and drawing: rectForContentMode is tested as a pure function of mode,
 * image size and bounds, then a template image view inside a tinted container is rendered at scale
 * 2 to follow tint inheritance, the highlighted image and the empty state.
 */
#include "UIImageView.h"

#include "UIColor.h"
#include "UIImage.h"

#include "UIKitDrawingTestSupport.h"

#include <gtest/gtest.h>

using namespace platform;
using tavric::test::RGBA;
using tavric::test::solidImage;

TEST(UIImageViewTest, ContentModesPlaceTheImageInTheBounds)
{
    const CGRect bounds { { 10, 20 }, { 100, 50 } };
    const CGSize image { 40, 20 };
    struct Case {
        UIViewContentMode mode;
        CGRect expected;
    };
    // Bounds at (10, 20), 100 x 50, with a 40 x 20 image. Centre gives x = 10 + (100 - 40) / 2 =
    // 40 and y = 20 + (50 - 20) / 2 = 35; the bottom and right edges give y = 20 + 50 - 20 = 50
    // and x = 10 + 100 - 40 = 70. Aspect fit fills the bounds exactly because both are 2 : 1.
    const Case cases[] = {
        { UIViewContentMode::ScaleToFill, bounds },
        { UIViewContentMode::ScaleAspectFit, { { 10, 20 }, { 100, 50 } } },
        { UIViewContentMode::Center, { { 40, 35 }, image } },
        { UIViewContentMode::Top, { { 40, 20 }, image } },
        { UIViewContentMode::Bottom, { { 40, 50 }, image } },
        { UIViewContentMode::Left, { { 10, 35 }, image } },
        { UIViewContentMode::Right, { { 70, 35 }, image } },
        { UIViewContentMode::TopLeft, { { 10, 20 }, image } },
        { UIViewContentMode::TopRight, { { 70, 20 }, image } },
        { UIViewContentMode::BottomLeft, { { 10, 50 }, image } },
        { UIViewContentMode::BottomRight, { { 70, 50 }, image } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(UIImageView::rectForContentMode(c.mode, image, bounds), c.expected) << int(c.mode);

    // A tall image: fit leaves bands at the sides, fill overflows top and bottom.
    EXPECT_EQ(UIImageView::rectForContentMode(UIViewContentMode::ScaleAspectFit, { 20, 40 }, bounds),
        (CGRect { { 47.5, 20 }, { 25, 50 } }));
    // The fit above scales by min(100 / 20, 50 / 40) = 1.25 to 25 x 50, at x = 10 + 37.5; fill
    // scales by max(5, 1.25) = 5 to 100 x 200, so y = 20 + (50 - 200) / 2 = -55.
    EXPECT_EQ(UIImageView::rectForContentMode(UIViewContentMode::ScaleAspectFill, { 20, 40 }, bounds),
        (CGRect { { 10, -55 }, { 100, 200 } }));
    // A zero-size image has no aspect ratio to keep, so fit gives the bounds unchanged.
    EXPECT_EQ(UIImageView::rectForContentMode(UIViewContentMode::ScaleAspectFit, { 0, 0 }, bounds), bounds);
}

TEST(UIImageViewTest, TemplateImagesTakeTheInheritedTintAndFollowItsChanges)
{
    // 8 x 8 white pixels at scale 2 make 4 x 4 points; as a template, only its alpha counts, so it
    // draws in the tint.
    const auto shape
        = UIImage::imageWithCGImage_scale_orientation(solidImage(8, 8, { 255, 255, 255, 255 }), 2, ImageOrientation::Up)
              ->imageWithRenderingMode(UIImageRenderingMode::AlwaysTemplate);
    auto container = UIView::initWithFrame({ { 0, 0 }, { 20, 20 } });
    container->setBackgroundColor(UIColor::blackColor());
    container->setTintColor(UIColor::colorWithRed_green_blue_alpha(110 / 255.0, 225 / 255.0, 1, 1));
    // initWithImage sizes the frame to the image's 4 x 4 points; the frame is then moved to (8, 8)
    // and keeps that size.
    auto imageView = UIImageView::initWithImage(shape);
    imageView->setFrame({ { 8, 8 }, imageView->frame().size });
    container->addSubview(imageView);
    EXPECT_EQ(imageView->frame().size, (CGSize { 4, 4 }));
    EXPECT_EQ(imageView->intrinsicContentSize(), (CGSize { 4, 4 }));

    // At scale 2 the view covers pixels 16 to 24, so pixel (20, 20) lies inside it and (2, 2) is
    // the black container; a tolerance of 1 allows for rounding of the 110 / 255 and 225 / 255
    // channels.
    auto image = container->renderToImage(2);
    ASSERT_TRUE(image);
    EXPECT_TRUE(tavric::test::near(tavric::test::pixelAt(*image, 20, 20), { 110, 225, 255, 255 }, 1));
    EXPECT_EQ(tavric::test::pixelAt(*image, 2, 2), (RGBA { 0, 0, 0, 255 }));

    // The image view sets no tint of its own, so the container's new tint reaches it on the next
    // render.
    container->setTintColor(UIColor::redColor());
    image = container->renderToImage(2);
    EXPECT_EQ(tavric::test::pixelAt(*image, 20, 20), (RGBA { 255, 0, 0, 255 }));

    // The highlighted image replaces it while highlighted; without images the view is empty.
    imageView->setHighlightedImage(UIImage::imageWithCGImage(solidImage(8, 8, { 0, 255, 0, 255 })));
    imageView->setHighlighted(true);
    image = container->renderToImage(2);
    EXPECT_EQ(tavric::test::pixelAt(*image, 20, 20), (RGBA { 0, 255, 0, 255 }));
    imageView->setImage(nullptr);
    imageView->setHighlightedImage(nullptr);
    image = container->renderToImage(2);
    EXPECT_EQ(tavric::test::pixelAt(*image, 20, 20), (RGBA { 0, 0, 0, 255 }));
    // With no image there is no intrinsic size in either direction, and sizeThatFits gives zero
    // whatever space is offered.
    EXPECT_EQ(imageView->intrinsicContentSize(), (CGSize { UIViewNoIntrinsicMetric, UIViewNoIntrinsicMetric }));
    EXPECT_EQ(imageView->sizeThatFits({ 50, 50 }), (CGSize { 0, 0 }));
}
