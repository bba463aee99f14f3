// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_DEMO_MODELLOADER_H
#define KORVANE_DEMO_MODELLOADER_H

#include "SceneModel.h"

#include <memory>
#include <string>

namespace korvane {
namespace demo {

/// Which axis of a model file points up: the file's own (Auto), or the one the user names.
enum class UpAxis { Auto, X, Y, Z };

/**
 * Reads the model file @p fileName with Assimp: glTF 2.0, OBJ, STL, PLY, Collada, FBX, 3DS and
 * whatever else the installed Assimp reads.
 *
 * Polygons become triangles, meshes without normals get smooth ones (with sharp edges between
 * faces more than 60° apart), and identical vertices are joined. Each node of the file's scene
 * that holds triangles becomes one part, in the order of a walk of the node tree that visits a
 * node before its children, with the node's world transform applied. A part is named after its
 * node, after the node's first mesh when the node has no name, and "Part N" (N counting the
 * parts from 1) when neither has one; names that Assimp's readers or exporters make up for
 * nameless nodes and meshes ("nodes[1]", "meshes[2]", "<STL_BINARY>", "3DSMesh_0", "default",
 * "Geometry-mesh002Node", an STL solid named after a file's path, the file's own name on the
 * root, ...) count as none.
 *
 * The model is turned so that the axis @p up of the file points up (+y). UpAxis::Auto takes
 * the file's own: what the file's settings say (Collada's <up_axis>, FBX's UpAxis and
 * UpAxisSign), else z for STL, 3MF, AMF and 3DS, else y (glTF by definition, OBJ and PLY by
 * custom).
 *
 * Each mesh is drawn in its material's base colour (glTF) or else its diffuse colour; parts
 * whose meshes have neither take a colour from a fixed palette, by their position, so that
 * parts next to each other in the file differ. A material's base colour texture (glTF's
 * baseColorTexture, else the diffuse texture: Collada, FBX, OBJ's map_Kd, 3DS) shows, times
 * glTF's base colour factor, if the mesh has texture coordinates for it: an image embedded in
 * the file ("*0"), or an image file in the model's folder or below it (any other path counts
 * by its file name, in the model's folder; URLs are not followed). Each image may be at most
 * 8192 × 8192 pixels, and a model's images together at most 512 MB; an image that cannot be
 * read or is beyond these limits leaves its meshes in their colour. Vertex colours (PLY,
 * glTF's COLOR_0) show as well, times the material's colour if it has one.
 *
 * The home view frames the whole model.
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
std::shared_ptr<const SceneModel> loadModel(const std::string &fileName, std::string *error,
                                            UpAxis up = UpAxis::Auto);

/// Reads "auto", "x", "y" or "z" (in any case) into @p up; false for anything else.
bool parseUpAxis(const std::string &text, UpAxis *up);

/// The file name patterns of the formats that loadModel() reads, separated by spaces, e.g.
/// "*.3ds *.dae *.fbx *.glb *.gltf *.obj *.ply *.stl ...".
std::string modelFilePatterns();

} // namespace demo
} // namespace korvane

#endif // KORVANE_DEMO_MODELLOADER_H
