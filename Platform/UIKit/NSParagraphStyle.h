#pragma once

#include "CGGeometry.h"

namespace platform {

// Where the lines of a text sit across their box. Natural is left for the left-to-right text
// the program shows.
enum class NSTextAlignment {
    Left = 0,
    Center = 1,
    Right = 2,
    Justified = 3,
    Natural = 4,
};

// How a line too long for its box ends: wrapped at words (a word longer than the line breaks
// between characters) or between any characters, cut off at the edge, or shortened with an
// ellipsis at its start, end or middle.
enum class NSLineBreakMode {
    ByWordWrapping = 0,
    ByCharWrapping = 1,
    ByClipping = 2,
    ByTruncatingHead = 3,
    ByTruncatingTail = 4,
    ByTruncatingMiddle = 5,
};

inline bool lineBreakModeTruncates(NSLineBreakMode mode)
{
    return mode == NSLineBreakMode::ByTruncatingHead || mode == NSLineBreakMode::ByTruncatingTail
        || mode == NSLineBreakMode::ByTruncatingMiddle;
}

// The paragraph attributes of drawn text (the platform's paragraph style), a plain record.
struct NSParagraphStyle {
    NSTextAlignment alignment = NSTextAlignment::Natural;
    NSLineBreakMode lineBreakMode = NSLineBreakMode::ByWordWrapping;

    bool operator==(const NSParagraphStyle&) const = default;
};

} // namespace platform
