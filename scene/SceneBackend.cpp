// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "SceneBackend.h"

#include "SceneModel.h"
#include "SceneRenderer.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace korvane {
namespace demo {

namespace {

// Keys with a character arrive as the capital letter's code.
constexpr int keyR = 'R';

// Dragging 100 pixels turns the view by 40 degrees.
constexpr float degreesPerPixel = 0.4f;
constexpr float yawStep = 15.0f;
constexpr float pitchStep = 10.0f;
// How many replaced frames the render thread keeps for their buffers.
constexpr std::size_t spareFrames = 2;
// How long the view must stay still before a multisampled frame replaces a quick one.
constexpr std::chrono::milliseconds settleTime(120);

// The pixel under a normalised coordinate. A corner on a pixel's edge belongs to the pixel
// after it, as the widget's integer positions do; the slack absorbs float rounding of x / w.
int pixelIndex(float normalised, int size)
{
    // For example, 7 / 10 as a float is just under 0.7, and times 10 it would fall to pixel 6; the
    // added 1/256 of a pixel lifts it to 7. A coordinate of 1.0 gives size itself, which the last
    // clamp brings back to size - 1. The size must be at least 1.
    const double position = std::clamp(double(normalised), 0.0, 1.0) * size + 1.0 / 256.0;
    return std::clamp(static_cast<int>(std::floor(position)), 0, size - 1);
}

} // namespace

const std::string SceneBackend::partsKey = "parts";

// m_camera reads m_model, so m_model has to stay declared before it in the class.
SceneBackend::SceneBackend(std::shared_ptr<const SceneModel> model)
    : m_model(model ? std::move(model) : builtInModel()), m_camera(m_model->home)
{ }

SceneBackend::~SceneBackend()
{
    stop();
}

bool SceneBackend::start(std::string *error)
{
    if (m_thread.joinable()) {
        if (error)
            *error = "the render thread runs already";
        return false;
    }
    {
        // Set before the thread exists: from here on setModel() hands its model to the thread
        // instead of replacing m_model, which run() is about to copy.
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_started = true;
    }
    std::promise<std::string> ready;
    std::future<std::string> result = ready.get_future();
    // The thread owns the promise: set_value() may still be finishing when get() returns.
    m_thread = std::thread([this, promise = std::move(ready)]() mutable { run(&promise); });
    // Waits until run() reports; an empty string means success. After a failure run() returns at
    // once, so the join is short and leaves m_thread free for another start().
    const std::string failure = result.get();
    if (failure.empty())
        return true;
    m_thread.join();
    if (error)
        *error = failure;
    return false;
}

void SceneBackend::stop()
{
    {
        // Changing the flag under the mutex keeps the wake-up from falling between the render
        // thread's check of its condition and its sleep.
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

// The body of the render thread. The renderer is a local variable, so it is set up, used and
// destroyed on this one thread. Each turn of the loop either uploads a requested model or renders
// one frame, working on copies taken under m_stateMutex so that input is not held up meanwhile.
void SceneBackend::run(std::promise<std::string> *ready)
{
    SceneRenderer renderer;
    std::string error;
    std::shared_ptr<const SceneModel> model;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        model = m_model;
    }
    if (!renderer.init(&error, model)) {
        // A setModel() call may have queued a request since start() set m_started, and it waits
        // for an answer. Clearing m_started under the same lock makes later calls store their
        // model instead of waiting for a thread that is gone.
        std::shared_ptr<ModelRequest> request;
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            request = std::move(m_modelRequest);
            m_started = false;
        }
        if (request)
            request->done.set_value(error);
        ready->set_value(error);
        return;
    }
    // Set before the promise is fulfilled, so that maximumSize() is valid once start() returns.
    m_maximumSize = std::min(renderer.maximumSize(), maximumSide);
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_running = true;
    }
    ready->set_value(std::string());

    using Clock = std::chrono::steady_clock;
    Clock::time_point lastRender;
    std::vector<Frame> spares;
    for (;;) {
        Camera camera;
        Frame frame;
        SceneRenderer::Quality quality = SceneRenderer::Quality::Final;
        std::shared_ptr<ModelRequest> request;
        {
            std::unique_lock<std::mutex> lock(m_stateMutex);
            // A changed view alone is not enough: until postResize() has given a size, m_dirty
            // stays set and the thread sleeps on.
            const auto due
                = [this] { return m_stopping || m_modelRequest || (m_dirty && m_width > 0); };
            // After a final frame there is nothing to do until something changes. After a quick
            // one the sleep has a limit: if that frame ended at 1000 ms, a change at 1050 ms gets
            // another quick frame, while no change by 1120 ms lets the wait time out and leaves
            // the quality at Final.
            if (m_refined)
                m_wake.wait(lock, due);
            else if (m_wake.wait_until(lock, lastRender + settleTime, due))
                quality = SceneRenderer::Quality::Interactive;
            // else the view has settled: the same view again, multisampled.
            if (m_stopping)
                break;
            // A model goes before a frame; m_dirty is left as it is, so a view change that is also
            // waiting is not lost.
            request = std::move(m_modelRequest);
            if (!request) {
                // A change right after the last frame is part of a drag: keep up with it first.
                if (m_refined && Clock::now() - lastRender < settleTime)
                    quality = SceneRenderer::Quality::Interactive;
                // View, size and flags are taken in one locked step. A change that arrives while
                // this frame renders sets m_dirty again and so gets a frame of its own.
                camera = m_camera;
                frame.width = m_width;
                frame.height = m_height;
                m_dirty = false;
                m_rendering = true;
            }
        }
        if (request) {
            const bool uploaded = renderer.setModel(request->model, &error);
            {
                std::lock_guard<std::mutex> lock(m_stateMutex);
                // Only an uploaded model replaces the one shown. m_dirty asks for its first frame,
                // and m_refined drops the multisampled frame that the old view may still have been
                // due.
                if (uploaded) {
                    m_model = request->model;
                    m_camera = m_model->home;
                    m_dirty = true;
                    m_refined = true;
                }
            }
            // Answered after m_model is updated, so model() gives the new one as soon as
            // setModel() returns.
            request->done.set_value(uploaded ? std::string() : error);
            continue;
        }

        // Reuse the buffers of an older frame once nobody holds it any more: no one can take a
        // new hold on a frame that is no longer the newest, so a count of one stays one.
        const auto unused = std::find_if(spares.begin(), spares.end(), [](const Frame &spare) {
            return spare.image.use_count() == 1 && spare.partIds.use_count() == 1;
        });
        if (unused != spares.end()) {
            // Pairs with the release of the last holder's count, before its reads of the pixels.
            std::atomic_thread_fence(std::memory_order_acquire);
            frame.image = std::move(unused->image);
            frame.partIds = std::move(unused->partIds);
            spares.erase(unused);
        } else {
            // There is no spare yet, or consumers still hold them all.
            frame.image = std::make_shared<KorvaneProxy::Image>();
            frame.partIds = std::make_shared<std::vector<std::uint16_t>>();
        }
        frame.model = renderer.model();

        // postResize() takes any positive size, so the limit is checked here, before the renderer
        // is asked for anything.
        const bool tooLarge = frame.width > m_maximumSize || frame.height > m_maximumSize;
        const bool rendered = !tooLarge
            && renderer.render(frame.width, frame.height, camera, *frame.image, frame.partIds.get(),
                               quality);
        std::string failure;
        if (tooLarge)
            failure = "a " + std::to_string(frame.width) + "x" + std::to_string(frame.height)
                + " frame is larger than the renderer draws (at most "
                + std::to_string(m_maximumSize) + "x" + std::to_string(m_maximumSize) + ")";
        else if (!rendered)
            failure = "OpenGL could not draw a " + std::to_string(frame.width) + "x"
                + std::to_string(frame.height) + " frame (not enough memory for it?)";
        if (rendered) {
            // The first frame replaces an empty one, which has no buffers to keep. With two spares
            // already waiting, the replaced frame is simply let go. After a failure nothing is
            // published and the newest frame stays.
            Frame previous = publish(std::move(frame));
            frameChanged();
            if (previous.image && spares.size() < spareFrames)
                spares.push_back(std::move(previous));
        }
        // Taken after rendering, so that a slow frame does not use up the settle time.
        lastRender = Clock::now();
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_rendering = false;
        m_renderFailure = std::move(failure);
        // A size that cannot be rendered is not tried again until something changes.
        m_refined = !rendered || quality == SceneRenderer::Quality::Final;
    }
    // Stopping leaves the loop before a queued request is taken. Its caller is still waiting in
    // setModel() and would wait for good without this answer.
    std::shared_ptr<ModelRequest> request;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_running = false;
        request = std::move(m_modelRequest);
    }
    if (request)
        request->done.set_value("the renderer has stopped");
}

SceneBackend::Frame SceneBackend::publish(Frame frame)
{
    std::lock_guard<std::mutex> lock(m_frameMutex);
    // The id follows from the stored frame, not from a counter in run(), because setConnected()
    // raises it too. After the swap the parameter holds the old frame.
    frame.id = m_frame.id + 1;
    std::swap(m_frame, frame);
    return frame;
}

void SceneBackend::frameChanged()
{
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    if (m_frameListener)
        m_frameListener();
}

void SceneBackend::setFrameListener(std::function<void()> listener)
{
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    m_frameListener = std::move(listener);
}

// Input that leaves the camera as it was, such as a motion with no button down, starts no frame.
// One notification is enough, as only the render thread waits on m_wake.
void SceneBackend::renderIfChanged(const Camera &before)
{
    if (m_camera == before)
        return;
    m_dirty = true;
    m_wake.notify_one();
}

void SceneBackend::setConnected(bool connected)
{
    // exchange() gives the previous state, so only a change from disconnected to connected goes
    // on; a repeated true republishes nothing.
    if (m_connected.exchange(connected) || !connected)
        return;
    bool republished = false;
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        if (m_frame.image) {
            ++m_frame.id;
            republished = true;
        }
    }
    if (republished)
        frameChanged();
}

// m_modelMutex is held through the whole wait, so there is at most one request and a second caller
// cannot overwrite it. Must not be called on the render thread, and so not from the frame
// listener: it would wait for itself.
bool SceneBackend::setModel(std::shared_ptr<const SceneModel> model, std::string *error)
{
    if (!model)
        model = builtInModel();
    std::lock_guard<std::mutex> serial(m_modelMutex);
    std::future<std::string> done;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (m_stopping) {
            if (error)
                *error = "the renderer has stopped";
            return false;
        }
        if (!m_started) {
            // The render thread uploads it when it starts.
            m_model = std::move(model);
            m_camera = m_model->home;
            return true;
        }
        m_modelRequest = std::make_shared<ModelRequest>();
        m_modelRequest->model = std::move(model);
        done = m_modelRequest->done.get_future();
    }
    m_wake.notify_one();
    // Waits without m_stateMutex, which the render thread needs to take the request and answer it.
    const std::string failure = done.get();
    if (!failure.empty() && error)
        *error = failure;
    return failure.empty();
}

std::shared_ptr<const SceneModel> SceneBackend::model() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_model;
}

void SceneBackend::resetView()
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    const Camera before = m_camera;
    m_camera = m_model->home;
    renderIfChanged(before);
}

Camera SceneBackend::camera() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_camera;
}

bool SceneBackend::isIdle() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    // Idle also before start() and after stop(). A change made before the first size does not
    // count as waiting, but a quick frame does, since its final one is still due.
    return !m_running
        || (!m_rendering && !m_modelRequest && !(m_dirty && m_width > 0) && m_refined);
}

std::string SceneBackend::renderFailure() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_renderFailure;
}

bool SceneBackend::isConnected()
{
    return m_connected;
}

std::pair<std::shared_ptr<KorvaneProxy::Image>, int> SceneBackend::getCurrentImage()
{
    // One lock for both, so that the id belongs to the image. The copied pointer also raises the
    // use count, which keeps run() from drawing into a buffer that a caller still holds. Before
    // the first frame this is null and 0.
    std::lock_guard<std::mutex> lock(m_frameMutex);
    return {m_frame.image, m_frame.id};
}

void SceneBackend::postResize(int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    std::lock_guard<std::mutex> lock(m_stateMutex);
    // Posting the same size again costs no frame, and does not retry a size that failed.
    if (width == m_width && height == m_height)
        return;
    m_width = width;
    m_height = height;
    m_dirty = true;
    m_wake.notify_one();
}

void SceneBackend::postMouseDownEvent(int x, int y, int, int, int)
{
    // The first motion of a drag is measured from here.
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_lastX = x;
    m_lastY = y;
}

void SceneBackend::postMouseUpEvent(int x, int y, int, int, int)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_lastX = x;
    m_lastY = y;
}

void SceneBackend::postMouseMotionEvent(int x, int y, int buttons, int modifiers)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    const float dx = static_cast<float>(x - m_lastX);
    const float dy = static_cast<float>(y - m_lastY);
    // Updated with no button down too, so that a drag never starts with a jump from an old
    // position.
    m_lastX = x;
    m_lastY = y;
    const Camera before = m_camera;
    const bool panning = (buttons & ProxyButton::Middle)
        || ((buttons & ProxyButton::Left) && (modifiers & ProxyModifier::Shift));
    // The middle button wins over the left. Otherwise a drag of 10 pixels to the right orbits by
    // -4 degrees.
    if (panning)
        m_camera.pan(dx, dy, m_height);
    else if (buttons & ProxyButton::Left)
        m_camera.orbit(-dx * degreesPerPixel, -dy * degreesPerPixel);
    renderIfChanged(before);
}

void SceneBackend::postWheelMotionEvent(int, int, int, int delta)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    const Camera before = m_camera;
    // Divided as a float, so partial notches count: a delta of -60 zooms by -0.5.
    m_camera.zoom(static_cast<float>(delta) / 120.0f);
    renderIfChanged(before);
}

void SceneBackend::postKeyPressEvent(int, int, int key, int)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    const Camera before = m_camera;
    switch (key) {
    case keyR:
        m_camera = m_model->home;
        break;
    // The same direction as a left drag to the left, which gives a positive yaw as well.
    case ProxyKey::Left:
        m_camera.orbit(yawStep, 0.0f);
        break;
    case ProxyKey::Right:
        m_camera.orbit(-yawStep, 0.0f);
        break;
    case ProxyKey::Up:
        m_camera.orbit(0.0f, -pitchStep);
        break;
    case ProxyKey::Down:
        m_camera.orbit(0.0f, pitchStep);
        break;
    default:
        return;
    }
    renderIfChanged(before);
}

std::map<std::string, std::vector<std::string>>
SceneBackend::partsInsideRectangle(float x1, float y1, float x2, float y2)
{
    // clamp() lets NaN through, and converting it to an int in pixelIndex() would be undefined.
    if (std::isnan(x1) || std::isnan(y1) || std::isnan(x2) || std::isnan(y2))
        return {};
    std::shared_ptr<const std::vector<std::uint16_t>> ids;
    std::shared_ptr<const SceneModel> model;
    int width = 0, height = 0;
    {
        // Holding the pointers keeps these buffers out of reuse, so the pixels can be read after
        // the lock is released. The model comes from the frame, not from m_model, which may
        // already be a newer one.
        std::lock_guard<std::mutex> lock(m_frameMutex);
        ids = m_frame.partIds;
        model = m_frame.model;
        width = m_frame.width;
        height = m_frame.height;
    }
    if (!ids || !model || width <= 0 || height <= 0)
        return {};

    // Columns from the left and rows from the top, both corners included.
    const int c1 = pixelIndex(x1, width), c2 = pixelIndex(x2, width);
    // y counts from the bottom but rows from the top: in 100 rows, y = 0.25 is row 75. The corners
    // may come in either order, as the loops sort them.
    const int r1 = pixelIndex(1.0f - y1, height), r2 = pixelIndex(1.0f - y2, height);
    const std::vector<ScenePart> &parts = model->parts;
    // One slot more than there are parts, since id 0 is the background and part i has id i + 1.
    // Marking first and collecting names afterwards gives scene order and lists each part once.
    std::vector<bool> seen(parts.size() + 1, false);
    for (int row = std::min(r1, r2); row <= std::max(r1, r2); ++row) {
        const std::uint16_t *line = ids->data() + std::size_t(row) * std::size_t(width);
        for (int column = std::min(c1, c2); column <= std::max(c1, c2); ++column) {
            const std::uint16_t id = line[column];
            if (id < seen.size())
                seen[id] = true;
        }
    }
    std::vector<std::string> names;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (seen[i + 1])
            names.push_back(parts[i].name);
    }
    // Nothing hit gives an empty map, not the key with an empty list.
    if (names.empty())
        return {};
    return {{partsKey, names}};
}

} // namespace demo
} // namespace korvane
