// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_DEMO_MODELPARTS_H
#define KORVANE_DEMO_MODELPARTS_H

#include "ModelNames.h"
#include "ModelTextures.h"
#include "SceneModel.h"

#include <assimp/matrix3x3.h>
#include <assimp/matrix4x4.h>
#include <assimp/types.h>

#include <cstdint>
#include <string>
#include <vector>

// Holds what a walk over an imported scene's nodes needs to fill the caller's SceneModel. walk()
// takes a node with its parent's transform, while addPart() and addMesh() take the transform for
// the node or mesh they handle. The texture reader is built on the same model's textures, so the
// numbers it returns are indexes into that list.
struct aiMesh;
struct aiNode;
struct aiScene;

namespace korvane {
namespace demo {
namespace loader {

// Turns the file's nodes into the model's parts: their triangles in world coordinates, their
// names, colours and textures.
class PartBuilder
{
public:
    PartBuilder(const aiScene *scene, const std::string &fileName, Reader reader, bool joinVertices,
                SceneModel *model)
        : m_scene(scene),
          m_fileName(fileName),
          m_reader(reader),
          m_joinVertices(joinVertices),
          m_model(model),
          m_textures(scene, fileName, &model->textures)
    { }

    void walk(const aiNode *node, const aiMatrix4x4 &parentTransform);

private:
    void addPart(const aiNode *node, const aiMatrix4x4 &transform);

    bool addMesh(const aiMesh *mesh, const aiMatrix4x4 &transform,
                 const aiMatrix3x3 &normalTransform, const aiVector3D *uvs,
                 const aiColor4D *colours, ScenePart *part) const;

    static void joinVertices(const aiMesh *mesh, const aiVector3D *uvs, const aiColor4D *colours,
                             std::vector<unsigned> *kept, std::vector<std::uint32_t> *moved);

    const aiScene *m_scene;
    // A reference, not a copy: the string given to the constructor must outlive the builder.
    const std::string &m_fileName;
    Reader m_reader;
    bool m_joinVertices;
    // Not owned, and never null: the constructor already takes the address of its textures.
    SceneModel *m_model;
    TextureReader m_textures;
};

} // namespace loader
} // namespace demo
} // namespace korvane

#endif // KORVANE_DEMO_MODELPARTS_H
