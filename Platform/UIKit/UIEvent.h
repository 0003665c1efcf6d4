#pragma once

#include "UIKitForward.h"

#include <map>
#include <memory>

namespace platform {

// The kinds of event (values as the platform numbers them); only touches come here.
enum class UIEventType {
    Touches = 0,
};

// The touches of one moment, as the window delivers them: every touch down on the screen, those
// that changed and those that stood still, stamped with the clock's uptime. For each touch the
// event also carries the samples the input took since the last event (coalesced: the painting
// canvas draws every one of them) and where the input expects the touch to go next (predicted).
// Made by the event source (TouchSynthesizer) and sent through UIWindow::sendEvent. Main thread
// only.
class UIEvent : public std::enable_shared_from_this<UIEvent> {
public:
    // An event of the given touches (in the order they began) at a clock uptime.
    static std::shared_ptr<UIEvent> initWithTouches_timestamp(UITouchSet touches, double timestamp);
    virtual ~UIEvent();

    UIEventType type() const { return UIEventType::Touches; }
    double timestamp() const { return m_timestamp; }

    UITouchSet allTouches() const { return m_touches; }
    // The touches that began in the view or in one of its descendants.
    UITouchSet touchesForView(const UIView* view) const;
    UITouchSet touchesForWindow(const UIWindow* window) const;
    // The touches the recogniser receives.
    UITouchSet touchesForGestureRecognizer(const UIGestureRecognizer* recognizer) const;

    // The samples of the touch since the last event, oldest first; the last one has the values
    // of the touch itself. Snapshots: they keep their values when the touch moves on. Empty for a
    // touch that is not part of the event.
    UITouchSet coalescedTouchesForTouch(const std::shared_ptr<UITouch>& touch) const;
    // Where the touch is expected next, nearest first (snapshots); often empty.
    UITouchSet predictedTouchesForTouch(const std::shared_ptr<UITouch>& touch) const;

    // For the event source: the samples of a touch of this event (snapshots made with the touch's
    // values at each sample). Without them, the touch's coalesced samples are the touch itself.
    void setCoalescedTouches_forTouch(UITouchSet samples, const std::shared_ptr<UITouch>& touch);
    void setPredictedTouches_forTouch(UITouchSet samples, const std::shared_ptr<UITouch>& touch);

private:
    friend class UIGestureEnvironment;

    UIEvent(UITouchSet touches, double timestamp);

    bool contains(const UITouch* touch) const;

    UITouchSet m_touches;
    double m_timestamp = 0;
    std::map<const UITouch*, UITouchSet> m_coalesced;
    std::map<const UITouch*, UITouchSet> m_predicted;
};

} // namespace platform
