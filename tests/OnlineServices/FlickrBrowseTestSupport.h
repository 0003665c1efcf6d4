#pragma once

#include "FullsizeFetcher.h"
#include "OnlineServicesTestSupport.h"
#include "TestSupport.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tavric::test {

// Records the addresses a tapped photo hands the intake.
class RecordingFetcher final : public FullsizeFetcher {
public:
    void selectedPhotoAtURL(const std::optional<std::string>& url) override { urls.push_back(url); }
    std::vector<std::optional<std::string>> urls;
};

// A reply of the browse fixtures beside the tests.
inline std::string flickrFixture(const std::string& name)
{
    std::ifstream file(testDataDirectory() / "OnlineServices" / "FlickrBrowse" / name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A mock steering key ("rest:<method>?<name>=<value>") as a query value.
inline std::string escapedMockKey(const std::string& key)
{
    std::string escaped;
    for (unsigned char c : key) {
        if (std::isalnum(c) || c == '.' || c == '_' || c == '-' || c == ':') {
            escaped += char(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            escaped += hex;
        }
    }
    return escaped;
}

// The account signed in at the mock service, and the mock steered for the browse methods.
class FlickrBrowseFixture : public FlickrManagerTest {
protected:
    void SetUp() override
    {
        FlickrManagerTest::SetUp();
        startService();
        makeManager();
        signIn();
        ASSERT_TRUE(writeTestJPEG(folder / "thumb.jpg", 150, 100, smoothTestPicture(150, 100)));
        thumbnailJPEG = readFileBytes(folder / "thumb.jpg");
    }

    void reply(const std::string& method, const std::string& body) { mockReply(escapedMockKey("rest:" + method), body); }
    // The reply for the calls of the method with the argument only.
    void replyWhen(const std::string& method, const std::string& argument, const std::string& value, const std::string& body)
    {
        mockReply(escapedMockKey("rest:" + method + "?" + argument + "=" + value), body);
    }
    // Every farm photo file is the small JPEG.
    void serveThumbnails() { mockReply("static", std::string(thumbnailJPEG.begin(), thumbnailJPEG.end()), "image/jpeg"); }
    void hold(const std::string& key) { fetch(std::string(webRoot) + "mock/hold?key=" + escapedMockKey(key)); }
    void release() { fetch(std::string(webRoot) + "mock/release"); }
    void release(const std::string& key) { fetch(std::string(webRoot) + "mock/release?key=" + escapedMockKey(key)); }
    nlohmann::json calls() { return nlohmann::json::parse(fetch(std::string(webRoot) + "mock/calls"), nullptr, false); }
    nlohmann::json peaks() { return nlohmann::json::parse(fetch(std::string(webRoot) + "mock/peaks"), nullptr, false); }
    // The arguments of the method's calls, in order, as the server recorded them.
    std::vector<nlohmann::json> callsOf(const std::string& method)
    {
        std::vector<nlohmann::json> found;
        for (const auto& call : calls())
            if (call["method"] == method)
                found.push_back(call["args"]);
        return found;
    }

    std::vector<uint8_t> thumbnailJPEG;
};

} // namespace tavric::test
