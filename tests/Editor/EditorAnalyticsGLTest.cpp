#include "EditorAnalyticsTestSupport.h"

#include <fstream>

using namespace platform;
using namespace tavric::test;

TEST_F(EditorAnalyticsGLTest, TheEditorsEventsReachTheSharedAnalyticsService)
{
    launch();
    loadPhoto();
    controller->invertMask();
    // Going to the background, coming back and quitting are no usage events.
    application.enterBackground();
    application.enterForeground();
    application.terminate();
    loop.runUntilIdle();
    EXPECT_EQ(recordedEvents(), (std::vector<std::string> { "firstLaunch", "InvertMask" }));

    // Attributes go with their event; a value that is not text is left out.
    logAnalyticsEvent("sessionSave", Value::dictionary({ { "userSelectedSave", "NO" }, { "count", 3 } }));
    std::ifstream in(recorder->path());
    std::string last;
    for (std::string line; std::getline(in, line);)
        last = line;
    EXPECT_NE(last.find("\"parameters\":{\"userSelectedSave\":\"NO\"}"), std::string::npos) << last;
}
