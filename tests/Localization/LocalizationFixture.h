#pragma once

#include "NSBundle.h"
#include "NSLocale.h"
#include "UIDevice.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tavric::test {

// A main bundle in a temporary folder, with the user's languages and the device model free to
// change; the bundle directory is put back afterwards (the languages and the device by
// PlatformResetListener).
class LocalizationFixture : public testing::Test {
protected:
    LocalizationFixture() { bundle.setResourceDirectory(folder.path().string()); }
    ~LocalizationFixture() override
    {
        bundle.setResourceDirectory(m_previousDirectory);
    }

    // Writes an XML string table (key = the English text) into the bundle.
    using Entries = std::vector<std::pair<std::string, std::string>>;
    void writeStringTable(const std::string& relativePath, const Entries& entries)
    {
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
        for (const auto& [key, value] : entries)
            xml += "<key>" + key + "</key><string>" + value + "</string>";
        writeFile(relativePath, xml + "</dict></plist>");
    }
    void writeFile(const std::string& relativePath, const std::string& contents)
    {
        const std::filesystem::path path = folder / relativePath;
        std::filesystem::create_directories(path.parent_path());
        writeTextFile(path, contents);
    }

    platform::NSBundle& bundle = platform::NSBundle::mainBundle();
    TemporaryFolder folder;

private:
    std::string m_previousDirectory = platform::NSBundle::mainBundle().resourceDirectory();
};

} // namespace tavric::test
