#pragma once

#include "UIKitForward.h"

namespace platform {

// What a recogniser asks its delegate (held weakly by the recogniser). Every hook has the
// platform's default answer, so an adopter overrides only what it decides.
class UIGestureRecognizerDelegate {
public:
    virtual ~UIGestureRecognizerDelegate() = default;

    // Asked when the recogniser would leave possible for began or recognised; no makes it fail.
    virtual bool gestureRecognizerShouldBegin(UIGestureRecognizer& recognizer)
    {
        (void)recognizer;
        return true;
    }
    // Asked when a touch begins in the recogniser's view or below it; no keeps the touch from
    // the recogniser for its whole life.
    virtual bool gestureRecognizer_shouldReceiveTouch(UIGestureRecognizer& recognizer, UITouch& touch)
    {
        (void)recognizer;
        (void)touch;
        return true;
    }
    // Whether the two may recognise at the same time; one yes from either delegate is enough.
    virtual bool gestureRecognizer_shouldRecognizeSimultaneouslyWithGestureRecognizer(UIGestureRecognizer& recognizer,
                                                                                       UIGestureRecognizer& other)
    {
        (void)recognizer;
        (void)other;
        return false;
    }
    // Failure requirements decided per gesture, besides requireGestureRecognizerToFail.
    virtual bool gestureRecognizer_shouldRequireFailureOfGestureRecognizer(UIGestureRecognizer& recognizer,
                                                                           UIGestureRecognizer& other)
    {
        (void)recognizer;
        (void)other;
        return false;
    }
    virtual bool gestureRecognizer_shouldBeRequiredToFailByGestureRecognizer(UIGestureRecognizer& recognizer,
                                                                             UIGestureRecognizer& other)
    {
        (void)recognizer;
        (void)other;
        return false;
    }
};

} // namespace platform
