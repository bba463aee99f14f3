// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// korvane-render-server's page on its RFB port, from outside: the page over HTTP, names of other
// sites refused, RFB inside a WebSocket from the page's own origin as far as a whole frame, and
// an HTTP request to a server without its page taken for what it is, no RFB client.

#include "RfbTestClient.h"
#include "ServerProcess.h"

#include <QRegularExpression>
#include <QtTest>

#include <cstring>

using korvane::test::RfbTestClient;
using korvane::test::ServerProcess;

namespace {

// Sends @p request on a connection of its own and reads until the server closes it.
QByteArray httpExchange(int port, const QByteArray &request)
{
    RfbTestClient client;
    if (!client.connectTcp(port)
        || !client.sendBytes(request.constData(), std::size_t(request.size())))
        return QByteArray();
    QByteArray answer;
    char byte;
    while (answer.size() < (1 << 20) && client.readBytes(&byte, 1))
        answer += byte;
    return answer;
}

// RFB inside a WebSocket, from the client's side: masked binary frames out, the server's
// frames unwrapped on the way in.
class WebSocketClient
{
public:
    bool open(int port, const QByteArray &origin)
    {
        if (!m_tcp.connectTcp(port))
            return false;
        const QByteArray host = "127.0.0.1:" + QByteArray::number(port);
        QByteArray request = "GET /websockify HTTP/1.1\r\nHost: " + host
            + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
        if (!origin.isEmpty())
            request += "Origin: " + origin + "\r\n";
        request += "\r\n";
        if (!m_tcp.sendBytes(request.constData(), std::size_t(request.size())))
            return false;
        QByteArray head;
        char byte;
        while (!head.endsWith("\r\n\r\n") && head.size() < 4096 && m_tcp.readBytes(&byte, 1))
            head += byte;
        status = head.mid(9, 3).toInt();
        return status == 101;
    }
    bool send(const QByteArray &payload)
    {
        const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
        QByteArray frame;
        frame += char(0x82);
        frame += char(0x80 | payload.size()); // short payloads only
        frame.append(reinterpret_cast<const char *>(mask), 4);
        for (int i = 0; i < payload.size(); ++i)
            frame += char(payload[i] ^ mask[i % 4]);
        return payload.size() < 126
            && m_tcp.sendBytes(frame.constData(), std::size_t(frame.size()));
    }
    bool read(char *data, int size)
    {
        while (m_payload.size() < size) {
            unsigned char header[2];
            if (!m_tcp.readBytes(header, 2) || (header[0] & 0x0F) != 2 || (header[1] & 0x80))
                return false;
            quint64 length = header[1] & 0x7F;
            if (length >= 126) {
                unsigned char extended[8];
                const int bytes = length == 126 ? 2 : 8;
                if (!m_tcp.readBytes(extended, std::size_t(bytes)))
                    return false;
                length = 0;
                for (int i = 0; i < bytes; ++i)
                    length = (length << 8) | extended[i];
            }
            QByteArray chunk(int(length), '\0');
            if (length > 0 && !m_tcp.readBytes(chunk.data(), std::size_t(length)))
                return false;
            m_payload += chunk;
        }
        std::memcpy(data, m_payload.constData(), std::size_t(size));
        m_payload.remove(0, size);
        return true;
    }
    int status = 0;

private:
    RfbTestClient m_tcp;
    QByteArray m_payload;
};

} // namespace

class tst_ServerWeb : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void servesItsPageAndRfbInsideAWebSocket();
    void withoutTheWebAnHttpRequestIsNoRfbClient();
};

void tst_ServerWeb::servesItsPageAndRfbInsideAWebSocket()
{
    ServerProcess server;
    QVERIFY(server.start({"--listen", "127.0.0.1:0", "--size", "320x240"}));
    const QString url = QStringLiteral("open http://127.0.0.1:%1/ in a browser").arg(server.port);
    if (!server.waitForLine(QRegularExpression(QRegularExpression::escape(url)), 5000))
        QSKIP("built without the web page (noVNC missing)");
    const QByteArray host = "127.0.0.1:" + QByteArray::number(server.port);

    // The page, and nothing for a name that is not this machine's.
    const QByteArray page
        = httpExchange(server.port, "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    QVERIFY2(page.startsWith("HTTP/1.1 200"), page.left(200).constData());
    QVERIFY(page.contains("Content-Security-Policy: default-src 'self'"));
    QVERIFY(page.contains("<html") || page.contains("<!DOCTYPE") || page.contains("<!doctype"));
    QVERIFY(httpExchange(server.port, "GET / HTTP/1.1\r\nHost: rebound.example\r\n\r\n")
                .startsWith("HTTP/1.1 403"));
    QVERIFY(server.waitForLine(QRegularExpression(QStringLiteral(": HTTP 403$"))));

    // RFB inside a WebSocket from the page's own origin, as far as a frame; another site's
    // page is refused.
    WebSocketClient ws;
    QVERIFY(ws.open(server.port, "http://" + host));
    char version[12];
    QVERIFY(ws.read(version, 12));
    QCOMPARE(QByteArray(version, 12), QByteArray("RFB 003.008\n"));
    QVERIFY(ws.send("RFB 003.008\n"));
    // None for a peer on this machine, then VeNCrypt.
    char types[3];
    QVERIFY(ws.read(types, 3));
    QCOMPARE(QByteArray(types, 3), QByteArray("\x02\x01\x13", 3));
    QVERIFY(ws.send(QByteArray("\x01", 1)));
    char result[4];
    QVERIFY(ws.read(result, 4));
    QCOMPARE(QByteArray(result, 4), QByteArray(4, '\0'));
    QVERIFY(ws.send(QByteArray("\x01", 1)));
    char init[24];
    QVERIFY(ws.read(init, 24));
    QCOMPARE((uchar(init[0]) << 8) | uchar(init[1]), 320);
    char name[21];
    QVERIFY(ws.read(name, 21));
    QCOMPARE(QByteArray(name, 21), QByteArray("korvane-render-server"));
    // SetEncodings (Raw), then a whole update of 320x240 at 4 bytes a pixel.
    QVERIFY(ws.send(QByteArray("\x02\x00\x00\x01\x00\x00\x00\x00", 8)));
    QVERIFY(ws.send(QByteArray("\x03\x00\x00\x00\x00\x00\x01\x40\x00\xf0", 10)));
    char updateHeader[16];
    QVERIFY(ws.read(updateHeader, 16));
    QCOMPARE(updateHeader[0], '\0');
    QByteArray pixels(320 * 240 * 4, '\0');
    QVERIFY(ws.read(pixels.data(), pixels.size()));
    WebSocketClient stranger;
    QVERIFY(!stranger.open(server.port, "http://elsewhere.example"));
    QCOMPARE(stranger.status, 403);
    QCOMPARE(server.stop(), 0);
}

void tst_ServerWeb::withoutTheWebAnHttpRequestIsNoRfbClient()
{
    ServerProcess server;
    QVERIFY(server.start({"--listen", "127.0.0.1:0", "--no-web"}));
    QVERIFY(!server.lines().join(QLatin1Char('\n')).contains(QLatin1String("open http")));
    const QByteArray answer = httpExchange(
        server.port,
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.port) + "\r\n\r\n");
    QCOMPARE(answer, QByteArray("RFB 003.008\n"));
    QVERIFY(server.waitForLine(QRegularExpression(QStringLiteral(" refused: not an RFB client$"))));
    QCOMPARE(server.stop(), 0);
}

QTEST_GUILESS_MAIN(tst_ServerWeb)
#include "tst_server_web.moc"
