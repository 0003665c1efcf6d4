/*
 * Tests EditSessionModel, which is built on a KeyValueObservable front and announces its changes
 * through it. Each test records the announcements for canUndo and manipSettings while it drives
 * the undo history, brush strokes, the unsaved-changes flag and slider commits, and then checks
 * both the recorded announcements and the model's own state.
 */
#include "EditSessionModel.h"
#include "ImageManipSettings.h"
#include "KeyValueObserving.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform;

namespace {

// A model with a front of its own that records what it hears: "key" after a change, and for
// "canUndo" whether the history could be undone at that moment.
class EditSessionModelTest : public testing::Test {
protected:
    EditSessionModelTest()
    {
        for (const char* key : { "canUndo", "manipSettings" })
            tokens.push_back(front.addObserverForKeyPath(key, KeyValueObservable::None, [this](const std::string& changed, bool) {
                // canUndo is read when the announcement arrives, so an entry such as "canUndo yes"
                // shows the state observers actually saw.
                heard.push_back(changed == "canUndo" ? changed + (model.canUndo() ? " yes" : " no") : changed);
            }));
    }

    KeyValueObservable front;
    // Declared after front, so front is already built when the model takes it.
    EditSessionModel model { front };
    std::vector<std::string> heard;
    std::vector<std::unique_ptr<NotificationObserverToken>> tokens;
};

TEST_F(EditSessionModelTest, TheHistoryAnnouncesOnlyWhenItEmptiesOrFillsAndAsksForCheckpointsEveryFiftySteps)
{
    std::vector<size_t> checkpointsAt;
    for (size_t step = 1; step <= 100; ++step)
        if (model.addUndoableAction(MaskInversionUndoStep {}))
            checkpointsAt.push_back(step);
    // addUndoableAction returns true only on steps 50 and 100 of the 100.
    EXPECT_EQ(checkpointsAt, (std::vector<size_t> { 50, 100 }));
    // Of the 100 additions, only the first, which fills the empty history, is announced.
    EXPECT_EQ(heard, std::vector<std::string> { "canUndo yes" });

    // The work alongside a removal happens before observers hear of the last one.
    heard.clear();
    bool rebuiltBeforeHeard = false;
    while (model.canUndo())
        model.removeNewestUndoStep([&] { rebuiltBeforeHeard = heard.empty(); });
    EXPECT_TRUE(rebuiltBeforeHeard);
    EXPECT_EQ(heard, std::vector<std::string> { "canUndo no" });
    // With the history empty, the callback must not run.
    model.removeNewestUndoStep([] { FAIL() << "nothing to remove"; });

    heard.clear();
    model.clearUndoHistory();
    EXPECT_TRUE(heard.empty()) << "an empty history stays quiet";
}

TEST_F(EditSessionModelTest, BrushSegmentsAreRecordedInMaskPixelsAndBecomeOneStepWithTheirDabsCarried)
{
    model.setBrushScale(1);
    const CGAffineTransform toMask = CGAffineTransformMakeScale(2, 2);

    // 6 points at 4 points a dab: one dab drawn, half of one owed to the next segment.
    const BrushSegmentRecord first = model.appendBrushSegment({ 0, 0 }, { 6, 0 }, toMask);
    EXPECT_EQ(first.numberOfPoints, 1);
    EXPECT_FLOAT_EQ(model.fractionalBrushPoints(), 0.5f);
    EXPECT_FLOAT_EQ(first.endPoint.x, 12.0f);
    EXPECT_FLOAT_EQ(first.brushSize, 2.0f);
    const BrushSegmentRecord second = model.appendBrushSegment({ 6, 0 }, { 12, 0 }, toMask);
    // Another 6 points is 1.5 dabs, plus the owed 0.5, making 2.
    EXPECT_EQ(second.numberOfPoints, 2) << "the owed half completes a dab";
    EXPECT_TRUE(model.hasUnsavedChanges());
    EXPECT_FALSE(model.hasAnyColor()) << "colour counts once the stroke is finished";

    model.finishBrushStroke();
    ASSERT_EQ(model.undoStack().size(), 1u);
    const auto* stroke = std::get_if<BrushStrokeUndoStep>(&model.undoStack()[0]);
    ASSERT_TRUE(stroke && stroke->size() == 2);
    EXPECT_EQ((*stroke)[1].numberOfPoints, second.numberOfPoints);
    // The end point of 12 under the ×2 transform gives 24.
    EXPECT_FLOAT_EQ((*stroke)[1].endPoint.x, 24.0f);
    EXPECT_TRUE(model.currentBrushTrace().empty());
    EXPECT_EQ(model.fractionalBrushPoints(), 0);
    EXPECT_TRUE(model.hasAnyColor());

    model.finishBrushStroke();
    EXPECT_EQ(model.undoStack().size(), 1u) << "a stroke without segments is no step";
}

TEST_F(EditSessionModelTest, EveryEditMarksTheSessionChanged)
{
    const struct {
        const char* name;
        std::function<void(EditSessionModel&)> edit;
    } edits[] = {
        { "a brush segment", [](EditSessionModel& m) { m.appendBrushSegment({ 0, 0 }, { 10, 10 }, CGAffineTransformIdentity); } },
        { "an inversion", [](EditSessionModel& m) { m.recordMaskInversion(); } },
        { "an adjustment", [](EditSessionModel& m) { m.commitSliderValues(); } },
    };
    for (const auto& c : edits) {
        SCOPED_TRACE(c.name);
        // Cleared before each edit, so each edit has to set the flag on its own.
        model.setHasUnsavedChanges(false);
        c.edit(model);
        EXPECT_TRUE(model.hasUnsavedChanges());
    }
}

TEST_F(EditSessionModelTest, AnAdjustmentStepHoldsThePositionsCommittedBefore)
{
    auto settings = ImageManipSettings::init();
    model.setManipSettings(settings);
    EXPECT_EQ(heard, std::vector<std::string> { "manipSettings" });
    EXPECT_TRUE(model.hasDefaultManipSettings());

    settings->setSaturationSliderValue(0.25f);
    EXPECT_FALSE(model.hasDefaultManipSettings());
    model.commitSliderValues();
    settings->setSaturationSliderValue(0.75f);
    model.commitSliderValues();

    ASSERT_EQ(model.undoStack().size(), 2u);
    // Each commit records the values from the commit before it: first the default 0, then 0.25,
    // while 0.75 is only the latest commit's value.
    EXPECT_EQ(std::get<SliderValues>(model.undoStack()[0]).saturationSliderValue, 0.0f);
    EXPECT_EQ(std::get<SliderValues>(model.undoStack()[1]).saturationSliderValue, 0.25f);
    EXPECT_EQ(model.lastSliderValues().saturationSliderValue, 0.75f);
}

} // namespace
