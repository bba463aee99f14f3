// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "ModelParts.h"

#include "ModelColours.h"

#include <assimp/material.h>
#include <assimp/scene.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <unordered_map>

namespace korvane {
namespace demo {
namespace loader {

namespace {

// For parts without a colour of their own; neighbours in the list differ clearly in hue.
const Vector3 palette[] = {
    {0.85f, 0.50f, 0.20f}, {0.25f, 0.50f, 0.80f}, {0.45f, 0.70f, 0.30f}, {0.80f, 0.28f, 0.32f},
    {0.60f, 0.45f, 0.78f}, {0.85f, 0.74f, 0.30f}, {0.28f, 0.68f, 0.68f}, {0.62f, 0.64f, 0.68f},
};

} // namespace

void PartBuilder::walk(const aiNode *node, const aiMatrix4x4 &parentTransform)
{
    const aiMatrix4x4 transform = parentTransform * node->mTransformation;
    if (node->mNumMeshes > 0)
        addPart(node, transform);
    for (unsigned i = 0; i < node->mNumChildren; ++i)
        walk(node->mChildren[i], transform);
}

void PartBuilder::addPart(const aiNode *node, const aiMatrix4x4 &transform)
{
    ScenePart part;
    // Normals go through the inverse transpose, so that they stay upright on the surface
    // under a scale that differs between axes.
    aiMatrix3x3 normalTransform(transform);
    if (std::abs(normalTransform.Determinant()) > 1e-30f)
        normalTransform = normalTransform.Inverse().Transpose();
    std::vector<std::size_t> uncoloured;
    for (unsigned i = 0; i < node->mNumMeshes; ++i) {
        if (node->mMeshes[i] >= m_scene->mNumMeshes)
            continue;
        const aiMesh *mesh = m_scene->mMeshes[node->mMeshes[i]];
        const aiMaterial *material = mesh->mMaterialIndex < m_scene->mNumMaterials
            ? m_scene->mMaterials[mesh->mMaterialIndex]
            : nullptr;
        SceneSurface surface;
        unsigned channel = 0;
        surface.texture = material ? m_textures.baseColour(material, &channel) : -1;
        const aiVector3D *uvs = nullptr;
        if (surface.texture >= 0) {
            uvs = channel < AI_MAX_NUMBER_OF_TEXTURECOORDS && mesh->mTextureCoords[channel]
                ? mesh->mTextureCoords[channel]
                : mesh->mTextureCoords[0];
            if (!uvs)
                surface.texture = -1;
        }
        const aiColor4D *colours = mesh->mColors[0];
        Vector3 uniform;
        const bool folded = colours && mesh->mNumVertices > 0 && uniformColour(mesh, &uniform);
        surface.firstIndex = static_cast<std::uint32_t>(part.indices.size());
        if (!addMesh(mesh, transform, normalTransform, uvs, folded ? nullptr : colours, &part))
            continue;
        surface.indexCount = static_cast<std::uint32_t>(part.indices.size()) - surface.firstIndex;

        bool coloured = true;
        if (surface.texture >= 0)
            surface.colour = textureFactor(material);
        else
            coloured = material && materialColour(material, &surface.colour);
        // Vertex colours show as they are unless the material tints them.
        if (colours && !coloured) {
            surface.colour = {1.0f, 1.0f, 1.0f};
            coloured = true;
        }
        if (folded) {
            for (int c = 0; c < 3; ++c)
                surface.colour[c] *= uniform[c];
        }
        if (!coloured)
            uncoloured.push_back(part.surfaces.size());
        part.surfaces.push_back(surface);
    }
    if (part.surfaces.empty())
        return;
    const Vector3 own = palette[m_model->parts.size() % std::size(palette)];
    for (const std::size_t surface : uncoloured)
        part.surfaces[surface].colour = own;

    const bool root = node == m_scene->mRootNode;
    part.name = node->mName.C_Str();
    if (isMadeUpName(part.name, Source::Node, root, m_reader, m_fileName)) {
        part.name = firstMeshName(m_scene, node);
        if (isMadeUpName(part.name, Source::Mesh, root, m_reader, m_fileName))
            part.name = "Part " + std::to_string(m_model->parts.size() + 1);
    }

    const float infinity = std::numeric_limits<float>::infinity();
    Vector3 lower {infinity, infinity, infinity}, upper {-infinity, -infinity, -infinity};
    part.extendBounds(&lower, &upper);
    for (int axis = 0; axis < 3; ++axis)
        part.anchor[axis] = 0.5f * (lower[axis] + upper[axis]);
    m_model->parts.push_back(std::move(part));
}

// Appends the mesh's triangles in world coordinates, with its texture coordinates @p uvs
// and vertex colours @p colours if given; false if it has no triangles that can be drawn
// (points and lines, or faces whose corners are not finite or lie on one line). A part keeps either
// no UVs (colours) or one for every vertex: zeros (white) for the meshes that have none. With
// #m_joinVertices, vertices the same in all of these are joined here.
bool PartBuilder::addMesh(const aiMesh *mesh, const aiMatrix4x4 &transform,
                          const aiMatrix3x3 &normalTransform, const aiVector3D *uvs,
                          const aiColor4D *colours, ScenePart *part) const
{
    constexpr std::array<std::uint8_t, 4> white {255, 255, 255, 255};
    const std::size_t base = part->vertices.size();
    const std::size_t firstIndex = part->indices.size();
    // The mesh's vertices that are kept, and where each of the mesh's vertices went.
    std::vector<unsigned> kept;
    std::vector<std::uint32_t> moved;
    if (m_joinVertices)
        joinVertices(mesh, uvs, colours, &kept, &moved);
    const std::size_t count = m_joinVertices ? kept.size() : mesh->mNumVertices;
    auto source = [&](std::size_t i) { return m_joinVertices ? kept[i] : unsigned(i); };
    const std::size_t end = base + count;
    part->vertices.reserve(end);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned v = source(i);
        const aiVector3D p = transform * mesh->mVertices[v];
        aiVector3D n = mesh->mNormals ? normalTransform * mesh->mNormals[v] : aiVector3D();
        const float length = n.Length();
        n = std::isfinite(length) && length > 0.0f ? n / length : aiVector3D(0.0f, 1.0f, 0.0f);
        part->vertices.push_back({{p.x, p.y, p.z}, {n.x, n.y, n.z}});
    }
    if (uvs) {
        part->uvs.resize(base);
        part->uvs.reserve(end);
        for (std::size_t i = 0; i < count; ++i) {
            const float u = uvs[source(i)].x, w = uvs[source(i)].y;
            part->uvs.push_back({std::isfinite(u) ? u : 0.0f, std::isfinite(w) ? w : 0.0f});
        }
    } else if (!part->uvs.empty()) {
        part->uvs.resize(end);
    }
    if (colours) {
        part->colours.resize(base, white);
        part->colours.reserve(end);
        for (std::size_t i = 0; i < count; ++i)
            part->colours.push_back(rgba8(colours[source(i)]));
    } else if (!part->colours.empty()) {
        part->colours.resize(end, white);
    }
    auto at = [&](unsigned v) { return m_joinVertices ? moved[v] : v; };
    auto finite = [&](unsigned index) {
        const float *p = part->vertices[base + index].position;
        return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
    };
    // A triangle whose corners lie on one line covers no pixel: a model of such triangles
    // alone would show an empty view. In double, so that a large model cannot overflow.
    auto drawable = [&](unsigned a, unsigned b, unsigned c) {
        const float *p = part->vertices[base + a].position;
        const float *q = part->vertices[base + b].position;
        const float *r = part->vertices[base + c].position;
        const double u[3] = {double(q[0]) - p[0], double(q[1]) - p[1], double(q[2]) - p[2]};
        const double v[3] = {double(r[0]) - p[0], double(r[1]) - p[1], double(r[2]) - p[2]};
        const double n[3]
            = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const double uu = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
        const double vv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        // The sine of the angle at p above 1e-6.
        return n[0] * n[0] + n[1] * n[1] + n[2] * n[2] > 1e-12 * uu * vv;
    };
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
        const aiFace &face = mesh->mFaces[f];
        if (face.mNumIndices != 3)
            continue;
        const unsigned a = face.mIndices[0], b = face.mIndices[1], c = face.mIndices[2];
        if (a >= mesh->mNumVertices || b >= mesh->mNumVertices || c >= mesh->mNumVertices
            || !finite(at(a)) || !finite(at(b)) || !finite(at(c)) || !drawable(at(a), at(b), at(c)))
            continue;
        for (const unsigned index : {a, b, c})
            part->indices.push_back(static_cast<std::uint32_t>(base + at(index)));
    }
    if (part->indices.size() > firstIndex)
        return true;
    part->vertices.resize(base);
    part->uvs.resize(std::min(part->uvs.size(), base));
    part->colours.resize(std::min(part->colours.size(), base));
    return false;
}

// Assimp's own joining compares neither vertex colours nor a second set of texture
// coordinates, and would join vertices that differ in them: for such scenes it is done
// here instead, on everything a vertex carries.
void PartBuilder::joinVertices(const aiMesh *mesh, const aiVector3D *uvs, const aiColor4D *colours,
                               std::vector<unsigned> *kept, std::vector<std::uint32_t> *moved)
{
    struct Key
    {
        float values[12];
        bool operator==(const Key &other) const
        {
            return std::memcmp(values, other.values, sizeof values) == 0;
        }
    };
    struct Hash
    {
        std::size_t operator()(const Key &key) const
        {
            std::uint64_t hash = 1469598103934665603ull;
            const auto *bytes = reinterpret_cast<const unsigned char *>(key.values);
            for (std::size_t i = 0; i < sizeof key.values; ++i)
                hash = (hash ^ bytes[i]) * 1099511628211ull;
            return std::size_t(hash);
        }
    };
    std::unordered_map<Key, std::uint32_t, Hash> seen;
    seen.reserve(mesh->mNumVertices);
    moved->resize(mesh->mNumVertices);
    for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
        Key key {};
        const aiVector3D &p = mesh->mVertices[v];
        const aiVector3D n = mesh->mNormals ? mesh->mNormals[v] : aiVector3D();
        const aiVector3D t = uvs ? uvs[v] : aiVector3D();
        const aiColor4D c = colours ? colours[v] : aiColor4D();
        const float values[12] = {p.x, p.y, p.z, n.x, n.y, n.z, t.x, t.y, c.r, c.g, c.b, c.a};
        std::memcpy(key.values, values, sizeof values);
        const auto [found, added] = seen.emplace(key, std::uint32_t(kept->size()));
        if (added)
            kept->push_back(v);
        (*moved)[v] = found->second;
    }
}

} // namespace loader
} // namespace demo
} // namespace korvane
