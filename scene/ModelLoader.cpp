// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "ModelLoader.h"

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>

namespace korvane {
namespace demo {

namespace {

// Shading stays smooth across the facets of a curved surface, and turns sharp at a box's edge.
constexpr float smoothingAngle = 60.0f;

// For parts without a colour of their own; neighbours in the list differ clearly in hue.
const Vector3 palette[] = {
    {0.85f, 0.50f, 0.20f}, {0.25f, 0.50f, 0.80f}, {0.45f, 0.70f, 0.30f}, {0.80f, 0.28f, 0.32f},
    {0.60f, 0.45f, 0.78f}, {0.85f, 0.74f, 0.30f}, {0.28f, 0.68f, 0.68f}, {0.62f, 0.64f, 0.68f},
};

// One line, whatever Assimp put into its message.
std::string oneLine(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return text;
}

std::string baseName(const std::string &fileName)
{
    const std::size_t slash = fileName.find_last_of('/');
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

// Skips the decimal digits at @p i; false if there are none.
bool skipDigits(const std::string &text, std::size_t *i)
{
    const std::size_t start = *i;
    while (*i < text.size() && std::isdigit(static_cast<unsigned char>(text[*i])))
        ++*i;
    return *i > start;
}

// "nodes[1]", "meshes[2]" or "meshes[2]-1".
bool isGltfIndexName(const std::string &name)
{
    for (const char *prefix : {"nodes[", "meshes["}) {
        if (name.rfind(prefix, 0) != 0)
            continue;
        std::size_t i = std::strlen(prefix);
        if (!skipDigits(name, &i) || i >= name.size() || name[i] != ']')
            return false;
        if (++i == name.size())
            return true;
        return name[i] == '-' && skipDigits(name, &++i) && i == name.size();
    }
    return false;
}

// "<STL_BINARY>", "<3DSRoot>" and the like.
bool isPlaceholder(const std::string &name)
{
    if (name.size() < 3 || name.front() != '<' || name.back() != '>')
        return false;
    return std::all_of(name.begin() + 1, name.end() - 1, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
}

// Assimp's readers name what the file leaves nameless: the glTF reader "nodes[1]" and
// "meshes[2]" (with "-1" for a mesh's further primitives), others placeholders such as
// "<STL_BINARY>", "defaultobject", "$ColladaAutoName$_3" or, for the root, the file's name.
bool isMadeUpName(const std::string &name, bool root, const std::string &fileName)
{
    if (name.empty() || isGltfIndexName(name) || isPlaceholder(name))
        return true;
    if (name == "defaultobject" || name == "$$$DUMMY" || name == "$dummy_root"
        || name.rfind("$ColladaAutoName$", 0) == 0)
        return true;
    if (!root)
        return false;
    const std::string file = baseName(fileName);
    const std::size_t dot = file.find_last_of('.');
    return name == "ROOT" || name == "RootNode" || name == file
        || (dot != std::string::npos && name == file.substr(0, dot));
}

// The glTF reader turns a mesh of several primitives into meshes "name-0", "name-1", ...
std::string firstMeshName(const aiScene *scene, const aiNode *node)
{
    std::string first = scene->mMeshes[node->mMeshes[0]]->mName.C_Str();
    if (node->mNumMeshes < 2 || first.size() < 3 || first.compare(first.size() - 2, 2, "-0") != 0)
        return first;
    const std::string stem = first.substr(0, first.size() - 2);
    return scene->mMeshes[node->mMeshes[1]]->mName.C_Str() == stem + "-1" ? stem : first;
}

// The colour the material gives, if it gives one. Assimp's stand-ins for a missing material,
// "DefaultMaterial" or a nameless plain white one, give none.
bool materialColour(const aiMaterial *material, Vector3 *colour)
{
    aiString name;
    const bool named = material->Get(AI_MATKEY_NAME, name) == AI_SUCCESS && name.length > 0;
    if (named && std::string(name.C_Str()) == AI_DEFAULT_MATERIAL_NAME)
        return false;
    aiColor4D value;
    if (material->Get(AI_MATKEY_BASE_COLOR, value) != AI_SUCCESS
        && material->Get(AI_MATKEY_COLOR_DIFFUSE, value) != AI_SUCCESS)
        return false;
    if (!named && value.r == 1.0f && value.g == 1.0f && value.b == 1.0f)
        return false;
    *colour = {std::clamp(value.r, 0.0f, 1.0f), std::clamp(value.g, 0.0f, 1.0f),
               std::clamp(value.b, 0.0f, 1.0f)};
    return true;
}

std::size_t meshTriangles(const aiMesh *mesh)
{
    std::size_t count = 0;
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
        if (mesh->mFaces[f].mNumIndices >= 3)
            count += mesh->mFaces[f].mNumIndices - 2;
    }
    return count;
}

// Counts what the model would hold, before any work is spent on it.
void countParts(const aiScene *scene, const aiNode *node, std::size_t *parts,
                std::size_t *triangles)
{
    std::size_t own = 0;
    for (unsigned i = 0; i < node->mNumMeshes; ++i) {
        if (node->mMeshes[i] < scene->mNumMeshes)
            own += meshTriangles(scene->mMeshes[node->mMeshes[i]]);
    }
    if (own > 0)
        ++*parts;
    *triangles += own;
    for (unsigned i = 0; i < node->mNumChildren; ++i)
        countParts(scene, node->mChildren[i], parts, triangles);
}

class PartBuilder
{
public:
    PartBuilder(const aiScene *scene, const std::string &fileName, SceneModel *model)
        : m_scene(scene), m_fileName(fileName), m_model(model)
    { }

    void walk(const aiNode *node, const aiMatrix4x4 &parentTransform)
    {
        const aiMatrix4x4 transform = parentTransform * node->mTransformation;
        if (node->mNumMeshes > 0)
            addPart(node, transform);
        for (unsigned i = 0; i < node->mNumChildren; ++i)
            walk(node->mChildren[i], transform);
    }

private:
    void addPart(const aiNode *node, const aiMatrix4x4 &transform)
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
            SceneSurface surface;
            surface.firstIndex = static_cast<std::uint32_t>(part.indices.size());
            if (!addMesh(mesh, transform, normalTransform, &part))
                continue;
            surface.indexCount
                = static_cast<std::uint32_t>(part.indices.size()) - surface.firstIndex;
            const bool coloured = mesh->mMaterialIndex < m_scene->mNumMaterials
                && materialColour(m_scene->mMaterials[mesh->mMaterialIndex], &surface.colour);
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
        if (isMadeUpName(part.name, root, m_fileName))
            part.name = firstMeshName(m_scene, node);
        if (isMadeUpName(part.name, root, m_fileName))
            part.name = "Part " + std::to_string(m_model->parts.size() + 1);

        const float infinity = std::numeric_limits<float>::infinity();
        Vector3 lower {infinity, infinity, infinity}, upper {-infinity, -infinity, -infinity};
        part.extendBounds(&lower, &upper);
        for (int axis = 0; axis < 3; ++axis)
            part.anchor[axis] = 0.5f * (lower[axis] + upper[axis]);
        m_model->parts.push_back(std::move(part));
    }

    // Appends the mesh's triangles in world coordinates; false if it has none that can be
    // drawn (points and lines, or faces whose corners are not finite).
    static bool addMesh(const aiMesh *mesh, const aiMatrix4x4 &transform,
                        const aiMatrix3x3 &normalTransform, ScenePart *part)
    {
        const std::size_t base = part->vertices.size();
        const std::size_t firstIndex = part->indices.size();
        part->vertices.reserve(base + mesh->mNumVertices);
        for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
            const aiVector3D p = transform * mesh->mVertices[v];
            aiVector3D n = mesh->mNormals ? normalTransform * mesh->mNormals[v] : aiVector3D();
            const float length = n.Length();
            n = std::isfinite(length) && length > 0.0f ? n / length : aiVector3D(0.0f, 1.0f, 0.0f);
            part->vertices.push_back({{p.x, p.y, p.z}, {n.x, n.y, n.z}});
        }
        auto finite = [&](unsigned index) {
            const float *p = part->vertices[base + index].position;
            return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
        };
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace &face = mesh->mFaces[f];
            if (face.mNumIndices != 3)
                continue;
            const unsigned a = face.mIndices[0], b = face.mIndices[1], c = face.mIndices[2];
            if (a >= mesh->mNumVertices || b >= mesh->mNumVertices || c >= mesh->mNumVertices
                || !finite(a) || !finite(b) || !finite(c))
                continue;
            for (const unsigned index : {a, b, c})
                part->indices.push_back(static_cast<std::uint32_t>(base + index));
        }
        if (part->indices.size() > firstIndex)
            return true;
        part->vertices.resize(base);
        return false;
    }

    const aiScene *m_scene;
    const std::string &m_fileName;
    SceneModel *m_model;
};

std::shared_ptr<const SceneModel> readModel(const std::string &fileName, std::string *error)
{
    const std::string cannotRead = "cannot read the model " + fileName + ": ";
    const std::string cannotShow = "cannot show the model " + fileName + ": ";
    Assimp::Importer importer;
    importer.SetPropertyFloat(AI_CONFIG_PP_GSN_MAX_SMOOTHING_ANGLE, smoothingAngle);
    // Collada's names are what the user gave; its ids are what an exporter made up.
    importer.SetPropertyBool(AI_CONFIG_IMPORT_COLLADA_USE_COLLADA_NAMES, true);
    // Read and checked first, so that a model too large is refused before any work on it.
    const aiScene *scene = importer.ReadFile(fileName, aiProcess_ValidateDataStructure);
    if (!scene) {
        *error = cannotRead + oneLine(importer.GetErrorString());
        return nullptr;
    }
    std::size_t parts = 0, triangles = 0;
    if (scene->mRootNode)
        countParts(scene, scene->mRootNode, &parts, &triangles);
    if (triangles == 0) {
        *error = cannotRead
            + (scene->mNumMeshes == 0 ? "the file holds no meshes"
                                      : "the file's meshes hold no triangles");
        return nullptr;
    }
    if (parts > SceneModel::maximumParts) {
        *error = cannotShow + "it has " + std::to_string(parts) + " parts, more than the "
            + std::to_string(SceneModel::maximumParts) + " that the view tells apart";
        return nullptr;
    }
    if (triangles > SceneModel::maximumTriangles) {
        *error = cannotShow + "it has " + std::to_string(triangles) + " triangles, more than the "
            + std::to_string(SceneModel::maximumTriangles) + " that the demo renders";
        return nullptr;
    }

    scene = importer.ApplyPostProcessing(aiProcess_Triangulate | aiProcess_GenSmoothNormals
                                         | aiProcess_JoinIdenticalVertices);
    if (!scene) {
        *error = cannotRead + oneLine(importer.GetErrorString());
        return nullptr;
    }
    auto model = std::make_shared<SceneModel>();
    model->fileName = fileName;
    PartBuilder(scene, fileName, model.get()).walk(scene->mRootNode, aiMatrix4x4());
    if (model->parts.empty()) {
        *error = cannotRead + "the file's meshes hold no triangles";
        return nullptr;
    }
    model->updateBounds();
    model->home = Camera::framing(model->lower, model->upper);
    return model;
}

} // namespace

std::shared_ptr<const SceneModel> loadModel(const std::string &fileName, std::string *error)
{
    std::string message;
    std::shared_ptr<const SceneModel> model;
    try {
        model = readModel(fileName, &message);
    } catch (const std::bad_alloc &) {
        message = "cannot read the model " + fileName + ": not enough memory";
    } catch (const std::exception &e) {
        message = "cannot read the model " + fileName + ": " + oneLine(e.what());
    }
    if (!model && error)
        *error = message;
    return model;
}

std::string modelFilePatterns()
{
    aiString list;
    Assimp::Importer().GetExtensionList(list);
    std::string patterns = list.C_Str();
    std::replace(patterns.begin(), patterns.end(), ';', ' ');
    return patterns;
}

} // namespace demo
} // namespace korvane
