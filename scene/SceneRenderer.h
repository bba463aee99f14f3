// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_DEMO_SCENERENDERER_H
#define KORVANE_DEMO_SCENERENDERER_H

#include "Camera.h"

#include <korvane/KorvaneProxy.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvane {
namespace demo {

struct SceneModel;

/**
 * @brief Renders a model with OpenGL 3.3 and reads each frame back.
 *
 * The renderer makes its own OpenGL 3.3 core context through EGL on Mesa's surfaceless
 * platform, so it needs no window system, and draws into framebuffer objects of its own. A
 * frame comes back as 24-bit RGB with rows from the top, together with, if asked for, the part
 * under every pixel (16 bits each), taken from the same pass.
 *
 * A renderer belongs to the thread that called init(): render() and the destructor must run
 * there, and that thread must not make another context current in between.
 *
 * @code
 * korvane::demo::SceneRenderer renderer;
 * std::string error;
 * if (!renderer.init(&error)) {
 *     std::fprintf(stderr, "%s\n", error.c_str());
 *     return 1;
 * }
 * korvane::KorvaneProxy::Image frame;
 * korvane::demo::SceneRenderer::PartIds parts;
 * renderer.render(960, 640, korvane::demo::Camera(), frame, &parts);
 * // frame.data: 960 * 640 * 3 bytes; parts[y * 960 + x]: 0 or the part's index + 1
 * @endcode
 */
class SceneRenderer
{
public:
    /// The part under each pixel: 0 or the part's index in the model + 1.
    using PartIds = std::vector<std::uint16_t>;
    /// Part id of a pixel that shows no part; part i of the model has id i + 1.
    static constexpr std::uint16_t backgroundId = 0;

    /// Final frames are multisampled; interactive ones are not, and render about three times
    /// as fast on a software rasteriser.
    enum class Quality { Final, Interactive };

    SceneRenderer();
    /// Releases the context and everything made in it; on the thread that called init().
    ~SceneRenderer();

    SceneRenderer(const SceneRenderer &) = delete;
    SceneRenderer &operator=(const SceneRenderer &) = delete;

    /// Makes the context, current on the calling thread, and uploads @p model (null: the
    /// built-in assembly). On failure returns false and, if @p error is given, says why in one
    /// line; the renderer is then unusable but may be destroyed.
    bool init(std::string *error, std::shared_ptr<const SceneModel> model = nullptr);

    /// Uploads @p model (null: the built-in assembly) in place of the one shown. On failure,
    /// e.g. when OpenGL has no memory for it, returns false, says why in @p error, and keeps
    /// the model it had.
    bool setModel(std::shared_ptr<const SceneModel> model, std::string *error);
    /// The model that render() draws; null before a successful init().
    std::shared_ptr<const SceneModel> model() const;

    /**
     * Renders one @p width × @p height frame seen by @p camera and waits for it to be read
     * back into @p out (resized as needed, so that a reused image costs no allocation). If
     * @p partIds is given it receives width × height ids, rows from the top as well: the
     * part id of each pixel. Returns false if the size is not within 1..maximumSize(), leaving
     * @p out alone, or if OpenGL reports an error.
     */
    bool render(int width, int height, const Camera &camera, KorvaneProxy::Image &out,
                PartIds *partIds = nullptr, Quality quality = Quality::Final);

    /// The largest width and height that render() takes; 0 before a successful init().
    int maximumSize() const;
    /// Samples per pixel of final frames (1: no multisampling).
    int samples() const;
    /// The OpenGL renderer's name, e.g. "llvmpipe (LLVM 15.0.6, 256 bits)".
    std::string rendererName() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace demo
} // namespace korvane

#endif // KORVANE_DEMO_SCENERENDERER_H
