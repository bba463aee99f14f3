// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// The server's cursor against TigerVNC's Xvnc: its shapes reach the host as images, or, when
// the host asks for it, the server paints it into the frames.

#include "RemoteFixture.h"

#include <korvane/RfbBackend.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using korvane::RfbBackend;
using remotetest::RfbServer;
using remotetest::Viewer;

namespace {

void setRootCursor(int display, const char *name)
{
    remotetest::runClient(display, QStringLiteral("xsetroot"),
                          {QStringLiteral("-cursor_name"), QString::fromLatin1(name)});
}

struct Shape
{
    QImage image;
    QPoint hotspot;
    bool onGuiThread = false;
};

// Every shape the backend hands the host, in order.
struct ShapeLog
{
    QList<Shape> shapes;

    explicit ShapeLog(RfbBackend *backend)
    {
        QObject::connect(backend, &RfbBackend::cursorChanged, backend,
                         [this](const QImage &image, const QPoint &hotspot) {
                             shapes << Shape {image, hotspot,
                                              QThread::currentThread()
                                                  == QCoreApplication::instance()->thread()};
                         });
    }
    // The last shape, if it is not null.
    QImage last() const { return shapes.isEmpty() ? QImage() : shapes.last().image; }
};

int opaquePixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) == 255 ? 1 : 0;
    return count;
}

} // namespace

class tst_remote_cursor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void shouldHandTheServersCursorShapesToTheHost();
    void shouldLetTheServerPaintItsCursorWhenTheHostAsks_data();
    void shouldLetTheServerPaintItsCursorWhenTheHostAsks();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<RfbServer> m_server;
};

void tst_remote_cursor::initTestCase()
{
    qRegisterMetaType<RfbBackend::State>();
    for (const char *tool : {"Xvnc", "xsetroot", "xdotool", "xdpyinfo"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QFAIL(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
    }
}

void tst_remote_cursor::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_server = std::make_unique<RfbServer>(m_dir->path());
    QVERIFY(m_server->start(RfbServer::Options()));
}

void tst_remote_cursor::cleanup()
{
    m_server.reset();
    m_dir.reset();
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_remote_cursor::shouldHandTheServersCursorShapesToTheHost()
{
    const int display = m_server->display();
    Viewer viewer(m_server->url(), {});
    ShapeLog log(viewer.backend.get());
    viewer.backend->connectToServer();
    QTRY_COMPARE_WITH_TIMEOUT(viewer.backend->state(), RfbBackend::State::Connected, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(viewer.backend->getCurrentImage().first, 10000);
    // Xvnc shows a cursor, and so sends its shape, once the pointer has moved.
    viewer.proxy->postMouseMotionEvent(300, 480 - 200, 0, 0);
    QTRY_COMPARE_WITH_TIMEOUT(remotetest::pointerOn(display), QPoint(300, 200), 10000);
    setRootCursor(display, "left_ptr");
    QTRY_VERIFY_WITH_TIMEOUT(!log.last().isNull(), 10000);

    // The arrow: opaque where it is drawn, clear around it, the hotspot at its tip, near the
    // top-left corner.
    const Shape arrow = log.shapes.last();
    QVERIFY(arrow.onGuiThread);
    QCOMPARE(arrow.image.format(), QImage::Format_ARGB32_Premultiplied);
    QVERIFY(arrow.image.width() >= 8 && arrow.image.width() < 1024);
    QVERIFY(arrow.image.height() >= 8 && arrow.image.height() < 1024);
    const int opaque = opaquePixels(arrow.image);
    QVERIFY2(opaque > 0 && opaque < arrow.image.width() * arrow.image.height(),
             qPrintable(QStringLiteral("%1 opaque pixels").arg(opaque)));
    QVERIFY2(
        arrow.hotspot.x() < arrow.image.width() / 2 && arrow.hotspot.y() < arrow.image.height() / 2,
        qPrintable(QStringLiteral("hotspot %1,%2").arg(arrow.hotspot.x()).arg(arrow.hotspot.y())));
    // Transparent pixels are premultiplied: all zero.
    for (int y = 0; y < arrow.image.height(); ++y)
        for (int x = 0; x < arrow.image.width(); ++x)
            if (qAlpha(arrow.image.pixel(x, y)) == 0)
                QCOMPARE(arrow.image.pixel(x, y), QRgb(0));

    // A cross has its hotspot in the middle: the new shape comes, and it is not the arrow.
    const int before = log.shapes.size();
    setRootCursor(display, "crosshair");
    QTRY_VERIFY_WITH_TIMEOUT(log.shapes.size() > before && !log.last().isNull(), 10000);
    const Shape cross = log.shapes.last();
    QVERIFY(cross.image != arrow.image);
    QVERIFY2(
        cross.hotspot.x() > 2 && cross.hotspot.y() > 2,
        qPrintable(QStringLiteral("hotspot %1,%2").arg(cross.hotspot.x()).arg(cross.hotspot.y())));

    // When the session ends, the host's own cursor is back.
    viewer.backend->disconnectFromServer();
    QTRY_VERIFY_WITH_TIMEOUT(log.shapes.last().image.isNull(), 10000);
    for (const Shape &shape : qAsConst(log.shapes))
        QVERIFY(shape.onGuiThread);
}

void tst_remote_cursor::shouldLetTheServerPaintItsCursorWhenTheHostAsks_data()
{
    QTest::addColumn<bool>("remoteCursor"); // Settings::remoteCursor
    QTest::newRow("shapes to the host") << true;
    QTest::newRow("painted by the server") << false;
}

void tst_remote_cursor::shouldLetTheServerPaintItsCursorWhenTheHostAsks()
{
    QFETCH(bool, remoteCursor);
    const int display = m_server->display();
    remotetest::paintRoot(display, QStringLiteral("#2040c0"));
    setRootCursor(display, "left_ptr");
    RfbBackend::Settings settings;
    settings.remoteCursor = remoteCursor;
    Viewer viewer(m_server->url(), settings);
    ShapeLog log(viewer.backend.get());
    viewer.backend->connectToServer();
    QTRY_COMPARE_WITH_TIMEOUT(viewer.backend->state(), RfbBackend::State::Connected, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(viewer.framePixel(600, 400), QColor(0x20, 0x40, 0xc0), 10000);

    // The pointer rests at 100,100; the arrow, black and white, hangs below and right of it.
    viewer.proxy->postMouseMotionEvent(100, 480 - 100, 0, 0);
    QTRY_COMPARE_WITH_TIMEOUT(remotetest::pointerOn(display), QPoint(100, 100), 10000);
    const auto cursorInFrame = [&viewer] {
        for (int y = 100; y < 116; ++y)
            for (int x = 100; x < 110; ++x)
                if (viewer.framePixel(x, y) != QColor(0x20, 0x40, 0xc0))
                    return true;
        return false;
    };
    if (remoteCursor) {
        QTRY_VERIFY_WITH_TIMEOUT(!log.last().isNull(), 10000);
        // A frame after the move, so that a painted cursor would be in it.
        remotetest::paintRoot(display, QStringLiteral("#2040c1"));
        QTRY_COMPARE_WITH_TIMEOUT(viewer.framePixel(600, 400), QColor(0x20, 0x40, 0xc1), 10000);
        remotetest::paintRoot(display, QStringLiteral("#2040c0"));
        QTRY_COMPARE_WITH_TIMEOUT(viewer.framePixel(600, 400), QColor(0x20, 0x40, 0xc0), 10000);
        QVERIFY(!cursorInFrame());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(cursorInFrame(), 10000);
        QVERIFY(log.shapes.isEmpty());
    }
}

QTEST_MAIN(tst_remote_cursor)
#include "tst_remote_cursor.moc"
