// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "ModelNames.h"

#include <assimp/commonMetaData.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace korvane {
namespace demo {
namespace loader {

namespace {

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
        if (!startsWith(name, prefix))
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

bool allDigits(const std::string &text, std::size_t from = 0)
{
    std::size_t i = from;
    return skipDigits(text, &i) && i == text.size();
}

// "mesh002", "Mesh_3", "Geometry-mesh002" and "Geometry-mesh002Node": the ids that exporters
// and converters give geometry the user left nameless, and the nodes made for it.
bool isNumberedMeshId(const std::string &name)
{
    std::string rest = name;
    if (rest.size() > 9 && equalsIgnoringCase(rest.substr(0, 9), "geometry-"))
        rest.erase(0, 9);
    if (rest.size() > 4 && rest.compare(rest.size() - 4, 4, "Node") == 0)
        rest.resize(rest.size() - 4);
    if (rest.size() < 5 || !equalsIgnoringCase(rest.substr(0, 4), "mesh"))
        return false;
    std::size_t i = 4;
    if (rest[i] == '_' || rest[i] == '-')
        ++i;
    return allDigits(rest, i);
}

// A path or a file name, as CAD programs put into an STL file's solid name: "C:\Users\x\a.stl",
// "\\server\share\a.stl", "/home/x/a.stl" or "a.stl".
bool isFilePath(const std::string &name)
{
    if (name.size() >= 3 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':'
        && (name[2] == '\\' || name[2] == '/'))
        return true;
    if (startsWith(name, "\\\\") || startsWith(name, "/"))
        return true;
    return name.size() > 4 && equalsIgnoringCase(name.substr(name.size() - 4), ".stl");
}

} // namespace

bool startsWith(const std::string &text, const char *prefix)
{
    return text.rfind(prefix, 0) == 0;
}

bool equalsIgnoringCase(const std::string &a, const char *b)
{
    const std::size_t length = std::strlen(b);
    return a.size() == length && std::equal(a.begin(), a.end(), b, [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x))
                   == std::tolower(static_cast<unsigned char>(y));
           });
}

Reader readerOf(const aiScene *scene, const std::string &fileName)
{
    // Most readers say who they are; the file's extension is for those that do not.
    aiString format;
    if (scene->mMetaData && scene->mMetaData->Get(AI_METADATA_SOURCE_FORMAT, format)) {
        const std::string name = format.C_Str();
        const std::pair<const char *, Reader> readers[]
            = {{"glTF", Reader::Gltf},
               {"Wavefront Object", Reader::Obj},
               {"Stereolithography", Reader::Stl},
               {"Stanford Polygon", Reader::Ply},
               {"Collada", Reader::Collada},
               {"Autodesk FBX", Reader::Fbx},
               {"Discreet 3DS", Reader::ThreeDs},
               {"3mf", Reader::Printing},
               {"Additive manufacturing", Reader::Printing}};
        for (const auto &[prefix, reader] : readers) {
            if (startsWith(name, prefix))
                return reader;
        }
    }
    const std::size_t dot = fileName.find_last_of('.');
    const std::string extension
        = dot == std::string::npos ? std::string() : fileName.substr(dot + 1);
    const std::pair<const char *, Reader> extensions[]
        = {{"gltf", Reader::Gltf},   {"glb", Reader::Gltf},    {"obj", Reader::Obj},
           {"stl", Reader::Stl},     {"ply", Reader::Ply},     {"dae", Reader::Collada},
           {"fbx", Reader::Fbx},     {"3ds", Reader::ThreeDs}, {"3mf", Reader::Printing},
           {"amf", Reader::Printing}};
    for (const auto &[name, reader] : extensions) {
        if (equalsIgnoringCase(extension, name))
            return reader;
    }
    return Reader::Other;
}

bool isMadeUpName(const std::string &name, Source source, bool root, Reader reader,
                  const std::string &fileName)
{
    if (name.empty() || isGltfIndexName(name) || isPlaceholder(name))
        return true;
    if (equalsIgnoringCase(name, "default") || name == "defaultobject" || name == "$$$DUMMY"
        || name == "$dummy_root" || startsWith(name, "$ColladaAutoName$") || isNumberedMeshId(name))
        return true;
    if (reader == Reader::ThreeDs) {
        // Without a keyframer section the 3DS reader names nodes "3DSMesh_0", ..., and its
        // meshes are always named by their number.
        if ((startsWith(name, "3DSMesh_") && allDigits(name, 8))
            || (source == Source::Mesh && allDigits(name)))
            return true;
    }
    if (reader == Reader::Stl) {
        // The reader takes the solid's name up to the first space: "solid solid C:\..." comes
        // as "solid".
        if (isFilePath(name) || equalsIgnoringCase(name, "ascii")
            || equalsIgnoringCase(name, "solid"))
            return true;
    }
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

} // namespace loader
} // namespace demo
} // namespace korvane
