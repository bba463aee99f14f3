// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// The parts of the remote backend that need no server: addresses, keys and their reference
// docs/remote-keys.md, the conversion of frames and the fitting of a framebuffer that cannot
// be resized. Run with --regenerate to rewrite docs/remote-keys.md from the table.

#include "RfbFrame.h"
#include "RfbKeys.h"

#include "PhotoFrame.h"

#include <korvane/RfbBackend.h>

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QTest>

#include <cstring>
#include <vector>

using korvane::RfbBackend;
using namespace korvane::remote;

namespace {

bool g_regenerate = false;

QString keysReference()
{
    QString text;
    text += QStringLiteral(
        "# Keys over RFB\n\n"
        "This file is checked by the test `tst_remote_units` against the table that "
        "`korvane::RfbBackend` uses; run `build/tests/tst_remote_units --regenerate` to rewrite "
        "it.\n\n"
        "RFB sends keys as X keysyms. The backend turns the proxy's key codes into keysyms so:\n\n"
        "- Letters `A` to `Z` (0x41 to 0x5A) and the Latin-1 capitals 0xC0 to 0xDE (but 0xD7, "
        "`×`) become the small letter (code + 0x20), or the capital while Shift (2) is held.\n"
        "- Every other Latin-1 code, 0x20 to 0x7E and 0xA0 to 0xFF, is its own keysym.\n"
        "- Other Unicode code points become 0x01000000 plus the code point. The codes 0x1000 to "
        "0x10FF are the proxy's folded keys, not Unicode: only the table below names them.\n"
        "- A folded code that several Qt keys share means the key of Qt's first block "
        "(0x010000xx): 0x1003 is Backspace, not AltGr; 0x1020 to 0x1023 are the modifiers, not "
        "the input-method keys; 0x1030 to 0x103B are F1 to F12, not the Hangul keys.\n"
        "- Codes with no keysym (for instance 0x1059, Direction_L) send nothing.\n\n"
        "RFB has no modifier field: before each event the backend makes the server's "
        "`Control_L` (0xFFE3), `Shift_L` (0xFFE1) and `Alt_L` (0xFFE9) agree with the event's "
        "modifiers (Control 1, Shift 2, Alt 4), pressing or releasing them where they differ. "
        "The press and release of a modifier key itself send that key.\n\n"
        "## Folded codes\n\n"
        "| folded code | key | keysym |\n"
        "|---|---|---|\n");
    for (const KeyTableRow &row : foldedKeyTable())
        text += QStringLiteral("| 0x%1 | %2 | 0x%3 |\n")
                    .arg(QString::number(row.code, 16).toUpper(), QLatin1String(row.name),
                         QString::number(row.keysym, 16).toUpper());
    return text;
}

QString referencePath()
{
    return QStringLiteral(KORVANE_SOURCE_DIR "/docs/remote-keys.md");
}

} // namespace

class tst_remote_units : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldReadUrls_data();
    void shouldReadUrls();
    void shouldSayHowToWriteTheUrl_data();
    void shouldSayHowToWriteTheUrl();
    void shouldMapKeysToKeysyms_data();
    void shouldMapKeysToKeysyms();
    void shouldDocumentTheKeyTable();
    void shouldConvertPixelsOfAnyCount();
    void shouldConvertOnlyTheRectangleAsked();
    void shouldFitWithTheAspectKept_data();
    void shouldFitWithTheAspectKept();
    void shouldRepaintEveryPixelThatShowsAChange();
    void shouldFitAsSmoothlyAsQtScales_data();
    void shouldFitAsSmoothlyAsQtScales();
    void shouldAverageAWholeFramebufferIntoOnePixel();
    void shouldRepaintChangedRectanglesAsAWholeFitWould_data();
    void shouldRepaintChangedRectanglesAsAWholeFitWould();
    void shouldKnowWhenEveryPixelIsWritten_data();
    void shouldKnowWhenEveryPixelIsWritten();
};

void tst_remote_units::shouldReadUrls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("valid");

    QTest::newRow("host") << "vnc://render7" << true;
    QTest::newRow("host and port") << "vnc://render7:5901" << true;
    QTest::newRow("trailing slash") << "vnc://127.0.0.1:5901/" << true;
    QTest::newRow("ipv6") << "vnc://[::1]:5901" << true;
    QTest::newRow("ipv6 without port") << "vnc://[fe80::1]" << true;
    QTest::newRow("unix socket") << "unix:/run/korvane/rfb.sock" << true;
    QTest::newRow("other scheme") << "http://render7" << false;
    QTest::newRow("no host") << "vnc://" << false;
    QTest::newRow("empty port") << "vnc://render7:" << false;
    QTest::newRow("port 0") << "vnc://render7:0" << false;
    QTest::newRow("port too big") << "vnc://render7:65536" << false;
    QTest::newRow("port not a number") << "vnc://render7:59a" << false;
    QTest::newRow("signed port") << "vnc://render7:+59" << false;
    QTest::newRow("ipv6 without brackets") << "vnc://::1:5900" << false;
    QTest::newRow("ipv6 unclosed") << "vnc://[::1" << false;
    QTest::newRow("text after ipv6") << "vnc://[::1]x" << false;
    QTest::newRow("user information") << "vnc://user:secret@render7" << false;
    QTest::newRow("password alone") << "vnc://:secret@render7" << false;
    QTest::newRow("user name alone") << "vnc://alice@render7" << false;
    QTest::newRow("path") << "vnc://render7/desktop" << false;
    QTest::newRow("space in host") << "vnc://render 7" << false;
    QTest::newRow("unix without path") << "unix:" << false;
    QTest::newRow("unix path too long")
        << QStringLiteral("unix:/") + QString(200, QLatin1Char('x')) << false;
}

void tst_remote_units::shouldReadUrls()
{
    QFETCH(QString, url);
    QFETCH(bool, valid);
    QString error;
    QCOMPARE(RfbBackend::isValidUrl(url, &error), valid);
    QCOMPARE(error.isEmpty(), valid);
    // A password in a URL is refused, and the refusal does not repeat it.
    QVERIFY(!error.contains(QLatin1String("secret")));
    if (url.contains(QLatin1String(":secret@")))
        QVERIFY2(error.startsWith(QLatin1String("a password in the URL is not accepted")),
                 qPrintable(error));
}

void tst_remote_units::shouldSayHowToWriteTheUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("error");
    QTest::newRow("no scheme") << "127.0.0.1:5901"
                               << "the URL is neither vnc://HOST[:PORT] nor unix:PATH (for a "
                                  "server at 127.0.0.1:5901: vnc://127.0.0.1:5901)";
    QTest::newRow("no scheme, and user information")
        << "alice:secret@render7"
        << "the URL is neither vnc://HOST[:PORT] nor unix:PATH";
    QTest::newRow("a viewer's double colon")
        << "vnc://render7::5901"
        << "HOST::PORT is how some viewers write a port; in a URL it is vnc://render7:5901";
    QTest::newRow("IPv6 without brackets") << "vnc://fe80::1"
                                           << "an IPv6 address in a URL goes in brackets";
}

void tst_remote_units::shouldSayHowToWriteTheUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, error);
    QString why;
    QVERIFY(!RfbBackend::isValidUrl(url, &why));
    QCOMPARE(why, error);
}

void tst_remote_units::shouldMapKeysToKeysyms_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<uint>("keysym");

    QTest::newRow("a") << int('A') << 0 << 0x61u;
    QTest::newRow("shift a") << int('A') << shiftModifier << 0x41u;
    QTest::newRow("control a") << int('A') << controlModifier << 0x61u;
    QTest::newRow("z") << int('Z') << 0 << 0x7Au;
    QTest::newRow("digit") << int('1') << 0 << 0x31u;
    QTest::newRow("exclamation") << int('!') << shiftModifier << 0x21u;
    QTest::newRow("space") << int(' ') << 0 << 0x20u;
    QTest::newRow("tilde") << int('~') << 0 << 0x7Eu;
    QTest::newRow("a umlaut") << 0xC4 << 0 << 0xE4u;
    QTest::newRow("shift a umlaut") << 0xC4 << shiftModifier << 0xC4u;
    QTest::newRow("multiplication sign") << 0xD7 << 0 << 0xD7u;
    QTest::newRow("sharp s") << 0xDF << 0 << 0xDFu;
    QTest::newRow("no-break space") << 0xA0 << 0 << 0xA0u;
    QTest::newRow("control character") << 0x1F << 0 << 0u;
    QTest::newRow("delete character") << 0x7F << 0 << 0u;
    QTest::newRow("euro") << 0x20AC << 0 << 0x010020ACu;
    QTest::newRow("cyrillic") << 0x0416 << 0 << 0x01000416u;
    QTest::newRow("beyond unicode") << 0x110000 << 0 << 0u;
    QTest::newRow("surrogate") << 0xD800 << 0 << 0u;
    QTest::newRow("escape") << 0x1000 << 0 << 0xFF1Bu;
    QTest::newRow("backspace, not altgr") << 0x1003 << 0 << 0xFF08u;
    QTest::newRow("return") << 0x1004 << 0 << 0xFF0Du;
    QTest::newRow("enter") << 0x1005 << 0 << 0xFF8Du;
    QTest::newRow("delete") << 0x1007 << controlModifier << 0xFFFFu;
    QTest::newRow("left") << 0x1012 << 0 << 0xFF51u;
    QTest::newRow("down") << 0x1015 << 0 << 0xFF54u;
    QTest::newRow("shift, not multi key") << 0x1020 << shiftModifier << 0xFFE1u;
    QTest::newRow("control, not kanji") << 0x1021 << 0 << 0xFFE3u;
    QTest::newRow("meta") << 0x1022 << 0 << 0xFFEBu;
    QTest::newRow("alt") << 0x1023 << 0 << 0xFFE9u;
    QTest::newRow("f1") << 0x1030 << 0 << 0xFFBEu;
    QTest::newRow("f12, not a hangul key") << 0x103B << 0 << 0xFFC9u;
    QTest::newRow("f35") << 0x1052 << 0 << 0xFFE0u;
    QTest::newRow("direction left") << 0x1059 << 0 << 0u;
    QTest::newRow("unused folded code") << 0x10FF << 0 << 0u;
    QTest::newRow("negative") << -1 << 0 << 0u;
}

void tst_remote_units::shouldMapKeysToKeysyms()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(uint, keysym);
    QCOMPARE(uint(keysymForKey(key, modifiers)), keysym);
}

void tst_remote_units::shouldDocumentTheKeyTable()
{
    const QString expected = keysReference();
    if (g_regenerate) {
        QFile out(referencePath());
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(expected.toUtf8());
        return;
    }
    QFile in(referencePath());
    QVERIFY2(in.open(QIODevice::ReadOnly), qPrintable(referencePath()));
    QCOMPARE(QString::fromUtf8(in.readAll()), expected);
}

void tst_remote_units::shouldConvertPixelsOfAnyCount()
{
    for (std::size_t count = 0; count <= 40; ++count) {
        std::vector<unsigned char> src(4 * count + 4), dst(3 * count + 3, 0xEE);
        for (std::size_t i = 0; i < src.size(); ++i)
            src[i] = static_cast<unsigned char>(i * 7 + 3);
        convertRgbxToRgb(src.data(), dst.data(), count);
        for (std::size_t i = 0; i < count; ++i) {
            QCOMPARE(dst[3 * i], src[4 * i]);
            QCOMPARE(dst[3 * i + 1], src[4 * i + 1]);
            QCOMPARE(dst[3 * i + 2], src[4 * i + 2]);
        }
        // Nothing written past the end.
        QCOMPARE(dst[3 * count], static_cast<unsigned char>(0xEE));
    }
}

void tst_remote_units::shouldConvertOnlyTheRectangleAsked()
{
    const int w = 7, h = 5;
    std::vector<unsigned char> src(std::size_t(4) * w * h);
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<unsigned char>(i);
    std::vector<unsigned char> dst(std::size_t(3) * w * h, 0);
    const FitLayout layout = makeFitLayout(w, h, w, h);
    QVERIFY(layout.isIdentity());
    renderRect(layout, src.data(), dst.data(), {2, 1, 3, 2});
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            const std::size_t s = 4 * std::size_t(y * w + x), d = 3 * std::size_t(y * w + x);
            for (int c = 0; c < 3; ++c)
                QCOMPARE(dst[d + c], inside ? src[s + c] : static_cast<unsigned char>(0));
        }
    }
}

void tst_remote_units::shouldFitWithTheAspectKept_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("view");
    QTest::addColumn<QRect>("fit"); // where the framebuffer goes in the frame

    QTest::newRow("same size") << QSize(640, 480) << QSize(640, 480) << QRect(0, 0, 640, 480);
    QTest::newRow("wider source") << QSize(640, 360) << QSize(400, 300) << QRect(0, 37, 400, 225);
    QTest::newRow("taller source") << QSize(100, 100) << QSize(300, 200) << QRect(50, 0, 200, 200);
    QTest::newRow("scaled up") << QSize(320, 240) << QSize(960, 720) << QRect(0, 0, 960, 720);
    QTest::newRow("one pixel high") << QSize(4000, 1) << QSize(100, 100) << QRect(0, 49, 100, 1);
}

void tst_remote_units::shouldFitWithTheAspectKept()
{
    QFETCH(QSize, source);
    QFETCH(QSize, view);
    QFETCH(QRect, fit);
    const FitLayout layout
        = makeFitLayout(source.width(), source.height(), view.width(), view.height());
    QCOMPARE(QRect(layout.fitX, layout.fitY, layout.fitWidth, layout.fitHeight), fit);

    // Corners of the fitted area map to the framebuffer's corners; the grey to the nearest edge.
    int sx, sy;
    mapToSource(layout, fit.left(), fit.top(), &sx, &sy);
    QCOMPARE(QPoint(sx, sy), QPoint(0, 0));
    mapToSource(layout, fit.right(), fit.bottom(), &sx, &sy);
    QVERIFY(sx >= source.width() - 1 - source.width() / fit.width() && sx <= source.width() - 1);
    QVERIFY(sy >= source.height() - 1 - source.height() / fit.height()
            && sy <= source.height() - 1);
    mapToSource(layout, 0, 0, &sx, &sy);
    QCOMPARE(QPoint(sx, sy), QPoint(0, 0));
    mapToSource(layout, view.width() - 1, view.height() - 1, &sx, &sy);
    QVERIFY(sx <= source.width() - 1 && sy <= source.height() - 1);

    // Painted: grey outside, the framebuffer inside; its flat red and blue stay exact through
    // the filter.
    std::vector<unsigned char> src(std::size_t(4) * source.width() * source.height());
    for (std::size_t i = 0; i < src.size(); i += 4) {
        src[i] = 200;
        src[i + 1] = static_cast<unsigned char>(i / 4 % 256);
        src[i + 2] = 10;
    }
    std::vector<unsigned char> dst(std::size_t(3) * view.width() * view.height(), 0);
    renderRect(layout, src.data(), dst.data(), {0, 0, view.width(), view.height()});
    for (int y = 0; y < view.height(); y += 7) {
        for (int x = 0; x < view.width(); x += 5) {
            const unsigned char *p = dst.data() + 3 * (std::size_t(y) * view.width() + x);
            if (!fit.contains(x, y)) {
                QCOMPARE(p[0], backgroundGrey);
                continue;
            }
            QCOMPARE(p[0], static_cast<unsigned char>(200));
            QCOMPARE(p[2], static_cast<unsigned char>(10));
        }
    }
}

void tst_remote_units::shouldRepaintEveryPixelThatShowsAChange()
{
    const struct
    {
        QSize source, view;
    } cases[] = {{{640, 360}, {400, 300}}, {{300, 500}, {700, 350}}, {{97, 61}, {1000, 700}}};
    for (const auto &c : cases) {
        const FitLayout layout
            = makeFitLayout(c.source.width(), c.source.height(), c.view.width(), c.view.height());
        const Rect changed = {c.source.width() / 3, c.source.height() / 4, 5, 3};
        const Rect repainted = sourceToDestination(layout, changed);
        for (int y = 0; y < c.view.height(); ++y) {
            for (int x = 0; x < c.view.width(); ++x) {
                if (x < layout.fitX || x >= layout.fitX + layout.fitWidth || y < layout.fitY
                    || y >= layout.fitY + layout.fitHeight)
                    continue;
                int sx, sy;
                mapToSource(layout, x, y, &sx, &sy);
                const bool shows = sx >= changed.x && sx < changed.x + changed.w && sy >= changed.y
                    && sy < changed.y + changed.h;
                if (shows)
                    QVERIFY(x >= repainted.x && x < repainted.x + repainted.w && y >= repainted.y
                            && y < repainted.y + repainted.h);
            }
        }
    }
}

namespace {

// The view's frame of @p framebuffer (bytes R, G, B, X) fitted whole into @p view.
std::vector<unsigned char> fitWhole(const QImage &framebuffer, QSize view)
{
    const FitLayout layout
        = makeFitLayout(framebuffer.width(), framebuffer.height(), view.width(), view.height());
    std::vector<unsigned char> frame(std::size_t(3) * view.width() * view.height(), 0);
    renderRect(layout, framebuffer.constBits(), frame.data(), {0, 0, view.width(), view.height()});
    return frame;
}

QImage asImage(const std::vector<unsigned char> &frame, QSize view)
{
    return QImage(frame.data(), view.width(), view.height(), 3 * view.width(),
                  QImage::Format_RGB888)
        .copy();
}

} // namespace

void tst_remote_units::shouldFitAsSmoothlyAsQtScales_data()
{
    QTest::addColumn<QSize>("source"); // the server's framebuffer
    QTest::addColumn<QSize>("view");
    QTest::addColumn<double>("floor"); // dB against QImage::scaled(..., SmoothTransformation)

    QTest::newRow("1920x1080 down to 1280x720") << QSize(1920, 1080) << QSize(1280, 720) << 45.0;
    QTest::newRow("1280x720 up to 1920x1080") << QSize(1280, 720) << QSize(1920, 1080) << 44.0;
    QTest::newRow("odd sizes, 1001x777 to 640x480") << QSize(1001, 777) << QSize(640, 480) << 45.0;
    QTest::newRow("a third, 960x600 to 320x200") << QSize(960, 600) << QSize(320, 200) << 45.0;
    QTest::newRow("a seventh, many taps") << QSize(1400, 700) << QSize(200, 100) << 45.0;
    QTest::newRow("up by 3.7") << QSize(173, 97) << QSize(640, 359) << 42.0;
    QTest::newRow("one pixel high") << QSize(4000, 1) << QSize(100, 100) << 45.0;
    QTest::newRow("one pixel to a square") << QSize(1, 1) << QSize(640, 480) << 99.0;
    QTest::newRow("to one pixel") << QSize(32, 24) << QSize(1, 1) << 40.0;
    QTest::newRow("placed only") << QSize(640, 400) << QSize(640, 480) << 99.0;
}

void tst_remote_units::shouldFitAsSmoothlyAsQtScales()
{
    QFETCH(QSize, source);
    QFETCH(QSize, view);
    QFETCH(double, floor);

    const QImage framebuffer = korvane::test::photoFramebuffer(source.width(), source.height());
    const FitLayout layout
        = makeFitLayout(source.width(), source.height(), view.width(), view.height());
    const QRect fit(layout.fitX, layout.fitY, layout.fitWidth, layout.fitHeight);
    const QImage frame = asImage(fitWhole(framebuffer, view), view);
    const QImage reference
        = framebuffer.convertToFormat(QImage::Format_RGB32)
              .scaled(fit.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const double db = korvane::test::psnr(frame, reference, fit);
    qInfo("%.1f dB", db);
    QVERIFY2(db >= floor, qPrintable(QString("%1 dB").arg(db)));

    for (int y = 0; y < view.height(); ++y) {
        for (int x = 0; x < view.width(); ++x) {
            if (!fit.contains(x, y))
                QCOMPARE(frame.pixel(x, y), qRgb(backgroundGrey, backgroundGrey, backgroundGrey));
        }
    }
}

void tst_remote_units::shouldAverageAWholeFramebufferIntoOnePixel()
{
    // Qt's own smooth scaling drifts by a few levels over this many pixels; the mean does not.
    const QImage framebuffer = korvane::test::photoFramebuffer(1920, 1080);
    double sum[3] = {0, 0, 0};
    for (int y = 0; y < framebuffer.height(); ++y) {
        const unsigned char *row = framebuffer.constScanLine(y);
        for (int x = 0; x < framebuffer.width(); ++x)
            for (int c = 0; c < 3; ++c)
                sum[c] += row[4 * x + c];
    }
    const std::vector<unsigned char> frame = fitWhole(framebuffer, QSize(1, 1));
    for (int c = 0; c < 3; ++c) {
        const double mean = sum[c] / (1920.0 * 1080.0);
        QVERIFY2(std::abs(frame[std::size_t(c)] - mean) <= 0.51,
                 qPrintable(QString("channel %1: %2, mean %3").arg(c).arg(frame[c]).arg(mean)));
    }
}

void tst_remote_units::shouldRepaintChangedRectanglesAsAWholeFitWould_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("view");
    QTest::addColumn<QRect>("changed"); // what the server updated, in its framebuffer

    const struct
    {
        const char *name;
        QSize source, view;
    } fits[] = {{"down", {1920, 1080}, {1280, 720}},
                {"up", {1280, 720}, {1920, 1080}},
                {"odd", {1001, 777}, {640, 480}},
                {"many taps", {1400, 700}, {200, 100}}};
    for (const auto &f : fits) {
        const QSize s = f.source;
        const QByteArray name = f.name;
        QTest::newRow(name + ", a tile")
            << s << f.view << QRect(s.width() / 3, s.height() / 4, 64, 64);
        QTest::newRow(name + ", one pixel") << s << f.view << QRect(s.width() / 2 + 1, 7, 1, 1);
        QTest::newRow(name + ", a corner")
            << s << f.view << QRect(s.width() - 9, s.height() - 5, 9, 5);
        QTest::newRow(name + ", a row") << s << f.view << QRect(0, s.height() / 2, s.width(), 1);
        QTest::newRow(name + ", a column") << s << f.view << QRect(0, 0, 1, s.height());
    }
}

void tst_remote_units::shouldRepaintChangedRectanglesAsAWholeFitWould()
{
    QFETCH(QSize, source);
    QFETCH(QSize, view);
    QFETCH(QRect, changed);

    const FitLayout layout
        = makeFitLayout(source.width(), source.height(), view.width(), view.height());
    const QImage before = korvane::test::photoFramebuffer(source.width(), source.height());
    QImage after = before;
    for (int y = changed.top(); y <= changed.bottom(); ++y) {
        unsigned char *row = after.scanLine(y);
        for (int x = changed.left(); x <= changed.right(); ++x)
            for (int c = 0; c < 3; ++c)
                row[4 * x + c] = static_cast<unsigned char>(255 - row[4 * x + c] + 17 * c);
    }

    const Rect target = sourceToDestination(
        layout, {changed.x(), changed.y(), changed.width(), changed.height()});
    QVERIFY(!target.isEmpty());
    // Only around the change: the footprint of a filter reaches a source pixel and a half.
    const double scale = double(layout.fitWidth) / source.width();
    QVERIFY2(target.w <= changed.width() * scale + 2 * scale + 4
                 && target.h <= changed.height() * scale + 2 * scale + 4,
             qPrintable(QString("%1x%2").arg(target.w).arg(target.h)));

    std::vector<unsigned char> frame = fitWhole(before, view);
    renderRect(layout, after.constBits(), frame.data(), target);
    const std::vector<unsigned char> whole = fitWhole(after, view);
    QVERIFY(frame == whole);
    QVERIFY(frame != fitWhole(before, view));

    // Nothing outside the rectangle is written.
    constexpr unsigned char untouched = 0xa5;
    std::vector<unsigned char> marked(whole.size(), untouched);
    renderRect(layout, after.constBits(), marked.data(), target);
    for (int y = 0; y < view.height(); ++y) {
        for (int x = 0; x < view.width(); ++x) {
            const bool inside = x >= target.x && x < target.x + target.w && y >= target.y
                && y < target.y + target.h;
            const std::size_t at = 3 * (std::size_t(y) * view.width() + x);
            for (int c = 0; c < 3; ++c) {
                if (!inside && marked[at + c] != untouched)
                    QFAIL(qPrintable(QString("(%1, %2) written").arg(x).arg(y)));
                if (inside && marked[at + c] != whole[at + c])
                    QFAIL(qPrintable(QString("(%1, %2) differs").arg(x).arg(y)));
            }
        }
    }
}

void tst_remote_units::shouldKnowWhenEveryPixelIsWritten_data()
{
    QTest::addColumn<QSize>("framebuffer");
    QTest::addColumn<QVector<QRect>>("rects");
    QTest::addColumn<bool>("complete");

    const QSize size(130, 7); // rows of three words, the last one partly used
    QTest::newRow("nothing") << size << QVector<QRect> {} << false;
    QTest::newRow("the whole at once") << size << QVector<QRect> {{0, 0, 130, 7}} << true;
    QTest::newRow("larger than the framebuffer")
        << size << QVector<QRect> {{-5, -5, 500, 500}} << true;
    QTest::newRow("all but the last pixel")
        << size << QVector<QRect> {{0, 0, 130, 6}, {0, 6, 129, 1}} << false;
    QTest::newRow("all but one pixel inside a word")
        << size << QVector<QRect> {{0, 0, 130, 3}, {0, 3, 70, 1}, {71, 3, 59, 1}, {0, 4, 130, 3}}
        << false;
    QTest::newRow("overlapping pieces across word edges") << size
                                                          << QVector<QRect> {{0, 0, 65, 7},
                                                                             {60, 0, 10, 7},
                                                                             {63, 0, 3, 7},
                                                                             {64, 0, 66, 4},
                                                                             {64, 3, 66, 4}}
                                                          << true;
    QTest::newRow("the same part again and again")
        << size << QVector<QRect>(50, QRect(0, 0, 130, 6)) << false;
    QTest::newRow("columns of one pixel") << QSize(64, 2) << [] {
        QVector<QRect> columns;
        for (int x = 63; x >= 0; --x)
            columns << QRect(x, 0, 1, 2);
        return columns;
    }() << true;
}

void tst_remote_units::shouldKnowWhenEveryPixelIsWritten()
{
    QFETCH(QSize, framebuffer);
    QFETCH(QVector<QRect>, rects);
    QFETCH(bool, complete);

    Coverage coverage;
    coverage.reset(framebuffer.width(), framebuffer.height());
    for (const QRect &r : rects)
        coverage.add({r.x(), r.y(), r.width(), r.height()});
    QCOMPARE(coverage.complete(), complete);
    // A new framebuffer starts with nothing written.
    coverage.reset(framebuffer.width(), framebuffer.height());
    QVERIFY(!coverage.complete());
}

int main(int argc, char **argv)
{
    std::vector<char *> arguments;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--regenerate") == 0)
            g_regenerate = true;
        else
            arguments.push_back(argv[i]);
    }
    int count = int(arguments.size());
    QCoreApplication app(count, arguments.data());
    tst_remote_units test;
    return QTest::qExec(&test, count, arguments.data());
}

#include "tst_remote_units.moc"
