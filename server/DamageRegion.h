// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_SERVER_DAMAGEREGION_H
#define KORVANE_SERVER_DAMAGEREGION_H

#include "Damage.h"

#include <rfb/rfb.h>
// Part of libvncserver's API, but a header without C++ guards, and not included by rfb.h.
extern "C" {
#include <rfb/rfbregion.h>
}

#include <vector>

namespace korvane {
namespace server {

/// The union of @p rects as a libvncserver region, which the caller destroys.
sraRegionPtr regionOf(const std::vector<DamageRect> &rects);
/// The rectangles of @p region, in libvncserver's order.
std::vector<DamageRect> rectsOf(sraRegionPtr region);

} // namespace server
} // namespace korvane

#endif // KORVANE_SERVER_DAMAGEREGION_H
