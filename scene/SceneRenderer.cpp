// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "SceneRenderer.h"

#include "RendererContext.h"
#include "SceneRendererPrivate.h"

#include <algorithm>
#include <cstdint>

namespace korvane {
namespace demo {

namespace {

// Draws a model off screen through OpenGL and copies the colours, and on request the part ids,
// into the caller's memory. init() creates the context, then compiles and queries limits, then
// uploads the model; render() sizes the targets, draws background and parts, resolves
// multisampling if used, and reads back. A maximumSize of 0 marks a renderer that is not usable,
// and the public methods test it before touching OpenGL.
constexpr int wantedSamples = 4;

} // namespace

bool SceneRenderer::Private::compile(std::string *error)
{
    if (!renderer::linkPrograms(&plainProgram, &richProgram, &backgroundProgram, error))
        return false;
    // The core profile draws nothing without a vertex array, even the background's.
    glGenVertexArrays(1, &emptyArray);
    // A single white pixel leaves a colour unchanged when multiplied with it, so surfaces without
    // a texture can go through the same program as textured ones.
    glGenTextures(1, &whiteTexture);
    glBindTexture(GL_TEXTURE_2D, whiteTexture);
    const std::uint8_t white[4] = {255, 255, 255, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    // The default minifying filter expects mipmaps; without them the texture would count as
    // incomplete and not sample as white.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);

    GLint renderbufferSize = 0, viewport[2] = {0, 0}, colourSamples = 0, integerSamples = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbufferSize);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    glGetIntegerv(GL_MAX_SAMPLES, &colourSamples);
    glGetIntegerv(GL_MAX_INTEGER_SAMPLES, &integerSamples);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maximumTextureSize);
    // One limit serves for both width and height, so the smallest of the three values applies.
    maximumSize = std::min({renderbufferSize, viewport[0], viewport[1]});
    // Colours and integer part ids are drawn in the same pass and need equal sample counts, so the
    // lower limit decides: 8 for colour and 4 for integers gives 4. The result is at least 1,
    // which turns multisampling off.
    samples = std::max(1, std::min({wantedSamples, colourSamples, integerSamples}));
    if (glGetError() != GL_NO_ERROR) {
        *error = "OpenGL reports an error while the shaders are set up";
        return false;
    }
    return true;
}

bool SceneRenderer::Private::resize(int w, int h)
{
    if (w == width && h == height)
        return true;
    drawTarget.destroy();
    resolveTarget.destroy();
    // Cleared before anything is created, so that after a failure the next call with the same size
    // tries again instead of returning early with destroyed targets.
    width = height = 0;
    // The single-sampled target is drawn into directly for interactive frames.
    if (samples > 1 && !drawTarget.create(w, h, samples))
        return false;
    if (!resolveTarget.create(w, h, 0))
        return false;
    width = w;
    height = h;
    return true;
}

SceneRenderer::SceneRenderer() : d(std::make_unique<Private>()) { }

SceneRenderer::~SceneRenderer()
{
    if (d->context != EGL_NO_CONTEXT) {
        // OpenGL names mean something only in their own context, so they are deleted only while it
        // is current. The context is then unbound before it is destroyed, as destruction of a
        // current context is deferred.
        if (eglGetCurrentContext() == d->context) {
            d->drawTarget.destroy();
            d->resolveTarget.destroy();
            d->releaseGeometry();
            glDeleteVertexArrays(1, &d->emptyArray);
            glDeleteTextures(1, &d->whiteTexture);
            glDeleteProgram(d->plainProgram.program);
            glDeleteProgram(d->richProgram.program);
            glDeleteProgram(d->backgroundProgram);
            eglMakeCurrent(d->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        eglDestroyContext(d->display, d->context);
    }
    // Frees what EGL keeps for this thread; the thread needs no EGL after its renderer.
    if (d->display != EGL_NO_DISPLAY)
        eglReleaseThread();
}

bool SceneRenderer::init(std::string *error, std::shared_ptr<const SceneModel> model)
{
    // The display also stays set after an attempt that failed later on, so such a renderer cannot
    // be initialised again.
    if (d->display != EGL_NO_DISPLAY) {
        if (error)
            *error = "the renderer is set up already";
        return false;
    }
    std::string message;
    // The steps depend on this order, and the first to fail stops the chain with its message.
    if (renderer::createContext(&d->display, &d->context, &message) && d->compile(&message)
        && d->upload(std::move(model), &message))
        return true;
    // compile() may already have set the limit before upload() failed; resetting it makes render()
    // and setModel() refuse from now on.
    d->maximumSize = 0;
    if (error)
        *error = message;
    return false;
}

bool SceneRenderer::setModel(std::shared_ptr<const SceneModel> model, std::string *error)
{
    std::string message = "the renderer is not set up";
    if (d->maximumSize > 0 && d->upload(std::move(model), &message))
        return true;
    if (error)
        *error = message;
    return false;
}

std::shared_ptr<const SceneModel> SceneRenderer::model() const
{
    return d->model;
}

bool SceneRenderer::render(int width, int height, const Camera &camera, KorvaneProxy::Image &out,
                           PartIds *partIds, Quality quality)
{
    // The lower bound also protects the aspect ratio below from a division by zero.
    if (d->maximumSize == 0 || width < 1 || height < 1 || width > d->maximumSize
        || height > d->maximumSize)
        return false;
    if (!d->resize(width, height))
        return false;

    // Interactive frames go straight into the single-sampled target, which spares them the resolve
    // step.
    const bool multisample = d->samples > 1 && quality == Quality::Final;
    const renderer::Target &draw = multisample ? d->drawTarget : d->resolveTarget;
    glBindFramebuffer(GL_FRAMEBUFFER, draw.framebuffer);
    const GLenum both[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    // Draw buffers are state of the framebuffer, and the resolve loop below leaves the
    // single-sampled one with only its second attachment enabled. Without this call an interactive
    // frame after a final one would lose its colours.
    glDrawBuffers(2, both);
    glViewport(0, 0, width, height);

    // The background takes the place of a colour clear: three vertices without any attributes,
    // drawn with no depth test or depth writes.
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glUseProgram(d->backgroundProgram);
    glBindVertexArray(d->emptyArray);
    glDrawArrays(GL_TRIANGLES, 0, 3);

    glEnable(GL_DEPTH_TEST);
    // glClear obeys the depth mask, so writing must be enabled again before the depth buffer is
    // cleared.
    glDepthMask(GL_TRUE);
    glClear(GL_DEPTH_BUFFER_BIT);
    // Drawn upside down, so that glReadPixels, which reads bottom row first, hands back the
    // rows from the top as the frame needs them, with no flip on the CPU afterwards.
    Matrix4 projection = camera.projectionMatrix(float(width) / float(height));
    // Negates the matrix row that yields y, elements 1, 5, 9 and 13. The mirroring also reverses
    // the winding of triangles on screen, which matters to any face culling.
    for (int column = 0; column < 4; ++column)
        projection[column * 4 + 1] = -projection[column * 4 + 1];
    d->drawParts(camera.viewMatrix(), projection);

    if (multisample) {
        // Each attachment on its own: a blit copies one read buffer to every draw buffer.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, d->drawTarget.framebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, d->resolveTarget.framebuffer);
        for (int i = 0; i < 2; ++i) {
            const GLenum target[2] = {i == 0 ? GL_COLOR_ATTACHMENT0 : GLenum(GL_NONE),
                                      i == 1 ? GL_COLOR_ATTACHMENT1 : GLenum(GL_NONE)};
            glReadBuffer(both[i]);
            glDrawBuffers(2, target);
            // GL_NEAREST is required for the integer attachment, and a multisample resolve needs
            // source and destination of equal size.
            glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT,
                              GL_NEAREST);
        }
    }

    glBindFramebuffer(GL_READ_FRAMEBUFFER, d->resolveTarget.framebuffer);
    // The default alignment of 4 would pad rows: at width 5, a row of 15 colour bytes would take
    // 16 and overrun the tightly sized buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Widened before multiplying, since three bytes per pixel at 30000 by 30000 exceeds a 32-bit
    // int.
    out.data.resize(std::size_t(3) * std::size_t(width) * std::size_t(height));
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, out.data.data());
    if (partIds) {
        partIds->resize(std::size_t(width) * std::size_t(height));
        glReadBuffer(GL_COLOR_ATTACHMENT1);
        glReadPixels(0, 0, width, height, GL_RED_INTEGER, GL_UNSIGNED_SHORT, partIds->data());
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    out.width = width;
    out.height = height;
    // Errors surface only here, after the buffers have been written, so on this failure the
    // caller's image has already been overwritten.
    return glGetError() == GL_NO_ERROR;
}

int SceneRenderer::maximumSize() const
{
    return d->maximumSize;
}

// Stays at 1 until compile() has read the driver's limits.
int SceneRenderer::samples() const
{
    return d->samples;
}

std::string SceneRenderer::rendererName() const
{
    if (d->maximumSize == 0)
        return std::string();
    const GLubyte *name = glGetString(GL_RENDERER);
    // glGetString returns null on an error, from which a std::string must not be constructed.
    return name ? reinterpret_cast<const char *>(name) : "";
}

} // namespace demo
} // namespace korvane
