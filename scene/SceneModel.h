// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_DEMO_SCENEMODEL_H
#define KORVANE_DEMO_SCENEMODEL_H

#include "Camera.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvane {
namespace demo {

/// One corner of a triangle: where it is and the surface's normal there.
struct Vertex
{
    float position[3];
    float normal[3];
};

/// An image that surfaces are drawn with: 8-bit RGBA, rows from the top.
struct SceneTexture
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba; ///< width × height × 4 bytes
};

/// A run of a part's triangles in one colour, and perhaps with a texture.
struct SceneSurface
{
    Vector3 colour {1.0f, 1.0f, 1.0f}; ///< 0..1 per channel; multiplies texture and vertex colours
    std::uint32_t firstIndex = 0; ///< into ScenePart::indices
    std::uint32_t indexCount = 0; ///< three per triangle
    /// Into SceneModel::textures, drawn with ScenePart::uvs; -1 for none.
    int texture = -1;
};

/// One named part of a model: triangles in world coordinates, in one colour or several.
struct ScenePart
{
    std::string name; ///< UTF-8
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices; ///< three per triangle, into #vertices
    /// Texture coordinates (u, v; v = 0 at the image's bottom row), one per vertex; empty
    /// unless a surface of the part has a texture, so that other parts cost nothing for them.
    std::vector<std::array<float, 2>> uvs;
    /// Colours of the vertices (8-bit RGBA), one per vertex; empty unless the file gives them.
    std::vector<std::array<std::uint8_t, 4>> colours;
    std::vector<SceneSurface> surfaces; ///< covering #indices, in order
    /// A point of the part: for the built-in assembly one on its surface that the home view
    /// sees unhidden, near its middle; for a model from a file the middle of its bounds.
    Vector3 anchor;

    /// The colour of the first surface.
    Vector3 colour() const;
    /// Widens the box from @p lower to @p upper so that it holds the part's triangles.
    void extendBounds(Vector3 *lower, Vector3 *upper) const;
    std::size_t triangleCount() const { return indices.size() / 3; }
};

/**
 * @brief A model the demo shows: named parts, their bounds and the view that frames them.
 *
 * The parts come in scene order, the order in which the part query lists them; part i has the
 * part id i + 1 in the renderer's id buffer. A model is built whole and then shared read-only
 * (as std::shared_ptr<const SceneModel>) between the threads that render and pick it, whether
 * it is the built-in assembly or came from a file (see loadModel()).
 *
 * @code
 * std::shared_ptr<const korvane::demo::SceneModel> model = korvane::demo::builtInModel();
 * for (const korvane::demo::ScenePart &part : model->parts)
 *     std::printf("%s: %zu triangles\n", part.name.c_str(), part.triangleCount());
 * @endcode
 */
struct SceneModel
{
    /// The most parts a model may have: the id buffer holds 16 bits per pixel, 0 for none.
    static constexpr std::size_t maximumParts = 65535;
    /// The most triangles a model may have, so that a huge file is refused, not run out of
    /// memory on.
    static constexpr std::size_t maximumTriangles = 10000000;

    std::vector<ScenePart> parts;
    std::vector<SceneTexture> textures; ///< what SceneSurface::texture refers to
    Vector3 lower {0.0f, 0.0f, 0.0f}; ///< the smallest x, y and z of any vertex
    Vector3 upper {0.0f, 0.0f, 0.0f}; ///< the largest
    Camera home; ///< the view that 'R' goes back to
    std::string fileName; ///< where it was read from; empty for the built-in assembly

    std::size_t triangleCount() const;
    /// Sets #lower and #upper to the bounds of the parts' triangles (all 0 without any).
    void updateBounds();
    /// The part named @p name, or null.
    const ScenePart *part(const std::string &name) const;
};

/**
 * The built-in scene: a small pick-and-place machine on a base plate, with the parts "Base
 * plate", "Column", "Arm", "Motor", "Gripper", "Gear" in this order. Its home view is the
 * default Camera. Built once, on first use, from any thread.
 */
std::shared_ptr<const SceneModel> builtInModel();

/// The parts of builtInModel().
const std::vector<ScenePart> &sceneParts();

} // namespace demo
} // namespace korvane

#endif // KORVANE_DEMO_SCENEMODEL_H
