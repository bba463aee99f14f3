// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// The widget in a real window on an X display, with input that comes through the X server
// itself (xdotool), so that tracking, hover motion, wheel deltas and key codes are those a
// real display delivers.
#include "Timing.h"
#include "WidgetFixture.h"

#include <QMouseEvent>
#include <QProcess>
#include <QToolTip>
#include <QWheelEvent>
#include <QtTest>

using korvane::RenderWidget;
using korvane::test::ProxyFixture;

namespace {

// Input through the X server and xdotool, a process each time: slow on a loaded machine.
constexpr int xWaitMs = korvane::test::generousWaitMs;

bool xdotool(const QStringList &arguments)
{
    return QProcess::execute("xdotool", arguments) == 0;
}

// A window around the view that records the wheel events that travel on to it, and sees the
// pointer move over its own margin.
class Window : public QWidget
{
public:
    QStringList received;
    int moves = 0;

    Window() { setMouseTracking(true); }

protected:
    void wheelEvent(QWheelEvent *) override { received << "wheel"; }
    void mouseMoveEvent(QMouseEvent *) override { ++moves; }
};

} // namespace

class tst_RenderWidgetXcb : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void shouldTrackHoverAndSendClicksAtTheirPosition();
    void shouldSendRealWheelNotchesAsGestures();
    void shouldSendRealKeysWithTheirModifiers();
    void shouldNameThePartUnderARestingPointer();

private:
    std::unique_ptr<ProxyFixture> m_f;
    std::unique_ptr<Window> m_window;
    RenderWidget *m_view = nullptr;

    // Moves the X pointer to @p local of the view.
    bool pointAt(QPoint local)
    {
        const QPoint global = m_view->mapToGlobal(local);
        return xdotool(
            {"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())});
    }
};

void tst_RenderWidgetXcb::initTestCase()
{
    if (QGuiApplication::platformName() != "xcb")
        QSKIP("needs an X display");
    QVERIFY2(QProcess::execute("xdotool", {"version"}) == 0, "xdotool is missing");
}

void tst_RenderWidgetXcb::init()
{
    m_f = std::make_unique<ProxyFixture>();
    m_window = std::make_unique<Window>();
    m_view = new RenderWidget(m_f->proxy.get(), m_window.get());
    m_view->setGeometry(20, 20, 400, 300);
    m_window->setGeometry(100, 100, 440, 340);
    // Away from the view, so that it sees the pointer come in; not --sync, which waits for a
    // motion that never comes when the pointer is there already.
    QVERIFY(xdotool({"mousemove", "10", "10"}));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_view->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(m_view->hasFocus(), xWaitMs);
    // Onto the window's margin first, until Qt has seen it there: Qt drops a motion to the
    // point where it last saw the pointer, which may be where a test before this one left it.
    for (int x = 5; x < 15 && m_window->moves == 0; ++x) {
        const QPoint beside = m_window->mapToGlobal(QPoint(x, 5));
        QVERIFY(xdotool(
            {"mousemove", "--sync", QString::number(beside.x()), QString::number(beside.y())}));
        QTest::qWait(20);
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_window->moves > 0, xWaitMs);
    m_f->backend->log.clear();
}

void tst_RenderWidgetXcb::cleanup()
{
    m_window.reset();
    m_f.reset();
    QVERIFY(korvane::test::noWidgetLeaked());
}

void tst_RenderWidgetXcb::shouldTrackHoverAndSendClicksAtTheirPosition()
{
    QVERIFY(pointAt(QPoint(50, 20)));
    QTRY_VERIFY_WITH_TIMEOUT(m_view->hasMouseTracking(), xWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_f->backend->log.contains("postMouseMotionEvent 50 280 0 0"),
                             xWaitMs);
    m_f->backend->log.clear();

    QVERIFY(xdotool({"click", "1"}));
    QTRY_COMPARE_WITH_TIMEOUT(
        m_f->backend->log,
        QStringList({"postMouseDownEvent 50 280 1 1 0", "postMouseUpEvent 50 280 1 0 0"}), xWaitMs);

    // Leaving ends tracking.
    QVERIFY(xdotool({"mousemove", "--sync", "10", "10"}));
    QTRY_VERIFY_WITH_TIMEOUT(!m_view->hasMouseTracking(), xWaitMs);
}

void tst_RenderWidgetXcb::shouldSendRealWheelNotchesAsGestures()
{
    QVERIFY(pointAt(QPoint(50, 20)));
    QTRY_VERIFY_WITH_TIMEOUT(m_f->backend->log.contains("postMouseMotionEvent 50 280 0 0"),
                             xWaitMs);
    m_f->backend->log.clear();

    QVERIFY(xdotool({"click", "4"})); // one notch away from the user
    QVERIFY(xdotool({"click", "5"})); // one notch toward the user
    QTRY_COMPARE_WITH_TIMEOUT(
        m_f->backend->log,
        QStringList({"postWheelBeginEvent 50 280 0", "postWheelMotionEvent 50 280 0 120",
                     "postWheelEndEvent 50 280 0", "postWheelBeginEvent 50 280 0",
                     "postWheelMotionEvent 50 280 0 -120", "postWheelEndEvent 50 280 0"}),
        xWaitMs);
    // A forwarded turn travels on to the parent.
    QTRY_COMPARE_WITH_TIMEOUT(m_window->received, QStringList({"wheel", "wheel"}), xWaitMs);
}

void tst_RenderWidgetXcb::shouldSendRealKeysWithTheirModifiers()
{
    QVERIFY(pointAt(QPoint(50, 20)));
    QTRY_VERIFY_WITH_TIMEOUT(m_f->backend->log.contains("postMouseMotionEvent 50 280 0 0"),
                             xWaitMs);
    m_f->backend->log.clear();

    QVERIFY(xdotool({"keydown", "shift", "keydown", "a", "keyup", "a", "keyup", "shift"}));
    QVERIFY(xdotool({"key", "Escape", "F1", "Left"}));
    // Shift's press carries its own bit, its release does not.
    QTRY_COMPARE_WITH_TIMEOUT(
        m_f->backend->log.filter("postKey"),
        QStringList({"postKeyPressEvent 50 280 4128 2", "postKeyPressEvent 50 280 65 2",
                     "postKeyReleaseEvent 50 280 65 2", "postKeyReleaseEvent 50 280 4128 0",
                     "postKeyPressEvent 50 280 4096 0", "postKeyReleaseEvent 50 280 4096 0",
                     "postKeyPressEvent 50 280 4144 0", "postKeyReleaseEvent 50 280 4144 0",
                     "postKeyPressEvent 50 280 4114 0", "postKeyReleaseEvent 50 280 4114 0"}),
        xWaitMs);
}

void tst_RenderWidgetXcb::shouldNameThePartUnderARestingPointer()
{
    m_f->backend->parts = {{"parts", {"Gear"}}};
    QVERIFY(pointAt(QPoint(100, 75)));
    QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), xWaitMs);
    QCOMPARE(korvane::test::shownToolTipText(), QString("Gear"));
    QCOMPARE(m_f->backend->log.filter("partsInsideRectangle"),
             QStringList("partsInsideRectangle 0.25 0.75 0.25 0.75"));
    // Short of Qt's own expiry of a tooltip (10 s), which would hide it too.
    QTRY_VERIFY_WITH_TIMEOUT(!QToolTip::isVisible(), 9000);
}

QTEST_MAIN(tst_RenderWidgetXcb)
#include "tst_renderwidget_xcb.moc"
