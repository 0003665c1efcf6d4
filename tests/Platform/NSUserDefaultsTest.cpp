#include "NSPropertyListSerialization.h"
#include "NSUserDefaults.h"
#include "SystemLog.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace platform;
namespace fs = std::filesystem;

namespace {

class NSUserDefaultsTest : public testing::Test {
protected:
    void SetUp() override { NSUserDefaults::setStandardUserDefaultsPathForTesting(settingsPath.string()); }

    // The standard defaults as the next launch of the program sees them: the same file, nothing
    // registered, nothing read yet.
    NSUserDefaults& relaunched()
    {
        NSUserDefaults::setStandardUserDefaultsPathForTesting(settingsPath.string());
        return NSUserDefaults::standardUserDefaults();
    }

    tavric::test::TemporaryFolder folder;
    fs::path settingsPath = folder / "config/Tavric/Preferences.plist";
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
};

TEST_F(NSUserDefaultsTest, PersistentValuesHideRegisteredOnesUntilRemoved)
{
    defaults.registerDefaults({ { "flag", Value(true) }, { "count", Value(5) } });
    defaults.registerDefaults({ { "count", Value(7) } }); // merged over the earlier registration
    EXPECT_TRUE(defaults.boolForKey("flag"));
    EXPECT_EQ(defaults.integerForKey("count"), 7);
    EXPECT_FALSE(defaults.hasPersistentValueForKey("flag"));
    EXPECT_TRUE(defaults.dictionaryRepresentationOfPersistentDomain().empty());

    defaults.setBool_forKey(false, "flag");
    EXPECT_FALSE(defaults.boolForKey("flag"));
    EXPECT_TRUE(defaults.hasPersistentValueForKey("flag"));

    defaults.removeObjectForKey("flag");
    EXPECT_TRUE(defaults.boolForKey("flag"));
    EXPECT_FALSE(defaults.hasPersistentValueForKey("flag"));

    // Missing keys read as nothing; strings read the platform's way; only strings are strings.
    EXPECT_TRUE(defaults.objectForKey("missing").isNull());
    EXPECT_FALSE(defaults.boolForKey("missing"));
    EXPECT_EQ(defaults.doubleForKey("missing"), 0.0);
    defaults.setObject_forKey(Value("YES"), "text");
    EXPECT_TRUE(defaults.boolForKey("text"));
    EXPECT_EQ(defaults.stringForKey("text"), "YES");
    EXPECT_EQ(defaults.stringForKey("count"), std::nullopt);
}

TEST_F(NSUserDefaultsTest, SynchronizeWritesAPropertyListTheNextLaunchReads)
{
    const ValueDictionary stored {
        { "bool", Value(true) },
        { "integer", Value(-42) },
        { "real", Value(0.25) },
        { "string", Value("Grüße") },
        { "data", Value(Data { 0, 1, 255 }) },
        { "list", Value::array({ Value(1), Value("two") }) },
        { "nested", Value::dictionary({ { "inner", Value(3.5) } }) },
    };
    for (const auto& [key, value] : stored)
        defaults.setObject_forKey(value, key);
    defaults.registerDefaults({ { "registered", Value(1) } });
    ASSERT_TRUE(defaults.synchronize());

    // The folder was made; the file is XML, so people can read and mend it.
    std::ifstream in(settingsPath);
    std::string head(5, '\0');
    in.read(head.data(), 5);
    EXPECT_EQ(head, "<?xml");

    NSUserDefaults& next = relaunched();
    EXPECT_EQ(next.dictionaryRepresentationOfPersistentDomain(), stored);
    EXPECT_DOUBLE_EQ(next.doubleForKey("real"), 0.25);
    // The registered domain is never written.
    EXPECT_TRUE(next.objectForKey("registered").isNull());

    // Removals reach the file as well.
    next.removeObjectForKey("list");
    ASSERT_TRUE(next.synchronize());
    EXPECT_FALSE(relaunched().hasPersistentValueForKey("list"));
    EXPECT_TRUE(relaunched().hasPersistentValueForKey("nested"));
}

TEST_F(NSUserDefaultsTest, SetsKeepTheValuesAlreadyInTheFile)
{
    defaults.setInteger_forKey(1, "first");
    ASSERT_TRUE(defaults.synchronize());

    NSUserDefaults& next = relaunched();
    next.setInteger_forKey(2, "second"); // without reading anything first
    ASSERT_TRUE(next.synchronize());
    EXPECT_EQ(relaunched().integerForKey("first"), 1);
    EXPECT_EQ(relaunched().integerForKey("second"), 2);
}

TEST_F(NSUserDefaultsTest, AnUnreadableFileGivesAnEmptyDomainLoggedOnceAndIsReplacedOnSave)
{
    fs::create_directories(settingsPath.parent_path());
    tavric::test::writeTextFile(settingsPath, "<?xml version=\"1.0\"?><plist><dict><key>a</key>");

    SystemLogCapture log;
    NSUserDefaults& next = relaunched();
    EXPECT_TRUE(next.dictionaryRepresentationOfPersistentDomain().empty());
    EXPECT_FALSE(next.hasPersistentValueForKey("a"));
    EXPECT_EQ(next.integerForKey("a"), 0);
    EXPECT_EQ(log.count(settingsPath.string()), 1u);

    next.setDouble_forKey(1.5, "scale");
    ASSERT_TRUE(next.synchronize());
    EXPECT_EQ(relaunched().doubleForKey("scale"), 1.5);

    // A property list that is no dictionary is no settings file either.
    using Format = NSPropertyListSerialization::PropertyListFormat;
    auto array = NSPropertyListSerialization::dataWithPropertyList(Value::array({ Value(1) }), Format::XML);
    ASSERT_TRUE(array);
    tavric::test::writeTextFile(settingsPath, std::string(array->begin(), array->end()));
    log.clear();
    EXPECT_TRUE(relaunched().dictionaryRepresentationOfPersistentDomain().empty());
    EXPECT_EQ(log.count(settingsPath.string()), 1u);
}

TEST_F(NSUserDefaultsTest, AFailedSaveIsReportedAndRetried)
{
    // A file where the settings folder should be.
    tavric::test::writeTextFile(folder / "config", "not a folder");
    defaults.setBool_forKey(true, "flag");
    SystemLogCapture log;
    EXPECT_FALSE(defaults.synchronize());
    EXPECT_EQ(log.count("cannot save settings"), 1u);
    EXPECT_TRUE(defaults.boolForKey("flag"));

    fs::remove(folder / "config");
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_TRUE(relaunched().boolForKey("flag"));
}

TEST_F(NSUserDefaultsTest, AValueHoldingANullIsRefused)
{
    defaults.setInteger_forKey(1, "list");
    SystemLogCapture log;
    defaults.setObject_forKey(Value::array({ Value(1), Value() }), "list");
    EXPECT_EQ(log.count("\"list\""), 1u);
    EXPECT_EQ(defaults.integerForKey("list"), 1);
    EXPECT_TRUE(defaults.synchronize());
}

// A value the settings file cannot hold, whether read from the file or set by the program, must
// never keep the other settings from being saved.
TEST_F(NSUserDefaultsTest, AValueTheFileCannotHoldIsLeftOutAndSavingGoesOn)
{
    // A date XML cannot spell, in a binary settings file.
    fs::create_directories(settingsPath.parent_path());
    ASSERT_TRUE(NSPropertyListSerialization::writePropertyList(
        Value::dictionary({ { "kept", Value(1) }, { "farFuture", Value(Date { 300'000'000'000.0 }) } }), settingsPath.string(),
        NSPropertyListSerialization::PropertyListFormat::Binary));
    {
        SystemLogCapture log;
        NSUserDefaults& read = relaunched();
        EXPECT_EQ(read.integerForKey("kept"), 1);
        EXPECT_FALSE(read.hasPersistentValueForKey("farFuture"));
        EXPECT_EQ(log.count("\"farFuture\""), 1u);
    }

    // The same values set by the program are refused.
    SystemLogCapture log;
    NSUserDefaults& defaults = relaunched();
    defaults.setObject_forKey(Value(std::string("a\0b", 3)), "withNul");
    defaults.setObject_forKey(Value::array({ Value(Date { -40'000'000'000.0 }) }), "farPast");
    EXPECT_EQ(log.count("\"withNul\""), 1u);
    EXPECT_EQ(log.count("\"farPast\""), 1u);
    EXPECT_FALSE(defaults.hasPersistentValueForKey("withNul"));
    defaults.setInteger_forKey(2, "later");
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_EQ(relaunched().integerForKey("later"), 2);
    EXPECT_EQ(relaunched().integerForKey("kept"), 1);
}

// Settings files the fuzzer found trouble with: each reads (whatever it keeps of them), and a
// value set afterwards saves.
TEST_F(NSUserDefaultsTest, KeptFuzzFindsReadAndSaveAgain)
{
    const auto finds = tavric::test::testDataDirectory() / "Platform" / "fixtures" / "fuzz-finds" / "UserDefaults";
    size_t seen = 0;
    for (const auto& entry : fs::directory_iterator(finds)) {
        fs::create_directories(settingsPath.parent_path());
        fs::copy_file(entry.path(), settingsPath, fs::copy_options::overwrite_existing);
        NSUserDefaults& defaults = relaunched();
        defaults.dictionaryRepresentationOfPersistentDomain();
        defaults.setInteger_forKey(int64_t(seen), "afterwards");
        EXPECT_TRUE(defaults.synchronize()) << entry.path();
        EXPECT_EQ(relaunched().integerForKey("afterwards"), int64_t(seen)) << entry.path();
        ++seen;
    }
    EXPECT_GT(seen, 0u);
}

} // namespace
