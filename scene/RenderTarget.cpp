// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "RenderTarget.h"

namespace korvane {
namespace demo {
namespace renderer {

// Makes and frees an offscreen framebuffer whose three renderbuffers share one size and sample
// count; create() keeps the names it made even when it returns false, so destroy() releases them
// in either case.
bool Target::create(int width, int height, int samples)
{
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // The three arrays run in step: entry i is one buffer's name, format and attachment point.
    GLuint *names[] = {&colour, &part, &depth};
    const GLenum formats[] = {GL_RGBA8, GL_R16UI, GL_DEPTH_COMPONENT24};
    const GLenum points[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_DEPTH_ATTACHMENT};
    for (int i = 0; i < 3; ++i) {
        glGenRenderbuffers(1, names[i]);
        glBindRenderbuffer(GL_RENDERBUFFER, *names[i]);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, formats[i], width, height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, points[i], GL_RENDERBUFFER, *names[i]);
    }
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

void Target::destroy()
{
    const GLuint buffers[] = {colour, part, depth};
    // OpenGL ignores the name 0, so an empty target can be destroyed too.
    glDeleteRenderbuffers(3, buffers);
    glDeleteFramebuffers(1, &framebuffer);
    *this = Target();
}

} // namespace renderer
} // namespace demo
} // namespace korvane
