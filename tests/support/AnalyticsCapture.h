#pragma once

#include "AnalyticsManager.h"
#include "AnalyticsRecorder.h"
#include "NSUserDefaults.h"
#include "ServerSyncedSettings.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tavric::test {

// The shared analytics service over a recorder of its own (a file in the given folder), gathering
// as the server setting allows, for the life of the object; then the shared recorder again. The
// recorder appends, so a capture starts its file anew: what an earlier capture in the folder
// recorded is not seen again.
class AnalyticsCapture {
public:
    explicit AnalyticsCapture(const std::filesystem::path& folder)
        : recorder(std::make_unique<platform::AnalyticsRecorder>((folder / "analytics.jsonl").string()))
    {
        std::filesystem::remove(recorder->path());
        platform::NSUserDefaults::standardUserDefaults().setObject_forKey(platform::Value("ABCDEFGHIJ0123456789"),
                                                                          AnalyticsManager::analyticsKeySettingKey);
        platform::Value settings = platform::Value::dictionary();
        settings.set(AnalyticsManager::gatherAnalyticsKey, platform::Value(true));
        ServerSyncedSettings::sharedServerSyncedSettings().setSettings(settings);
        AnalyticsManager::resetSharedInstanceForTesting(recorder.get());
    }
    ~AnalyticsCapture()
    {
        ServerSyncedSettings::sharedServerSyncedSettings().setSettings(platform::Value::dictionary());
        AnalyticsManager::resetSharedInstanceForTesting(&platform::AnalyticsRecorder::shared());
    }
    AnalyticsCapture(const AnalyticsCapture&) = delete;
    AnalyticsCapture& operator=(const AnalyticsCapture&) = delete;

    // The recorded lines, oldest first.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> lines;
        std::ifstream in(recorder->path());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // The recorded events' names, oldest first.
    std::vector<std::string> events() const
    {
        std::vector<std::string> names;
        const std::string marker = "\"event\":\"";
        for (const std::string& line : lines()) {
            const size_t at = line.find(marker);
            if (at != std::string::npos)
                names.push_back(line.substr(at + marker.size(), line.find('"', at + marker.size()) - at - marker.size()));
        }
        return names;
    }
    // The last line recording the event, or empty.
    std::string lastLineOf(const std::string& event) const
    {
        std::string found;
        for (const std::string& line : lines()) {
            if (line.find("\"event\":\"" + event + "\"") != std::string::npos)
                found = line;
        }
        return found;
    }

    std::unique_ptr<platform::AnalyticsRecorder> recorder;
};

} // namespace tavric::test
