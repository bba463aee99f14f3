// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// The WebSocket framing of the render server's web side: client frames of every kind and in
// every split, the answers to control frames, and the faults that end a stream.

#include "WebCrypto.h"
#include "WebSocket.h"

#include <QTest>

using namespace korvane::server::web;

namespace {

// Masking key given to every frame built by clientFrame: payload byte i is XORed with mask[i % 4].
// Keeping it constant makes the rows repeatable, and the last test uses mask[0] to build its chunk
// by hand.
const unsigned char mask[4] = {0x37, 0xFA, 0x21, 0x3D};

// Passing the mask is what makes this a client frame; the same encoder called without one gives
// the unmasked server form that the expected pongs use. With fin false the message stays open and
// needs a Continuation to follow.
std::string clientFrame(WebSocketOpcode opcode, const std::string &payload, bool fin = true)
{
    return encodeWebSocketFrame(opcode, payload.data(), payload.size(), fin, mask);
}

// The size is passed explicitly so that zero bytes inside a frame survive.
QByteArray bytes(const std::string &text)
{
    return QByteArray(text.data(), int(text.size()));
}

// status is what the last unwrap call returned, while payload and reply gather the output of all
// calls.
struct Outcome
{
    WebSocketStream::Status status;
    std::string payload;
    std::string reply;
};

// Feeds @p stream in pieces of @p piece bytes.
Outcome feed(WebSocketStream &stream, const std::string &input, std::size_t piece)
{
    // Open is also the result for empty input, where unwrap is not called at all.
    Outcome out {WebSocketStream::Status::Open, {}, {}};
    // The last piece is cut to what is left: 14 bytes in pieces of 3 go in as 3, 3, 3, 3, 2. The
    // loop does not stop on Failed or Closed, so bytes after the end of a stream are still offered
    // to it, which the close test relies on. A piece of 0 would loop forever.
    for (std::size_t at = 0; at < input.size(); at += piece)
        out.status = stream.unwrap(input.data() + at, std::min(piece, input.size() - at),
                                   &out.payload, &out.reply);
    return out;
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name with _data first to
// fill its rows, so such a pair must be renamed together.
class tst_web_websocket : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cryptoHelpersMatchKnownValues();
    void base64DecodingIsStrict_data();
    void base64DecodingIsStrict();
    void keysAreSixteenBytesOfBase64_data();
    void keysAreSixteenBytesOfBase64();
    void streamsComeThroughInAnySplit_data();
    void streamsComeThroughInAnySplit();
    void faultsEndTheStreamWithTheirCode_data();
    void faultsEndTheStreamWithTheirCode();
    void closeIsAnsweredOnce();
    void wrappedFramesUseTheShortestLength_data();
    void wrappedFramesUseTheShortestLength();
    void aLongMessageIsPassedOnBeforeItEnds();
};

void tst_web_websocket::cryptoHelpersMatchKnownValues()
{
    QCOMPARE(hex(sha1("abc")), std::string("a9993e364706816aba3e25717850c26c9cd0d89d"));
    QCOMPARE(base64Encode(""), std::string(""));
    // One leftover byte needs two pads, two leftover bytes need one, and a multiple of three needs
    // none.
    QCOMPARE(base64Encode("f"), std::string("Zg=="));
    QCOMPARE(base64Encode("fo"), std::string("Zm8="));
    QCOMPARE(base64Encode("foobar"), std::string("Zm9vYmFy"));
    // The accept value is computed over the key's text as sent, not over its 16 decoded bytes.
    QCOMPARE(webSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="),
             std::string("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
}

void tst_web_websocket::base64DecodingIsStrict_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("decoded");
    QTest::newRow("two pads") << QByteArray("Zg==") << true << QByteArray("f");
    QTest::newRow("one pad") << QByteArray("Zm8=") << true << QByteArray("fo");
    QTest::newRow("no pad") << QByteArray("Zm9vYmFy") << true << QByteArray("foobar");
    QTest::newRow("missing pad") << QByteArray("Zg") << false << QByteArray();
    // Eight characters are a valid length, so only the position of the pads can reject this row.
    QTest::newRow("pad inside") << QByteArray("Zg==Zg==") << false << QByteArray();
    QTest::newRow("letter after pad") << QByteArray("Z=g=") << false << QByteArray();
    // Two characters carry 12 bits for one byte, so the low four bits of the second must be zero.
    // 'g' is 32 (100000) and passes, 'h' is 33 (100001) and does not; otherwise "Zg==" and "Zh=="
    // would both decode to "f".
    QTest::newRow("stray bits") << QByteArray("Zh==") << false << QByteArray();
    // '-' and '_' replace '+' and '/' in the URL-safe alphabet, which is not accepted here.
    QTest::newRow("url alphabet") << QByteArray("Zm-_") << false << QByteArray();
    QTest::newRow("space") << QByteArray("Zm9 ") << false << QByteArray();
}

void tst_web_websocket::base64DecodingIsStrict()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(QByteArray, decoded);
    std::string out;
    QCOMPARE(base64Decode(text.toStdString(), &out), ok);
    // The output is compared only on success; what a failed decode leaves in out is not fixed by
    // this test.
    if (ok)
        QCOMPARE(bytes(out), decoded);
}

void tst_web_websocket::keysAreSixteenBytesOfBase64_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<bool>("ok");
    QTest::newRow("RFC example") << QByteArray("dGhlIHNhbXBsZSBub25jZQ==") << true;
    QTest::newRow("fifteen bytes") << QByteArray("dGhlIHNhbXBsZSBub25j") << false;
    // 17 bytes also encode to 24 characters, just as 16 do, so a check of the text length alone
    // would let this key through.
    QTest::newRow("seventeen bytes") << QByteArray("dGhlIHNhbXBsZSBub25jZWU=") << false;
    QTest::newRow("not base64") << QByteArray("dGhlIHNhbXBsZSBub25jZQ!!") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void tst_web_websocket::keysAreSixteenBytesOfBase64()
{
    QFETCH(QByteArray, key);
    QFETCH(bool, ok);
    QCOMPARE(isWebSocketKey(key.toStdString()), ok);
}

void tst_web_websocket::streamsComeThroughInAnySplit_data()
{
    // The client's bytes, the stream that comes out and what goes back.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("reply");

    // 70000 is above 65535 and forces the 64-bit length; 300 lies between 126 and 65535 and takes
    // the 16-bit one.
    const std::string big(70000, 'b');
    const std::string medium(300, 'm');
    QTest::newRow("one binary frame")
        << bytes(clientFrame(WebSocketOpcode::Binary, "RFB 003.008\n"))
        << QByteArray("RFB 003.008\n") << QByteArray();
    QTest::newRow("an empty frame")
        << bytes(clientFrame(WebSocketOpcode::Binary, "")) << QByteArray() << QByteArray();
    QTest::newRow("16-bit length")
        << bytes(clientFrame(WebSocketOpcode::Binary, medium)) << bytes(medium) << QByteArray();
    QTest::newRow("64-bit length")
        << bytes(clientFrame(WebSocketOpcode::Binary, big)) << bytes(big) << QByteArray();
    QTest::newRow("fragments") << bytes(clientFrame(WebSocketOpcode::Binary, "ab", false)
                                        + clientFrame(WebSocketOpcode::Continuation, "cd", false)
                                        + clientFrame(WebSocketOpcode::Continuation, "ef"))
                               << QByteArray("abcdef") << QByteArray();
    // A control frame may stand between fragments without ending the message: "hi" goes only into
    // the pong, and "cd" still continues "ab".
    QTest::newRow("a ping between fragments")
        << bytes(clientFrame(WebSocketOpcode::Binary, "ab", false)
                 + clientFrame(WebSocketOpcode::Ping, "hi")
                 + clientFrame(WebSocketOpcode::Continuation, "cd"))
        << QByteArray("abcd") << bytes(encodeWebSocketFrame(WebSocketOpcode::Pong, "hi", 2));
    QTest::newRow("an empty ping")
        << bytes(clientFrame(WebSocketOpcode::Ping, "")) << QByteArray()
        << bytes(encodeWebSocketFrame(WebSocketOpcode::Pong, nullptr, 0));
    QTest::newRow("a pong is ignored") << bytes(clientFrame(WebSocketOpcode::Pong, "x")
                                                + clientFrame(WebSocketOpcode::Binary, "y"))
                                       << QByteArray("y") << QByteArray();
    // Message boundaries are not kept; the payloads join into one byte stream.
    QTest::newRow("two messages") << bytes(clientFrame(WebSocketOpcode::Binary, "one")
                                           + clientFrame(WebSocketOpcode::Binary, "two"))
                                  << QByteArray("onetwo") << QByteArray();
}

void tst_web_websocket::streamsComeThroughInAnySplit()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, reply);
    // Pieces of 1 break the input at every point of header, mask and payload. Pieces of 3 do not
    // line up with the 4-byte mask, so the mask position has to carry over between calls. 1000000
    // is more than the longest input, so everything arrives in one call.
    for (const std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(1000000)}) {
        // A stream keeps its parse state between calls, so each split starts with a new one.
        WebSocketStream stream;
        const Outcome out = feed(stream, input.toStdString(), piece);
        QCOMPARE(int(out.status), int(WebSocketStream::Status::Open));
        QCOMPARE(bytes(out.payload), payload);
        QCOMPARE(bytes(out.reply), reply);
    }
}

void tst_web_websocket::faultsEndTheStreamWithTheirCode_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("code");
    // What came through before the fault.
    QTest::addColumn<QByteArray>("payload");

    QTest::newRow("unmasked") << bytes(encodeWebSocketFrame(WebSocketOpcode::Binary, "x", 1))
                              << 1002 << QByteArray();
    std::string reserved = clientFrame(WebSocketOpcode::Binary, "x");
    // 0x82 (final, binary) becomes 0xC2. The bit is reserved for extensions, and a frame that sets
    // it is refused.
    reserved[0] = static_cast<char>(reserved[0] | 0x40);
    QTest::newRow("reserved bit") << bytes(reserved) << 1002 << QByteArray();
    // Text is a well-formed frame of a kind not accepted here, hence 1003 and not the protocol
    // error 1002.
    QTest::newRow("text") << bytes(clientFrame(WebSocketOpcode::Text, "hello")) << 1003
                          << QByteArray();
    // 0x3 is an unassigned data opcode and 0xB, in the next row, an unassigned control opcode.
    QTest::newRow("unknown opcode")
        << bytes(clientFrame(static_cast<WebSocketOpcode>(0x3), "x")) << 1002 << QByteArray();
    QTest::newRow("unknown control opcode")
        << bytes(clientFrame(static_cast<WebSocketOpcode>(0xB), "x")) << 1002 << QByteArray();
    QTest::newRow("continuation of nothing")
        << bytes(clientFrame(WebSocketOpcode::Continuation, "x")) << 1002 << QByteArray();
    // "a" was passed on before the second frame broke the rule, so it stays in the output; "b"
    // must not appear.
    QTest::newRow("new message inside a message")
        << bytes(clientFrame(WebSocketOpcode::Binary, "a", false)
                 + clientFrame(WebSocketOpcode::Binary, "b"))
        << 1002 << QByteArray("a");
    QTest::newRow("fragmented ping")
        << bytes(clientFrame(WebSocketOpcode::Ping, "x", false)) << 1002 << QByteArray();
    // 126 bytes is one more than a control frame may carry.
    QTest::newRow("long ping") << bytes(clientFrame(WebSocketOpcode::Ping, std::string(126, 'p')))
                               << 1002 << QByteArray();
    // 16-bit length form for 5 bytes: not the shortest.
    QTest::newRow("long form of a short length")
        << QByteArray("\x82\xFE\x00\x05\x00\x00\x00\x00xxxxx", 13) << 1002 << QByteArray();
    // 0xFF is the mask bit plus 127, the marker for eight length bytes, whose first is 0x80. With
    // the four mask bytes that makes 14; the explicit size is needed because the literal contains
    // zero bytes.
    QTest::newRow("top bit of the 64-bit length")
        << QByteArray("\x82\xFF\x80\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 14) << 1002
        << QByteArray();
    // A Close payload is either empty or starts with a two-byte code, so a single byte is
    // malformed.
    QTest::newRow("one-byte close")
        << bytes(clientFrame(WebSocketOpcode::Close, "\x03")) << 1002 << QByteArray();
    // 0x03ED is 1005, which stands for "no code received" and must not be sent in a frame.
    QTest::newRow("close code 1005 sent")
        << bytes(clientFrame(WebSocketOpcode::Close, std::string("\x03\xED", 2))) << 1002
        << QByteArray();
    // The code 0x03E8 (1000) is valid; the fault is C0 AF, an overlong form that UTF-8 forbids, so
    // the answer is 1007.
    QTest::newRow("close reason not UTF-8")
        << bytes(clientFrame(WebSocketOpcode::Close, std::string("\x03\xE8\xC0\xAF", 4))) << 1007
        << QByteArray();
}

void tst_web_websocket::faultsEndTheStreamWithTheirCode()
{
    QFETCH(QByteArray, input);
    QFETCH(int, code);
    QFETCH(QByteArray, payload);
    for (const std::size_t piece : {std::size_t(1), std::size_t(1000000)}) {
        WebSocketStream stream;
        Outcome out = feed(stream, input.toStdString(), piece);
        QCOMPARE(int(out.status), int(WebSocketStream::Status::Failed));
        QCOMPARE(int(stream.closeCode()), code);
        QCOMPARE(bytes(out.payload), payload);
        // The reply is one Close with the code.
        QVERIFY(out.reply.size() >= 4);
        // 0x88 is the final bit plus opcode 8, Close. The reply is unmasked, so after the length
        // byte the code follows at once, high byte first: 0x03, 0xEA gives 1002.
        QCOMPARE(static_cast<unsigned char>(out.reply[0]), 0x88);
        QCOMPARE((static_cast<unsigned char>(out.reply[2]) << 8)
                     | static_cast<unsigned char>(out.reply[3]),
                 code);
        // Nothing more is taken, and nothing more answered.
        std::string more, reply;
        // A ping is a telling probe, since an open stream would answer it with a pong.
        const std::string ping = clientFrame(WebSocketOpcode::Ping, "x");
        QCOMPARE(int(stream.unwrap(ping.data(), ping.size(), &more, &reply)),
                 int(WebSocketStream::Status::Failed));
        QVERIFY(more.empty() && reply.empty());
    }
}

void tst_web_websocket::closeIsAnsweredOnce()
{
    // The client closes: the server echoes the code once, later bytes are ignored.
    WebSocketStream stream;
    // The payload is two code bytes, 0x03E8 = 1000, and four bytes of reason. The space also ends
    // the hex escape, which would otherwise swallow the 'b'.
    const std::string close = clientFrame(WebSocketOpcode::Close, std::string("\x03\xE8 bye", 6))
        + clientFrame(WebSocketOpcode::Binary, "late");
    Outcome out = feed(stream, close, 1);
    QCOMPARE(int(out.status), int(WebSocketStream::Status::Closed));
    QCOMPARE(int(stream.closeCode()), 1000);
    // Only the code is echoed; the client's reason is not.
    QCOMPARE(bytes(out.reply), bytes(encodeWebSocketClose(1000)));
    QVERIFY(out.payload.empty());

    // A close without a code is echoed without one.
    WebSocketStream bare;
    out = feed(bare, clientFrame(WebSocketOpcode::Close, ""), 100);
    QCOMPARE(int(out.status), int(WebSocketStream::Status::Closed));
    // Final bit plus Close, then a length of zero.
    QCOMPARE(bytes(out.reply), QByteArray("\x88\x00", 2));

    // The server closes first: the client's Close ends it without a second one, and pings in
    // between get no pong.
    WebSocketStream ours;
    // close() returns the frame to send, and a second call returns nothing, so callers can send
    // the result as it is.
    QCOMPARE(bytes(ours.close(1001, "stopping")), bytes(encodeWebSocketClose(1001, "stopping")));
    QVERIFY(ours.close(1001).empty());
    out = feed(ours,
               clientFrame(WebSocketOpcode::Ping, "p")
                   + clientFrame(WebSocketOpcode::Close, std::string("\x03\xE9", 2)),
               100);
    QCOMPARE(int(out.status), int(WebSocketStream::Status::Closed));
    QVERIFY(out.reply.empty());

    // A reason too long for a control frame is cut at a character boundary.
    std::string reason;
    for (int i = 0; i < 100; ++i)
        reason += "\xC3\xA9";
    // The reason is 200 bytes of two-byte characters. A control payload holds 125 bytes, of which
    // the code takes 2, leaving 123; the cut must therefore fall at 122 bytes or less.
    const std::string frame = encodeWebSocketClose(1000, reason);
    QVERIFY(frame.size() <= 2 + 125);
    // Taking off two header and two code bytes leaves the reason; an odd length would mean half a
    // character at the end.
    QCOMPARE((frame.size() - 4) % 2, std::size_t(0));
}

void tst_web_websocket::wrappedFramesUseTheShortestLength_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("headerSize");
    // The rows sit on both sides of each limit. Up to 125 the length fits the second byte; 126 to
    // 65535 adds two bytes, and beyond that eight are added, giving headers of 2, 4 and 10. Server
    // frames have no mask bytes to count.
    QTest::newRow("125") << 125 << 2;
    QTest::newRow("126") << 126 << 4;
    QTest::newRow("65535") << 65535 << 4;
    QTest::newRow("65536") << 65536 << 10;
}

void tst_web_websocket::wrappedFramesUseTheShortestLength()
{
    QFETCH(int, size);
    QFETCH(int, headerSize);
    const std::string data(std::size_t(size), 'w');
    WebSocketStream stream;
    std::string out;
    stream.wrap(data.data(), data.size(), &out);
    QCOMPARE(out.size(), std::size_t(size + headerSize));
    // Final and binary: the data goes out as one complete message, not in fragments.
    QCOMPARE(static_cast<unsigned char>(out[0]), 0x82);
    // Unmasked: server frames.
    QCOMPARE(static_cast<unsigned char>(out[1]) & 0x80, 0);
    QCOMPARE(out.substr(std::size_t(headerSize)), data);
    // Nothing for nothing.
    std::string none;
    // Wrapping zero bytes writes no frame at all, not even an empty one.
    stream.wrap(data.data(), 0, &none);
    QVERIFY(none.empty());
}

void tst_web_websocket::aLongMessageIsPassedOnBeforeItEnds()
{
    // A frame that announces 1 GiB is not buffered: its bytes come through as they arrive.
    std::string head("\x82\xFF\x00\x00\x00\x00\x40\x00\x00\x00", 10);
    // The length bytes hold 0x40000000, which is 1 GiB. With the mask the header is complete, so
    // the next byte fed is payload byte 0.
    head.append(reinterpret_cast<const char *>(mask), 4);
    WebSocketStream stream;
    std::string payload, reply;
    QCOMPARE(int(stream.unwrap(head.data(), head.size(), &payload, &reply)),
             int(WebSocketStream::Status::Open));
    // 'z' ^ 0x37 is 0x4D. Unmasking with mask[0] restores 'z' at indices 0, 4, 8 and so on; the
    // other positions meet other mask bytes and give other values.
    const std::string chunk(4096, static_cast<char>('z' ^ mask[0]));
    // Only every fourth byte unmasks to 'z'; count them.
    QCOMPARE(int(stream.unwrap(chunk.data(), chunk.size(), &payload, &reply)),
             int(WebSocketStream::Status::Open));
    // All 4096 bytes are out already, although most of the announced frame has not arrived.
    QCOMPARE(payload.size(), chunk.size());
    QCOMPARE(payload[0], 'z');
    QCOMPARE(payload[4], 'z');
}

// The guiless main runs the tests under QCoreApplication, so no display is needed. The moc file is
// included because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_web_websocket)
#include "tst_web_websocket.moc"
