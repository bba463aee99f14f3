// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "ModelColours.h"

#include <assimp/material.h>
#include <assimp/mesh.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace korvane {
namespace demo {
namespace loader {

namespace {

// Reads surface colours from Assimp's materials and vertex colours, bringing channels into 0 to 1.
// Material colours stay floats, while vertex colours go through rgba8(), whose bytes
// uniformColour() compares.
Vector3 clampedRgb(const aiColor4D &value)
{
    return {std::clamp(value.r, 0.0f, 1.0f), std::clamp(value.g, 0.0f, 1.0f),
            std::clamp(value.b, 0.0f, 1.0f)};
}

// Tests for finiteness first, because std::clamp would hand a NaN on to the rounding.
float unitChannel(float value)
{
    return std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 1.0f;
}

} // namespace

bool materialColour(const aiMaterial *material, Vector3 *colour)
{
    aiString name;
    const bool named = material->Get(AI_MATKEY_NAME, name) == AI_SUCCESS && name.length > 0;
    if (named && std::string(name.C_Str()) == AI_DEFAULT_MATERIAL_NAME)
        return false;
    aiColor4D value;
    // The diffuse colour is asked for only when there is no base colour.
    if (material->Get(AI_MATKEY_BASE_COLOR, value) != AI_SUCCESS
        && material->Get(AI_MATKEY_COLOR_DIFFUSE, value) != AI_SUCCESS)
        return false;
    // A material with a name keeps its white.
    if (!named && value.r == 1.0f && value.g == 1.0f && value.b == 1.0f)
        return false;
    *colour = clampedRgb(value);
    return true;
}

Vector3 textureFactor(const aiMaterial *material)
{
    aiColor4D value;
    // White leaves the texture as it is.
    if (material->Get(AI_MATKEY_BASE_COLOR, value) != AI_SUCCESS)
        return {1.0f, 1.0f, 1.0f};
    return clampedRgb(value);
}

std::array<std::uint8_t, 4> rgba8(const aiColor4D &colour)
{
    auto byte = [](float value) { return std::uint8_t(std::lround(unitChannel(value) * 255.0f)); };
    return {byte(colour.r), byte(colour.g), byte(colour.b), byte(colour.a)};
}

bool uniformColour(const aiMesh *mesh, Vector3 *colour)
{
    const aiColor4D *colours = mesh->mColors[0];
    // Needs a mesh with a first colour set and at least one vertex.
    const std::array<std::uint8_t, 4> first = rgba8(colours[0]);
    for (unsigned v = 1; v < mesh->mNumVertices; ++v) {
        // Compared after rounding, so 0.500 and 0.501, both 128, count as equal. Alpha takes part
        // too, though only red, green and blue are returned.
        if (rgba8(colours[v]) != first)
            return false;
    }
    *colour = {first[0] / 255.0f, first[1] / 255.0f, first[2] / 255.0f};
    return true;
}

} // namespace loader
} // namespace demo
} // namespace korvane
