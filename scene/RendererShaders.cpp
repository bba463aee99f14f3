// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "RendererShaders.h"

#include <vector>

namespace korvane {
namespace demo {
namespace renderer {

namespace {

// Builds the OpenGL programs that draw a scene: one for plain parts, one for parts with texture
// coordinates or vertex colours, and one for the background. Both part programs join the same
// version line and lighting code to a main() of their own, so they shade alike. linkPrograms()
// runs the whole chain: sources go through compileShader() and linkProgram(), and
// PartProgram::link() then looks up the uniforms. A failure travels back as a 0 handle or false,
// with the reason in the error string. All of it needs a current OpenGL context.
const char *const sceneVertexShader = R"(#version 330 core
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
uniform mat4 uView;
uniform mat4 uProjection;
out vec3 vNormal;
out vec3 vPosition;
void main()
{
    vec4 position = uView * vec4(aPosition, 1.0);
    vPosition = position.xyz;
    vNormal = mat3(uView) * aNormal;
    gl_Position = uProjection * position;
}
)";

// Parts with texture coordinates or vertex colours: a program of their own, so that the
// others, usually all of a large model, cost no more for them.
const char *const richVertexShader = R"(#version 330 core
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec2 aUv;
layout(location = 3) in vec4 aColour;
uniform mat4 uView;
uniform mat4 uProjection;
out vec3 vNormal;
out vec3 vPosition;
out vec2 vUv;
out vec3 vColour;
void main()
{
    vec4 position = uView * vec4(aPosition, 1.0);
    vPosition = position.xyz;
    vNormal = mat3(uView) * aNormal;
    vUv = aUv;
    vColour = aColour.rgb;
    gl_Position = uProjection * position;
}
)";

// Only blanks and comments may come before a #version directive, so it is a string of its own that
// link() puts ahead of the lighting code.
const char *const fragmentVersion = "#version 330 core\n";

// Lit in view space, so that every side the user turns to the camera is well lit.
const char *const lighting = R"(
in vec3 vNormal;
in vec3 vPosition;
uniform vec3 uColour;
uniform uint uPart;
layout(location = 0) out vec4 fColour;
layout(location = 1) out uint fPart;
vec3 lit(vec3 base)
{
    vec3 n = normalize(vNormal);
    vec3 v = normalize(-vPosition);
    // Lit on the side the viewer sees, whichever way a file winds its triangles or points its
    // normals: the shading normal turns to the same side as the facet's, which faces the eye.
    vec3 facet = cross(dFdx(vPosition), dFdy(vPosition));
    if (dot(facet, v) < 0.0)
        facet = -facet;
    if (dot(n, facet) < 0.0)
        n = -n;
    vec3 key = normalize(vec3(-0.45, 0.75, 0.55));
    vec3 fill = normalize(vec3(0.7, -0.15, 0.45));
    float diffuse = max(dot(n, key), 0.0);
    float fillLight = max(dot(n, fill), 0.0);
    float specular = diffuse > 0.0 ? pow(max(dot(n, normalize(key + v)), 0.0), 64.0) : 0.0;
    float rim = pow(1.0 - max(dot(n, v), 0.0), 4.0);
    vec3 ambient = mix(vec3(0.16, 0.15, 0.14), vec3(0.30, 0.32, 0.36), 0.5 + 0.5 * n.y);
    vec3 colour = base * (ambient + 0.78 * diffuse + 0.22 * fillLight)
        + vec3(0.35 * specular + 0.08 * rim);
    return min(colour, vec3(1.0));
}
)";

// The part id is the draw's, whatever the texture: the tooltip's pick stays exact.
const char *const sceneFragmentMain = R"(
void main()
{
    fColour = vec4(lit(uColour), 1.0);
    fPart = uPart;
}
)";

// Images come with their top row first, and texture coordinates count v from the bottom.
const char *const richFragmentMain = R"(
in vec2 vUv;
in vec3 vColour;
uniform sampler2D uTexture;
void main()
{
    vec3 texel = texture(uTexture, vec2(vUv.x, 1.0 - vUv.y)).rgb;
    fColour = vec4(lit(uColour * vColour * texel), 1.0);
    fPart = uPart;
}
)";

// Three vertices made from gl_VertexID alone: (-1, -1), (3, -1) and (-1, 3). That one triangle
// covers the whole clip square, and vDown runs from 0 at y = -1 to 1 at y = 1; the 2 it has at the
// third corner is clipped away.
const char *const backgroundVertexShader = R"(#version 330 core
out float vDown;
void main()
{
    vec2 corner = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
    // The framebuffer is drawn upside down (see render()), so its bottom is the image's top.
    vDown = 0.5 + 0.5 * corner.y;
    gl_Position = vec4(corner, 0.0, 1.0);
}
)";

// Writes the same two outputs as the part programs. An id of 0 marks a pixel without a part, which
// is why part ids start at 1.
const char *const backgroundFragmentShader = R"(#version 330 core
in float vDown;
layout(location = 0) out vec4 fColour;
layout(location = 1) out uint fPart;
void main()
{
    fColour = vec4(mix(vec3(0.27, 0.31, 0.38), vec3(0.80, 0.82, 0.85), vDown), 1.0);
    fPart = 0u;
}
)";

// OpenGL joins the strings in order into one source; the null length array means that each ends at
// its terminator. Returns 0 on failure, with no shader left to delete, and then writes to error,
// which must not be null.
GLuint compileShader(GLenum type, const std::vector<const char *> &sources, std::string *error)
{
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, static_cast<GLsizei>(sources.size()), sources.data(), nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[512] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        *error = std::string("a shader does not compile: ") + log;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

GLuint linkProgram(const char *vertexSource, const std::vector<const char *> &fragmentSources,
                   std::string *error)
{
    const GLuint vertex = compileShader(GL_VERTEX_SHADER, {vertexSource}, error);
    if (!vertex)
        return 0;
    const GLuint fragment = compileShader(GL_FRAGMENT_SHADER, fragmentSources, error);
    if (!fragment) {
        glDeleteShader(vertex);
        return 0;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // Deleting an attached shader only marks it: it goes when the program does, so the program is
    // the one handle left to look after.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[512] = {};
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        *error = std::string("a shader program does not link: ") + log;
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

} // namespace

bool PartProgram::link(const char *vertex, const char *fragmentMain, std::string *error)
{
    program = linkProgram(vertex, {fragmentVersion, lighting, fragmentMain}, error);
    if (!program)
        return false;
    // Linking fixes the locations, so one lookup serves all later draws. A name the program does
    // not use gives -1, which the glUniform calls ignore.
    view = glGetUniformLocation(program, "uView");
    projection = glGetUniformLocation(program, "uProjection");
    colour = glGetUniformLocation(program, "uColour");
    part = glGetUniformLocation(program, "uPart");
    return true;
}

void PartProgram::use(const Matrix4 &viewMatrix, const Matrix4 &projectionMatrix) const
{
    // The glUniform calls act on the program in use, so this comes first. GL_FALSE means no
    // transposing: the matrices are read column by column.
    glUseProgram(program);
    glUniformMatrix4fv(view, 1, GL_FALSE, viewMatrix.data());
    glUniformMatrix4fv(projection, 1, GL_FALSE, projectionMatrix.data());
}

bool linkPrograms(PartProgram *plain, PartProgram *rich, GLuint *background, std::string *error)
{
    if (!plain->link(sceneVertexShader, sceneFragmentMain, error)
        || !rich->link(richVertexShader, richFragmentMain, error))
        return false;
    *background = linkProgram(backgroundVertexShader, {backgroundFragmentShader}, error);
    if (!*background)
        return false;
    // A sampler holds a texture unit's number, and the program remembers it, so setting it once,
    // with the program in use, is enough.
    glUseProgram(rich->program);
    glUniform1i(glGetUniformLocation(rich->program, "uTexture"), 0);
    glUseProgram(0);
    return true;
}

} // namespace renderer
} // namespace demo
} // namespace korvane
