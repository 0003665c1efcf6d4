#pragma once

#include "../UIKit/ViewTreeTestSupport.h"

#include "QMUIAppearance.h"
#include "UIBarButtonItem.h"
#include "UIDevice.h"

namespace tavric::test {

// A view tree test whose device, theme and bar-button styling may be changed: the device and its
// screen as they start (an iPad, 1024 x 768 points at scale 2), and the theme's values computed
// once forgotten, before and after.
class ToolkitTest : public ViewTreeTest {
protected:
    void SetUp() override
    {
        ViewTreeTest::SetUp();
        resetDevice();
    }
    void TearDown() override
    {
        resetDevice();
        ViewTreeTest::TearDown();
    }

    // A phone of the given screen size (points, portrait).
    void standInForPhone(double width, double height)
    {
        platform::UIDevice::currentDevice().setUserInterfaceIdiomForTesting(platform::UIDevice::UserInterfaceIdiom::Phone);
        platform::UIDevice::currentDevice().setModelForTesting("iPhone");
        platform::UIDevice::currentDevice().setHardwareIdentifierForTesting("iPhone12,1");
        platform::UIScreen::mainScreen().setBounds(platform::CGRectMake(0, 0, width, height));
        QMUIAppearance::resetForTesting();
    }

private:
    static void resetDevice()
    {
        QMUIAppearance::resetForTesting();
        platform::UIBarButtonItem::resetAppearanceForTesting();
    }
};

} // namespace tavric::test
