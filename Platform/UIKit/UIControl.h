#pragma once

#include "UIView.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform {

// The states a control draws and keeps per-state values for (bits, as the platform has them).
using UIControlState = unsigned;
inline constexpr UIControlState UIControlStateNormal = 0;
inline constexpr UIControlState UIControlStateHighlighted = 1 << 0;
inline constexpr UIControlState UIControlStateDisabled = 1 << 1;
inline constexpr UIControlState UIControlStateSelected = 1 << 2;
inline constexpr UIControlState UIControlStateFocused = 1 << 3;

// What a control reports to its actions (bits, as the platform has them).
using UIControlEvents = uint64_t;
inline constexpr UIControlEvents UIControlEventTouchDown = 1 << 0;
// With TouchDown, for a touch whose tap count is above 1.
inline constexpr UIControlEvents UIControlEventTouchDownRepeat = 1 << 1;
inline constexpr UIControlEvents UIControlEventTouchDragInside = 1 << 2;
inline constexpr UIControlEvents UIControlEventTouchDragOutside = 1 << 3;
inline constexpr UIControlEvents UIControlEventTouchDragEnter = 1 << 4;
inline constexpr UIControlEvents UIControlEventTouchDragExit = 1 << 5;
inline constexpr UIControlEvents UIControlEventTouchUpInside = 1 << 6;
inline constexpr UIControlEvents UIControlEventTouchUpOutside = 1 << 7;
inline constexpr UIControlEvents UIControlEventTouchCancel = 1 << 8;
inline constexpr UIControlEvents UIControlEventValueChanged = 1 << 12;
inline constexpr UIControlEvents UIControlEventPrimaryActionTriggered = 1 << 13;
inline constexpr UIControlEvents UIControlEventAllTouchEvents = 0x00000FFF;
inline constexpr UIControlEvents UIControlEventAllEditingEvents = 0x000F0000;
inline constexpr UIControlEvents UIControlEventAllEvents = 0xFFFFFFFF;

// Where a control's content sits in its bounds (buttons: image and title together).
enum class UIControlContentHorizontalAlignment { Center = 0, Left = 1, Right = 2, Fill = 3, Leading = 4, Trailing = 5 };
enum class UIControlContentVerticalAlignment { Center = 0, Top = 1, Bottom = 2, Fill = 3 };

// A view that turns touches into control events and calls the actions registered for them:
// buttons, sliders, switches, segmented and page controls, and the kit's own controls.
//
// A touch that begins in an enabled control is tracked as the platform tracks it: touch down
// (and touch-down-repeat for a second tap), drags reported inside or outside with enter and exit
// as the touch crosses the control's bounds grown by touchDragMargin on every side, then touch up
// inside or outside, or touch cancel when the touch is cancelled (a recogniser took it). The
// control is highlighted while the touch is inside. Subclasses refine tracking through
// beginTracking/continueTracking/endTracking/cancelTracking, which see the touch as it goes; the
// touch events are sent whatever those answer (beginTracking's no only stops the continue and
// end calls). A disabled control hands its touches on to the next responder, as a plain view.
//
// Actions are closures called on the main thread in the order added; an action may add or
// remove actions, which takes effect from the next event. Main thread only.
class UIControl : public UIView {
public:
    using Action = std::function<void(UIControl& sender, UIEvent* event)>;

    // How far outside its bounds a tracked touch still counts as inside (points).
    static constexpr CGFloat touchDragMargin = 70;

    static std::shared_ptr<UIControl> initWithFrame(CGRect frame);
    static std::shared_ptr<UIControl> init() { return initWithFrame(CGRectZero); }
    ~UIControl() override;

    bool isEnabled() const { return m_enabled; }
    virtual void setEnabled(bool enabled);
    bool isSelected() const { return m_selected; }
    virtual void setSelected(bool selected);
    bool isHighlighted() const { return m_highlighted; }
    virtual void setHighlighted(bool highlighted);
    // Highlighted, disabled and selected as bits.
    UIControlState state() const;

    UIControlContentHorizontalAlignment contentHorizontalAlignment() const { return m_horizontalAlignment; }
    void setContentHorizontalAlignment(UIControlContentHorizontalAlignment alignment);
    UIControlContentVerticalAlignment contentVerticalAlignment() const { return m_verticalAlignment; }
    void setContentVerticalAlignment(UIControlContentVerticalAlignment alignment);

    // Registers an action for the events; the number it returns removes it again. An empty
    // closure or no events registers nothing and returns 0.
    size_t addTarget_forControlEvents(Action action, UIControlEvents events);
    // Takes the events off the action with that number (0: every action); an action left with
    // no events is forgotten.
    void removeTarget_forControlEvents(size_t identifier, UIControlEvents events);
    // The events some action is registered for.
    UIControlEvents allControlEvents() const;
    // Calls the actions registered for any of the events, as the control does itself.
    void sendActionsForControlEvents(UIControlEvents events) { sendActions(events, nullptr); }

    // Whether a touch is being tracked, and whether it is inside (bounds plus the drag margin).
    bool isTracking() const { return m_tracking; }
    bool isTouchInside() const { return m_touchInside; }

    // Tracking hooks. begin answers whether to follow the touch (yes by default); continue whether
    // to go on following it (yes); end and cancel close it (nothing by default).
    virtual bool beginTrackingWithTouch_withEvent(UITouch& touch, UIEvent* event);
    virtual bool continueTrackingWithTouch_withEvent(UITouch& touch, UIEvent* event);
    virtual void endTrackingWithTouch_withEvent(UITouch* touch, UIEvent* event);
    virtual void cancelTrackingWithEvent(UIEvent* event);

    void touchesBegan_withEvent(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved_withEvent(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded_withEvent(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled_withEvent(const UITouchSet& touches, UIEvent* event) override;

protected:
    explicit UIControl(CGRect frame);

    // Called after enabled, selected or highlighted changed; redraws by default.
    virtual void stateDidChange();
    void sendActions(UIControlEvents events, UIEvent* event);
    // Whether a point (view coordinates) counts as inside for a tracked touch.
    bool pointInsideTrackingArea(CGPoint point) const;
    // Buttons: a touch up inside is also the primary action.
    void setSendsPrimaryActionOnTouchUpInside(bool sends) { m_primaryActionOnTouchUpInside = sends; }

private:
    struct Target {
        size_t identifier;
        Action action;
        UIControlEvents events;
    };
    void finishTracking();

    bool m_enabled = true;
    bool m_selected = false;
    bool m_highlighted = false;
    bool m_tracking = false;
    bool m_touchInside = false;
    bool m_touchActive = false;
    bool m_primaryActionOnTouchUpInside = false;
    std::weak_ptr<UITouch> m_touch;
    UIControlContentHorizontalAlignment m_horizontalAlignment = UIControlContentHorizontalAlignment::Center;
    UIControlContentVerticalAlignment m_verticalAlignment = UIControlContentVerticalAlignment::Center;
    std::vector<Target> m_targets;
    size_t m_nextIdentifier = 1;
};

} // namespace platform
