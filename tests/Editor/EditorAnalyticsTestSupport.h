#pragma once

#include "EditorTestSupport.h"

#include "AnalyticsManager.h"
#include "AnalyticsRecorder.h"
#include "ServerSyncedSettings.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tavric::test {

// The shared analytics service over a recorder of the test's own, gathering (as the server
// setting allows it), so what the editor logs reaches the recorder's file.
class EditorAnalyticsGLTest : public EditorAppTest {
protected:
    void SetUp() override
    {
        EditorAppTest::SetUp();
        recorder = std::make_unique<platform::AnalyticsRecorder>((folder.path() / "analytics.jsonl").string());
        platform::NSUserDefaults::standardUserDefaults().setObject_forKey(platform::Value("ABCDEFGHIJ0123456789"),
                                                                          AnalyticsManager::analyticsKeySettingKey);
        platform::Value settings = platform::Value::dictionary();
        settings.set(AnalyticsManager::gatherAnalyticsKey, platform::Value(true));
        ServerSyncedSettings::sharedServerSyncedSettings().setSettings(settings);
        AnalyticsManager::resetSharedInstanceForTesting(recorder.get());
    }
    void TearDown() override
    {
        EditorAppTest::TearDown();
        ServerSyncedSettings::sharedServerSyncedSettings().setSettings(platform::Value::dictionary());
        AnalyticsManager::resetSharedInstanceForTesting(&platform::AnalyticsRecorder::shared());
        recorder.reset();
    }

    // The recorded lines, oldest first.
    std::vector<std::string> recordedLines() const
    {
        std::vector<std::string> lines;
        std::ifstream in(recorder->path());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    std::vector<std::string> recordedEvents() const
    {
        std::vector<std::string> names;
        const std::string marker = "\"event\":\"";
        for (const std::string& line : recordedLines()) {
            const size_t at = line.find(marker);
            if (at != std::string::npos)
                names.push_back(line.substr(at + marker.size(), line.find('"', at + marker.size()) - at - marker.size()));
        }
        return names;
    }

    std::unique_ptr<platform::AnalyticsRecorder> recorder;
};

} // namespace tavric::test
