// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "SceneModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvane {
namespace demo {

namespace {

// Generates the built-in machine from simple solids in code and answers queries on any model:
// colour, triangle count, bounds and parts by name. MeshBuilder appends triangles to a part, with
// its larger shapes reduced to triangle(). buildScene() fills the parts, then sets their surfaces'
// index counts, then has the model compute its bounds; that order matters, since the later steps
// read the finished index lists. builtInModel() keeps the result in a static that its callers
// share read-only.
constexpr float pi = 3.14159265358979f;

// Holds a bare pointer to the part and no other state, so the part must outlive the builder, and
// several builders may append to the same part one after another.
class MeshBuilder
{
public:
    explicit MeshBuilder(ScenePart *out) : m_out(out) { }

    void triangle(const Vector3 &a, const Vector3 &b, const Vector3 &c, const Vector3 &na,
                  const Vector3 &nb, const Vector3 &nc)
    {
        // Corners are not shared between triangles: each call adds three vertices and three
        // indices. This lets flat faces meet at a hard edge, because the same position can carry a
        // different normal in each face.
        for (const auto &[p, n] : {std::pair(a, na), std::pair(b, nb), std::pair(c, nc)}) {
            // The index is the vertex count before the push below, so the two lines must stay in
            // this order; the third triangle of a part gets 6, 7 and 8.
            m_out->indices.push_back(static_cast<std::uint32_t>(m_out->vertices.size()));
            m_out->vertices.push_back({{p[0], p[1], p[2]}, {n[0], n[1], n[2]}});
        }
    }

    // The corners must go round the outline, since the quad is split along the diagonal from a to
    // c.
    void quad(const Vector3 &a, const Vector3 &b, const Vector3 &c, const Vector3 &d,
              const Vector3 &n)
    {
        triangle(a, b, c, n, n, n);
        triangle(a, c, d, n, n, n);
    }

    // An axis-aligned box, optionally with its vertical edges chamfered by @p bevel.
    void box(const Vector3 &lo, const Vector3 &hi, float bevel = 0.0f)
    {
        const float x0 = lo[0], y0 = lo[1], z0 = lo[2], x1 = hi[0], y1 = hi[1], z1 = hi[2];
        // The bevel must stay below half the shorter side in x and z. At exactly half, two
        // neighbouring corners coincide and sideNormal() would divide by zero.
        const float b = bevel;
        // The outline seen from above, counter-clockwise, then extruded from y0 to y1.
        std::vector<std::array<float, 2>> outline;
        if (b > 0.0f)
            outline = {{x0 + b, z1}, {x1 - b, z1}, {x1, z1 - b}, {x1, z0 + b},
                       {x1 - b, z0}, {x0 + b, z0}, {x0, z0 + b}, {x0, z1 - b}};
        else
            outline = {{x0, z1}, {x1, z1}, {x1, z0}, {x0, z0}};
        prism(outline, y0, y1, {0.5f * (x0 + x1), 0.5f * (z0 + z1)});
    }

    // A convex or star-shaped outline in the x-z plane (seen from above, any winding),
    // extruded from y0 to y1 with flat sides; @p centre must see every corner.
    void prism(const std::vector<std::array<float, 2>> &outline, float y0, float y1,
               std::array<float, 2> centre)
    {
        // Each outline corner yields four triangles: two for the side and one in each cap. A plain
        // box thus has 16 triangles and a bevelled one 32.
        const std::size_t n = outline.size();
        for (std::size_t i = 0; i < n; ++i) {
            const auto &p = outline[i];
            // The modulo joins the last corner back to the first, so an outline must not repeat
            // its first corner at the end.
            const auto &q = outline[(i + 1) % n];
            quad({p[0], y0, p[1]}, {q[0], y0, q[1]}, {q[0], y1, q[1]}, {p[0], y1, p[1]},
                 sideNormal(p, q, centre));
            triangle({centre[0], y1, centre[1]}, {p[0], y1, p[1]}, {q[0], y1, q[1]}, up, up, up);
            // p and q swap places compared with the top cap, so that the two caps wind in opposite
            // directions, as they face opposite ways.
            triangle({centre[0], y0, centre[1]}, {q[0], y0, q[1]}, {p[0], y0, p[1]}, down, down,
                     down);
        }
    }

    // A cylinder along the axis @p axis (0: x, 1: y, 2: z) with smooth sides and flat caps.
    void cylinder(const Vector3 &centre, int axis, float radius, float from, float to,
                  int segments = 40)
    {
        // Taking the next two axes cyclically keeps u, v and the axis right-handed, so the
        // triangles wind the same way for every axis; for axis 1, u is z and v is x.
        const int u = (axis + 1) % 3;
        const int v = (axis + 2) % 3;
        auto at = [&](float angle, float along) {
            Vector3 p = centre;
            p[u] += radius * std::cos(angle);
            p[v] += radius * std::sin(angle);
            // This replaces the centre's own coordinate along the axis, which therefore has no
            // effect; from and to are absolute positions, not offsets from the centre.
            p[axis] = along;
            return p;
        };
        // Normals follow the angle rather than the facet, so adjoining facets have equal normals
        // along their common edge and the side shades as round.
        auto radial = [&](float angle) {
            Vector3 n {0.0f, 0.0f, 0.0f};
            n[u] = std::cos(angle);
            n[v] = std::sin(angle);
            return n;
        };
        Vector3 top = centre, bottom = centre, nTop {0, 0, 0}, nBottom {0, 0, 0};
        top[axis] = to;
        bottom[axis] = from;
        nTop[axis] = 1.0f;
        nBottom[axis] = -1.0f;
        for (int i = 0; i < segments; ++i) {
            const float a = 2.0f * pi * float(i) / float(segments);
            // Neighbouring segments get their common edge from the same formula, i + 1 here and i
            // in the next pass, so no gap opens between them.
            const float b = 2.0f * pi * float(i + 1) / float(segments);
            triangle(at(a, from), at(b, from), at(b, to), radial(a), radial(b), radial(b));
            triangle(at(a, from), at(b, to), at(a, to), radial(a), radial(b), radial(a));
            triangle(top, at(a, to), at(b, to), nTop, nTop, nTop);
            triangle(bottom, at(b, from), at(a, from), nBottom, nBottom, nBottom);
        }
    }

    // A spur gear around a vertical axis: @p teeth trapezoid teeth between the two radii.
    void gear(float cx, float cz, float rootRadius, float tipRadius, int teeth, float y0, float y1)
    {
        std::vector<std::array<float, 2>> outline;
        const float pitch = 2.0f * pi / float(teeth);
        // Four corners per tooth: up the flank, across the tip, down, along the root.
        const float fractions[4] = {0.0f, 0.2f, 0.45f, 0.65f};
        const float radii[4] = {rootRadius, tipRadius, tipRadius, rootRadius};
        for (int t = 0; t < teeth; ++t) {
            for (int k = 0; k < 4; ++k) {
                const float angle = pitch * (float(t) + fractions[k]);
                outline.push_back(
                    {cx + radii[k] * std::cos(angle), cz + radii[k] * std::sin(angle)});
            }
        }
        prism(outline, y0, y1, {cx, cz});
    }

private:
    static Vector3 sideNormal(const std::array<float, 2> &p, const std::array<float, 2> &q,
                              const std::array<float, 2> &centre)
    {
        // The edge from p to q turned by a right angle. For p (-1, 1), q (1, 1) and centre (0, 0)
        // this gives (0, -2); the edge's middle lies at (0, 1), so the dot product is -2, the sign
        // flips and the result is (0, 0, 1).
        float nx = q[1] - p[1];
        float nz = p[0] - q[0];
        // Pointing away from the centre, whichever way the outline winds.
        const float mx = 0.5f * (p[0] + q[0]) - centre[0];
        const float mz = 0.5f * (p[1] + q[1]) - centre[1];
        if (nx * mx + nz * mz < 0.0f) {
            nx = -nx;
            nz = -nz;
        }
        const float length = std::sqrt(nx * nx + nz * nz);
        return {nx / length, 0.0f, nz / length};
    }

    static constexpr Vector3 up {0.0f, 1.0f, 0.0f};
    static constexpr Vector3 down {0.0f, -1.0f, 0.0f};

    ScenePart *m_out;
};

std::shared_ptr<const SceneModel> buildScene()
{
    // Sized in full at the start because the references below point into the vector; growing it
    // later could leave them dangling.
    std::vector<ScenePart> parts(6);

    ScenePart &plate = parts[0];
    plate.name = "Base plate";
    // The two zeros are the first index and a provisional index count; the count is filled in once
    // the meshes are complete. The texture keeps its default of -1.
    plate.surfaces.push_back({{0.34f, 0.40f, 0.47f}, 0, 0});
    MeshBuilder(&plate).box({-3.4f, 0.0f, -2.4f}, {3.4f, 0.35f, 2.4f}, 0.25f);
    // Four feet under the corners.
    for (const float x : {-2.9f, 2.9f})
        for (const float z : {-1.9f, 1.9f})
            MeshBuilder(&plate).cylinder({x, 0.0f, z}, 1, 0.28f, -0.25f, 0.0f, 24);
    plate.anchor = {-0.6f, 0.35f, 1.7f};

    ScenePart &column = parts[1];
    column.name = "Column";
    column.surfaces.push_back({{0.80f, 0.82f, 0.85f}, 0, 0});
    // Heights are stacked by hand: the column starts on the plate's top at 0.35 and ends at 3.6,
    // where the arm begins, and the motor starts on the arm's top at 4.15. Changing one height
    // means moving its neighbours and the anchors too.
    MeshBuilder(&column).cylinder({-1.8f, 0.0f, -0.4f}, 1, 0.75f, 0.35f, 0.7f);
    MeshBuilder(&column).cylinder({-1.8f, 0.0f, -0.4f}, 1, 0.45f, 0.7f, 3.6f);
    column.anchor = {-1.8f, 2.2f, 0.05f};

    ScenePart &arm = parts[2];
    arm.name = "Arm";
    arm.surfaces.push_back({{0.95f, 0.55f, 0.12f}, 0, 0});
    MeshBuilder(&arm).box({-2.45f, 3.6f, -0.75f}, {2.3f, 4.15f, -0.05f}, 0.12f);
    arm.anchor = {0.4f, 3.9f, -0.05f};

    ScenePart &motor = parts[3];
    motor.name = "Motor";
    motor.surfaces.push_back({{0.18f, 0.33f, 0.68f}, 0, 0});
    MeshBuilder(&motor).cylinder({-1.8f, 0.0f, -0.4f}, 1, 0.55f, 4.15f, 4.95f);
    MeshBuilder(&motor).cylinder({-1.8f, 0.0f, -0.4f}, 1, 0.3f, 4.95f, 5.15f);
    motor.anchor = {-1.8f, 4.55f, 0.15f};

    ScenePart &gripper = parts[4];
    gripper.name = "Gripper";
    gripper.surfaces.push_back({{0.82f, 0.15f, 0.13f}, 0, 0});
    {
        MeshBuilder mesh(&gripper);
        mesh.cylinder({1.85f, 0.0f, -0.4f}, 1, 0.2f, 2.95f, 3.6f, 24);
        mesh.box({1.4f, 2.7f, -0.8f}, {2.3f, 2.95f, 0.0f}, 0.06f);
        mesh.box({1.45f, 1.75f, -0.55f}, {1.62f, 2.7f, -0.25f});
        mesh.box({2.08f, 1.75f, -0.55f}, {2.25f, 2.7f, -0.25f});
    }
    gripper.anchor = {1.85f, 2.82f, 0.0f};

    ScenePart &gear = parts[5];
    gear.name = "Gear";
    gear.surfaces.push_back({{0.86f, 0.68f, 0.26f}, 0, 0});
    {
        MeshBuilder mesh(&gear);
        mesh.gear(1.1f, 1.05f, 0.9f, 1.1f, 18, 0.35f, 0.62f);
        mesh.cylinder({1.1f, 0.0f, 1.05f}, 1, 0.25f, 0.62f, 0.85f, 24);
    }
    gear.anchor = {1.1f, 0.62f, 1.65f};

    auto model = std::make_shared<SceneModel>();
    // Each part has a single surface here, so that surface covers all of the part's indices.
    for (ScenePart &part : parts)
        part.surfaces.front().indexCount = static_cast<std::uint32_t>(part.indices.size());
    model->parts = std::move(parts);
    model->updateBounds();
    return model;
}

} // namespace

// Falls back to mid grey for a part without surfaces.
Vector3 ScenePart::colour() const
{
    return surfaces.empty() ? Vector3 {0.5f, 0.5f, 0.5f} : surfaces.front().colour;
}

std::size_t SceneModel::triangleCount() const
{
    std::size_t count = 0;
    for (const ScenePart &part : parts)
        count += part.triangleCount();
    return count;
}

// Only ever widens the box it is given, so the caller must initialise it and can accumulate
// several parts. Indices are used unchecked and must lie within the vertices.
void ScenePart::extendBounds(Vector3 *lower, Vector3 *upper) const
{
    // Only the corners of triangles: a vertex that none uses may be anywhere.
    for (const std::uint32_t index : indices) {
        const float *position = vertices[index].position;
        for (int i = 0; i < 3; ++i) {
            (*lower)[i] = std::min((*lower)[i], position[i]);
            (*upper)[i] = std::max((*upper)[i], position[i]);
        }
    }
}

void SceneModel::updateBounds()
{
    // Starting inside out, any finite position replaces both limits. If there are no triangles,
    // lower stays above upper, which the test after the loop detects.
    const float infinity = std::numeric_limits<float>::infinity();
    lower = {infinity, infinity, infinity};
    upper = {-infinity, -infinity, -infinity};
    for (const ScenePart &part : parts)
        part.extendBounds(&lower, &upper);
    if (lower[0] > upper[0])
        lower = upper = {0.0f, 0.0f, 0.0f};
}

// With duplicate names the first part wins. The pointer refers into the model's own vector, so it
// is valid only while the model lives and its parts are not changed.
const ScenePart *SceneModel::part(const std::string &name) const
{
    for (const ScenePart &candidate : parts) {
        if (candidate.name == name)
            return &candidate;
    }
    return nullptr;
}

std::shared_ptr<const SceneModel> builtInModel()
{
    // A function-local static is initialised once even if several threads arrive together; the
    // others wait until the scene is built.
    static const std::shared_ptr<const SceneModel> model = buildScene();
    return model;
}

const std::vector<ScenePart> &sceneParts()
{
    // The temporary shared pointer ends here, but the static in builtInModel() still owns the
    // model, so the reference stays valid.
    return builtInModel()->parts;
}

} // namespace demo
} // namespace korvane
