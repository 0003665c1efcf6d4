#pragma once

#include <memory>
#include <vector>

// Forward declarations of the view toolkit's classes, so that headers include little.
namespace platform {

class Image;
class UIApplication;
class UIColor;
class UIEvent;
class UIFont;
class UIGestureRecognizer;
class UIImage;
class UIResponder;
class UIScreen;
class UITouch;
class UIView;
class UIViewController;
class UIViewControllerTransitionCoordinator;
class UIWindow;
class NSLayoutConstraint;

// The touches handed to a responder's touch callbacks: the platform's set of touches, in the
// order the touches began.
using UITouchSet = std::vector<std::shared_ptr<UITouch>>;

} // namespace platform
