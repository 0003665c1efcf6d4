#pragma once

#include "CGGeometry.h"

#include <string>
#include <vector>

namespace platform {

class UIView;

// The texts a view tree shows and where, so that a script driving the program from outside (the
// trial scripts under Xvfb) can find a row or a button by what it says rather than by a guessed
// place, and can tell whether a step brought what it expected. It lists every label, text field
// (its text, else its placeholder), text view and titled bar button that is on screen: not
// hidden, not faded out, and not wholly clipped away by a scrolling or clipping ancestor. A view
// without text of its own is listed by its accessibility label when it has one. Presentation
// values: where each view is drawn at the time (a page sliding in is listed where it is seen, and
// a click there reaches it). Main thread only.
class VisibleTextReport {
public:
    struct Entry {
        // The part of the view that shows, in the root's coordinates.
        CGRect frame {};
        // "label", "field", "text" (a text view), "bar-button" or "view" (an accessibility label).
        std::string kind;
        std::string text;
        // The product of the view's and its ancestors' alpha.
        CGFloat alpha = 1;
        // Touches reach it: no ancestor turns user interaction off, and neither the view nor any
        // control above it is disabled.
        bool enabled = true;
    };

    static std::vector<Entry> entriesOf(const UIView& root);
    // One line an entry, fields split by tabs: the frame's x, y, width and height as whole
    // numbers, after scaling by `scale` and moving by `origin` (a host's window units), the
    // kind, "enabled" or "disabled", the alpha with two decimals, and the text with its tabs and
    // line breaks as spaces.
    static std::string text(const std::vector<Entry>& entries, double scale, CGPoint origin);
};

} // namespace platform
