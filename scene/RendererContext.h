// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_DEMO_RENDERERCONTEXT_H
#define KORVANE_DEMO_RENDERERCONTEXT_H

#include "RendererGl.h"

#include <string>

namespace korvane {
namespace demo {
namespace renderer {

// Makes an OpenGL 3.3 core context on the process's surfaceless EGL display, current on the
// calling thread. Sets @p display and @p context as far as it gets, so that the caller can
// release what was made; false, with the reason in @p error, if it does not get to the end.
bool createContext(EGLDisplay *display, EGLContext *context, std::string *error);

} // namespace renderer
} // namespace demo
} // namespace korvane

#endif // KORVANE_DEMO_RENDERERCONTEXT_H
