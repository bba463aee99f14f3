// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_DEMO_SCENERENDERERPRIVATE_H
#define KORVANE_DEMO_SCENERENDERERPRIVATE_H

#include "RenderTarget.h"
#include "RendererGl.h"
#include "RendererShaders.h"
#include "SceneRenderer.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace korvane {
namespace demo {

struct SceneRenderer::Private
{
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    renderer::PartProgram plainProgram;
    renderer::PartProgram richProgram;
    GLuint backgroundProgram = 0;
    // Parts with neither texture coordinates nor vertex colours: one vertex array for all, each
    // drawn from its place in the buffers by its base vertex.
    GLuint plainArray = 0;
    // The others: their attributes point to each part's place in the buffers in turn.
    GLuint richArray = 0;
    GLuint vertexBuffer = 0;
    GLuint indexBuffer = 0;
    // Texture coordinates and vertex colours, of the parts that have them only.
    GLuint extraBuffer = 0;
    std::vector<GLuint> textures;
    // For the surfaces of rich parts that have no texture.
    GLuint whiteTexture = 0;
    GLint maximumTextureSize = 0;
    GLuint emptyArray = 0;
    // One draw call per surface of a part.
    struct Draw
    {
        Vector3 colour;
        GLuint part;
        GLint baseVertex;
        std::size_t indexOffset; // in bytes
        GLsizei indexCount;
    };
    std::vector<Draw> draws;
    // Where a rich part's attributes are, in bytes; -1 for none.
    struct RichPart
    {
        GLuint part;
        std::size_t vertexOffset;
        std::ptrdiff_t uvOffset;
        std::ptrdiff_t colourOffset;
    };
    struct RichDraw
    {
        Draw draw;
        std::size_t richPart; // into richParts
        GLuint texture;
    };
    std::vector<RichPart> richParts;
    std::vector<RichDraw> richDraws;
    std::shared_ptr<const SceneModel> model;
    int maximumSize = 0;
    int samples = 1;
    int width = 0;
    int height = 0;
    // Drawn into with multisampling (when samples > 1), resolved into the single-sampled one.
    renderer::Target drawTarget;
    renderer::Target resolveTarget;

    // In SceneRenderer.cpp: the programs, the limits and the targets.
    bool compile(std::string *error);
    bool resize(int w, int h);
    // In RendererParts.cpp: the model's buffers, textures and draw calls.
    bool upload(std::shared_ptr<const SceneModel> newModel, std::string *error);
    void releaseGeometry();
    void drawParts(const Matrix4 &view, const Matrix4 &projection);
};

} // namespace demo
} // namespace korvane

#endif // KORVANE_DEMO_SCENERENDERERPRIVATE_H
