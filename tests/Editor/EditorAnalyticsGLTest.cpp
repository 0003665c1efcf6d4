#include "EditorTestSupport.h"

#include "AnalyticsManager.h"
#include "AnalyticsRecorder.h"
#include "ServerSyncedSettings.h"

#include <fstream>

using namespace platform;
using namespace tavric::test;

namespace {

// The shared analytics service over a recorder of the test's own, gathering (as the server
// setting allows it), so what the editor logs reaches the recorder's file.
class EditorAnalyticsGLTest : public EditorAppTest {
protected:
    void SetUp() override
    {
        EditorAppTest::SetUp();
        recorder = std::make_unique<AnalyticsRecorder>((folder.path() / "analytics.jsonl").string());
        NSUserDefaults::standardUserDefaults().setObject_forKey(Value("ABCDEFGHIJ0123456789"),
                                                                AnalyticsManager::analyticsKeySettingKey);
        Value settings = Value::dictionary();
        settings.set(AnalyticsManager::gatherAnalyticsKey, Value(true));
        ServerSyncedSettings::sharedServerSyncedSettings().setSettings(settings);
        AnalyticsManager::resetSharedInstanceForTesting(recorder.get());
    }
    void TearDown() override
    {
        EditorAppTest::TearDown();
        ServerSyncedSettings::sharedServerSyncedSettings().setSettings(Value::dictionary());
        AnalyticsManager::resetSharedInstanceForTesting(&AnalyticsRecorder::shared());
        recorder.reset();
    }

    std::vector<std::string> recordedEvents() const
    {
        std::vector<std::string> names;
        std::ifstream in(recorder->path());
        const std::string marker = "\"event\":\"";
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find(marker);
            if (at != std::string::npos)
                names.push_back(line.substr(at + marker.size(), line.find('"', at + marker.size()) - at - marker.size()));
        }
        return names;
    }

    std::unique_ptr<AnalyticsRecorder> recorder;
};

} // namespace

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
    std::ifstream in(recorder->path());
    std::string last;
    for (std::string line; std::getline(in, line);)
        last = line;
    EXPECT_NE(last.find("\"parameters\":{\"userSelectedSave\":\"NO\"}"), std::string::npos) << last;
}
