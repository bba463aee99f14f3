// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// The clipboard's forms on the wire, without a server: classic cut text, the extended
// clipboard's text, and reading its messages as servers write them.

#include "RfbClipboardCodec.h"

#include <QTest>

#include <zlib.h>

using namespace korvane::remote::clipboard;

namespace {

// The shifts put the high byte first whatever the machine's own order is: 1000 is 0x3e8 and gives
// 00 00 03 e8.
QByteArray be32(std::uint32_t value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

// A zlib stream of @p raw: finished, as libvncserver writes it, or only flushed, as TigerVNC
// does.
QByteArray deflated(const QByteArray &raw, bool finished)
{
    z_stream stream {};
    deflateInit(&stream, Z_DEFAULT_COMPRESSION);
    // The bound holds for a stream written in one call, so a single deflate() is enough; the 16
    // bytes over it leave room for the flush's marker.
    QByteArray out(int(deflateBound(&stream, uLong(raw.size())) + 16), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(raw.constData()));
    stream.avail_in = uInt(raw.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    // Z_FINISH ends the stream with a last block and a checksum. Z_SYNC_FLUSH puts out all the
    // input up to a byte boundary but leaves the stream open, so a reader that waits for its end
    // would not find one.
    deflate(&stream, finished ? Z_FINISH : Z_SYNC_FLUSH);
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// One format's data as it lies inside the compressed stream. The size counts a text's closing
// null: "hello" with it becomes 00 00 00 06 and six bytes.
QByteArray sized(const QByteArray &data)
{
    return be32(std::uint32_t(data.size())) + data;
}

} // namespace

// Qt Test runs a test once for each row of the slot named like it with _data at the end, so the
// two names must change together.
class tst_remote_cuttext : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldWriteEachFormAsItsSideWantsIt_data();
    void shouldWriteEachFormAsItsSideWantsIt();
    void shouldReadTheExtendedClipboardsMessages_data();
    void shouldReadTheExtendedClipboardsMessages();
    void shouldProvideWhatItReadsBack();
};

void tst_remote_cuttext::shouldWriteEachFormAsItsSideWantsIt_data()
{
    QTest::addColumn<QString>("host"); // as the host has it
    QTest::addColumn<QByteArray>("classic"); // classic cut text: Latin-1, "\n"
    QTest::addColumn<QByteArray>("extended"); // extended text: UTF-8, "\r\n", a null

    // The length 4 takes in the literal's own closing null, which the extended form carries.
    QTest::newRow("ascii") << QStringLiteral("abc") << QByteArray("abc") << QByteArray("abc", 4);
    QTest::newRow("latin-1") << QStringLiteral("caf\u00e9 \u00ff") << QByteArray("caf\xe9 \xff")
                             << QByteArray("caf\xc3\xa9 \xc3\xbf", 9);
    QTest::newRow("beyond latin-1") << QStringLiteral("\u2713\u20ac") << QByteArray("??")
                                    << QByteArray("\xe2\x9c\x93\xe2\x82\xac", 7);
    QTest::newRow("beyond the basic plane: one '?'")
        << QStringLiteral("\U0001F600") << QByteArray("?") << QByteArray("\xf0\x9f\x98\x80", 5);
    QTest::newRow("line ends of each kind")
        << QStringLiteral("a\nb\r\nc\rd") << QByteArray("a\nb\nc\nd")
        << QByteArray("a\r\nb\r\nc\r\nd", 11);
    QTest::newRow("empty") << QString() << QByteArray() << QByteArray(1, '\0');
}

void tst_remote_cuttext::shouldWriteEachFormAsItsSideWantsIt()
{
    QFETCH(QString, host);
    QFETCH(QByteArray, classic);
    QFETCH(QByteArray, extended);
    QCOMPARE(toLatin1CutText(host), classic);
    QCOMPARE(toExtendedText(host), extended);
    // And back, with the host's line ends; what Latin-1 could not carry stays '?'.
    QString lines = host;
    // The pairs go first: with '\r' replaced before them, "b\r\nc" would become "b\n\nc", one line
    // too many.
    lines.replace(QLatin1String("\r\n"), QLatin1String("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QCOMPARE(fromExtendedText(extended), lines);
    QCOMPARE(fromLatin1CutText(classic), QString::fromLatin1(classic));
}

void tst_remote_cuttext::shouldReadTheExtendedClipboardsMessages_data()
{
    QTest::addColumn<QByteArray>("payload"); // after the message's length
    QTest::addColumn<bool>("readable");
    QTest::addColumn<std::uint32_t>("action");
    QTest::addColumn<std::uint32_t>("maxTextSize"); // caps
    QTest::addColumn<QByteArray>("text"); // provide; null: none
    QTest::addColumn<bool>("tooLarge");

    const std::uint32_t html = 1u << 2, rtf = 1u << 1;
    // Null, not merely empty: the test takes isNull() to mean that the message must hold no text
    // at all.
    const QByteArray none;
    QTest::newRow("caps of TigerVNC's server: text, no bound named")
        << be32(actionCaps | actionRequest | actionPeek | actionNotify | actionProvide | formatText)
            + be32(0)
        << true << actionCaps << 0u << none << false;
    QTest::newRow("caps of text and html: text's size first")
        << be32(actionCaps | actionProvide | formatText | html) + be32(1000) + be32(2000) << true
        << actionCaps << 1000u << none << false;
    // The one size here belongs to rtf; 7 must not be taken for the text's bound.
    QTest::newRow("caps without text") << be32(actionCaps | actionProvide | rtf) + be32(7) << true
                                       << actionCaps << 0u << none << false;
    QTest::newRow("caps short of a size")
        << be32(actionCaps | formatText | html) + be32(5) << false << 0u << 0u << none << false;
    QTest::newRow("notify") << be32(actionNotify | formatText) << true << actionNotify << 0u << none
                            << false;
    QTest::newRow("request") << be32(actionRequest | formatText) << true << actionRequest << 0u
                             << none << false;
    const QByteArray hello("hello", 6);
    QTest::newRow("provide, finished stream")
        << be32(actionProvide | formatText) + deflated(sized(hello), true) << true << actionProvide
        << 0u << hello << false;
    QTest::newRow("provide, flushed stream")
        << be32(actionProvide | formatText) + deflated(sized(hello), false) << true << actionProvide
        << 0u << hello << false;
    QTest::newRow("provide of text and html: the text")
        << be32(actionProvide | formatText | html)
            + deflated(sized(hello) + sized(QByteArray("<p>hello</p>")), false)
        << true << actionProvide << 0u << hello << false;
    // 64 is the bound that the test passes, and it is inclusive. These bytes have no closing null,
    // so the reader must not insist on one.
    QTest::newRow("provide at the bound")
        << be32(actionProvide | formatText) + deflated(sized(QByteArray(64, 'x')), true) << true
        << actionProvide << 0u << QByteArray(64, 'x') << false;
    // Too much text does not make the message unreadable: the action is still reported, with the
    // text left out and textTooLarge set.
    QTest::newRow("provide over the bound")
        << be32(actionProvide | formatText) + deflated(sized(QByteArray(65, 'x')), true) << true
        << actionProvide << 0u << none << true;
    QTest::newRow("provide of html alone: no text")
        << be32(actionProvide | html) + deflated(sized(QByteArray("<p/>")), true) << true
        << actionProvide << 0u << none << false;
    // The zlib stream itself is whole; the size within it promises 40 bytes and five follow. As 40
    // is under the bound of 64, this is a broken message and not one that is too large.
    QTest::newRow("provide whose text is cut short")
        << be32(actionProvide | formatText) + deflated(be32(40) + "short", true) << false << 0u
        << 0u << none << false;
    QTest::newRow("provide that is not zlib")
        << be32(actionProvide | formatText) + QByteArray(12, '\x55') << false << 0u << 0u << none
        << false;
    // The flags take four bytes, and here are two.
    QTest::newRow("no flags") << QByteArray("\x00\x01", 2) << false << 0u << 0u << none << false;
}

void tst_remote_cuttext::shouldReadTheExtendedClipboardsMessages()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, readable);
    QFETCH(std::uint32_t, action);
    QFETCH(std::uint32_t, maxTextSize);
    QFETCH(QByteArray, text);
    QFETCH(bool, tooLarge);
    ExtendedMessage message;
    QCOMPARE(readExtendedMessage(payload, 64, &message), readable);
    // For an unreadable payload the result alone counts; the row's other columns are fillers.
    if (!readable)
        return;
    // A caps message also sets the bits of the actions its sender supports, so action() has to
    // give actionCaps even with request, peek, notify and provide set beside it.
    QCOMPARE(message.action(), action);
    QCOMPARE(message.maxTextSize, maxTextSize);
    QCOMPARE(message.text.has_value(), !text.isNull());
    if (message.text)
        QCOMPARE(*message.text, text);
    QCOMPARE(message.textTooLarge, tooLarge);
}

void tst_remote_cuttext::shouldProvideWhatItReadsBack()
{
    const QByteArray text = toExtendedText(QStringLiteral("caf\u00e9\nline two"));
    const QByteArray payload = providePayload(text);
    ExtendedMessage message;
    QVERIFY(readExtendedMessage(payload, 1 << 20, &message));
    QCOMPARE(message.action(), actionProvide);
    QVERIFY(message.text);
    QCOMPARE(*message.text, text);
    // The stream is flushed, not finished, as TigerVNC writes it.
    z_stream stream {};
    QCOMPARE(inflateInit(&stream), Z_OK);
    // The four bytes of flags are not compressed; the zlib stream starts after them.
    const QByteArray compressed = payload.mid(4);
    QByteArray out(4096, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.constData()));
    stream.avail_in = uInt(compressed.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    // A finished stream would give Z_STREAM_END here. The 4096 bytes are ample for this text, so
    // Z_OK does not come from a full buffer.
    QCOMPARE(inflate(&stream, Z_SYNC_FLUSH), Z_OK);
    inflateEnd(&stream);
    // The message around it, and the classic form's.
    QCOMPARE(clientCutTextMessage(QByteArray("ab"), false),
             QByteArray("\x06\0\0\0\0\0\0\x02"
                        "ab",
                        10));
    // The sign of the length tells the forms apart: four bytes of extended payload are sent as -4,
    // 0xfffffffc, where the classic form above has plain 2. The literals are split before the text
    // because "\xfc" followed by "abcd" would be read as one long hex escape.
    QCOMPARE(clientCutTextMessage(QByteArray("abcd"), true),
             QByteArray("\x06\0\0\0\xff\xff\xff\xfc"
                        "abcd",
                        12));
}

QTEST_GUILESS_MAIN(tst_remote_cuttext)
#include "tst_remote_cuttext.moc"
