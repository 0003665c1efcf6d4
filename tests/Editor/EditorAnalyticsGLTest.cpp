#include "EditorAnalyticsTestSupport.h"

#include <fstream>

using namespace platform;
using namespace tavric::test;

TEST_F(EditorAnalyticsGLTest, TheEditorsEventsReachTheSharedAnalyticsService)
{
    launch();
    loadPhoto();
    controller->invertMask();
    application.enterBackground();
    application.enterForeground();
    loop.runUntilIdle();
    EXPECT_EQ(recordedEvents(), (std::vector<std::string> { "firstLaunch", "InvertMask", "applicationDidEnterBackground",
                                                            "applicationWillEnterForeground" }));

    // Attributes go with their event; a value that is not text is left out.
    logAnalyticsEvent("sessionSave", Value::dictionary({ { "userSelectedSave", "NO" }, { "count", 3 } }));
    const std::string last = recordedLines().back();
    EXPECT_NE(last.find("\"parameters\":{\"userSelectedSave\":\"NO\"}"), std::string::npos) << last;
}
