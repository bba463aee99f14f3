// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_DEMO_MODELCOLOURS_H
#define KORVANE_DEMO_MODELCOLOURS_H

#include "Camera.h"

#include <assimp/types.h>

#include <array>
#include <cstdint>

struct aiMaterial;
struct aiMesh;

namespace korvane {
namespace demo {
namespace loader {

// The colour the material gives, if it gives one. Assimp's stand-ins for a missing material,
// "DefaultMaterial" or a nameless plain white one, give none.
bool materialColour(const aiMaterial *material, Vector3 *colour);

// What a texture is multiplied with: glTF's base colour factor. Other formats' diffuse colour
// is what the texture takes the place of, and often only their reader's grey default.
Vector3 textureFactor(const aiMaterial *material);

// A vertex colour in 8 bits per channel; channels that are not finite count as full.
std::array<std::uint8_t, 4> rgba8(const aiColor4D &colour);

// True, with the colour in @p colour, if every vertex of the mesh has the same colour: then
// the surface's colour carries it, and the part needs no colour per vertex.
bool uniformColour(const aiMesh *mesh, Vector3 *colour);

} // namespace loader
} // namespace demo
} // namespace korvane

#endif // KORVANE_DEMO_MODELCOLOURS_H
