// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "RendererContext.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace korvane {
namespace demo {
namespace renderer {

namespace {

// One EGL display for the whole process, initialised by the first renderer and never
// terminated: eglTerminate() would pull it from under every other renderer, and Mesa unloads
// its driver then, losing a little memory on each cycle.
std::mutex displayMutex;
// Set under displayMutex, and only once eglInitialize() has succeeded: after a failure it is still
// EGL_NO_DISPLAY, and the next call tries again.
EGLDisplay sharedDisplay = EGL_NO_DISPLAY;

// Finds whole names only: searching for "EGL_KHR_image" in "EGL_KHR_image_base EGL_KHR_image", the
// first hit is followed by '_' and passed over, the second ends the list and counts.
bool hasExtension(const char *list, const char *name)
{
    // eglQueryString() returns null on failure, which counts as a list without extensions.
    if (!list)
        return false;
    const std::size_t length = std::strlen(name);
    for (const char *p = std::strstr(list, name); p; p = std::strstr(p + length, name)) {
        if ((p == list || p[-1] == ' ') && (p[length] == ' ' || p[length] == '\0'))
            return true;
    }
    return false;
}

// eglGetError() tells of the latest EGL call and resets the error, so this has to run before any
// other EGL call.
std::string eglFailure(const char *what)
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(eglGetError()));
    return std::string(what) + " (EGL error " + code + ")";
}

EGLDisplay acquireDisplay(std::string *error)
{
    // Held until the return, so that two first renderers on different threads cannot both
    // initialise the display.
    std::lock_guard<std::mutex> lock(displayMutex);
    if (sharedDisplay != EGL_NO_DISPLAY)
        return sharedDisplay;
    // Asked without a display, EGL lists its client extensions, which need no initialisation. The
    // test comes before eglGetProcAddress(), which may return an address even for a function that
    // is not supported.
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

} // namespace

bool createContext(EGLDisplay *displayOut, EGLContext *contextOut, std::string *error)
{
    const EGLDisplay display = *displayOut = acquireDisplay(error);
    if (display == EGL_NO_DISPLAY)
        return false;
    // The API is bound per thread and decides what eglCreateContext() makes; EGL's default is
    // OpenGL ES.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        *error = eglFailure("EGL offers no desktop OpenGL");
        return false;
    }
    // Without EGL_SURFACE_TYPE, EGL would look for configurations that can draw to windows, which
    // a surfaceless platform does not have.
    const EGLint configAttributes[]
        = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    // Finding no match is no error to eglChooseConfig(): it returns true with a count of 0, hence
    // the second test.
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
    const EGLContext context = *contextOut
        = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT) {
        *error = eglFailure("cannot create an OpenGL 3.3 core context");
        return false;
    }
    // If this fails, the context exists all the same and is the caller's to destroy through
    // contextOut.
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        *error = eglFailure("cannot make the OpenGL context current without a surface");
        return false;
    }
    return true;
}

} // namespace renderer
} // namespace demo
} // namespace korvane
