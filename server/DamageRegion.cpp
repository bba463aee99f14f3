// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "DamageRegion.h"

namespace korvane {
namespace server {

// The caller owns the returned region and must destroy it. Overlapping rectangles merge, and no
// rectangles give an empty region.
sraRegionPtr regionOf(const std::vector<DamageRect> &rects)
{
    sraRegionPtr region = sraRgnCreate();
    for (const DamageRect &rect : rects) {
        // Regions take exclusive right and bottom edges: x 16 with width 32 ends at 48.
        sraRegionPtr part
            = sraRgnCreateRect(rect.x, rect.y, rect.x + rect.width, rect.y + rect.height);
        sraRgnOr(region, part);
        sraRgnDestroy(part);
    }
    return region;
}

// Leaves the region to its owner; only the iterator is released here.
std::vector<DamageRect> rectsOf(sraRegionPtr region)
{
    std::vector<DamageRect> rects;
    sraRectangleIterator *iterator = sraRgnGetIterator(region);
    sraRect rect;
    while (sraRgnIteratorNext(iterator, &rect))
        rects.push_back({rect.x1, rect.y1, rect.x2 - rect.x1, rect.y2 - rect.y1});
    sraRgnReleaseIterator(iterator);
    return rects;
}

} // namespace server
} // namespace korvane
