#pragma once

#include "CGGeometry.h"

// The layout of a thumbnail grid, in points: the tile (the cell of the grid), the thumbnail
// inside it, the margin before the first column and row, and the thumbnail's place in its tile.
// The gaps between thumbnails come from the difference between tile and thumbnail size.
struct QMGridLayoutParameters {
    platform::CGSize tileSize;
    platform::CGSize thumbnailSize;
    platform::CGPoint tileOffset;
    platform::CGPoint thumbnailOffset;

    bool operator==(const QMGridLayoutParameters&) const = default;
};
