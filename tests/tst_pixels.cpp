// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// The pixel conversions on every path the processor can run, against Qt's own conversion and
// a plain reference, and the widget's frames through them. This program builds the widget's
// source in, beside its own copy of the conversions, so that the hooks see the widget's work.
// CTest runs it once per path, forced with KORVANE_PIXELS_PATH.

#include "Pixels.h"
#include "WidgetFixture.h"

#include <QImage>
#include <QtTest>

#include <cstdint>
#include <cstring>
#include <vector>

using korvane::pixels::Path;
using korvane::pixels::UpperState;
using korvane::test::WidgetFixture;

namespace {

constexpr std::uint8_t untouched = 0xa5;

// Random bytes, the same for the same seed.
void fillRandom(std::uint8_t *bytes, std::size_t count, std::uint64_t seed)
{
    std::uint64_t state = seed * 0x9e3779b97f4a7c15ull + 1;
    for (std::size_t i = 0; i < count; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bytes[i] = static_cast<std::uint8_t>(state >> 24);
    }
}

std::shared_ptr<korvane::KorvaneProxy::Image> randomFrame(QSize size, std::uint64_t seed)
{
    auto frame = korvane::test::solidFrame(size.width(), size.height());
    fillRandom(frame->data.data(), frame->data.size(), seed);
    return frame;
}

// Bytes for @p rows rows of @p stride bytes whose last row ends right after its @p used bytes,
// so that AddressSanitizer reports a read or write past the last pixel.
std::size_t exactBytes(std::size_t stride, int rows, std::size_t used)
{
    return stride * std::size_t(rows - 1) + used;
}

QImage expectedFrame(const korvane::KorvaneProxy::Image &frame)
{
    return QImage(frame.data.data(), frame.width, frame.height, 3 * frame.width,
                  QImage::Format_RGB888)
        .convertToFormat(QImage::Format_RGB32);
}

// Sizes that catch the tails of every loop and rows that are not multiples of a vector.
const QSize frameSizes[] = {{1, 1}, {7, 3}, {203, 211}, {641, 479}, {1001, 333}, {1920, 1080}};
// The widget is at least 200 pixels wide and high.
const QSize widgetSizes[] = {{203, 211}, {641, 479}, {1001, 333}, {1920, 1080}};
const Path vectorPaths[] = {Path::Scalar, Path::Ssse3, Path::Avx2};

} // namespace

Q_DECLARE_METATYPE(korvane::pixels::Path)

class tst_Pixels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void shouldConvertRgb888AsQtDoes_data();
    void shouldConvertRgb888AsQtDoes();
    void shouldConvertRgbxRectanglesToRgb888_data();
    void shouldConvertRgbxRectanglesToRgb888();
    void shouldShowEachFrameAsQtConvertsIt_data();
    void shouldShowEachFrameAsQtConvertsIt();
    void shouldConvertANewSizeAndTheNextFrameAlike();
    void shouldStartEveryConversionWithACleanUpperState();
    void shouldFilterAsTheReferenceOnEveryPath_data();
    void shouldFilterAsTheReferenceOnEveryPath();
};

void tst_Pixels::initTestCase()
{
    // The forced path must be the one taken, or the runs per path would all test the same.
    const QByteArray forced = qgetenv("KORVANE_PIXELS_PATH");
    for (Path path : {Path::Qt, Path::Scalar, Path::Ssse3, Path::Avx2}) {
        if (forced == korvane::pixels::pathName(path)) {
            if (!korvane::pixels::isSupported(path))
                QSKIP("this processor cannot run the forced path");
            QCOMPARE(korvane::pixels::pathName(korvane::pixels::selectedPath()),
                     korvane::pixels::pathName(path));
        }
    }
    qInfo("path: %s", korvane::pixels::pathName(korvane::pixels::selectedPath()));
}

void tst_Pixels::cleanup()
{
    korvane::pixels::setUpperStateProbe(false);
    QVERIFY(korvane::test::noWidgetLeaked());
}

void tst_Pixels::shouldConvertRgb888AsQtDoes_data()
{
    QTest::addColumn<Path>("path");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("sourcePadding"); // bytes after each row of the source but the last
    QTest::addColumn<int>("targetPadding"); // bytes after each row of the target but the last
    for (Path path : vectorPaths) {
        for (const QSize &size : frameSizes) {
            const QByteArray name = QByteArray(korvane::pixels::pathName(path)) + ' '
                + QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height());
            QTest::newRow(name + " packed") << path << size << 0 << 0;
            QTest::newRow(name + " strided") << path << size << 5 << 12;
        }
    }
}

void tst_Pixels::shouldConvertRgb888AsQtDoes()
{
    QFETCH(Path, path);
    QFETCH(QSize, size);
    QFETCH(int, sourcePadding);
    QFETCH(int, targetPadding);
    if (!korvane::pixels::isSupported(path))
        QSKIP("this processor cannot run the path");
    const int w = size.width();
    const int h = size.height();
    const std::size_t sourceStride = 3 * std::size_t(w) + std::size_t(sourcePadding);
    const std::size_t targetStride = 4 * std::size_t(w) + std::size_t(targetPadding);
    std::vector<std::uint8_t> source(exactBytes(sourceStride, h, 3 * std::size_t(w)));
    fillRandom(source.data(), source.size(), std::uint64_t(w) * 31 + std::uint64_t(h));
    std::vector<std::uint8_t> target(exactBytes(targetStride, h, 4 * std::size_t(w)), untouched);

    korvane::pixels::rgb888ToRgb32(path, source.data(), sourceStride, target.data(), targetStride,
                                   w, h);

    const QImage expected = QImage(source.data(), w, h, int(sourceStride), QImage::Format_RGB888)
                                .convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t *row = target.data() + std::size_t(y) * targetStride;
        if (std::memcmp(row, expected.constScanLine(y), 4 * std::size_t(w)) != 0)
            QFAIL(qPrintable(QString("row %1 differs").arg(y)));
        if (y + 1 < h) {
            for (int i = 0; i < targetPadding; ++i)
                QCOMPARE(row[4 * w + i], untouched);
        }
    }
}

void tst_Pixels::shouldConvertRgbxRectanglesToRgb888_data()
{
    QTest::addColumn<Path>("path");
    QTest::addColumn<QSize>("size"); // of both images
    QTest::addColumn<QRect>("rect"); // what is converted
    QTest::addColumn<int>("sourcePadding"); // bytes after each row of the source but the last
    QTest::addColumn<int>("targetPadding"); // bytes after each row of the target but the last
    struct Case
    {
        const char *name;
        QSize size;
        QRect rect;
        int sourcePadding;
        int targetPadding;
    };
    const Case cases[] = {
        {"1x1", {1, 1}, {0, 0, 1, 1}, 0, 0},
        {"7x3 whole", {7, 3}, {0, 0, 7, 3}, 4, 1},
        {"one pixel in the middle", {64, 9}, {30, 4, 1, 1}, 0, 0},
        {"one column to the end", {203, 211}, {202, 0, 1, 211}, 8, 3},
        {"narrow rows to the end", {203, 211}, {166, 13, 37, 198}, 0, 7},
        {"203x211 whole", {203, 211}, {0, 0, 203, 211}, 0, 0},
        {"641x479 inner", {641, 479}, {13, 17, 600, 400}, 12, 5},
        {"1001x333 to the corner", {1001, 333}, {500, 100, 501, 233}, 0, 2},
        {"1920x1080 whole", {1920, 1080}, {0, 0, 1920, 1080}, 0, 0},
        {"1920x1080 off by one", {1920, 1080}, {1, 1, 1919, 1079}, 16, 9},
    };
    for (Path path : vectorPaths) {
        for (const Case &c : cases) {
            QTest::newRow((QByteArray(korvane::pixels::pathName(path)) + ' ' + c.name).constData())
                << path << c.size << c.rect << c.sourcePadding << c.targetPadding;
        }
    }
}

void tst_Pixels::shouldConvertRgbxRectanglesToRgb888()
{
    QFETCH(Path, path);
    QFETCH(QSize, size);
    QFETCH(QRect, rect);
    QFETCH(int, sourcePadding);
    QFETCH(int, targetPadding);
    if (!korvane::pixels::isSupported(path))
        QSKIP("this processor cannot run the path");
    const int w = size.width();
    const int h = size.height();
    const std::size_t sourceStride = 4 * std::size_t(w) + std::size_t(sourcePadding);
    const std::size_t targetStride = 3 * std::size_t(w) + std::size_t(targetPadding);
    std::vector<std::uint8_t> source(exactBytes(sourceStride, h, 4 * std::size_t(w)));
    fillRandom(source.data(), source.size(), std::uint64_t(rect.x()) * 7 + std::uint64_t(w));
    std::vector<std::uint8_t> target(exactBytes(targetStride, h, 3 * std::size_t(w)), untouched);

    korvane::pixels::rgbxToRgb888(path, source.data(), sourceStride, target.data(), targetStride,
                                  rect.x(), rect.y(), rect.width(), rect.height());

    // The reference: inside the rectangle the first three bytes of each source pixel, and
    // everything else as it was.
    std::vector<std::uint8_t> expected(target.size(), untouched);
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            for (int i = 0; i < 3; ++i)
                expected[std::size_t(y) * targetStride + 3 * std::size_t(x) + std::size_t(i)]
                    = source[std::size_t(y) * sourceStride + 4 * std::size_t(x) + std::size_t(i)];
        }
    }
    for (int y = 0; y < h; ++y) {
        const std::size_t start = std::size_t(y) * targetStride;
        const std::size_t length = std::min(targetStride, target.size() - start);
        if (std::memcmp(target.data() + start, expected.data() + start, length) != 0)
            QFAIL(qPrintable(QString("row %1 differs").arg(y)));
    }
}

void tst_Pixels::shouldShowEachFrameAsQtConvertsIt_data()
{
    QTest::addColumn<QSize>("size");
    for (const QSize &size : widgetSizes)
        QTest::newRow(qPrintable(QString("%1x%2").arg(size.width()).arg(size.height()))) << size;
}

void tst_Pixels::shouldShowEachFrameAsQtConvertsIt()
{
    QFETCH(QSize, size);
    WidgetFixture fixture;
    QVERIFY(fixture.show(size));
    const bool own = korvane::pixels::selectedPath() != Path::Qt;
    for (int id = 1; id <= 3; ++id) {
        korvane::pixels::setUpperStateProbe(true);
        const auto frame
            = randomFrame(size, std::uint64_t(id) * 1000 + std::uint64_t(size.width()));
        fixture.backend->offer(frame, id);
        fixture.widget->doPeriodic();
        // The first frame goes through Qt; the next ones into its buffer, unless Qt is forced.
        QCOMPARE(korvane::pixels::probedConversions(), (own && id > 1) ? 1 : 0);
        const QImage expected = expectedFrame(*frame);
        QCOMPARE(korvane::test::shownImage(fixture.widget.get()), expected);
        fixture.widget->repaint();
        QCOMPARE(korvane::test::shownImage(fixture.widget.get()), expected);
    }
}

void tst_Pixels::shouldConvertANewSizeAndTheNextFrameAlike()
{
    WidgetFixture fixture;
    QVERIFY(fixture.show(QSize(320, 240)));
    fixture.backend->offer(randomFrame(QSize(320, 240), 1), 1);
    fixture.widget->doPeriodic();
    fixture.widget->resize(333, 241);
    QTRY_COMPARE(fixture.widget->size(), QSize(333, 241));
    const bool own = korvane::pixels::selectedPath() != Path::Qt;
    for (int id = 2; id <= 3; ++id) {
        korvane::pixels::setUpperStateProbe(true);
        const auto frame = randomFrame(QSize(333, 241), std::uint64_t(id));
        fixture.backend->offer(frame, id);
        fixture.widget->doPeriodic();
        // The buffer of the old size is no use for the new one.
        QCOMPARE(korvane::pixels::probedConversions(), (own && id > 2) ? 1 : 0);
        QCOMPARE(korvane::test::shownImage(fixture.widget.get()), expectedFrame(*frame));
    }
}

void tst_Pixels::shouldStartEveryConversionWithACleanUpperState()
{
    if (!korvane::pixels::hasAvx() || korvane::pixels::upperState() == UpperState::Unknown)
        QSKIP("no AVX, or its upper state cannot be read here");
    // A small solid fill, as any host paints now and then; Qt's AVX2 fill may leave the upper
    // halves in use.
    QImage small(16, 16, QImage::Format_RGB32);
    const auto fill = [&small] { small.fill(Qt::darkCyan); };
    fill();
    qInfo("upper state after a fill: %s",
          korvane::pixels::upperState() == UpperState::Dirty ? "dirty" : "clean");

    const QSize size(256, 200);
    std::vector<std::uint8_t> target(4 * std::size_t(size.width()) * std::size_t(size.height()));
    const auto frame = randomFrame(size, 7);
    for (Path path : vectorPaths) {
        if (!korvane::pixels::isSupported(path))
            continue;
        korvane::pixels::setUpperStateProbe(true);
        fill();
        korvane::pixels::rgb888ToRgb32(path, frame->data.data(), 3 * std::size_t(size.width()),
                                       target.data(), 4 * std::size_t(size.width()), size.width(),
                                       size.height());
        QCOMPARE(korvane::pixels::probedConversions(), 1);
        QCOMPARE(korvane::pixels::probedUpperState(), UpperState::Clean);
    }

    // The same through the widget, each frame after a fill.
    WidgetFixture fixture;
    QVERIFY(fixture.show(size));
    const bool own = korvane::pixels::selectedPath() != Path::Qt;
    for (int id = 1; id <= 3; ++id) {
        korvane::pixels::setUpperStateProbe(true);
        fixture.backend->offer(randomFrame(size, std::uint64_t(id)), id);
        fill();
        fixture.widget->doPeriodic();
        QCOMPARE(korvane::pixels::probedConversions(), (own && id > 1) ? 1 : 0);
        if (own && id > 1)
            QCOMPARE(korvane::pixels::probedUpperState(), UpperState::Clean);
    }
}

namespace {

// @p taps weights of 0 or more that add up to @p one, the same for the same seed.
std::vector<int> randomWeights(int taps, int one, std::uint64_t seed)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(taps));
    fillRandom(bytes.data(), bytes.size(), seed);
    std::vector<int> weights(static_cast<std::size_t>(taps));
    int total = 0;
    for (int t = 0; t < taps; ++t)
        total += bytes[std::size_t(t)] + 1;
    int given = 0;
    for (int t = 0; t < taps; ++t) {
        weights[std::size_t(t)] = (bytes[std::size_t(t)] + 1) * one / total;
        given += weights[std::size_t(t)];
    }
    weights[0] += one - given;
    return weights;
}

} // namespace

void tst_Pixels::shouldFilterAsTheReferenceOnEveryPath_data()
{
    QTest::addColumn<Path>("path");
    QTest::addColumn<int>("rowTaps"); // rows summed into each sample
    QTest::addColumn<int>("columnTaps"); // samples weighed for each pixel
    QTest::addColumn<int>("count"); // pixels of the row
    QTest::addColumn<int>("minStep"); // columns from one pixel's first sample to the next one's
    QTest::addColumn<int>("maxStep");
    const struct
    {
        const char *name;
        int rowTaps, columnTaps, count, minStep, maxStep;
    } cases[] = {
        {"one tap", 1, 1, 67, 1, 1},       {"two taps, down by 1.5", 2, 2, 301, 1, 2},
        {"two taps, up", 2, 2, 129, 0, 1}, {"three taps", 3, 3, 77, 1, 3},
        {"four taps", 4, 4, 40, 2, 4},     {"nine taps, summed exactly", 9, 9, 33, 3, 9},
        {"one pixel", 2, 2, 1, 1, 1},      {"seven pixels", 2, 3, 7, 1, 2},
    };
    for (Path path : vectorPaths) {
        for (const auto &c : cases)
            QTest::newRow((QByteArray(korvane::pixels::pathName(path)) + ' ' + c.name).constData())
                << path << c.rowTaps << c.columnTaps << c.count << c.minStep << c.maxStep;
    }
}

void tst_Pixels::shouldFilterAsTheReferenceOnEveryPath()
{
    QFETCH(Path, path);
    QFETCH(int, rowTaps);
    QFETCH(int, columnTaps);
    QFETCH(int, count);
    QFETCH(int, minStep);
    QFETCH(int, maxStep);
    if (!korvane::pixels::isSupported(path))
        QSKIP("this processor cannot run the path");
    const std::uint64_t seed = std::uint64_t(rowTaps * 1000 + columnTaps * 100 + count);

    // Down the rows, each row exactly as long as it is read, against the stated sums.
    std::vector<std::vector<std::uint8_t>> rows(static_cast<std::size_t>(rowTaps));
    std::vector<const std::uint8_t *> rowPointers;
    for (std::size_t t = 0; t < rows.size(); ++t) {
        rows[t].resize(4 * std::size_t(count));
        fillRandom(rows[t].data(), rows[t].size(), seed + t);
        rowPointers.push_back(rows[t].data());
    }
    const std::vector<int> rowWeights = randomWeights(rowTaps, korvane::pixels::rowWeightOne, seed);
    const std::vector<std::uint16_t> weights16(rowWeights.begin(), rowWeights.end());
    std::vector<std::uint16_t> samples(4 * std::size_t(count), 0xa5a5);
    korvane::pixels::filterRows(path, rowPointers.data(), weights16.data(), rowTaps, samples.data(),
                                count);
    for (std::size_t c = 0; c < samples.size(); ++c) {
        std::uint32_t sum = 0;
        for (int t = 0; t < rowTaps; ++t) {
            const std::uint32_t term
                = std::uint32_t(rows[std::size_t(t)][c]) * rowWeights[std::size_t(t)];
            sum += rowTaps <= 4 ? (term << 8) >> 16 : term;
        }
        const std::uint32_t expected = rowTaps <= 4 ? sum : (sum + 128) >> 8;
        if (samples[c] != expected)
            QFAIL(
                qPrintable(QString("sample %1: %2, not %3").arg(c).arg(samples[c]).arg(expected)));
    }

    // Across: first samples that move on by minStep to maxStep, and exactly the samples read.
    const int pairs = (columnTaps + 1) / 2;
    std::vector<std::int32_t> first(static_cast<std::size_t>(count));
    std::vector<std::uint8_t> steps(static_cast<std::size_t>(count));
    fillRandom(steps.data(), steps.size(), seed + 99);
    for (int i = 1; i < count; ++i)
        first[std::size_t(i)]
            = first[std::size_t(i) - 1] + minStep + steps[std::size_t(i)] % (maxStep - minStep + 1);
    const std::size_t columns = std::size_t(first.back()) + 2 * std::size_t(pairs);
    std::vector<std::uint16_t> row(4 * columns);
    std::vector<std::uint8_t> bytes(2 * row.size());
    fillRandom(bytes.data(), bytes.size(), seed + 7);
    for (std::size_t i = 0; i < row.size(); ++i)
        row[i] = std::uint16_t((bytes[2 * i] | bytes[2 * i + 1] << 8) % 32641);
    std::vector<std::int16_t> columnWeights(std::size_t(count) * std::size_t(columnTaps));
    for (int i = 0; i < count; ++i) {
        const std::vector<int> w
            = randomWeights(columnTaps, korvane::pixels::columnWeightOne, seed + 1000 + i);
        std::copy(w.begin(), w.end(), columnWeights.begin() + std::ptrdiff_t(i) * columnTaps);
    }
    korvane::pixels::ColumnFilter filter;
    korvane::pixels::makeColumnFilter(filter, first.data(), columnWeights.data(), columnTaps,
                                      count);
    std::vector<std::uint8_t> target(3 * std::size_t(count), untouched);
    korvane::pixels::filterColumns(path, row.data(), filter, target.data());
    for (int i = 0; i < count; ++i) {
        for (int c = 0; c < 3; ++c) {
            std::int64_t sum = 0;
            for (int t = 0; t < columnTaps; ++t)
                sum += std::int64_t(row[4 * (std::size_t(first[std::size_t(i)]) + t) + c])
                    * columnWeights[std::size_t(i) * columnTaps + t];
            const int expected = int(std::min<std::int64_t>(255, (sum + (1 << 20)) >> 21));
            const int got = target[3 * std::size_t(i) + c];
            if (got != expected)
                QFAIL(qPrintable(QString("pixel %1 channel %2: %3, not %4")
                                     .arg(i)
                                     .arg(c)
                                     .arg(got)
                                     .arg(expected)));
        }
    }
}

QTEST_MAIN(tst_Pixels)
#include "tst_pixels.moc"
