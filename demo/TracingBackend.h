// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_DEMO_TRACINGBACKEND_H
#define KORVANE_DEMO_TRACINGBACKEND_H

#include <korvane/KorvaneProxy.h>

#include <QSize>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace korvane {
namespace demo {

/**
 * @brief A backend in front of another one that writes a line for each call it passes on.
 *
 * Every operation but isConnected(), getCurrentImage() and processEvents() is written as one
 * line in the trace format ("postMouseDownEvent 10 300 1 1 0") and then forwarded, with its
 * result and anything it throws passed back unchanged. The line goes to a file, flushed at
 * once, and to a listener while that is enabled; with neither, no line is even formatted.
 * With input disabled (a view-only host), the mouse, wheel and key operations stop here: they
 * are neither written nor forwarded; the size and the part query still go through.
 *
 * The frames keep their pixels, but their ids are this backend's own: a new one each time the
 * inner backend's id changes, and each time the inner backend is replaced. A view compares ids
 * only for equality and keeps the last one for good, so the first frame of a new backend,
 * which may well carry the id of the old one's last, would otherwise never be shown.
 *
 * @code
 * auto tracing = std::make_shared<korvane::demo::TracingBackend>(scene);
 * tracing->setTraceFile(stdout);
 * korvane::KorvaneProxy proxy(tracing);
 * @endcode
 */
class TracingBackend : public ProxyBackend
{
public:
    using Listener = std::function<void(const std::string &line)>;

    /// Forwards to @p inner, which must not be null.
    explicit TracingBackend(std::shared_ptr<ProxyBackend> inner);
    ~TracingBackend() override;

    /// Writes each line, with its newline, to @p file and flushes it; null writes to no file.
    /// The file is not owned.
    void setTraceFile(std::FILE *file);
    /// Calls @p listener with each line (without a newline) while it is enabled.
    void setListener(Listener listener);
    void setListenerEnabled(bool enabled);
    bool isListenerEnabled() const { return m_listenerEnabled; }

    std::shared_ptr<ProxyBackend> inner() const { return m_inner; }
    /// Forwards to @p inner, which must not be null, from now on.
    void setInner(std::shared_ptr<ProxyBackend> inner);

    /// Whether the mouse, wheel and key operations go on to the backend; true at first.
    void setInputEnabled(bool enabled) { m_inputEnabled = enabled; }
    bool isInputEnabled() const { return m_inputEnabled; }

    /// The id (this backend's) and size of the frame that the last getCurrentImage() gave; id
    /// 0 for none.
    int lastFrameId() const { return m_lastFrameId; }
    QSize lastFrameSize() const { return m_lastFrameSize; }

    bool isConnected() override;
    void processEvents() override;
    std::pair<std::shared_ptr<KorvaneProxy::Image>, int> getCurrentImage() override;
    void postResize(int width, int height) override;
    void postMouseDownEvent(int x, int y, int button, int buttons, int modifiers) override;
    void postMouseUpEvent(int x, int y, int button, int buttons, int modifiers) override;
    void postMouseMotionEvent(int x, int y, int buttons, int modifiers) override;
    void postWheelBeginEvent(int x, int y, int modifiers) override;
    void postWheelMotionEvent(int x, int y, int modifiers, int delta) override;
    void postWheelEndEvent(int x, int y, int modifiers) override;
    void postKeyPressEvent(int x, int y, int key, int modifiers) override;
    void postKeyReleaseEvent(int x, int y, int key, int modifiers) override;
    std::map<std::string, std::vector<std::string>>
    partsInsideRectangle(float x1, float y1, float x2, float y2) override;

private:
    bool isTracing() const { return m_file || (m_listenerEnabled && m_listener); }
    void write(const std::string &line);

    std::shared_ptr<ProxyBackend> m_inner;
    std::FILE *m_file = nullptr;
    Listener m_listener;
    bool m_listenerEnabled = false;
    bool m_inputEnabled = true;
    int m_lastFrameId = 0;
    QSize m_lastFrameSize;
    bool m_innerFrameSeen = false; // whether m_innerFrameId is the current inner backend's
    int m_innerFrameId = 0;
    int m_frameId = 0; // the id given to the inner backend's frame m_innerFrameId
};

} // namespace demo
} // namespace korvane

#endif // KORVANE_DEMO_TRACINGBACKEND_H
