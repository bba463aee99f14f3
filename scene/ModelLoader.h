// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_DEMO_MODELLOADER_H
#define KORVANE_DEMO_MODELLOADER_H

#include "SceneModel.h"

#include <memory>
#include <string>

namespace korvane {
namespace demo {

/**
 * Reads the model file @p fileName with Assimp: glTF 2.0, OBJ, STL, PLY, Collada, FBX, 3DS and
 * whatever else the installed Assimp reads.
 *
 * Polygons become triangles, meshes without normals get smooth ones (with sharp edges between
 * faces more than 60° apart), and identical vertices are joined. Each node of the file's scene
 * that holds triangles becomes one part, in the order of a walk of the node tree that visits a
 * node before its children, with the node's world transform applied. A part is named after its
 * node, after the node's first mesh when the node has no name, and "Part N" (N counting the
 * parts from 1) when neither has one; names that Assimp makes up for nameless nodes and meshes
 * ("nodes[1]", "meshes[2]", "<STL_BINARY>", the file's own name on the root, ...) count as
 * none. Each mesh is drawn in its material's base colour (glTF) or else its diffuse colour;
 * parts whose meshes have neither take a colour from a fixed palette, by their position, so
 * that parts next to each other in the file differ. The home view frames the whole model.
 *
 * Returns null, with one line in @p error that names the file and gives the reason, if the file
 * cannot be read, holds no triangles, or has more parts or triangles than SceneModel allows.
 * Safe to call from any thread, several at once.
 *
 * @code
 * std::string error;
 * std::shared_ptr<const korvane::demo::SceneModel> model
 *     = korvane::demo::loadModel("demo/models/pump.gltf", &error);
 * if (!model)
 *     std::fprintf(stderr, "%s\n", error.c_str());
 * @endcode
 */
std::shared_ptr<const SceneModel> loadModel(const std::string &fileName, std::string *error);

/// The file name patterns of the formats that loadModel() reads, separated by spaces, e.g.
/// "*.3ds *.dae *.fbx *.glb *.gltf *.obj *.ply *.stl ...".
std::string modelFilePatterns();

} // namespace demo
} // namespace korvane

#endif // KORVANE_DEMO_MODELLOADER_H
