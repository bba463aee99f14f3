// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// RFB inside a WebSocket as the render server's transport sees it: a stream that frames what
// it writes and unwraps what it reads, over a connection that takes a few bytes at a time.

#include "WebSocket.h"
#include "WebSocketClientStream.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

using korvane::server::ClientStream;
using korvane::server::WebSocketClientStream;
namespace web = korvane::server::web;

namespace {

// A connection that takes at most `room` bytes per write (none: EAGAIN) and gives what the
// test put into `incoming`.
class FakeConnection final : public ClientStream
{
public:
    int descriptor() const override { return -1; }
    ssize_t read(void *buffer, std::size_t size) override
    {
        if (incoming.empty()) {
            if (ended)
                return 0;
            errno = EAGAIN;
            return -1;
        }
        const std::size_t count = std::min(size, incoming.size());
        std::memcpy(buffer, incoming.data(), count);
        incoming.erase(0, count);
        return ssize_t(count);
    }
    ssize_t write(const void *data, std::size_t size) override
    {
        const std::size_t count = std::min(size, room);
        if (count == 0) {
            errno = EAGAIN;
            return -1;
        }
        sent.append(static_cast<const char *>(data), count);
        return ssize_t(count);
    }
    void shutdown() override { }

    std::string incoming;
    std::string sent;
    std::size_t room = 1 << 30;
    bool ended = false;
};

// The server's frames, unwrapped: their payloads in order and their opcodes.
bool parseServerFrames(const std::string &bytes, std::string *payload, std::string *opcodes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 2)
            return false;
        const unsigned char first = static_cast<unsigned char>(bytes[at]);
        const unsigned char second = static_cast<unsigned char>(bytes[at + 1]);
        if (!(first & 0x80) || (second & 0x80))
            return false; // every frame whole (FIN), none masked
        std::uint64_t length = second & 0x7F;
        at += 2;
        const std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
        if (bytes.size() - at < extra)
            return false;
        if (extra) {
            length = 0;
            for (std::size_t i = 0; i < extra; ++i)
                length = (length << 8) | static_cast<unsigned char>(bytes[at + i]);
            at += extra;
        }
        if (bytes.size() - at < length)
            return false;
        *opcodes += "0123456789ABCDEF"[first & 0x0F];
        if ((first & 0x0F) == 2)
            payload->append(bytes, at, std::size_t(length));
        at += std::size_t(length);
    }
    return true;
}

std::string clientFrame(web::WebSocketOpcode opcode, const std::string &payload)
{
    const unsigned char mask[4] = {0xA1, 0x5E, 0x07, 0x3C};
    return web::encodeWebSocketFrame(opcode, payload.data(), payload.size(), true, mask);
}

} // namespace

class tst_ServerWebSocket : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writesGoOutWholeThroughASlowConnection();
    void readsGiveThePayloadAndAnswerPings();
    void aCloseEndsTheStream();
};

void tst_ServerWebSocket::writesGoOutWholeThroughASlowConnection()
{
    auto connection = std::make_unique<FakeConnection>();
    FakeConnection &raw = *connection;
    WebSocketClientStream stream(std::move(connection), std::make_unique<web::WebSocketStream>(),
                                 std::string());
    QRandomGenerator random(5);
    std::string data(300 * 1000, '\0');
    for (char &c : data)
        c = char(random.bounded(256));
    // The way the transport writes: what was not taken stays at the front of its queue.
    std::string queue = data;
    int calls = 0;
    while (!queue.empty() && calls < 10000000) {
        ++calls;
        const int choice = int(random.bounded(10));
        raw.room = choice == 0 ? 0
            : choice < 5       ? std::size_t(1 + random.bounded(6))
                               : std::size_t(1 + random.bounded(100000));
        const ssize_t taken = stream.write(queue.data(), queue.size());
        if (taken > 0)
            queue.erase(0, std::size_t(taken));
        else
            QVERIFY(taken < 0 && errno == EAGAIN);
    }
    QVERIFY(queue.empty());
    std::string payload, opcodes;
    QVERIFY(parseServerFrames(raw.sent, &payload, &opcodes));
    QVERIFY(payload == data);
    QVERIFY(opcodes.find_first_not_of('2') == std::string::npos);
}

void tst_ServerWebSocket::readsGiveThePayloadAndAnswerPings()
{
    auto connection = std::make_unique<FakeConnection>();
    FakeConnection &raw = *connection;
    // The request's leftover already holds the start of the stream.
    const std::string leftover = clientFrame(web::WebSocketOpcode::Binary, "RFB 003.008\n");
    WebSocketClientStream stream(std::move(connection), std::make_unique<web::WebSocketStream>(),
                                 leftover);
    QCOMPARE(stream.pending(), std::size_t(12));
    char buffer[64];
    QCOMPARE(stream.read(buffer, 4), ssize_t(4));
    QCOMPARE(std::string(buffer, 4), std::string("RFB "));
    QCOMPARE(stream.read(buffer, sizeof buffer), ssize_t(8));

    // A ping between two messages is answered; nothing to read is EAGAIN, not the end.
    raw.incoming = clientFrame(web::WebSocketOpcode::Ping, "hi");
    QCOMPARE(stream.read(buffer, sizeof buffer), ssize_t(-1));
    QCOMPARE(errno, EAGAIN);
    std::string payload, opcodes;
    QVERIFY(parseServerFrames(raw.sent, &payload, &opcodes));
    QCOMPARE(opcodes, std::string("A"));
    raw.sent.clear();

    // A pong never goes inside a frame of ours: it waits for the frame's end.
    raw.room = 3;
    const std::string data(100, 'x');
    ssize_t taken = stream.write(data.data(), data.size());
    QVERIFY(taken > 0 && taken < ssize_t(data.size()));
    raw.incoming = clientFrame(web::WebSocketOpcode::Ping, "again")
        + clientFrame(web::WebSocketOpcode::Binary, std::string("\x01", 1));
    QCOMPARE(stream.read(buffer, sizeof buffer), ssize_t(1));
    raw.room = 1 << 20;
    std::string rest = data.substr(std::size_t(taken));
    while (!rest.empty()) {
        taken = stream.write(rest.data(), rest.size());
        QVERIFY(taken > 0);
        rest.erase(0, std::size_t(taken));
    }
    // The next write sends the pong before its own frame.
    QCOMPARE(stream.write("y", 1), ssize_t(1));
    payload.clear();
    opcodes.clear();
    QVERIFY(parseServerFrames(raw.sent, &payload, &opcodes));
    QCOMPARE(opcodes, std::string("2A2"));
    QCOMPARE(payload, data + "y");
}

void tst_ServerWebSocket::aCloseEndsTheStream()
{
    auto connection = std::make_unique<FakeConnection>();
    FakeConnection &raw = *connection;
    WebSocketClientStream stream(std::move(connection), std::make_unique<web::WebSocketStream>(),
                                 std::string());
    raw.incoming = clientFrame(web::WebSocketOpcode::Binary, "last")
        + web::encodeWebSocketClose(web::closeCode::normal, std::string(),
                                    reinterpret_cast<const unsigned char *>("\x01\x02\x03\x04"));
    char buffer[16];
    QCOMPARE(stream.read(buffer, sizeof buffer), ssize_t(4));
    QCOMPARE(stream.read(buffer, sizeof buffer), ssize_t(0));
    std::string payload, opcodes;
    QVERIFY(parseServerFrames(raw.sent, &payload, &opcodes));
    QCOMPARE(opcodes, std::string("8"));
    // A text frame is a fault: the stream ends with a Close of its own.
    auto other = std::make_unique<FakeConnection>();
    FakeConnection &otherRaw = *other;
    otherRaw.incoming = clientFrame(web::WebSocketOpcode::Text, "no");
    WebSocketClientStream textStream(std::move(other), std::make_unique<web::WebSocketStream>(),
                                     std::string());
    QCOMPARE(textStream.read(buffer, sizeof buffer), ssize_t(0));
    QVERIFY(!otherRaw.sent.empty());
}

QTEST_GUILESS_MAIN(tst_ServerWebSocket)
#include "tst_server_websocket.moc"
