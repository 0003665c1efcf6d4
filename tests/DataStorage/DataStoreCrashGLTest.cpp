// The session store killed at random moments (DataStoreCrashRounds.h) while it holds real edits:
// after every kill the current session restores, through the edit session, to the edit from
// before the operation in flight or the one from after it.
#include "EditSessionTestSupport.h"

#include "DataStoreCrashRounds.h"
#include "ImageManipSettings.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace tavric::test;

namespace {

class DataStoreCrashGLTest : public EditSessionFixture {
protected:
    void TearDown() override
    {
        DataStore::waitForAllAsyncWriteTasksToFinish();
        EditSessionFixture::TearDown();
    }
};

} // namespace

TEST_F(DataStoreCrashGLTest, AKilledStoreLeavesTheCurrentSessionRestoringAsBeforeOrAfter)
{
    const std::string documents = (folder.path() / "Documents").string();
    CrashEdits edits;
    std::vector<Data> masks;
    {
        // Three edits of photos of different sizes, so a folder mixing two of them cannot pass
        // for either.
        auto store = openCrashStore(documents);
        const std::vector<std::pair<uint32_t, uint32_t>> sizes { { 48, 32 }, { 32, 48 }, { 40, 40 } };
        for (size_t i = 0; i < sizes.size(); ++i) {
            session = TavricEditSession::initWithDataStore(store);
            session->loadNewImage_withMetadata_onCompletion(makeTestPhoto(sizes[i].first, sizes[i].second), Value(), nullptr);
            session->setBrushScale(0.2f);
            session->setDrawingErasesAlpha(true);
            session->addBrushStrokeSegmentFrom_To_withViewTransform({ 4, 4 }, { 10 + 8.0 * double(i), 30 }, CGAffineTransformIdentity);
            session->finishBrushStroke();
            session->manipSettings()->setSaturationSliderValue(0.2f * float(i + 1));
            session->sliderValuesDidChange();
            ASSERT_TRUE(session->saveSessionToDataStoreAllowingAsyncWriting(false));
            const std::string editFolder = (folder.path() / "edits" / std::to_string(i)).string();
            NSFileManager::defaultManager().createDirectoryAtPath((folder.path() / "edits").string(), true);
            ASSERT_TRUE(NSFileManager::defaultManager().copyItemAtPath_toPath(store->currentSessionDir(), editFolder));
            edits.add(editFolder);
            masks.push_back(maskBytes(*session));
        }
        session.reset();
    }
    const CrashCounts counts = runCrashRounds(documents, edits, crashRounds(40, 12), [&](const std::shared_ptr<DataStore>& store, size_t edit) {
        auto restored = TavricEditSession::initWithDataStore(store);
        Error error;
        return restored->restorePreviousSavedSessionFromDataStoreWithError(&error) && restored->isReadyForDrawing()
            && maskBytes(*restored) == masks[edit];
    });
    EXPECT_EQ(counts.failures, 0u);
}
