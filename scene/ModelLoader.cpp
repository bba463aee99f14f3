// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "ModelLoader.h"

#include "ModelNames.h"
#include "ModelParts.h"
#include "ModelUpAxis.h"

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace korvane {
namespace demo {

namespace {

// Shading stays smooth across the facets of a curved surface, and turns sharp at a box's edge.
constexpr float smoothingAngle = 60.0f;

// One line, whatever Assimp put into its message.
std::string oneLine(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return text;
}

std::string readFailure(const std::string &fileName)
{
    return "cannot read the model " + fileName + ": ";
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

// True if Assimp's joining of identical vertices would join vertices that differ (see
// PartBuilder::joinVertices()).
bool joinsWrongly(const aiScene *scene)
{
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
        if (scene->mMeshes[i]->mColors[0] || scene->mMeshes[i]->mTextureCoords[1])
            return true;
    }
    return false;
}

// Many STL exporters write "facet normal 0 0 0": normals that are no normals, which Assimp
// takes as they are. A mesh with such a normal gets smooth ones made anew.
void dropZeroNormals(const aiScene *scene)
{
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
        aiMesh *mesh = scene->mMeshes[i];
        if (!mesh->mNormals)
            continue;
        for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
            const float length = mesh->mNormals[v].SquareLength();
            if (!(length > 1e-12f) || !std::isfinite(length)) {
                delete[] mesh->mNormals;
                mesh->mNormals = nullptr;
                break;
            }
        }
    }
}

std::shared_ptr<const SceneModel> readModel(const std::string &fileName, UpAxis up,
                                            std::string *error)
{
    const std::string cannotRead = readFailure(fileName);
    const std::string cannotShow = "cannot show the model " + fileName + ": ";
    Assimp::Importer importer;
    importer.SetPropertyFloat(AI_CONFIG_PP_GSN_MAX_SMOOTHING_ANGLE, smoothingAngle);
    // Collada's names are what the user gave; its ids are what an exporter made up.
    importer.SetPropertyBool(AI_CONFIG_IMPORT_COLLADA_USE_COLLADA_NAMES, true);
    // An axis the user names holds for the file's own coordinates, whatever its <up_axis>.
    importer.SetPropertyBool(AI_CONFIG_IMPORT_COLLADA_IGNORE_UP_DIRECTION, up != UpAxis::Auto);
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

    dropZeroNormals(scene);
    const bool joinHere = joinsWrongly(scene);
    scene = importer.ApplyPostProcessing(
        aiProcess_Triangulate | aiProcess_GenSmoothNormals
        | (joinHere ? 0u : unsigned(aiProcess_JoinIdenticalVertices)));
    if (!scene) {
        *error = cannotRead + oneLine(importer.GetErrorString());
        return nullptr;
    }
    auto model = std::make_shared<SceneModel>();
    model->fileName = fileName;
    const loader::Reader reader = loader::readerOf(scene, fileName);
    loader::PartBuilder(scene, fileName, reader, joinHere, model.get())
        .walk(scene->mRootNode, loader::upCorrection(scene, reader, up));
    if (model->parts.empty()) {
        *error = cannotRead + "the file's meshes hold no triangles";
        return nullptr;
    }
    model->updateBounds();
    model->home = Camera::framing(model->lower, model->upper);
    return model;
}

} // namespace

std::shared_ptr<const SceneModel> loadModel(const std::string &fileName, std::string *error,
                                            UpAxis up)
{
    std::string message;
    std::shared_ptr<const SceneModel> model;
    try {
        model = readModel(fileName, up, &message);
    } catch (const std::bad_alloc &) {
        message = readFailure(fileName) + "not enough memory";
    } catch (const std::exception &e) {
        message = readFailure(fileName) + oneLine(e.what());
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
