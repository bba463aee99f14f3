// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// The rectangles that korvane-render-server encodes once for every client: decoded here as a
// viewer decodes them (Raw, and Tight's fill, palette and JPEG subencodings), and shared
// between threads that ask for the same.

#include "SharedUpdates.h"

#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

using korvane::server::DamageRect;
using korvane::server::SharedEncoding;
using korvane::server::SharedFrame;
using korvane::server::SharedUpdates;
using Bytes = SharedUpdates::Bytes;

namespace {

// The patterns differ in how many colours a rectangle of them holds, as that is what the Tight
// cases below vary: one colour for fill, up to seven or one grey a row for a palette, and noise
// for JPEG.
enum class Pattern { Solid, TwoColours, FewColours, RowGradient, Noise };

// A 32-bit frame (red, green, blue, 0) of @p pattern.
std::vector<std::uint8_t> frameOf(Pattern pattern, int width, int height)
{
    // The vector starts zeroed, so the fourth byte of each pixel stays 0 without being written.
    std::vector<std::uint8_t> pixels(std::size_t(4) * std::size_t(width) * std::size_t(height));
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t *p = &pixels[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
            std::uint32_t rgb = 0;
            switch (pattern) {
            case Pattern::Solid:
                rgb = 0x203040;
                break;
            case Pattern::TwoColours:
                rgb = (x + y) % 3 == 0 ? 0xFFFFFF : 0x000080;
                break;
            case Pattern::FewColours:
                // Seven colours at most, the multiples 0 to 6 of one step; the largest is
                // 0x60C120, so nothing overflows 24 bits.
                rgb = std::uint32_t((x / 5 + y / 3) % 7) * 0x102030u;
                break;
            case Pattern::RowGradient:
                // One grey a row, its level being y, so a rectangle holds as many colours as it
                // has rows. This stays true up to 256 rows; beyond that the product carries out of
                // the 24 bits used.
                rgb = std::uint32_t(y) * 0x010101u;
                break;
            case Pattern::Noise:
                // A fixed seed and unsigned wrap-around give the same noise in every run. The low
                // eight bits are dropped below, because in such a generator they repeat after
                // short periods.
                seed = seed * 1103515245u + 12345u;
                rgb = (seed >> 8) & 0xFFFFFF;
                break;
            }
            p[0] = std::uint8_t(rgb >> 16);
            p[1] = std::uint8_t(rgb >> 8);
            p[2] = std::uint8_t(rgb);
        }
    }
    return pixels;
}

// Reads a Tight rectangle's data as libvncclient does, into RGB; false when malformed.
class TightReader
{
public:
    // Keeps a reference, so the bytes must outlive the reader. The offset is where the Tight data
    // starts, past the rectangle's header.
    TightReader(const Bytes &bytes, std::size_t at) : m_bytes(bytes), m_at(at) { }

    // The first byte selects the branch, and each branch must use up the bytes exactly: data left
    // over counts as malformed, just like data cut short. The subencoding is set before its
    // payload is checked, so it may be filled in even when the result is false.
    bool read(int width, int height, std::vector<std::uint8_t> *rgb, QString *subencoding)
    {
        rgb->assign(std::size_t(3) * std::size_t(width) * std::size_t(height), 0);
        std::uint8_t control = 0;
        if (!take(&control, 1))
            return false;
        if (control == 0x80) {
            *subencoding = QStringLiteral("fill");
            std::uint8_t colour[3];
            if (!take(colour, 3))
                return false;
            for (std::size_t i = 0; i < rgb->size(); ++i)
                (*rgb)[i] = colour[i % 3];
            return m_at == m_bytes.size();
        }
        if (control == 0x90) {
            *subencoding = QStringLiteral("jpeg");
            std::size_t length = 0;
            // The order matters: compactLength() moves m_at past the length, and the sum then
            // checks that the JPEG data fills the rest exactly before any of it is decoded.
            return compactLength(&length) && m_at + length == m_bytes.size()
                && decodeJpeg(m_bytes.data() + m_at, length, width, height, rgb);
        }
        // Basic compression with the palette filter, on stream 0 reset first.
        std::uint8_t filter = 0, count = 0;
        if (control != 0x41 || !take(&filter, 1) || filter != 1 || !take(&count, 1))
            return false;
        *subencoding = QStringLiteral("palette");
        // The count byte is the number of colours less one, so 1 means two colours and 255 means
        // 256.
        std::vector<std::uint8_t> palette(3 * (std::size_t(count) + 1));
        if (!take(palette.data(), palette.size()))
            return false;
        const bool mono = count == 1;
        // Two colours take a bit a pixel, with each row starting on a new byte: 101 pixels need
        // (101 + 7) / 8 = 13 bytes, the last 3 bits being padding. Otherwise a pixel takes a byte.
        const std::size_t rowBytes = mono ? (std::size_t(width) + 7) / 8 : std::size_t(width);
        std::vector<std::uint8_t> data(rowBytes * std::size_t(height));
        // Tight sends fewer than 12 bytes as they are, with neither a length nor zlib. A 3 x 3
        // rectangle of three colours has 9 and goes this way; the test looks at the size after
        // packing, not at the pixel count.
        if (data.size() < 12) {
            if (!take(data.data(), data.size()))
                return false;
        } else {
            std::size_t length = 0;
            if (!compactLength(&length) || m_at + length != m_bytes.size())
                return false;
            // A fresh inflater for each rectangle is enough because the control byte has reset the
            // stream: nothing from an earlier rectangle is needed.
            z_stream stream {};
            inflateInit(&stream);
            stream.next_in = const_cast<Bytef *>(m_bytes.data() + m_at);
            stream.avail_in = uInt(length);
            stream.next_out = data.data();
            stream.avail_out = uInt(data.size());
            const int result = inflate(&stream, Z_SYNC_FLUSH);
            inflateEnd(&stream);
            // Z_OK is as good as Z_STREAM_END here, since an encoder may flush the stream without
            // ending it. What tells that the data is complete is that the output is full.
            if ((result != Z_OK && result != Z_STREAM_END) || stream.avail_out != 0)
                return false;
            m_at += length;
        }
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // The leftmost pixel is the highest bit: x = 9 is in byte 1 of its row, shifted
                // down by 6.
                const std::size_t index = mono
                    ? (data[std::size_t(y) * rowBytes + std::size_t(x) / 8] >> (7 - x % 8)) & 1
                    : data[std::size_t(y) * rowBytes + std::size_t(x)];
                // The palette has count + 1 entries, so an index equal to count is still valid. A
                // larger one would read past its end.
                if (index > count)
                    return false;
                std::memcpy(&(*rgb)[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3],
                            &palette[3 * index], 3);
            }
        }
        return m_at == m_bytes.size();
    }

private:
    // Copies the next bytes and moves past them; when too few are left, it copies nothing and m_at
    // stays where it was.
    bool take(std::uint8_t *out, std::size_t count)
    {
        if (m_at + count > m_bytes.size())
            return false;
        std::memcpy(out, m_bytes.data() + m_at, count);
        m_at += count;
        return true;
    }

    // Reads a length of one to three bytes, lowest seven bits first, where the high bit of the
    // first two says that another follows. 0x90 0x4E gives 0x10 + (0x4E << 7) = 16 + 9984 = 10000.
    // The third byte counts with all eight bits, so the largest length is 22 bits wide.
    bool compactLength(std::size_t *length)
    {
        *length = 0;
        for (int i = 0; i < 3; ++i) {
            std::uint8_t byte = 0;
            if (!take(&byte, 1))
                return false;
            *length |= std::size_t(i < 2 ? byte & 0x7F : byte) << (7 * i);
            if (i == 2 || !(byte & 0x80))
                return true;
        }
        return true;
    }

    static bool decodeJpeg(const std::uint8_t *data, std::size_t size, int width, int height,
                           std::vector<std::uint8_t> *rgb)
    {
        jpeg_decompress_struct info {};
        jpeg_error_mgr error {};
        info.err = jpeg_std_error(&error);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, const_cast<unsigned char *>(data), static_cast<unsigned long>(size));
        bool ok = jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK;
        // Has to stand between these two calls: reading the header sets a default output colour
        // space, and starting the decompression fixes the one in use.
        info.out_color_space = JCS_RGB;
        // The output size is known once decompression has started. It must match the rectangle,
        // because the rows below are written into a buffer allocated for exactly width x height
        // pixels.
        ok = ok && jpeg_start_decompress(&info) && int(info.output_width) == width
            && int(info.output_height) == height;
        // jpeg_read_scanlines() advances output_scanline, which both ends the loop and places the
        // next row.
        while (ok && info.output_scanline < info.output_height) {
            JSAMPROW row = rgb->data() + std::size_t(info.output_scanline) * 3 * std::size_t(width);
            jpeg_read_scanlines(&info, &row, 1);
        }
        // Finishing is allowed once all rows have been read, so after a mismatch it is skipped;
        // destroying releases the memory in either case.
        if (ok)
            jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        return ok;
    }

    const Bytes &m_bytes;
    std::size_t m_at;
};

} // namespace

// Lets Qt Test store a Pattern in a data column. The macro specialises a Qt template, so it must
// stay outside the unnamed namespace.
Q_DECLARE_METATYPE(Pattern)

class tst_ServerShared : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test finds this by its _data suffix and runs the slot of the same name once for each row.
    void rectanglesDecodeToTheirPixels_data();
    void rectanglesDecodeToTheirPixels();
    void largeRectanglesAreCutForTight();
    void threadsThatAskTogetherShareOneEncoding();
};

void tst_ServerShared::rectanglesDecodeToTheirPixels_data()
{
    QTest::addColumn<Pattern>("pattern");
    QTest::addColumn<bool>("tight"); // else Raw
    QTest::addColumn<QRect>("rect"); // within a 200 x 150 frame
    QTest::addColumn<QString>("subencoding"); // Tight's, as chosen
    QTest::addColumn<int>("tolerance"); // the largest difference of a channel

    // Off the frame's origin and narrower than the frame, so that mixing up frame and rectangle
    // coordinates or strides shows. Its width of 101 is no multiple of 8 either, which leaves
    // padding bits in the two-colour rows.
    const QRect inner(13, 7, 101, 67);
    QTest::newRow("raw") << Pattern::Noise << false << inner << QString() << 0;
    QTest::newRow("one colour: fill") << Pattern::Solid << true << inner << "fill" << 0;
    QTest::newRow("two colours: a bit a pixel")
        << Pattern::TwoColours << true << inner << "palette" << 0;
    QTest::newRow("two colours, 3 wide: rows padded to a byte")
        << Pattern::TwoColours << true << QRect(0, 0, 3, 40) << "palette" << 0;
    QTest::newRow("few colours: a byte a pixel")
        << Pattern::FewColours << true << inner << "palette" << 0;
    // At (4, 4) these nine pixels hold three of the seven colours, so they take a byte each: 9
    // bytes, below the limit of 12.
    QTest::newRow("few colours, too few bytes for zlib")
        << Pattern::FewColours << true << QRect(4, 4, 3, 3) << "palette" << 0;
    QTest::newRow("a gradient of rows: palette")
        << Pattern::RowGradient << true << QRect(0, 0, 48, 48) << "palette" << 0;
    // JPEG is lossy and noise suits it badly, hence the wide tolerance; the smooth gradient below
    // is held to a much tighter one.
    QTest::newRow("many colours: jpeg") << Pattern::Noise << true << inner << "jpeg" << 160;
    QTest::newRow("a gradient of more rows than a palette: jpeg")
        << Pattern::RowGradient << true << QRect(0, 0, 48, 140) << "jpeg" << 24;
}

// Encodes one rectangle, checks its 12-byte header, decodes the rest to RGB and compares it with
// the source frame, keeping the largest difference of any channel.
void tst_ServerShared::rectanglesDecodeToTheirPixels()
{
    QFETCH(Pattern, pattern);
    QFETCH(bool, tight);
    QFETCH(QRect, rect);
    QFETCH(QString, subencoding);
    QFETCH(int, tolerance);

    const int width = 200, height = 150;
    const std::vector<std::uint8_t> pixels = frameOf(pattern, width, height);
    const SharedFrame frame {1, pixels.data(), width, height};
    SharedEncoding encoding;
    if (tight)
        encoding = {SharedEncoding::Kind::TightJpeg, 92, 0};
    const DamageRect r {rect.x(), rect.y(), rect.width(), rect.height()};
    const Bytes bytes = SharedUpdates::encodeRect(frame, encoding, r);

    // The rectangle's header: position, size and encoding, big-endian.
    QVERIFY(bytes.size() > 12);
    const auto u16 = [&bytes](std::size_t at) { return bytes[at] << 8 | bytes[at + 1]; };
    QCOMPARE(u16(0), r.x);
    QCOMPARE(u16(2), r.y);
    QCOMPARE(u16(4), r.width);
    QCOMPARE(u16(6), r.height);
    // The encoding is a four-byte number at 8 to 11, of which the lowest byte is compared: 7 is
    // Tight and 0 is Raw.
    QCOMPARE(int(bytes[11]), tight ? 7 : 0);

    std::vector<std::uint8_t> rgb;
    if (tight) {
        QString chosen;
        QVERIFY(TightReader(bytes, 12).read(r.width, r.height, &rgb, &chosen));
        QCOMPARE(chosen, subencoding);
    } else {
        QCOMPARE(bytes.size(), 12 + std::size_t(4) * std::size_t(r.width) * std::size_t(r.height));
        // Raw keeps the frame's four bytes a pixel; the fourth is dropped to get the same RGB
        // layout that the Tight reader gives.
        for (std::size_t p = 0; p < std::size_t(r.width) * std::size_t(r.height); ++p)
            for (int c = 0; c < 3; ++c)
                rgb.push_back(bytes[12 + 4 * p + std::size_t(c)]);
    }
    int worst = 0;
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x)
            for (int c = 0; c < 3; ++c) {
                // The source is indexed by the frame's stride and the decoded copy by the
                // rectangle's: pixel (0, 0) of the inner rectangle is at (7 * 200 + 13) * 4 = 5652
                // in the frame.
                const int want
                    = pixels[(std::size_t(r.y + y) * width + std::size_t(r.x + x)) * 4 + c];
                const int got = rgb[(std::size_t(y) * std::size_t(r.width) + std::size_t(x)) * 3
                                    + std::size_t(c)];
                worst = std::max(worst, std::abs(want - got));
            }
    QVERIFY2(worst <= tolerance, qPrintable(QStringLiteral("off by %1").arg(worst)));
}

// Pieces are at most 2048 wide and 256 high, so 4100 x 300 becomes columns of 2048, 2048 and 4 in
// rows of 256 and 44. The comparison also fixes their order: left to right, then down.
void tst_ServerShared::largeRectanglesAreCutForTight()
{
    const std::vector<DamageRect> pieces = SharedUpdates::tightPieces({{0, 0, 4100, 300}});
    const std::vector<DamageRect> expected
        = {{0, 0, 2048, 256},  {2048, 0, 2048, 256},  {4096, 0, 4, 256},
           {0, 256, 2048, 44}, {2048, 256, 2048, 44}, {4096, 256, 4, 44}};
    QVERIFY(pieces == expected);
}

void tst_ServerShared::threadsThatAskTogetherShareOneEncoding()
{
    const int width = 320, height = 240;
    const std::vector<std::uint8_t> pixels = frameOf(Pattern::Noise, width, height);
    std::vector<DamageRect> rects;
    // Five full-width strips; 48 divides the height of 240 exactly, so no strip reaches past the
    // frame.
    for (int y = 0; y < height; y += 48)
        rects.push_back({0, y, width, 48});
    const SharedEncoding jpeg {SharedEncoding::Kind::TightJpeg, 77, 2};
    SharedUpdates shared;

    // Eight clients' threads at once, for the same frame: each rectangle is encoded once, and
    // every thread gets the same bytes.
    constexpr int threads = 8;
    // Sized before the threads start, so each one writes to its own element and no lock is needed.
    std::vector<std::vector<std::shared_ptr<const Bytes>>> got(threads);
    std::atomic<int> ready {0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // Each thread spins until all eight have arrived, so that their calls overlap. Without
            // this, an early thread could finish before a late one starts, and simultaneous
            // requests would go untested.
            ++ready;
            while (ready < threads) { }
            got[std::size_t(t)] = shared.encode({7, pixels.data(), width, height}, jpeg, rects);
        });
    // All threads are joined before the first check, as a failing check returns from the test and
    // destroying a thread that is still joinable ends the process.
    for (std::thread &worker : workers)
        worker.join();
    // Five encodings for forty requests.
    QCOMPARE(shared.encoded(), std::uint64_t(rects.size()));
    for (int t = 0; t < threads; ++t) {
        QCOMPARE(got[std::size_t(t)].size(), rects.size());
        for (std::size_t i = 0; i < rects.size(); ++i)
            QVERIFY(*got[std::size_t(t)][i] == *got[0][i]);
    }

    // Another encoding, or another frame, is encoded anew.
    shared.encode({7, pixels.data(), width, height}, {SharedEncoding::Kind::Raw, 0, 0}, rects);
    // The same frame number with another kind of encoding adds five, making ten.
    QCOMPARE(shared.encoded(), std::uint64_t(2 * rects.size()));
    // The pixels are the same as before and the frame number alone differs, so it is the number
    // that marks a new frame: the count goes to fifteen.
    shared.encode({8, pixels.data(), width, height}, jpeg, rects);
    QCOMPARE(shared.encoded(), std::uint64_t(3 * rects.size()));
}

// Creates no application object, so a test added here that needs an event loop would need another
// of Qt Test's main macros.
QTEST_APPLESS_MAIN(tst_ServerShared)
#include "tst_server_shared.moc"
