// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "RenderWidget.h"

#include <korvane/KorvaneProxy.h>

#include "Pixels.h"

#include <QColor>
#include <QCursor>
#include <QImage>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QRectF>
#include <QResizeEvent>
#include <QSize>
#include <QString>
#include <QTextDocument>
#include <QToolTip>
#include <QWheelEvent>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <utility>

namespace korvane {

namespace {

// Off below info by default: QT_LOGGING_RULES="korvane.graphics.debug=true" shows what the
// widget drops.
Q_LOGGING_CATEGORY(lcGraphics, "korvane.graphics", QtInfoMsg)

void logDropped(const char *operation, const char *what)
{
    qCDebug(lcGraphics, "%s threw, dropped: %s", operation, what);
}

// One call into the proxy: an exception derived from std::exception is logged, naming the
// operation, and goes on to the handler's guard, which drops it.
template<typename Call>
auto logged(const char *operation, Call call) -> decltype(call())
{
    try {
        return call();
    } catch (const std::exception &e) {
        logDropped(operation, e.what());
        throw;
    }
}

constexpr int pollIntervalMs = 10;
constexpr int hoverDelayMs = 500;
constexpr int tooltipTimeMs = 1000;

int toProxyButton(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return ProxyButton::Left;
    case Qt::MiddleButton:
        return ProxyButton::Middle;
    case Qt::RightButton:
        return ProxyButton::Right;
    default:
        return ProxyButton::NoButton;
    }
}

int toProxyButtons(Qt::MouseButtons buttons)
{
    return (buttons.testFlag(Qt::LeftButton) ? ProxyButton::Left : 0)
        | (buttons.testFlag(Qt::MiddleButton) ? ProxyButton::Middle : 0)
        | (buttons.testFlag(Qt::RightButton) ? ProxyButton::Right : 0);
}

int toProxyModifiers(Qt::KeyboardModifiers modifiers)
{
    return (modifiers.testFlag(Qt::ControlModifier) ? ProxyModifier::Control : 0)
        | (modifiers.testFlag(Qt::ShiftModifier) ? ProxyModifier::Shift : 0)
        | (modifiers.testFlag(Qt::AltModifier) ? ProxyModifier::Alt : 0);
}

// Keys without a character of their own carry bit 0x01000000; the proxy knows them by their
// lowest byte only, so some of them share a code (AltGr and Backspace, for instance).
int toProxyKey(int key)
{
    return (key & 0x01000000) ? 0x1000 + (key & 0xFF) : key;
}

// A coordinate in whole pixels, halves rounded upward as Qt 5's QMouseEvent::x() rounds them;
// a position beyond the range of int (a host may forward any event) is held at its end, and
// one that is not a number counts as 0.
int toPixel(qreal coordinate)
{
    if (std::isnan(coordinate))
        return 0;
    const qreal rounded = std::floor(coordinate + 0.5);
    if (rounded <= qreal(INT_MIN))
        return INT_MIN;
    if (rounded >= qreal(INT_MAX))
        return INT_MAX;
    return static_cast<int>(rounded);
}

// The event's position in whole device-independent pixels, as Qt 5's QMouseEvent::x() and y()
// give it, on every Qt version.
QPoint eventPosition(const QMouseEvent *event)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const QPointF local = event->position();
#else
    const QPointF local = event->localPos();
#endif
    return {toPixel(local.x()), toPixel(local.y())};
}

// The proxy's y, from the bottom edge: height - y, held within the range of int where an
// extreme y would take it out.
int flippedY(int height, int y)
{
    const std::int64_t flipped = std::int64_t(height) - std::int64_t(y);
    if (flipped < INT_MIN)
        return INT_MIN;
    if (flipped > INT_MAX)
        return INT_MAX;
    return static_cast<int>(flipped);
}

using ButtonPost = void (KorvaneProxy::*)(int, int, int, int, int);

void postButtonEvent(KorvaneProxy *proxy, ButtonPost post, const char *name,
                     const QMouseEvent *event, int height)
{
    const int modifiers = toProxyModifiers(event->modifiers());
    const int buttons = toProxyButtons(event->buttons());
    const int button = toProxyButton(event->button());
    const QPoint position = eventPosition(event);
    try {
        (proxy->*post)(position.x(), flippedY(height, position.y()), button, buttons, modifiers);
    } catch (const std::exception &e) {
        logDropped(name, e.what());
    }
}

using KeyPost = void (KorvaneProxy::*)(int, int, int, int);

void postKeyEvent(KorvaneProxy *proxy, KeyPost post, const char *name, const QKeyEvent *event,
                  int x, int y)
{
    const int modifiers = toProxyModifiers(event->modifiers());
    const int key = toProxyKey(event->key());
    try {
        (proxy->*post)(x, y, key, modifiers);
    } catch (const std::exception &e) {
        logDropped(name, e.what());
    }
}

void hideToolTip()
{
    QToolTip::showText(QPoint(), QString(), nullptr);
}

// QToolTip takes a text that looks like markup for rich text, and a part's name comes from the
// renderer or a model file: only such a name is escaped, and kept from wrapping or losing its
// spaces, so that it shows as the characters it is. Every other name goes as it came, so that
// QToolTip::text() is the name; an empty one stays empty, so that showing it hides the tooltip.
QString toolTipText(const char *name)
{
    QString text(name);
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped()
        + QStringLiteral("</p>");
}

// A frame that holds fewer bytes than its size needs would be read past its end.
bool isWellFormed(const KorvaneProxy::Image &image)
{
    if (image.width <= 0 || image.height <= 0)
        return false;
    const std::uint64_t needed
        = std::uint64_t(3) * std::uint64_t(image.width) * std::uint64_t(image.height);
    return image.data.size() >= needed;
}

} // namespace

RenderWidget::RenderWidget(KorvaneProxy *proxy, QWidget *parent)
    : QWidget(parent),
      m_proxy(proxy),
      m_font("Arial", 20),
      m_imageId(0),
      m_lastMouseX(0),
      m_lastMouseY(0),
      m_disconnections(0)
{
    setMinimumWidth(200);
    setMinimumHeight(200);
    setFocusPolicy(Qt::WheelFocus);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    connect(&m_periodicTimer, &QTimer::timeout, this, &RenderWidget::doPeriodic);

    // The handles end these subscriptions when the widget goes, also when this constructor
    // throws further down.
    m_subscriptions[0].reset(
        proxy->onDestroyed.subscribe([this](const KorvaneProxy *) { m_proxy = nullptr; }));
    m_subscriptions[1].reset(proxy->onConnected.subscribe(
        [this](const KorvaneProxy *) { m_periodicTimer.start(pollIntervalMs); }));
    m_subscriptions[2].reset(proxy->onDisconnected.subscribe([this](const KorvaneProxy *) {
        ++m_disconnections;
        m_periodicTimer.stop();
        m_pixmap = QPixmap();
        setAttribute(Qt::WA_OpaquePaintEvent, false);
    }));

    if (proxy->isConnected())
        m_periodicTimer.start(pollIntervalMs);

    m_tooltipTimer.setSingleShot(true);
    m_tooltipTimer.setInterval(hoverDelayMs);
    connect(&m_tooltipTimer, &QTimer::timeout, this, &RenderWidget::showPartTooltip);

    // The handlers watch the widget with a QPointer across every call into the proxy. The first
    // one made allocates the widget's guard block, which then lives as long as the widget: made
    // here, no event pays for it.
    const QPointer<RenderWidget> guard(this);
}

RenderWidget::~RenderWidget() = default;

// A call into the proxy may re-enter the host: a backend may wait in a local event loop, a host
// may tear things down from a subscriber of its own. Any such call may destroy the widget, or
// the proxy, or disconnect it, so after each one the handlers look before they touch anything.
// An input event whose widget is gone is accepted before returning: Qt hands an ignored
// spontaneous event on to the parent, and would look at the deleted widget to find it.

void RenderWidget::doPeriodic()
{
    if (!m_proxy)
        return;
    const QPointer<RenderWidget> alive(this);
    try {
        updateImage();
        if (alive && m_proxy)
            logged("processEvents", [this] { m_proxy->processEvents(); });
    } catch (const std::exception &) {
        // Each call above logs what it throws.
    }
}

void RenderWidget::updateImage()
{
    const QPointer<RenderWidget> alive(this);
    const unsigned disconnections = m_disconnections;
    // cppcheck-suppress nullPointerRedundantCheck ; the check below is for a proxy that went away
    const std::pair<std::shared_ptr<KorvaneProxy::Image>, int> frame
        = logged("getCurrentImage", [this] { return m_proxy->getCurrentImage(); });
    // A frame obtained across a disconnection belongs to a session that has ended.
    if (!alive || m_disconnections != disconnections)
        return;
    const KorvaneProxy::Image *image = frame.first.get();
    if (!image || frame.second == m_imageId || !isWellFormed(*image))
        return;

    const int w = width();
    const int h = height();
    if (image->width != w || image->height != h) {
        if (m_proxy)
            logged("postResize", [this, w, h] { m_proxy->postResize(w, h); });
        return;
    }

    logged("converting the frame", [this, image, w, h] {
        // The new frame goes into the previous one's buffer, still warm in the cache: on the
        // raster platforms the pixmap's image shares it, and once the pixmap is dropped the
        // image owns it alone and goes back into a pixmap without a copy. Nor is there a fresh
        // buffer to fault in, as there would be every frame above malloc's mmap threshold.
        QImage previous
            = pixels::selectedPath() == pixels::Path::Qt ? QImage() : m_pixmap.toImage();
        m_pixmap = QPixmap();
        if (previous.isDetached() && previous.format() == QImage::Format_RGB32
            && previous.size() == QSize(w, h)) {
            pixels::rgb888ToRgb32(image->data.data(), std::size_t(3) * std::size_t(w),
                                  previous.bits(), std::size_t(previous.bytesPerLine()), w, h);
            m_pixmap = QPixmap::fromImage(std::move(previous), Qt::AutoColor);
        } else {
            // The first frame, a new size or a screen of another format: Qt's own conversion,
            // started clean, as Qt's AVX2 fills leave the upper halves in use and its SSE code
            // would pay for that on every instruction.
            previous = QImage();
            const int bytesPerLine = 3 * w;
            const QImage wrapper(image->data.data(), w, h, bytesPerLine, QImage::Format_RGB888);
            pixels::clearUpperState();
            m_pixmap.convertFromImage(wrapper, Qt::AutoColor);
        }
    });
    m_imageId = frame.second;

    // The pixmap covers every pixel of the widget, so Qt need not erase the background first.
    // Without a pixmap the message is painted over Qt's background, as on any widget.
    const bool opaque = !m_pixmap.isNull();
    if (testAttribute(Qt::WA_OpaquePaintEvent) != opaque)
        setAttribute(Qt::WA_OpaquePaintEvent, opaque);

    logged("repaint", [this] { repaint(); });
}

void RenderWidget::paintEvent(QPaintEvent *)
{
    QPainter painter;
    painter.begin(this);
    QColor black;
    black.setRgb(0, 0, 0, 255);
    painter.setPen(black);
    painter.setFont(m_font);
    // Drawn over the whole widget rather than the event's rectangle, so that a partial
    // repaint shows the same pixels as a full one; the painter clips to the region.
    if (m_pixmap.isNull())
        painter.drawText(rect(), Qt::AlignCenter, QString("No datasets loaded..."), nullptr);
    else
        painter.drawPixmap(QRectF(rect()), m_pixmap, QRectF());
    painter.end();
}

void RenderWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (!m_proxy)
        return;
    try {
        m_proxy->postResize(width(), height());
    } catch (const std::exception &e) {
        logDropped("postResize", e.what());
    }
}

void RenderWidget::mousePressEvent(QMouseEvent *event)
{
    if (!m_proxy)
        return;
    const QPointer<RenderWidget> alive(this);
    postButtonEvent(m_proxy, &KorvaneProxy::postMouseDownEvent, "postMouseDownEvent", event,
                    height());
    if (!alive) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void RenderWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_proxy)
        return;
    const QPointer<RenderWidget> alive(this);
    postButtonEvent(m_proxy, &KorvaneProxy::postMouseUpEvent, "postMouseUpEvent", event, height());
    if (!alive) {
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void RenderWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_proxy)
        return;
    const int buttons = toProxyButtons(event->buttons());
    const int modifiers = toProxyModifiers(event->modifiers());
    const QPoint position = eventPosition(event);
    // Restarted before the proxy is called, so that a failing proxy cannot keep it still.
    m_tooltipTimer.start();
    const QPointer<RenderWidget> alive(this);
    try {
        m_proxy->postMouseMotionEvent(position.x(), flippedY(height(), position.y()), buttons,
                                      modifiers);
    } catch (const std::exception &e) {
        logDropped("postMouseMotionEvent", e.what());
    } catch (...) {
        logDropped("postMouseMotionEvent", "unknown exception");
    }
    if (!alive) {
        event->accept();
        return;
    }
    m_lastMouseX = position.x();
    m_lastMouseY = position.y();
    QWidget::mouseMoveEvent(event);
}

void RenderWidget::wheelEvent(QWheelEvent *event)
{
    if (!m_proxy)
        return;
    const int delta = event->angleDelta().y();
    if (delta == 0)
        return;
    const int modifiers = toProxyModifiers(event->modifiers());
    const int x = m_lastMouseX;
    const int y = flippedY(height(), m_lastMouseY);
    const QPointer<RenderWidget> alive(this);
    try {
        // cppcheck-suppress nullPointerRedundantCheck ; later checks: the proxy may go meanwhile
        logged("postWheelBeginEvent", [&] { m_proxy->postWheelBeginEvent(x, y, modifiers); });
        if (alive && m_proxy)
            logged("postWheelMotionEvent",
                   [&] { m_proxy->postWheelMotionEvent(x, y, modifiers, delta); });
        if (alive && m_proxy)
            logged("postWheelEndEvent", [&] { m_proxy->postWheelEndEvent(x, y, modifiers); });
    } catch (const std::exception &) {
        // Each call above logs what it throws.
    }
    if (!alive) {
        event->accept();
        return;
    }
    QWidget::wheelEvent(event);
}

void RenderWidget::keyPressEvent(QKeyEvent *event)
{
    if (!m_proxy)
        return;
    const QPointer<RenderWidget> alive(this);
    postKeyEvent(m_proxy, &KorvaneProxy::postKeyPressEvent, "postKeyPressEvent", event,
                 m_lastMouseX, flippedY(height(), m_lastMouseY));
    if (!alive) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void RenderWidget::keyReleaseEvent(QKeyEvent *event)
{
    if (!m_proxy)
        return;
    const QPointer<RenderWidget> alive(this);
    postKeyEvent(m_proxy, &KorvaneProxy::postKeyReleaseEvent, "postKeyReleaseEvent", event,
                 m_lastMouseX, flippedY(height(), m_lastMouseY));
    if (!alive) {
        event->accept();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
void RenderWidget::enterEvent(QEnterEvent *event)
#else
void RenderWidget::enterEvent(QEvent *event)
#endif
{
    setAttribute(Qt::WA_MouseTracking, true);
    QWidget::enterEvent(event);
}

void RenderWidget::leaveEvent(QEvent *event)
{
    setAttribute(Qt::WA_MouseTracking, false);
    m_tooltipTimer.stop();
    QWidget::leaveEvent(event);
}

void RenderWidget::showPartTooltip()
{
    if (!m_proxy)
        return;
    const char *operation = "showPartTooltip";
    try {
        const QPoint position = mapFromGlobal(QCursor::pos());
        // A view without area has no point to ask about: the quotients would be inf or NaN.
        if (width() <= 0 || height() <= 0)
            return;
        const QPointer<RenderWidget> alive(this);
        const float xn = static_cast<float>(position.x()) / static_cast<float>(width());
        const float yn = 1.0f - static_cast<float>(position.y()) / static_cast<float>(height());
        operation = "partsInsideRectangle";
        const std::map<std::string, std::vector<std::string>> parts
            = m_proxy->partsInsideRectangle(xn, yn, xn, yn);
        operation = "showPartTooltip";
        if (!alive || parts.size() != 1 || parts.begin()->second.size() != 1)
            return;
        hideToolTip();
        // Placed where the pointer is now, after the query, not where it was asked about.
        QToolTip::showText(QCursor::pos(), toolTipText(parts.begin()->second.front().c_str()),
                           nullptr);
        QTimer::singleShot(tooltipTimeMs, hideToolTip);
    } catch (const std::exception &e) {
        logDropped(operation, e.what());
    } catch (...) {
        logDropped(operation, "unknown exception");
    }
}

} // namespace korvane
