// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_DEMO_RENDERERSHADERS_H
#define KORVANE_DEMO_RENDERERSHADERS_H

#include "Camera.h"
#include "RendererGl.h"

#include <string>

namespace korvane {
namespace demo {
namespace renderer {

// The uniforms of a program that draws parts.
struct PartProgram
{
    GLuint program = 0;
    GLint view = -1;
    GLint projection = -1;
    GLint colour = -1;
    GLint part = -1;

    bool link(const char *vertex, const char *fragmentMain, std::string *error);
    void use(const Matrix4 &viewMatrix, const Matrix4 &projectionMatrix) const;
};

// Links the programs for parts without texture coordinates and vertex colours (@p plain), for
// those with them (@p rich, its texture on unit 0), and for the background; false, with the
// reason in @p error, if one does not compile or link.
bool linkPrograms(PartProgram *plain, PartProgram *rich, GLuint *background, std::string *error);

} // namespace renderer
} // namespace demo
} // namespace korvane

#endif // KORVANE_DEMO_RENDERERSHADERS_H
