#pragma once

#include "EditorTestSupport.h"

#include "AnalyticsCapture.h"

#include <memory>
#include <string>
#include <vector>

namespace tavric::test {

// The editor over an analytics capture of the test's own, so what the editor logs reaches the
// capture's recorder.
class EditorAnalyticsGLTest : public EditorAppTest {
protected:
    void SetUp() override
    {
        EditorAppTest::SetUp();
        analytics = std::make_unique<AnalyticsCapture>(folder.path());
    }
    void TearDown() override
    {
        EditorAppTest::TearDown();
        analytics.reset();
    }

    std::vector<std::string> recordedLines() const { return analytics->lines(); }
    std::vector<std::string> recordedEvents() const { return analytics->events(); }

    std::unique_ptr<AnalyticsCapture> analytics;
};

} // namespace tavric::test
