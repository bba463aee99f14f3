// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "SceneRenderer.h"

#include "SceneModel.h"

#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

namespace korvane {
namespace demo {

namespace {

constexpr int wantedSamples = 4;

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

// One EGL display for the whole process, initialised by the first renderer and never
// terminated: eglTerminate() would pull it from under every other renderer, and Mesa unloads
// its driver then, losing a little memory on each cycle.
std::mutex displayMutex;
EGLDisplay sharedDisplay = EGL_NO_DISPLAY;

bool hasExtension(const char *list, const char *name)
{
    if (!list)
        return false;
    const std::size_t length = std::strlen(name);
    for (const char *p = std::strstr(list, name); p; p = std::strstr(p + length, name)) {
        if ((p == list || p[-1] == ' ') && (p[length] == ' ' || p[length] == '\0'))
            return true;
    }
    return false;
}

std::string eglFailure(const char *what)
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(eglGetError()));
    return std::string(what) + " (EGL error " + code + ")";
}

EGLDisplay acquireDisplay(std::string *error)
{
    std::lock_guard<std::mutex> lock(displayMutex);
    if (sharedDisplay != EGL_NO_DISPLAY)
        return sharedDisplay;
    if (!hasExtension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS),
                      "EGL_MESA_platform_surfaceless")) {
        *error = "EGL offers no surfaceless platform (EGL_MESA_platform_surfaceless)";
        return EGL_NO_DISPLAY;
    }
    const auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        *error = "EGL lacks eglGetPlatformDisplayEXT";
        return EGL_NO_DISPLAY;
    }
    EGLDisplay display
        = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
        *error = eglFailure("cannot initialise EGL on the surfaceless platform");
        return EGL_NO_DISPLAY;
    }
    sharedDisplay = display;
    return display;
}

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

// A framebuffer with a colour, a part-id and a depth attachment, all renderbuffers.
struct Target
{
    GLuint framebuffer = 0;
    GLuint colour = 0;
    GLuint part = 0;
    GLuint depth = 0;

    // samples 0: single-sampled, as glReadPixels needs it.
    bool create(int width, int height, int samples)
    {
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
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

    void destroy()
    {
        const GLuint buffers[] = {colour, part, depth};
        glDeleteRenderbuffers(3, buffers);
        glDeleteFramebuffers(1, &framebuffer);
        *this = Target();
    }
};

} // namespace

// The uniforms of a program that draws parts.
struct PartProgram
{
    GLuint program = 0;
    GLint view = -1;
    GLint projection = -1;
    GLint colour = -1;
    GLint part = -1;

    bool link(const char *vertex, const char *fragmentMain, std::string *error)
    {
        program = linkProgram(vertex, {fragmentVersion, lighting, fragmentMain}, error);
        if (!program)
            return false;
        view = glGetUniformLocation(program, "uView");
        projection = glGetUniformLocation(program, "uProjection");
        colour = glGetUniformLocation(program, "uColour");
        part = glGetUniformLocation(program, "uPart");
        return true;
    }

    void use(const Matrix4 &viewMatrix, const Matrix4 &projectionMatrix) const
    {
        glUseProgram(program);
        glUniformMatrix4fv(view, 1, GL_FALSE, viewMatrix.data());
        glUniformMatrix4fv(projection, 1, GL_FALSE, projectionMatrix.data());
    }
};

struct SceneRenderer::Private
{
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    PartProgram plainProgram;
    PartProgram richProgram;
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
    Target drawTarget;
    Target resolveTarget;

    bool createContext(std::string *error);
    bool compile(std::string *error);
    bool upload(std::shared_ptr<const SceneModel> newModel, std::string *error);
    void releaseGeometry();
    bool resize(int w, int h);
    void drawParts(const Matrix4 &view, const Matrix4 &projection);
};

bool SceneRenderer::Private::createContext(std::string *error)
{
    display = acquireDisplay(error);
    if (display == EGL_NO_DISPLAY)
        return false;
    if (!eglBindAPI(EGL_OPENGL_API)) {
        *error = eglFailure("EGL offers no desktop OpenGL");
        return false;
    }
    const EGLint configAttributes[]
        = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    if (!eglChooseConfig(display, configAttributes, &config, 1, &configs) || configs < 1) {
        // Rendering goes to framebuffer objects only, so a context without a config will do.
        if (!hasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_no_config_context")) {
            *error = eglFailure("EGL offers no configuration for OpenGL");
            return false;
        }
        config = EGL_NO_CONFIG_KHR;
    }
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                        3,
                                        EGL_CONTEXT_MINOR_VERSION,
                                        3,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                        EGL_NONE};
    context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT) {
        *error = eglFailure("cannot create an OpenGL 3.3 core context");
        return false;
    }
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        *error = eglFailure("cannot make the OpenGL context current without a surface");
        return false;
    }
    return true;
}

bool SceneRenderer::Private::compile(std::string *error)
{
    if (!plainProgram.link(sceneVertexShader, sceneFragmentMain, error)
        || !richProgram.link(richVertexShader, richFragmentMain, error))
        return false;
    backgroundProgram = linkProgram(backgroundVertexShader, {backgroundFragmentShader}, error);
    if (!backgroundProgram)
        return false;
    glUseProgram(richProgram.program);
    glUniform1i(glGetUniformLocation(richProgram.program, "uTexture"), 0);
    glUseProgram(0);
    // The core profile draws nothing without a vertex array, even the background's.
    glGenVertexArrays(1, &emptyArray);
    glGenTextures(1, &whiteTexture);
    glBindTexture(GL_TEXTURE_2D, whiteTexture);
    const std::uint8_t white[4] = {255, 255, 255, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);

    GLint renderbufferSize = 0, viewport[2] = {0, 0}, colourSamples = 0, integerSamples = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbufferSize);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    glGetIntegerv(GL_MAX_SAMPLES, &colourSamples);
    glGetIntegerv(GL_MAX_INTEGER_SAMPLES, &integerSamples);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maximumTextureSize);
    maximumSize = std::min({renderbufferSize, viewport[0], viewport[1]});
    samples = std::max(1, std::min({wantedSamples, colourSamples, integerSamples}));
    if (glGetError() != GL_NO_ERROR) {
        *error = "OpenGL reports an error while the shaders are set up";
        return false;
    }
    return true;
}

void SceneRenderer::Private::releaseGeometry()
{
    const GLuint buffers[] = {vertexBuffer, indexBuffer, extraBuffer};
    glDeleteBuffers(3, buffers);
    const GLuint arrays[] = {plainArray, richArray};
    glDeleteVertexArrays(2, arrays);
    glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
    vertexBuffer = indexBuffer = extraBuffer = plainArray = richArray = 0;
    textures.clear();
    draws.clear();
    richParts.clear();
    richDraws.clear();
    model.reset();
}

namespace {

// A texture with mipmaps, so that a small image of a large one does not shimmer; 0 for an
// image larger than OpenGL takes, which leaves its surfaces in their colour.
GLuint uploadTexture(const SceneTexture &image, GLint maximumSide)
{
    if (image.width < 1 || image.height < 1 || image.width > maximumSide
        || image.height > maximumSide
        || image.rgba.size()
            != std::size_t(4) * std::size_t(image.width) * std::size_t(image.height))
        return 0;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, image.rgba.data());
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

void pointPositions(std::size_t offset)
{
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                          reinterpret_cast<const void *>(offset + offsetof(Vertex, position)));
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                          reinterpret_cast<const void *>(offset + offsetof(Vertex, normal)));
}

} // namespace

bool SceneRenderer::Private::upload(std::shared_ptr<const SceneModel> newModel, std::string *error)
{
    if (!newModel)
        newModel = builtInModel();
    std::size_t vertexCount = 0, indexCount = 0, extraBytes = 0;
    for (const ScenePart &part : newModel->parts) {
        vertexCount += part.vertices.size();
        indexCount += part.indices.size();
        if (part.uvs.size() == part.vertices.size())
            extraBytes += part.uvs.size() * sizeof(part.uvs[0]);
        if (part.colours.size() == part.vertices.size())
            extraBytes += part.colours.size() * sizeof(part.colours[0]);
    }
    if (newModel->parts.size() > SceneModel::maximumParts
        || vertexCount > std::size_t(std::numeric_limits<GLint>::max())
        || indexCount > std::size_t(std::numeric_limits<GLsizei>::max())) {
        *error = "the model is too large for the renderer";
        return false;
    }

    std::vector<Draw> newDraws;
    std::vector<RichPart> newRichParts;
    std::vector<RichDraw> newRichDraws;
    GLuint arrays[2] = {0, 0}, buffers[3] = {0, 0, 0};
    std::vector<GLuint> newTextures;
    glGetError();
    for (const SceneTexture &texture : newModel->textures)
        newTextures.push_back(uploadTexture(texture, maximumTextureSize));
    glGenVertexArrays(2, arrays);
    glBindVertexArray(arrays[0]);
    glGenBuffers(3, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertexCount * sizeof(Vertex)), nullptr,
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                 static_cast<GLsizeiptr>(indexCount * sizeof(std::uint32_t)), nullptr,
                 GL_STATIC_DRAW);
    if (extraBytes > 0) {
        glBindBuffer(GL_COPY_WRITE_BUFFER, buffers[2]);
        glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(extraBytes), nullptr,
                     GL_STATIC_DRAW);
    }
    // Part by part, straight from the model: a large model is not copied once more.
    std::size_t firstVertex = 0, firstIndex = 0, extraOffset = 0;
    for (std::size_t i = 0; i < newModel->parts.size(); ++i) {
        const ScenePart &part = newModel->parts[i];
        glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(firstVertex * sizeof(Vertex)),
                        static_cast<GLsizeiptr>(part.vertices.size() * sizeof(Vertex)),
                        part.vertices.data());
        glBufferSubData(GL_ELEMENT_ARRAY_BUFFER,
                        static_cast<GLintptr>(firstIndex * sizeof(std::uint32_t)),
                        static_cast<GLsizeiptr>(part.indices.size() * sizeof(std::uint32_t)),
                        part.indices.data());
        RichPart rich {static_cast<GLuint>(i + 1), firstVertex * sizeof(Vertex), -1, -1};
        auto extra = [&](const void *data, std::size_t bytes) {
            glBufferSubData(GL_COPY_WRITE_BUFFER, static_cast<GLintptr>(extraOffset),
                            static_cast<GLsizeiptr>(bytes), data);
            const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(extraOffset);
            extraOffset += bytes;
            return offset;
        };
        if (part.uvs.size() == part.vertices.size() && !part.uvs.empty())
            rich.uvOffset = extra(part.uvs.data(), part.uvs.size() * sizeof(part.uvs[0]));
        if (part.colours.size() == part.vertices.size() && !part.colours.empty())
            rich.colourOffset
                = extra(part.colours.data(), part.colours.size() * sizeof(part.colours[0]));
        bool isRich = rich.colourOffset >= 0;
        for (const SceneSurface &surface : part.surfaces)
            isRich = isRich
                || (rich.uvOffset >= 0 && surface.texture >= 0
                    && std::size_t(surface.texture) < newTextures.size()
                    && newTextures[std::size_t(surface.texture)] != 0);
        if (isRich)
            newRichParts.push_back(rich);
        for (const SceneSurface &surface : part.surfaces) {
            if (surface.indexCount == 0
                || std::size_t(surface.firstIndex) + surface.indexCount > part.indices.size())
                continue;
            const Draw draw {surface.colour, static_cast<GLuint>(i + 1),
                             static_cast<GLint>(firstVertex),
                             (firstIndex + surface.firstIndex) * sizeof(std::uint32_t),
                             static_cast<GLsizei>(surface.indexCount)};
            if (!isRich) {
                newDraws.push_back(draw);
                continue;
            }
            const GLuint texture = rich.uvOffset >= 0 && surface.texture >= 0
                    && std::size_t(surface.texture) < newTextures.size()
                ? newTextures[std::size_t(surface.texture)]
                : 0;
            newRichDraws.push_back({draw, newRichParts.size() - 1, texture});
        }
        firstVertex += part.vertices.size();
        firstIndex += part.indices.size();
    }
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    pointPositions(0);
    // The rich parts' vertex array: the same index buffer, attributes set for each part.
    glBindVertexArray(arrays[1]);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glBindVertexArray(0);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);

    const GLenum failure = glGetError();
    if (failure != GL_NO_ERROR) {
        glDeleteBuffers(3, buffers);
        glDeleteVertexArrays(2, arrays);
        glDeleteTextures(static_cast<GLsizei>(newTextures.size()), newTextures.data());
        *error = failure == GL_OUT_OF_MEMORY
            ? "OpenGL has not enough memory for the model"
            : "OpenGL reports an error while the model is uploaded";
        return false;
    }
    releaseGeometry();
    plainArray = arrays[0];
    richArray = arrays[1];
    vertexBuffer = buffers[0];
    indexBuffer = buffers[1];
    extraBuffer = buffers[2];
    textures = std::move(newTextures);
    draws = std::move(newDraws);
    richParts = std::move(newRichParts);
    richDraws = std::move(newRichDraws);
    model = std::move(newModel);
    return true;
}

void SceneRenderer::Private::drawParts(const Matrix4 &view, const Matrix4 &projection)
{
    plainProgram.use(view, projection);
    glBindVertexArray(plainArray);
    for (const Draw &draw : draws) {
        glUniform3fv(plainProgram.colour, 1, draw.colour.data());
        glUniform1ui(plainProgram.part, draw.part);
        glDrawElementsBaseVertex(GL_TRIANGLES, draw.indexCount, GL_UNSIGNED_INT,
                                 reinterpret_cast<const void *>(draw.indexOffset), draw.baseVertex);
    }
    if (richDraws.empty()) {
        glBindVertexArray(0);
        return;
    }
    richProgram.use(view, projection);
    glBindVertexArray(richArray);
    glActiveTexture(GL_TEXTURE0);
    // What a disabled attribute reads: no texture offset, white.
    glVertexAttrib2f(2, 0.0f, 0.0f);
    glVertexAttrib4f(3, 1.0f, 1.0f, 1.0f, 1.0f);
    std::size_t pointed = std::size_t(-1);
    for (const RichDraw &rich : richDraws) {
        if (rich.richPart != pointed) {
            pointed = rich.richPart;
            const RichPart &part = richParts[pointed];
            glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
            pointPositions(part.vertexOffset);
            glBindBuffer(GL_ARRAY_BUFFER, extraBuffer);
            if (part.uvOffset >= 0) {
                glEnableVertexAttribArray(2);
                glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 0,
                                      reinterpret_cast<const void *>(part.uvOffset));
            } else {
                glDisableVertexAttribArray(2);
            }
            if (part.colourOffset >= 0) {
                glEnableVertexAttribArray(3);
                glVertexAttribPointer(3, 4, GL_UNSIGNED_BYTE, GL_TRUE, 0,
                                      reinterpret_cast<const void *>(part.colourOffset));
            } else {
                glDisableVertexAttribArray(3);
            }
        }
        glBindTexture(GL_TEXTURE_2D, rich.texture ? rich.texture : whiteTexture);
        glUniform3fv(richProgram.colour, 1, rich.draw.colour.data());
        glUniform1ui(richProgram.part, rich.draw.part);
        glDrawElements(GL_TRIANGLES, rich.draw.indexCount, GL_UNSIGNED_INT,
                       reinterpret_cast<const void *>(rich.draw.indexOffset));
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
}

bool SceneRenderer::Private::resize(int w, int h)
{
    if (w == width && h == height)
        return true;
    drawTarget.destroy();
    resolveTarget.destroy();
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
    if (d->display != EGL_NO_DISPLAY) {
        if (error)
            *error = "the renderer is set up already";
        return false;
    }
    std::string message;
    if (d->createContext(&message) && d->compile(&message) && d->upload(std::move(model), &message))
        return true;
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
    if (d->maximumSize == 0 || width < 1 || height < 1 || width > d->maximumSize
        || height > d->maximumSize)
        return false;
    if (!d->resize(width, height))
        return false;

    const bool multisample = d->samples > 1 && quality == Quality::Final;
    const Target &draw = multisample ? d->drawTarget : d->resolveTarget;
    glBindFramebuffer(GL_FRAMEBUFFER, draw.framebuffer);
    const GLenum both[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    glDrawBuffers(2, both);
    glViewport(0, 0, width, height);

    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glUseProgram(d->backgroundProgram);
    glBindVertexArray(d->emptyArray);
    glDrawArrays(GL_TRIANGLES, 0, 3);

    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glClear(GL_DEPTH_BUFFER_BIT);
    // Drawn upside down, so that glReadPixels, which reads bottom row first, hands back the
    // rows from the top as the frame needs them, with no flip on the CPU afterwards.
    Matrix4 projection = camera.projectionMatrix(float(width) / float(height));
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
            glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT,
                              GL_NEAREST);
        }
    }

    glBindFramebuffer(GL_READ_FRAMEBUFFER, d->resolveTarget.framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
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
    return glGetError() == GL_NO_ERROR;
}

int SceneRenderer::maximumSize() const
{
    return d->maximumSize;
}

int SceneRenderer::samples() const
{
    return d->samples;
}

std::string SceneRenderer::rendererName() const
{
    if (d->maximumSize == 0)
        return std::string();
    const GLubyte *name = glGetString(GL_RENDERER);
    return name ? reinterpret_cast<const char *>(name) : "";
}

} // namespace demo
} // namespace korvane
