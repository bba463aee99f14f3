// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_DEMO_RENDERERGL_H
#define KORVANE_DEMO_RENDERERGL_H

// The renderer calls OpenGL 3.3 core and EGL directly, as Mesa's libraries export them.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>

#endif // KORVANE_DEMO_RENDERERGL_H
