// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_DEMO_RENDERTARGET_H
#define KORVANE_DEMO_RENDERTARGET_H

#include "RendererGl.h"

namespace korvane {
namespace demo {
namespace renderer {

// A framebuffer with a colour, a part-id and a depth attachment, all renderbuffers.
struct Target
{
    GLuint framebuffer = 0;
    GLuint colour = 0;
    GLuint part = 0;
    GLuint depth = 0;

    // samples 0: single-sampled, as glReadPixels needs it.
    bool create(int width, int height, int samples);
    void destroy();
};

} // namespace renderer
} // namespace demo
} // namespace korvane

#endif // KORVANE_DEMO_RENDERTARGET_H
