/*
 * Keeps the edit session's non-pixel state and records edits into it. Brush segments build up in
 * the current trace until finishBrushStroke turns them into one undo step. Inversions and slider
 * commits become steps as well. Each path that adds a step returns whether the history has just
 * reached a checkpoint multiple. Changes of canUndo and manipSettings are announced on the
 * borrowed observable. canUndo is announced only when the stack moves between empty and non-empty.
 */
#include "EditSessionModel.h"

#include "BrushStrokeRenderer.h"
#include "DiskCachedImage.h"
#include "ImageManipSettings.h"
#include "KeyValueObserving.h"
#include "NSNotificationCenter.h"
#include "TransformFunctions.h"

#include <algorithm>
#include <cmath>

using namespace platform;

namespace {

constexpr const char* kCanUndo = "canUndo";
constexpr const char* kManipSettings = "manipSettings";

// Announces a change of `key` on `object` around the work when `announce` holds.
template<typename Work>
void changing(KeyValueObservable& object, const char* key, bool announce, Work&& work)
{
    // Callers pass the condition under which the observed value actually flips, so observers hear
    // nothing when it stays the same.
    if (announce)
        object.willChangeValueForKey(key);
    work();
    if (announce)
        object.didChangeValueForKey(key);
}

} // namespace

EditSessionModel::EditSessionModel(KeyValueObservable& announcer)
    : m_announcer(announcer)
{
    m_currentBrushTrace.reserve(100);
    m_undoStack.reserve(100);
}

Value EditSessionModel::originalImageMetadata() const { return m_diskCachedImage ? m_diskCachedImage->metadata() : Value(); }

// ---- The mask ----

float EditSessionModel::brushOpacity() const
{
    if (!m_useTransparentBrush)
        return 1.0f;
    // A transparent brush lays down faint dabs, a little stronger when smooth; an opaque brush
    // paints at full opacity.
    return m_useSmoothBrush ? 0.03f : 0.02f;
}

float EditSessionModel::brushRadius() const
{
    return m_brushScale * BrushStrokeRenderer::brushRadiusForBrushWithFeathering(m_useSmoothBrush);
}

BrushSegmentRecord EditSessionModel::appendBrushSegment(CGPoint from, CGPoint to, const CGAffineTransform& toMask)
{
    const double dx = from.x - to.x;
    const double dy = from.y - to.y;
    const float distance = std::sqrt(float(dx * dx + dy * dy));
    // One dab per four brush-scale units of travel: at scale 2.2, a 17.6-point segment gives 2.0
    // dabs.
    const float dabs = distance / (4.0f * m_brushScale);
    // Dabs owed by earlier segments are added before truncating: 0.5 owed plus 2.0 gives 2 dabs,
    // with 0.5 carried on.
    int32_t count = int32_t(m_fractionalBrushPoints + dabs);
    // An opaque brush paints at least one dab per segment, so even a short move marks the mask. A
    // transparent brush may paint none and carry the fraction instead.
    if (count <= 1 && !m_useTransparentBrush)
        count = 1;
    // The clamp covers a forced dab: 0.5 owed dabs raised to 1 leaves nothing owed rather than
    // -0.5.
    m_fractionalBrushPoints = std::max(m_fractionalBrushPoints + dabs - float(count), 0.0f);

    const float scale = affine_transform_scale(toMask);
    const CGPoint start = CGPointApplyAffineTransform(from, toMask);
    const CGPoint end = CGPointApplyAffineTransform(to, toMask);

    BrushSegmentRecord record {};
    record.startPoint = { float(start.x), float(start.y) };
    record.endPoint = { float(end.x), float(end.y) };
    // The brush size is scaled into mask pixels by the same transform as the points.
    record.brushSize = scale * m_brushScale;
    record.opacity = brushOpacity();
    record.numberOfPoints = count;
    record.eraseFlag = m_drawingErasesAlpha ? 1 : 0;
    record.softBrush = m_useSmoothBrush ? 1 : 0;
    m_currentBrushTrace.push_back(record);
    m_hasUnsavedChanges = true;
    return record;
}

bool EditSessionModel::finishBrushStroke()
{
    bool checkpointDue = false;
    // An empty trace adds no step and does not set hasAnyColor.
    if (!m_currentBrushTrace.empty()) {
        m_hasAnyColor = true;
        checkpointDue = addUndoableAction(BrushStrokeUndoStep(m_currentBrushTrace));
        m_currentBrushTrace.clear();
    }
    // Reset even for an empty trace, so the next stroke owes nothing.
    m_fractionalBrushPoints = 0;
    return checkpointDue;
}

bool EditSessionModel::recordMaskInversion()
{
    m_hasAnyColor = true;
    const bool checkpointDue = addUndoableAction(MaskInversionUndoStep {});
    // An inversion is an edit like a stroke: the unsaved-changes question must see it.
    m_hasUnsavedChanges = true;
    return checkpointDue;
}

// ---- Adjustments ----

void EditSessionModel::setManipSettings(std::shared_ptr<ImageManipSettings> settings)
{
    m_announcer.willChangeValueForKey(kManipSettings);
    m_manipSettings = std::move(settings);
    m_announcer.didChangeValueForKey(kManipSettings);
}

void EditSessionModel::refreshManipSettings()
{
    if (m_manipSettings)
        m_lastSliderValues = m_manipSettings->currentSliderValues();
    // The notification is posted even when there are no settings.
    NSNotificationCenter::defaultCenter().postNotificationName("manipSettingsUpdated", nullptr);
}

bool EditSessionModel::commitSliderValues()
{
    const bool checkpointDue = addUndoableAction(m_lastSliderValues);
    if (m_manipSettings)
        m_lastSliderValues = m_manipSettings->currentSliderValues();
    // A committed adjustment is an edit like a stroke: the unsaved-changes question must see it.
    m_hasUnsavedChanges = true;
    return checkpointDue;
}

bool EditSessionModel::hasDefaultManipSettings() const { return !m_manipSettings || m_manipSettings->hasDefaultValues(); }

// ---- Undo history ----

bool EditSessionModel::addUndoableAction(UndoStep step)
{
    // canUndo flips only when the stack was empty before the push.
    changing(m_announcer, kCanUndo, m_undoStack.empty(), [&] { m_undoStack.push_back(std::move(step)); });
    // A checkpoint is due at 50, 100 and so on. Undoing back to 49 and adding a step makes it due
    // again at 50.
    return checkpointDueAtSize(m_undoStack.size());
}

void EditSessionModel::removeNewestUndoStep(const std::function<void()>& alongside)
{
    if (m_undoStack.empty())
        return;
    // Only removing the last remaining step turns canUndo false.
    changing(m_announcer, kCanUndo, m_undoStack.size() == 1, [&] {
        m_undoStack.pop_back();
        if (alongside)
            alongside();
    });
}

void EditSessionModel::clearUndoHistory()
{
    changing(m_announcer, kCanUndo, !m_undoStack.empty(), [&] { m_undoStack.clear(); });
    m_currentBrushTrace.clear();
    m_fractionalBrushPoints = 0;
}

void EditSessionModel::setUndoStackUnannounced(std::vector<UndoStep> stack) { m_undoStack = std::move(stack); }
