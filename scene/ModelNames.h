// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_DEMO_MODELNAMES_H
#define KORVANE_DEMO_MODELNAMES_H

#include <string>

struct aiNode;
struct aiScene;

namespace korvane {
namespace demo {
namespace loader {

// Which of Assimp's readers read the file: their own names for things differ.
enum class Reader { Gltf, Obj, Stl, Ply, Collada, Fbx, ThreeDs, Printing, Other };

// Whether a name is a node's or a mesh's: some readers make up names for one kind only.
enum class Source { Node, Mesh };

bool startsWith(const std::string &text, const char *prefix);
bool equalsIgnoringCase(const std::string &a, const char *b);

Reader readerOf(const aiScene *scene, const std::string &fileName);

// Assimp's readers name what the file leaves nameless: the glTF reader "nodes[1]" and
// "meshes[2]" (with "-1" for a mesh's further primitives), others placeholders such as
// "<STL_BINARY>", "defaultobject", "$ColladaAutoName$_3", "3DSMesh_0" or, for the root, the
// file's name. Exporters have placeholders of their own: "default" (OBJ groups and others),
// "Geometry-mesh002Node", an STL solid named after the file it was saved to.
bool isMadeUpName(const std::string &name, Source source, bool root, Reader reader,
                  const std::string &fileName);

// The name of the node's first mesh, or of the glTF mesh that the node's meshes were made from.
std::string firstMeshName(const aiScene *scene, const aiNode *node);

} // namespace loader
} // namespace demo
} // namespace korvane

#endif // KORVANE_DEMO_MODELNAMES_H
