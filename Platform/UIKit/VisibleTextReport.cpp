/*
 * Lists the texts a view tree shows, with where each sits, for a script to read from outside.
 * `Walk` descends from the root's subviews and carries three things down: the rectangle still
 * visible through clipping ancestors, the product of the alphas so far, and whether touches still
 * get through. `visit` records a view when part of it shows and it has text. `text` then writes
 * one tab-separated line per entry.
 */
#include "VisibleTextReport.h"

#include "UIBarButtonItem.h"
#include "UIBarButtonItemView.h"
#include "UIControl.h"
#include "UILabel.h"
#include "UITextField.h"
#include "UITextView.h"
#include "UIView.h"
#include "UIViewGeometry.h"

#include <cmath>
#include <cstdio>

namespace platform {

namespace {

// Below this a view counts as not shown, as hit testing has it.
constexpr CGFloat shownAlpha = 0.01;

// The root and its presentation transform to the window, fixed for one report, plus the entries
// gathered so far in visiting order (each view before its subviews).
struct Walk {
    const UIView& root;
    CGAffineTransform rootToWindow;
    std::vector<VisibleTextReport::Entry> entries;

    // The clip and frames are in the root's coordinates. `alpha` and `enabled` are what the
    // ancestors leave.
    void visit(const UIView& view, CGRect clip, CGFloat alpha, bool enabled)
    {
        if (view.isHidden())
            return;
        // Where the view is drawn now, moving ones (a page sliding in) included.
        alpha *= view.presentationAlpha();
        // Alpha multiplies down the tree, so a child at 0.05 under a parent at 0.1 ends at 0.005
        // and is skipped along with its subviews.
        if (alpha < shownAlpha)
            return;
        // Maps the view's bounds into the window, then back through the inverse of the root's
        // transform, which gives the root's coordinates.
        const CGRect frame = CGRectApplyAffineTransform(
            view.presentationBounds(),
            CGAffineTransformConcat(UIViewGeometry::presentationToWindow(view), CGAffineTransformInvert(rootToWindow)));
        const CGRect shown = CGRectIntersection(frame, clip);
        const auto* control = dynamic_cast<const UIControl*>(&view);
        // A disabled control disables itself and everything under it, whatever the subview's own
        // state.
        const bool ownEnabled = enabled && (!control || control->isEnabled());
        if (!CGRectIsEmpty(shown)) {
            std::string kind, text;
            bool viewEnabled = ownEnabled;
            if (const auto* label = dynamic_cast<const UILabel*>(&view)) {
                kind = "label";
                text = label->text();
                // A label's own enabled flag counts for it, not the control chain.
                viewEnabled = enabled && label->isEnabled();
            } else if (const auto* field = dynamic_cast<const UITextField*>(&view)) {
                kind = "field";
                text = field->text().empty() ? field->placeholder() : field->text();
            } else if (const auto* textView = dynamic_cast<const UITextView*>(&view)) {
                kind = "text";
                text = textView->text();
            } else if (const auto* barButton = dynamic_cast<const UIBarButtonItemView*>(&view)) {
                kind = "bar-button";
                if (auto item = barButton->item()) {
                    text = item->title();
                    viewEnabled = viewEnabled && item->isEnabled();
                }
            }
            // Any view whose kind gave no text, a blank label included, falls back to its
            // accessibility label and is then reported as "view".
            if (text.empty()) {
                text = view.accessibilityLabel();
                kind = "view";
            }
            if (!text.empty())
                entries.push_back({ shown, kind, text, alpha, viewEnabled });
        }
        // Only a clipping view narrows what its subviews may show; otherwise they get the
        // ancestors' clip, so they can show outside this view's frame.
        const CGRect subviewClip = view.clipsToBounds() ? shown : clip;
        // Nothing beneath could show.
        if (CGRectIsEmpty(subviewClip))
            return;
        // Turning interaction off here disables the subviews but not this view's own entry.
        const bool subviewsEnabled = ownEnabled && view.isUserInteractionEnabled();
        for (const auto& subview : view.subviews())
            visit(*subview, subviewClip, alpha, subviewsEnabled);
    }
};

// Keeps each entry on one output line, so the tab and newline separators stay unambiguous.
std::string oneLine(std::string text)
{
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    }
    return text;
}

} // namespace

// The root itself is never listed; its subviews start clipped to its bounds, fully opaque and
// enabled.
std::vector<VisibleTextReport::Entry> VisibleTextReport::entriesOf(const UIView& root)
{
    Walk walk { root, UIViewGeometry::presentationToWindow(root), {} };
    // The root's own alpha and interaction are the window's, which a host shows as they are.
    for (const auto& subview : root.subviews())
        walk.visit(*subview, root.bounds(), 1, true);
    return std::move(walk.entries);
}

std::string VisibleTextReport::text(const std::vector<Entry>& entries, double scale, CGPoint origin)
{
    std::string out;
    for (const Entry& entry : entries) {
        char numbers[128];
        std::snprintf(numbers, sizeof numbers, "%ld\t%ld\t%ld\t%ld\t", std::lround(origin.x + entry.frame.minX() * scale),
                      std::lround(origin.y + entry.frame.minY() * scale), std::lround(entry.frame.width() * scale),
                      std::lround(entry.frame.height() * scale));
        char alpha[16];
        std::snprintf(alpha, sizeof alpha, "\t%.2f\t", double(entry.alpha));
        out += numbers + entry.kind + "\t" + (entry.enabled ? "enabled" : "disabled") + alpha + oneLine(entry.text) + "\n";
    }
    return out;
}

} // namespace platform
