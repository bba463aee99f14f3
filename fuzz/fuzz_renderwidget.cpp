// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// Plays a script of proxy and user actions against real RenderWidgets and traps as soon as a
// widget calls a proxy that has gone, or shows a frame that never had its size.
//
// The input is a sequence of steps: one opcode byte, then the few argument bytes that the step
// reads; missing bytes read as 0. Steps act on up to two widgets (slots 0 and 1, children of one
// host window) over the current proxy; step() lists them. Every proxy gets a fresh backend, and
// every frame a colour of its own, so that the harness can tell from what a widget paints which
// frame it shows. Backend operations and the host's own subscriptions can be scripted to throw
// or to act on the world from inside the call (notify, destroy the proxy or a widget, poll,
// defer a widget's deletion, wait in a local event loop as a "synchronous request" does).

#include <korvane/KorvaneProxy.h>
#include <korvane/RenderWidget.h>

#include "Frames.h"

#include <QApplication>
#include <QColor>
#include <QCursor>
#include <QEventLoop>
#include <QImage>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using korvane::KorvaneProxy;
using korvane::RenderWidget;

// Says which invariant broke, since the traps of an optimised build share one address.
[[noreturn]] __attribute__((noinline)) void brokenInvariant(const char *what)
{
    std::fputs(what, stderr);
    std::fputc('\n', stderr);
    __builtin_trap();
}

// Something a proxy might throw that does not derive from std::exception; the widget catches
// it only where it catches everything (motion, tooltip query).
struct ForeignError
{
    int code;
};

class Script
{
public:
    Script(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) { }
    bool atEnd() const { return m_pos >= m_size; }
    std::uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    int int16()
    {
        const int high = byte();
        return static_cast<std::int16_t>((high << 8) | byte());
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

enum Op {
    IsConnected,
    ProcessEvents,
    GetCurrentImage,
    PostResize,
    MouseDown,
    MouseUp,
    MouseMotion,
    WheelBegin,
    WheelMotion,
    WheelEnd,
    KeyPress,
    KeyRelease,
    PartsInsideRectangle,
    OpCount
};

enum class Failure { None, StdException, Foreign };

// What a backend or host callback does to the world from inside a call.
enum class Reentry {
    None,
    NotifyConnected,
    NotifyDisconnected,
    DestroyProxy,
    DestroyWidget0,
    DestroyWidget1,
    Poll0,
    Tooltip1,
    DeleteLater0,
    LocalLoop,
    Count
};

struct World;
World *world = nullptr;

// One widget made on a backend's proxy; told once its onDestroyed callback has run.
struct WidgetTag
{
    QPointer<RenderWidget> widget;
    bool told = false;
};

class FuzzBackend : public korvane::ProxyBackend
{
public:
    // Set once the proxy is destroyed: from then on no call may arrive.
    bool gone = false;
    std::vector<std::shared_ptr<WidgetTag>> widgets;
    bool connected = false;
    std::array<Failure, OpCount> failures {};
    std::array<Reentry, OpCount> reentries {};
    std::shared_ptr<KorvaneProxy::Image> frame;
    int frameId = 0;
    std::map<std::string, std::vector<std::string>> parts;

    bool isConnected() override
    {
        enter(IsConnected);
        return connected;
    }
    void processEvents() override { enter(ProcessEvents); }
    std::pair<std::shared_ptr<KorvaneProxy::Image>, int> getCurrentImage() override;
    void postResize(int, int) override { enter(PostResize); }
    void postMouseDownEvent(int, int, int, int, int) override { enter(MouseDown); }
    void postMouseUpEvent(int, int, int, int, int) override { enter(MouseUp); }
    void postMouseMotionEvent(int, int, int, int) override { enter(MouseMotion); }
    void postWheelBeginEvent(int, int, int) override { enter(WheelBegin); }
    void postWheelMotionEvent(int, int, int, int) override { enter(WheelMotion); }
    void postWheelEndEvent(int, int, int) override { enter(WheelEnd); }
    void postKeyPressEvent(int, int, int, int) override { enter(KeyPress); }
    void postKeyReleaseEvent(int, int, int, int) override { enter(KeyRelease); }
    std::map<std::string, std::vector<std::string>> partsInsideRectangle(float, float, float,
                                                                         float) override
    {
        enter(PartsInsideRectangle);
        return parts;
    }

private:
    void enter(Op op);
};

struct World
{
    QWidget *host = nullptr;
    std::vector<std::shared_ptr<FuzzBackend>> backends; // every backend of this run, kept alive
    std::shared_ptr<FuzzBackend> backend;
    std::unique_ptr<KorvaneProxy> proxy;
    std::array<QPointer<RenderWidget>, 2> widgets;
    std::vector<std::unique_ptr<utils::DelegateHandle>> hostHandles;
    std::vector<std::unique_ptr<utils::DelegateHandle>> sentinels;
    // Colours of the frames that had a live widget's size when a poll fetched them.
    std::set<QRgb> eligible;
    int nesting = 0;
    // Inside show(), resize() or setVisible() of a widget: Qt goes on with the widget after its
    // handlers return, so no host may delete it from inside those.
    int qtCalls = 0;
    unsigned frameCount = 0;
    int lastId = 0;
    int partsKind = 0;

    void makeProxy();
    void destroyProxy();
    void makeWidget(int slot, bool connected, bool failing);
    void destroyWidget(int slot);
    void react(Reentry what);
};

// Frame colours have blue 0x5a and red 0x80 or more: never the grey of the message or of the
// window behind it.
QRgb frameColour(unsigned serial)
{
    return qRgb(0x80 | (serial & 0x7f), (serial >> 7) & 0xff, 0x5a);
}

bool isFrameColour(QRgb colour)
{
    return qBlue(colour) == 0x5a && qRed(colour) >= 0x80;
}

void FuzzBackend::enter(Op op)
{
    // While the proxy runs onDestroyed, a call may still come from a widget that has not been
    // told yet; once every widget still alive on it has been, none may.
    bool anyTold = false;
    bool allTold = true;
    for (const std::shared_ptr<WidgetTag> &tag : widgets) {
        anyTold = anyTold || tag->told;
        allTold = allTold && (tag->told || !tag->widget);
    }
    if (gone || (anyTold && allTold))
        brokenInvariant("a widget called a proxy that has gone");
    const Reentry reentry = reentries[op];
    reentries[op] = Reentry::None;
    world->react(reentry);
    if (failures[op] == Failure::StdException)
        throw std::runtime_error("scripted failure");
    if (failures[op] == Failure::Foreign)
        throw ForeignError {op};
}

std::pair<std::shared_ptr<KorvaneProxy::Image>, int> FuzzBackend::getCurrentImage()
{
    enter(GetCurrentImage);
    if (frame && frame->width > 0 && frame->height > 0
        && frame->data.size() >= 3 * std::size_t(frame->width) * std::size_t(frame->height)) {
        for (const QPointer<RenderWidget> &widget : world->widgets) {
            if (widget && widget->width() == frame->width && widget->height() == frame->height)
                world->eligible.insert(qRgb(frame->data[0], frame->data[1], frame->data[2])
                                       & RGB_MASK);
        }
    }
    return {frame, frameId};
}

void World::makeProxy()
{
    backend = std::make_shared<FuzzBackend>();
    backends.push_back(backend);
    proxy = std::make_unique<KorvaneProxy>(backend);
}

void World::destroyProxy()
{
    if (!proxy)
        return;
    // reset() forgets the proxy before deleting it, so callbacks run by its destructor see none.
    std::shared_ptr<FuzzBackend> dying = backend;
    proxy.reset();
    dying->gone = true;
}

void World::makeWidget(int slot, bool connected, bool failing)
{
    destroyWidget(slot);
    if (!proxy)
        makeProxy();
    // isConnected may destroy the proxy while the constructor runs.
    const std::shared_ptr<FuzzBackend> owner = backend;
    owner->connected = connected;
    const Failure saved = owner->failures[IsConnected];
    if (failing)
        owner->failures[IsConnected] = Failure::StdException;
    try {
        auto *widget = new RenderWidget(proxy.get(), host);
        widgets[slot] = widget;
        ++qtCalls;
        widget->show();
        --qtCalls;
        auto tag = std::make_shared<WidgetTag>();
        tag->widget = widget;
        owner->widgets.push_back(tag);
        if (owner->gone) {
            tag->told = true;
        } else {
            // Subscribed right after the widget, so it runs right after the widget's callback.
            sentinels.emplace_back(
                proxy->onDestroyed.subscribe([tag](const KorvaneProxy *) { tag->told = true; }));
        }
    } catch (const std::exception &) { }
    owner->failures[IsConnected] = saved;
}

void World::destroyWidget(int slot)
{
    // Also from inside a call that the widget itself is making: a host may tear things down
    // from a subscriber of its own, and the widget must cope.
    RenderWidget *widget = widgets[slot].data();
    if (qtCalls > 0 && widget)
        widget->deleteLater();
    else
        delete widget;
}

void invokeSlot(RenderWidget *widget, int index, int how)
{
    switch (how % 3) {
    case 0:
        if (index == 0)
            widget->doPeriodic();
        else
            widget->showPartTooltip();
        break;
    case 1:
        QMetaObject::invokeMethod(widget, index == 0 ? "doPeriodic" : "showPartTooltip");
        break;
    default: {
        const QMetaObject *meta = widget->metaObject();
        meta->method(meta->methodOffset() + index).invoke(widget, Qt::DirectConnection);
        break;
    }
    }
}

void World::react(Reentry what)
{
    // Host callbacks may poll, and polls may run callbacks: keep the recursion finite.
    if (what == Reentry::None || nesting > 4)
        return;
    ++nesting;
    switch (what) {
    case Reentry::NotifyConnected:
        if (proxy)
            proxy->notifyConnected();
        break;
    case Reentry::NotifyDisconnected:
        if (proxy)
            proxy->notifyDisconnected();
        break;
    case Reentry::DestroyProxy:
        destroyProxy();
        break;
    case Reentry::DestroyWidget0:
        destroyWidget(0);
        break;
    case Reentry::DestroyWidget1:
        destroyWidget(1);
        break;
    case Reentry::Poll0:
        if (widgets[0])
            invokeSlot(widgets[0], 0, 0);
        break;
    case Reentry::Tooltip1:
        if (widgets[1])
            invokeSlot(widgets[1], 1, 0);
        break;
    case Reentry::DeleteLater0:
        if (widgets[0])
            widgets[0]->deleteLater();
        break;
    case Reentry::LocalLoop: {
        // Runs what is posted meanwhile, deferred deletions and queued notifications included.
        QEventLoop loop;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
        loop.exec();
        break;
    }
    default:
        break;
    }
    --nesting;
}

QSize frameSize(Script &script, RenderWidget *widget, std::size_t *bytes)
{
    const QSize own = widget ? widget->size() : QSize(200, 200);
    const auto exact = [](int w, int h) { return 3 * std::size_t(w) * std::size_t(h); };
    switch (script.byte() % 8) {
    case 0:
    case 1:
        *bytes = exact(own.width(), own.height());
        return own;
    case 2: // the widget's size, but the data ends early
        *bytes = exact(own.width(), own.height()) - 1 - script.byte();
        return own;
    case 3: {
        const QSize near(own.width() + script.byte() % 3 - 1, own.height() + script.byte() % 3 - 1);
        *bytes = exact(std::max(near.width(), 0), std::max(near.height(), 0));
        return near;
    }
    case 4: { // zero and negative sizes, with a little data behind them
        const QSize odd(script.byte() % 3 - 1, static_cast<std::int8_t>(script.byte()));
        *bytes = script.byte();
        return odd;
    }
    case 5: { // huge sizes: their products overflow int
        static const int huge[] = {INT_MAX, INT_MIN, 1 << 16, 1 << 20, 0x55555556, -1};
        *bytes = script.byte();
        return QSize(huge[script.byte() % 6], huge[script.byte() % 6]);
    }
    default: {
        const QSize small(1 + script.byte(), 1 + script.byte());
        *bytes = exact(small.width(), small.height());
        return small;
    }
    }
}

int frameId(Script &script, int last)
{
    switch (script.byte() % 8) {
    case 0:
    case 1:
        return static_cast<int>(static_cast<unsigned>(last) + 1u); // wraps past INT_MAX
    case 2:
        return last;
    case 3:
        return 0;
    case 4:
        return -1 - script.byte();
    case 5:
        return INT_MAX;
    case 6:
        return INT_MIN;
    default:
        return script.byte();
    }
}

// A name that Qt would take for rich text, with an element, an image and an entity.
constexpr const char *markupName = "<b>ge</b><img src=x> &lt;ar";

std::map<std::string, std::vector<std::string>> partsResult(int kind)
{
    switch (kind % 7) {
    case 0:
        return {};
    case 1:
        return {{"parts", {"gear"}}};
    case 2:
        return {{"parts", {"gear", "arm"}}};
    case 3:
        return {{"a", {"gear"}}, {"b", {"arm"}}};
    case 4:
        return {{"parts", {std::string("ge\0ar", 5)}}};
    case 5:
        return {{"parts", {markupName}}};
    default:
        return {{"parts", {std::string("\xff\xfe\xc3", 3)}}, {"", {}}};
    }
}

Qt::KeyboardModifiers modifiersFrom(std::uint8_t bits)
{
    Qt::KeyboardModifiers modifiers;
    if (bits & 1)
        modifiers |= Qt::ControlModifier;
    if (bits & 2)
        modifiers |= Qt::ShiftModifier;
    if (bits & 4)
        modifiers |= Qt::AltModifier;
    if (bits & 8)
        modifiers |= Qt::MetaModifier;
    return modifiers;
}

Qt::MouseButtons buttonsFrom(std::uint8_t bits)
{
    static const Qt::MouseButton all[]
        = {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton, Qt::BackButton, Qt::ForwardButton};
    Qt::MouseButtons buttons;
    for (int i = 0; i < 5; ++i) {
        if (bits & (1 << i))
            buttons |= all[i];
    }
    return buttons;
}

void sendMouse(RenderWidget *widget, Script &script)
{
    static const QEvent::Type types[] = {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                         QEvent::MouseMove, QEvent::MouseButtonDblClick};
    const QEvent::Type type = types[script.byte() % 4];
    // Positions reach past every edge, with fractions.
    const QPointF local(script.int16() / 4.0, script.int16() / 4.0);
    const Qt::MouseButtons buttons = buttonsFrom(script.byte());
    const Qt::MouseButton button
        = type == QEvent::MouseMove ? Qt::NoButton : Qt::MouseButton(1u << (script.byte() % 6));
    const Qt::KeyboardModifiers modifiers = modifiersFrom(script.byte());
    const QPointF global = widget->mapToGlobal(local.toPoint());
    QCursor::setPos(global.toPoint());
    QMouseEvent event(type, local, global, button, buttons, modifiers);
    QCoreApplication::sendEvent(widget, &event);
}

void sendWheel(RenderWidget *widget, Script &script)
{
    const QPoint angle(script.int16(), script.int16());
    const Qt::KeyboardModifiers modifiers = modifiersFrom(script.byte());
    QWheelEvent event(QPointF(10, 10), QPointF(widget->mapToGlobal(QPoint(10, 10))), QPoint(),
                      angle, Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(widget, &event);
}

void sendKey(RenderWidget *widget, Script &script)
{
    static const int keys[]
        = {Qt::Key_A, Qt::Key_Escape, Qt::Key_F1,     Qt::Key_AltGr, Qt::Key_unknown,
           0,         Qt::Key_Tab,    Qt::Key_Control};
    const bool press = script.byte() & 1;
    const std::uint8_t pick = script.byte();
    const int key = pick < 8 ? keys[pick] : (pick << 16) | script.byte();
    QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, key,
                    modifiersFrom(script.byte()));
    QCoreApplication::sendEvent(widget, &event);
}

void sendCrossing(RenderWidget *widget, bool enter)
{
    QEvent event(enter ? QEvent::Enter : QEvent::Leave);
    QCoreApplication::sendEvent(widget, &event);
}

void processEvents()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A widget that holds a frame shows that frame, whole, and that frame had the widget's size
// when it was fetched; a widget without one shows no frame's pixels.
// A visible tooltip reads as one of the names that the answers hold, character for character,
// read as Qt's tooltip label reads its text.
void checkToolTip()
{
    if (!QToolTip::isVisible())
        return;
    QString shown = QToolTip::text();
    if (Qt::mightBeRichText(shown)) {
        QTextDocument document;
        document.setHtml(shown);
        shown = document.toPlainText();
    }
    if (shown != QLatin1String("gear") && shown != QLatin1String("ge")
        && shown != QLatin1String(markupName))
        brokenInvariant("a tooltip shows something else than a name, literally");
}

void checkShownFrame(World &w)
{
    for (const QPointer<RenderWidget> &widget : w.widgets) {
        if (!widget)
            continue;
        // Rendered into one canvas for the whole run: a grab() per step would spend the run
        // mapping and unmapping pixmaps.
        static QImage canvas(512, 512, QImage::Format_RGB32);
        const QSize size = widget->size().boundedTo(canvas.size());
        canvas.fill(Qt::gray);
        widget->render(&canvas);
        const QImage &shot = canvas;
        const QRgb first = shot.pixel(0, 0) & RGB_MASK;
        const bool showsFrame = isFrameColour(first);
        for (int y = 0; y < size.height(); y += 7) {
            for (int x = 0; x < size.width(); x += 13) {
                const QRgb pixel = shot.pixel(x, y) & RGB_MASK;
                if (showsFrame ? pixel != first : isFrameColour(pixel))
                    brokenInvariant("a widget shows more than one frame, or a part of one");
            }
        }
        if (showsFrame && w.eligible.count(first) == 0)
            brokenInvariant("a widget shows a frame that never had its size");
        if (showsFrame != widget->testAttribute(Qt::WA_OpaquePaintEvent))
            brokenInvariant("WA_OpaquePaintEvent does not follow the frame shown");
    }
}

// Opcode byte: bit 7 picks the widget slot, the rest modulo 20 the step: 0 make a widget
// (connected, failing in isConnected), 1 destroy it, 2 replace the proxy, 3 destroy it, 4 and 5
// notify, 6 offer a frame, 7 and 8 run the poll or tooltip slot (directly, by name, by index),
// 9 process events, 10 resize, 11 mouse, 12 wheel, 13 key, 14 enter or leave, 15 make an
// operation throw, 16 make an operation act from inside, 17 subscribe as the host, 18 end such a
// subscription, 19 connection state, tooltip answer and visibility.
void step(World &w, Script &script)
{
    const std::uint8_t op = script.byte();
    const int slot = op >> 7;
    RenderWidget *widget = w.widgets[slot].data();
    switch (op % 20) {
    case 0: {
        const std::uint8_t flags = script.byte();
        w.makeWidget(slot, flags & 1, (flags & 6) == 6);
        break;
    }
    case 1:
        w.destroyWidget(slot);
        break;
    case 2: // a new proxy; the old one goes first, with any widget still on it
        w.destroyProxy();
        w.makeProxy();
        break;
    case 3:
        w.destroyProxy();
        break;
    case 4:
        if (w.proxy)
            w.proxy->notifyConnected();
        break;
    case 5:
        if (w.proxy)
            w.proxy->notifyDisconnected();
        break;
    case 6: {
        if (!w.backend)
            break;
        std::size_t bytes = 0;
        const QSize size = frameSize(script, widget, &bytes);
        if (bytes > (std::size_t(1) << 24))
            bytes = std::size_t(1) << 24;
        if (script.byte() % 8 == 0) {
            w.backend->frame = nullptr;
        } else {
            w.backend->frame = korvane::test::solidFrame(size.width(), size.height(),
                                                         frameColour(w.frameCount++), bytes);
        }
        w.lastId = frameId(script, w.lastId);
        w.backend->frameId = w.lastId;
        break;
    }
    case 7:
    case 8:
        if (widget)
            invokeSlot(widget, op % 20 - 7, script.byte());
        break;
    case 9:
        processEvents();
        break;
    case 10:
        if (widget) {
            ++w.qtCalls;
            widget->resize(150 + script.byte(), 150 + script.byte());
            --w.qtCalls;
        }
        break;
    case 11:
        if (widget)
            sendMouse(widget, script);
        break;
    case 12:
        if (widget)
            sendWheel(widget, script);
        break;
    case 13:
        if (widget)
            sendKey(widget, script);
        break;
    case 14:
        if (widget)
            sendCrossing(widget, script.byte() & 1);
        break;
    case 15: {
        if (!w.backend)
            break;
        const int target = script.byte() % OpCount;
        const int mode = script.byte() % 3;
        const bool catchesAll = target == MouseMotion || target == PartsInsideRectangle;
        w.backend->failures[target] = mode == 0 ? Failure::None
            : mode == 2 && catchesAll           ? Failure::Foreign
                                                : Failure::StdException;
        break;
    }
    case 16: {
        if (!w.backend)
            break;
        const int target = script.byte() % OpCount;
        w.backend->reentries[target] = Reentry(script.byte() % int(Reentry::Count));
        break;
    }
    case 17: {
        // A host's own subscription, run before or after the widgets' by its place.
        if (!w.proxy)
            break;
        const std::uint8_t source = script.byte() % 3;
        const Reentry what = Reentry(script.byte() % int(Reentry::Count));
        utils::Delegate &delegate = source == 0 ? w.proxy->onDestroyed
            : source == 1                       ? w.proxy->onConnected
                                                : w.proxy->onDisconnected;
        World *self = &w;
        w.hostHandles.emplace_back(
            delegate.subscribe([self, what](const KorvaneProxy *) { self->react(what); }));
        break;
    }
    case 18:
        if (!w.hostHandles.empty()) {
            const std::size_t index = script.byte() % w.hostHandles.size();
            w.hostHandles.erase(w.hostHandles.begin() + std::ptrdiff_t(index));
        }
        break;
    default: {
        const std::uint8_t what = script.byte();
        if (w.backend)
            w.backend->connected = what & 1;
        w.partsKind = what >> 1;
        if (w.backend)
            w.backend->parts = partsResult(w.partsKind);
        if (widget && (what & 0x80)) {
            ++w.qtCalls;
            widget->setVisible(!widget->isVisible());
            --w.qtCalls;
        }
        break;
    }
    }
    checkShownFrame(w);
    checkToolTip();
}

void silentMessageHandler(QtMsgType, const QMessageLogContext &, const QString &) { }

QApplication &application()
{
    static int argc = 1;
    static char name[] = "fuzz_renderwidget";
    static char *argv[] = {name, nullptr};
    static QApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qInstallMessageHandler(silentMessageHandler);
        return new QApplication(argc, argv);
    }();
    return *app;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    application();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    application();
    static QWidget *host = [] {
        auto *window = new QWidget;
        window->resize(500, 500);
        window->show();
        return window;
    }();

    World w;
    world = &w;
    w.host = host;
    w.makeProxy();

    Script script(data, size);
    for (int steps = 0; !script.atEnd() && steps < 400; ++steps)
        step(w, script);

    // Tear down as a host would: its own subscriptions first, then the widgets, then the proxy.
    w.hostHandles.clear();
    w.sentinels.clear();
    for (int slot = 0; slot < 2; ++slot)
        w.destroyWidget(slot);
    w.destroyProxy();
    QToolTip::hideText();
    processEvents();
    world = nullptr;
    return 0;
}
