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

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace korvane {
namespace demo {

namespace {

// Shading stays smooth across the facets of a curved surface, and turns sharp at a box's edge.
constexpr float smoothingAngle = 60.0f;

// Assimp's messages quote the file at any length and with any bytes (a texture path of 100 kB,
// a line of garbage, a terminal's escape sequences), and reach a terminal, the status bar and a
// dialog: each becomes one line of printable UTF-8 of at most this many bytes.
constexpr std::size_t maximumReasonBytes = 240;

// Control characters (C0, DEL and C1) become a space (one for a run of them, none after a
// space), bytes that are not UTF-8 '?'; a text longer than @p limit bytes is cut at a
// character, with "...".
std::string printableLine(const std::string &text, std::size_t limit)
{
    std::string line;
    bool cut = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
        const unsigned char c = byte(0);
        std::size_t length = c < 0x80 ? 1
            : c >= 0xC2 && c <= 0xDF  ? 2
            : c >= 0xE0 && c <= 0xEF  ? 3
            : c >= 0xF0 && c <= 0xF4  ? 4
                                      : 0;
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k >= text.size() || (byte(k) & 0xC0) != 0x80)
                length = 0;
        }
        const bool control = (length == 1 && (c < 0x20 || c == 0x7F))
            || (length == 2 && c == 0xC2 && byte(1) < 0xA0);
        const std::string piece = length == 0 ? "?" : control ? " " : text.substr(i, length);
        i += length == 0 ? 1 : length;
        if (control && (line.empty() || line.back() == ' '))
            continue;
        if (line.size() + piece.size() > limit) {
            cut = true;
            break;
        }
        line += piece;
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return cut ? line + "..." : line;
}

// One line of Assimp's (or any reader's) reason, bounded.
std::string reasonLine(const std::string &text)
{
    return printableLine(text, maximumReasonBytes);
}

std::string readFailure(const std::string &fileName)
{
    return "cannot read the model " + printableLine(fileName, std::string::npos) + ": ";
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

// Assimp's smooth normals take, for each vertex, the faces of the vertices at its position,
// each vertex standing for the last face that uses it: where a file shares one vertex among the
// faces at a corner (PLY, OFF, 3MF, indexed glTF), each corner got one face's normal, a box's
// other faces were shaded as if turned away (speckled) and curved surfaces looked faceted. Such
// a mesh without normals gets them here instead, as Assimp gives them to a mesh whose faces
// have corners of their own: each corner the sum of the normals of the faces at its position
// that are within the smoothing angle of its face's; a vertex whose corners differ in that
// becomes one vertex for each normal.
void makeNormalsOfSharedVertices(const aiScene *scene)
{
    const float limit = std::cos(smoothingAngle * 3.14159265f / 180.0f);
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
        aiMesh *mesh = scene->mMeshes[i];
        // Bones and morph targets name vertices by their index.
        if (mesh->mNormals || mesh->mNumBones > 0 || mesh->mNumAnimMeshes > 0
            || mesh->mNumVertices == 0)
            continue;
        const unsigned vertices = mesh->mNumVertices;
        std::vector<bool> used(vertices);
        bool shared = false;
        std::size_t corners = 0;
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace &face = mesh->mFaces[f];
            corners += face.mNumIndices;
            for (unsigned c = 0; c < face.mNumIndices; ++c) {
                const unsigned v = face.mIndices[c];
                if (v >= vertices)
                    return; // not for a mesh that the validation would have refused
                shared = shared || used[v];
                used[v] = true;
            }
        }
        if (!shared || corners > std::numeric_limits<unsigned>::max())
            continue;

        // Each face's normal (Newell's, for polygons too), and the faces at each position.
        std::vector<aiVector3D> faceNormals(mesh->mNumFaces);
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace &face = mesh->mFaces[f];
            aiVector3D n;
            for (unsigned c = 0; c < face.mNumIndices; ++c) {
                const aiVector3D &a = mesh->mVertices[face.mIndices[c]];
                const aiVector3D &b = mesh->mVertices[face.mIndices[(c + 1) % face.mNumIndices]];
                n += aiVector3D((a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x),
                                (a.x - b.x) * (a.y + b.y));
            }
            const float length = n.Length();
            faceNormals[f] = std::isfinite(length) && length > 0.0f ? n / length : aiVector3D();
        }
        std::vector<unsigned> place(vertices); // the position's number, for each vertex
        {
            std::unordered_map<std::string, unsigned> places;
            for (unsigned v = 0; v < vertices; ++v) {
                const std::string key(reinterpret_cast<const char *>(&mesh->mVertices[v]),
                                      sizeof(aiVector3D));
                place[v] = places.emplace(key, unsigned(places.size())).first->second;
            }
        }
        const std::size_t places = *std::max_element(place.begin(), place.end()) + 1;
        std::vector<unsigned> first(places + 1), faceAt(corners);
        for (unsigned f = 0; f < mesh->mNumFaces; ++f)
            for (unsigned c = 0; c < mesh->mFaces[f].mNumIndices; ++c)
                ++first[place[mesh->mFaces[f].mIndices[c]] + 1];
        for (std::size_t p = 0; p < places; ++p)
            first[p + 1] += first[p];
        {
            std::vector<unsigned> next(first.begin(), first.end() - 1);
            for (unsigned f = 0; f < mesh->mNumFaces; ++f)
                for (unsigned c = 0; c < mesh->mFaces[f].mNumIndices; ++c)
                    faceAt[next[place[mesh->mFaces[f].mIndices[c]]]++] = f;
        }

        // Each corner's normal; a vertex for each normal that a vertex's corners have.
        std::vector<aiVector3D> normals;
        std::vector<unsigned> source; // the vertex that each new one copies
        std::vector<std::vector<unsigned>> made(vertices); // the new vertices of each vertex
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            aiFace &face = mesh->mFaces[f];
            for (unsigned c = 0; c < face.mNumIndices; ++c) {
                const unsigned v = face.mIndices[c];
                aiVector3D n = faceNormals[f];
                for (unsigned k = first[place[v]]; k < first[place[v] + 1]; ++k) {
                    const unsigned g = faceAt[k];
                    if (g != f && faceNormals[g] * faceNormals[f] >= limit)
                        n += faceNormals[g];
                }
                const float length = n.Length();
                n = length > 0.0f ? n / length : n;
                unsigned index = 0;
                const auto same = std::find_if(made[v].begin(), made[v].end(),
                                               [&](unsigned m) { return normals[m] == n; });
                if (same != made[v].end()) {
                    index = *same;
                } else {
                    index = unsigned(normals.size());
                    normals.push_back(n);
                    source.push_back(v);
                    made[v].push_back(index);
                }
                face.mIndices[c] = index;
            }
        }
        const auto copy = [&](auto *&values) {
            if (!values)
                return;
            using Value = std::remove_reference_t<decltype(*values)>;
            auto *own = new Value[source.size()];
            for (std::size_t k = 0; k < source.size(); ++k)
                own[k] = values[source[k]];
            delete[] values;
            values = own;
        };
        copy(mesh->mVertices);
        for (aiVector3D *&uvs : mesh->mTextureCoords)
            copy(uvs);
        for (aiColor4D *&colours : mesh->mColors)
            copy(colours);
        delete[] mesh->mTangents;
        mesh->mTangents = nullptr;
        delete[] mesh->mBitangents;
        mesh->mBitangents = nullptr;
        mesh->mNumVertices = unsigned(source.size());
        mesh->mNormals = new aiVector3D[source.size()];
        std::copy(normals.begin(), normals.end(), mesh->mNormals);
    }
}

std::shared_ptr<const SceneModel> readModel(const std::string &fileName, UpAxis up,
                                            std::string *error)
{
    const std::string cannotRead = readFailure(fileName);
    const std::string cannotShow
        = "cannot show the model " + printableLine(fileName, std::string::npos) + ": ";
    // Assimp would wait for ever on a FIFO, and calls a folder or an empty file a format it
    // does not know.
    const QFileInfo info(QFile::decodeName(fileName.c_str()));
    if (info.exists() && !info.isFile()) {
        *error = cannotRead + (info.isDir() ? "it is a folder" : "it is not a regular file");
        return nullptr;
    }
    if (info.exists() && info.size() == 0) {
        *error = cannotRead + "the file is empty";
        return nullptr;
    }
    Assimp::Importer importer;
    importer.SetPropertyFloat(AI_CONFIG_PP_GSN_MAX_SMOOTHING_ANGLE, smoothingAngle);
    // Collada's names are what the user gave; its ids are what an exporter made up.
    importer.SetPropertyBool(AI_CONFIG_IMPORT_COLLADA_USE_COLLADA_NAMES, true);
    // An axis the user names holds for the file's own coordinates, whatever its <up_axis>.
    importer.SetPropertyBool(AI_CONFIG_IMPORT_COLLADA_IGNORE_UP_DIRECTION, up != UpAxis::Auto);
    // Read and checked first, so that a model too large is refused before any work on it.
    const aiScene *scene = importer.ReadFile(fileName, aiProcess_ValidateDataStructure);
    if (!scene) {
        *error = cannotRead + reasonLine(importer.GetErrorString());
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
    makeNormalsOfSharedVertices(scene);
    const bool joinHere = joinsWrongly(scene);
    scene = importer.ApplyPostProcessing(
        aiProcess_Triangulate | aiProcess_GenSmoothNormals
        | (joinHere ? 0u : unsigned(aiProcess_JoinIdenticalVertices)));
    if (!scene) {
        *error = cannotRead + reasonLine(importer.GetErrorString());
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
        message = readFailure(fileName) + reasonLine(e.what());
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
