// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_SERVER_WEB_WEBSOCKET_H
#define KORVANE_SERVER_WEB_WEBSOCKET_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvane {
namespace server {
namespace web {

/// The frame types of the WebSocket protocol.
enum class WebSocketOpcode : std::uint8_t {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA,
};

/// Close codes this server sends.
namespace closeCode {
constexpr std::uint16_t normal = 1000;
constexpr std::uint16_t goingAway = 1001;
constexpr std::uint16_t protocolError = 1002;
constexpr std::uint16_t unsupportedData = 1003;
constexpr std::uint16_t noStatus = 1005;
} // namespace closeCode

/// The Sec-WebSocket-Accept value for a client's Sec-WebSocket-Key: the base64 of the SHA-1 of
/// the key and the protocol's fixed GUID.
std::string webSocketAccept(const std::string &key);
/// True when @p key is what a client must send: the base64 of 16 bytes.
bool isWebSocketKey(const std::string &key);

/// One frame, ready to send. Server frames go unmasked (@p mask null); a client's frames carry
/// the four bytes of @p mask, as tests and clients need.
std::string encodeWebSocketFrame(WebSocketOpcode opcode, const char *payload, std::size_t size,
                                 bool fin = true, const unsigned char *mask = nullptr);
/// A Close frame with @p code and a short UTF-8 @p reason (cut to fit a control frame).
std::string encodeWebSocketClose(std::uint16_t code, const std::string &reason = std::string(),
                                 const unsigned char *mask = nullptr);

/**
 * @brief The server's side of a WebSocket connection that carries a byte stream (RFB).
 *
 * unwrap() takes bytes from the network, in pieces of any size, checks each frame as a server
 * must (masked, no reserved bits, known opcodes, control frames whole and short, fragments in
 * order) and gives the payload of binary messages as a stream, as it comes: a message's bytes
 * are passed on before the message is complete, so no frame is ever buffered whole, however
 * long. Pings are answered with pongs, pongs ignored. A Close is answered with a Close, after
 * which the stream is Closed; a fault ends it with a Close of the matching code and Failed.
 * wrap() makes binary frames of stream bytes for the client.
 *
 * @code
 * WebSocketStream ws;                      // after the 101 response went out
 * std::string rfb, toClient;
 * const auto status = ws.unwrap(bytes, size, &rfb, &toClient);
 * send(toClient);                          // pongs, a Close
 * deliverToRfb(rfb);
 * if (status != WebSocketStream::Status::Open)
 *     closeConnectionAfterSending();
 * ws.wrap(rfbOut, rfbOutSize, &toClient);  // the other way
 * @endcode
 */
class WebSocketStream
{
public:
    enum class Status { Open, Closed, Failed };

    /// Appends the stream's bytes to @p payload and what must go back to the client to
    /// @p reply. Once not Open, takes no more bytes.
    Status unwrap(const char *data, std::size_t size, std::string *payload, std::string *reply);
    /// Appends one binary frame holding @p size bytes of the stream to @p out.
    void wrap(const char *data, std::size_t size, std::string *out) const;
    /// A Close frame to end the stream from the server's side; unwrap() then only waits for
    /// the client's Close.
    std::string close(std::uint16_t code, const std::string &reason = std::string());

    Status status() const { return m_status; }
    /// The code of the Close received, or sent for a fault; 0 while open.
    std::uint16_t closeCode() const { return m_closeCode; }

private:
    Status fail(std::uint16_t code, const char *reason, std::string *reply);
    Status controlFrame(std::string *reply);

    enum class Stage { Header, Payload };
    Stage m_stage = Stage::Header;
    // The frame header as it comes: 2 bytes, the extended length, the mask.
    unsigned char m_header[14] = {};
    std::size_t m_headerHave = 0;
    WebSocketOpcode m_opcode = WebSocketOpcode::Continuation;
    bool m_fin = false;
    unsigned char m_mask[4] = {};
    std::uint64_t m_remaining = 0;
    std::uint64_t m_offset = 0;
    // Inside a fragmented binary message: continuations are expected.
    bool m_inMessage = false;
    // A control frame's payload, at most 125 bytes.
    std::string m_control;
    bool m_closeSent = false;
    Status m_status = Status::Open;
    std::uint16_t m_closeCode = 0;
};

} // namespace web
} // namespace server
} // namespace korvane

#endif // KORVANE_SERVER_WEB_WEBSOCKET_H
