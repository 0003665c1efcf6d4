#pragma once

#include "BrushSegmentRecord.h"
#include "CGGeometry.h"
#include "SliderValues.h"
#include "Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

class DiskCachedImage;
class ImageManipSettings;
namespace platform {
class KeyValueObservable;
}

// One undo step: a finished brush stroke (its segments in painting order), an adjustment change
// (the slider state before it), one inversion of the mask, or a step of a kind this version does
// not know (kept from old session files, skipped when replaying).
struct MaskInversionUndoStep {
    bool operator==(const MaskInversionUndoStep&) const = default;
};
struct UnknownUndoStep {
    std::string description;
    bool operator==(const UnknownUndoStep&) const = default;
};
using BrushStrokeUndoStep = std::vector<BrushSegmentRecord>;
using UndoStep = std::variant<BrushStrokeUndoStep, SliderValues, MaskInversionUndoStep, UnknownUndoStep>;

// The edit session's state that is not pixels, and the rules that change it; it makes no GL call,
// so it can be built and tested without a context. It holds the kept original (the photo's file,
// size and metadata), the mask's state (whether any colour was painted, the overlay mode, the
// brush and the stroke being painted), the adjustment settings with the slider positions last
// committed, the undo history and the unsaved-changes flag. Steps are recorded here; the renderer
// draws them into the mask.
//
// Changes of "canUndo" and "manipSettings" are announced on the observable given at construction
// (the session front, which observers watch), never on the model itself. Main thread only.
class EditSessionModel {
public:
    // A mask checkpoint is due whenever the history reaches a multiple of this many steps.
    static constexpr int32_t checkpointInterval = 50;

    // `announcer` is borrowed: it outlives the model.
    explicit EditSessionModel(platform::KeyValueObservable& announcer);
    EditSessionModel(const EditSessionModel&) = delete;
    EditSessionModel& operator=(const EditSessionModel&) = delete;

    // ---- The photo ----
    const std::shared_ptr<DiskCachedImage>& diskCachedImage() const { return m_diskCachedImage; }
    void setDiskCachedImage(std::shared_ptr<DiskCachedImage> original)
    {
        m_diskCachedImage = std::move(original);
        m_originalLeftInFolder = false;
    }
    // The restored session's photo file stayed in its folder, as no working copy of it could be
    // made (the temporary folder is full): a save keeps that file rather than dropping it.
    bool originalLeftInFolder() const { return m_originalLeftInFolder; }
    void setOriginalLeftInFolder(bool left) { m_originalLeftInFolder = left; }
    // The original's metadata; a null Value without an original.
    platform::Value originalImageMetadata() const;

    // ---- The mask ----
    bool hasAnyColor() const { return m_hasAnyColor; }
    void setHasAnyColor(bool hasAnyColor) { m_hasAnyColor = hasAnyColor; }
    int32_t maskMode() const { return m_maskMode; }
    void setMaskMode(int32_t mode) { m_maskMode = mode; }
    bool drawingErasesAlpha() const { return m_drawingErasesAlpha; }
    void setDrawingErasesAlpha(bool erases) { m_drawingErasesAlpha = erases; }
    float brushScale() const { return m_brushScale; }
    void setBrushScale(float scale) { m_brushScale = scale; }
    bool useSmoothBrush() const { return m_useSmoothBrush; }
    void setUseSmoothBrush(bool smooth) { m_useSmoothBrush = smooth; }
    bool useTransparentBrush() const { return m_useTransparentBrush; }
    void setUseTransparentBrush(bool transparent) { m_useTransparentBrush = transparent; }
    float brushOpacity() const;
    float brushRadius() const;

    // The stroke being painted: its segments so far and the dabs owed to the next segment.
    const std::vector<BrushSegmentRecord>& currentBrushTrace() const { return m_currentBrushTrace; }
    float fractionalBrushPoints() const { return m_fractionalBrushPoints; }
    // Records the segment from `from` to `to` (screen points) in mask pixels through `toMask`,
    // with the brush as it is set, and marks the session changed. Returns the record to draw.
    BrushSegmentRecord appendBrushSegment(platform::CGPoint from, platform::CGPoint to, const platform::CGAffineTransform& toMask);
    // Ends the stroke: its segments become one undo step (and the photo has colour) when there
    // were any. True when a mask checkpoint is due.
    bool finishBrushStroke();
    // Records an inversion of the mask as a step. True when a mask checkpoint is due.
    bool recordMaskInversion();

    // ---- Adjustments ----
    const std::shared_ptr<ImageManipSettings>& manipSettings() const { return m_manipSettings; }
    void setManipSettings(std::shared_ptr<ImageManipSettings> settings);
    // Takes the settings' positions as the committed ones and tells the adjustment screens.
    void refreshManipSettings();
    const SliderValues& lastSliderValues() const { return m_lastSliderValues; }
    // Records the positions committed before as one step and takes the settings' current ones.
    // True when a mask checkpoint is due.
    bool commitSliderValues();
    // Whether the settings leave the photo as it is (no settings count as such).
    bool hasDefaultManipSettings() const;
    int32_t currentManipTask() const { return m_currentManipTask; }
    void setCurrentManipTask(int32_t task) { m_currentManipTask = task; }

    // ---- Undo history ----
    const std::vector<UndoStep>& undoStack() const { return m_undoStack; }
    bool canUndo() const { return !m_undoStack.empty(); }
    // True when a mask checkpoint is due.
    bool addUndoableAction(UndoStep step);
    // Removes the newest step; `alongside` runs inside the same "canUndo" announcement, so the
    // mask is rebuilt before observers hear of it. Nothing when the history is empty.
    void removeNewestUndoStep(const std::function<void()>& alongside);
    // The history, the stroke being painted and its owed dabs all go: they belonged to a mask that
    // is gone.
    void clearUndoHistory();
    // Replaces the history without announcing it; a restore announces its whole work at once.
    void setUndoStackUnannounced(std::vector<UndoStep> stack);

    // ---- Unsaved changes ----
    bool hasUnsavedChanges() const { return m_hasUnsavedChanges; }
    void setHasUnsavedChanges(bool hasUnsavedChanges) { m_hasUnsavedChanges = hasUnsavedChanges; }

private:
    static bool checkpointDueAtSize(size_t size) { return size % size_t(checkpointInterval) == 0; }

    platform::KeyValueObservable& m_announcer;
    std::shared_ptr<DiskCachedImage> m_diskCachedImage;
    bool m_originalLeftInFolder = false;
    bool m_hasAnyColor = false;
    int32_t m_maskMode = 0;
    bool m_drawingErasesAlpha = false;
    bool m_useSmoothBrush = false;
    bool m_useTransparentBrush = false;
    float m_brushScale = 2.2f;
    std::vector<BrushSegmentRecord> m_currentBrushTrace;
    float m_fractionalBrushPoints = 0;
    std::shared_ptr<ImageManipSettings> m_manipSettings;
    SliderValues m_lastSliderValues;
    int32_t m_currentManipTask = 0;
    std::vector<UndoStep> m_undoStack;
    bool m_hasUnsavedChanges = false;
};
