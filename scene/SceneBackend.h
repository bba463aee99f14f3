// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_DEMO_SCENEBACKEND_H
#define KORVANE_DEMO_SCENEBACKEND_H

#include "Camera.h"

#include <korvane/KorvaneProxy.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvane {
namespace demo {

struct SceneModel;

/**
 * @brief A proxy backend that renders a model on a thread of its own.
 *
 * The model is the built-in assembly unless the constructor or setModel() gives another; the
 * part query names the parts of the model that the newest frame shows. The render thread owns
 * a SceneRenderer. It renders whenever the view or the size changes (changes that come while a
 * frame renders are gathered into the next one) and publishes each finished frame under a new
 * id, 1 for the first; while nothing changes it renders nothing and the id stays. Changes in
 * quick succession, as in a drag, get quick frames without multisampling, and one multisampled
 * frame follows once the view has been still for a moment. Frames come at the size last posted
 * with postResize() only; nothing renders before the first. getCurrentImage() and the post
 * operations only take a short lock, so the GUI thread never waits for a frame.
 *
 * Input, in the proxy's conventions: a left drag orbits (with Shift it pans), a middle drag
 * pans, the wheel zooms by delta / 120 notches, 'R' (0x52) goes back to the model's home view
 * and the arrow keys (0x1012 to 0x1015) orbit in steps. partsInsideRectangle() answers from the
 * part ids of the newest published frame: under the key "parts", each part with a pixel inside
 * the rectangle, once, in scene order; nothing over the background.
 *
 * @code
 * std::string error;
 * auto model = korvane::demo::loadModel("pump.gltf", &error); // or null: the built-in one
 * auto scene = std::make_shared<korvane::demo::SceneBackend>(model);
 * if (!scene->start(&error))
 *     return fail(error);
 * korvane::KorvaneProxy proxy(scene);
 * korvane::RenderWidget view(&proxy);
 * view.show();
 * scene->setConnected(true);
 * proxy.notifyConnected();
 * // ... and before the proxy goes: scene->stop();
 * @endcode
 */
class SceneBackend : public ProxyBackend
{
public:
    /// The key under which partsInsideRectangle() lists the parts.
    static const std::string partsKey;
    /// The largest width and height rendered, and that the demo's view and the render
    /// server's framebuffer take. Mesa's llvmpipe fails above about 11,000 with multisampling,
    /// and an 8192 x 8192 frame already takes 3.6 GB there; 8K UHD (7680 x 4320) fits.
    static constexpr int maximumSide = 8192;

    /// Shows @p model, or the built-in assembly if it is null.
    explicit SceneBackend(std::shared_ptr<const SceneModel> model = nullptr);
    /// Stops the render thread, waiting for a frame that is rendering.
    ~SceneBackend() override;

    /// Starts the render thread and waits until its OpenGL context is ready. False, with the
    /// reason in @p error, if there is no usable OpenGL; the backend then never renders.
    bool start(std::string *error);
    /// Stops and joins the render thread; a frame that is rendering is finished first, and
    /// nothing renders afterwards. The newest frame stays available. Safe to call twice.
    void stop();

    /// What isConnected() answers from now on. Connecting again republishes the newest frame
    /// under a new id, so that a view that dropped it on disconnection shows it again.
    void setConnected(bool connected);
    /**
     * Shows @p model (null: the built-in assembly) from its home view instead of the model
     * shown. Safe from any thread. Before start() it only takes the model; while the render
     * thread runs it waits until the thread has uploaded the model, so call it from a thread
     * that may wait (a loader's, not the GUI thread) for a large model. On failure (OpenGL has
     * no memory for the model, or the backend has stopped) returns false with the reason in
     * @p error and keeps the model it had.
     */
    bool setModel(std::shared_ptr<const SceneModel> model, std::string *error = nullptr);
    /// The model shown; from setModel() on, the new one.
    std::shared_ptr<const SceneModel> model() const;
    /// Goes back to the model's home view.
    void resetView();
    /// The view that the next frame will be rendered with.
    Camera camera() const;
    /// True while nothing waits to be rendered, no frame is rendering and the newest frame is
    /// final.
    bool isIdle() const;
    /// The largest side that this OpenGL renders, at most maximumSide; 0 before start().
    int maximumSize() const { return m_maximumSize; }
    /// Why the size last posted gives no frames (too large, or OpenGL had no memory for it);
    /// empty while frames come.
    std::string renderFailure() const;
    /**
     * Calls @p listener each time getCurrentImage() has a new frame id, right after the frame
     * is published, on the thread that published it (mostly the render thread): a consumer
     * can wait for frames instead of polling for them. The listener must return at once; it
     * may call getCurrentImage(), but not setFrameListener(). Null removes it; once
     * setFrameListener() returns, the listener it replaced is no longer running and is never called
     * again.
     */
    void setFrameListener(std::function<void()> listener);

    bool isConnected() override;
    std::pair<std::shared_ptr<KorvaneProxy::Image>, int> getCurrentImage() override;
    void postResize(int width, int height) override;
    void postMouseDownEvent(int x, int y, int button, int buttons, int modifiers) override;
    void postMouseUpEvent(int x, int y, int button, int buttons, int modifiers) override;
    void postMouseMotionEvent(int x, int y, int buttons, int modifiers) override;
    void postWheelMotionEvent(int x, int y, int modifiers, int delta) override;
    void postKeyPressEvent(int x, int y, int key, int modifiers) override;
    std::map<std::string, std::vector<std::string>>
    partsInsideRectangle(float x1, float y1, float x2, float y2) override;

private:
    struct Frame
    {
        std::shared_ptr<KorvaneProxy::Image> image;
        // One id per pixel, rows from the top: 0 or the part's index in the model + 1.
        std::shared_ptr<std::vector<std::uint16_t>> partIds;
        // What the frame shows, for the names of the part ids.
        std::shared_ptr<const SceneModel> model;
        int width = 0;
        int height = 0;
        int id = 0;
    };

    // A model waiting for the render thread to upload it, and who waits for the outcome.
    struct ModelRequest
    {
        std::shared_ptr<const SceneModel> model;
        std::promise<std::string> done; // empty: uploaded
    };

    void run(std::promise<std::string> *ready);
    // Under m_stateMutex: wakes the render thread if the view is no longer @p before.
    void renderIfChanged(const Camera &before);
    // Makes @p frame the newest under the next id and returns the one it replaces.
    Frame publish(Frame frame);
    void frameChanged();

    std::atomic<bool> m_connected {false};
    std::atomic<int> m_maximumSize {0};
    std::thread m_thread;

    // What the render thread works from; guarded by m_stateMutex.
    mutable std::mutex m_stateMutex;
    std::condition_variable m_wake;
    std::shared_ptr<const SceneModel> m_model;
    std::shared_ptr<ModelRequest> m_modelRequest;
    Camera m_camera;
    int m_width = 0;
    int m_height = 0;
    bool m_dirty = false;
    bool m_started = false;
    bool m_running = false;
    bool m_rendering = false;
    bool m_stopping = false;
    // False while the newest frame was rendered quickly, without multisampling.
    bool m_refined = true;
    std::string m_renderFailure;
    // Where the pointer was last, for the next drag step.
    int m_lastX = 0;
    int m_lastY = 0;

    // One model change at a time.
    std::mutex m_modelMutex;

    // The newest published frame; guarded by m_frameMutex, held only to copy or swap it.
    mutable std::mutex m_frameMutex;
    Frame m_frame;

    // Held while the listener runs, so that replacing it waits for a call in progress.
    std::mutex m_listenerMutex;
    std::function<void()> m_frameListener;
};

} // namespace demo
} // namespace korvane

#endif // KORVANE_DEMO_SCENEBACKEND_H
