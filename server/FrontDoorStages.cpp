// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// The stages of one connection at the front door: the first bytes' sniff, the web request,
// TLS, the RFB handshake and its steps. The loop that drives them is in FrontDoor.cpp.

#include "FrontDoorClient.h"

#include "WebSocketClientStream.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace korvane {
namespace server {

void FrontDoor::startRfb(Unfinished &client, Clock::time_point now)
{
    SecurityOffer offer;
    offer.password = !m_settings.password.empty();
    // Off this machine, only encrypted types unless the options allow the plain ones; the
    // options allow an address that is not a loopback one only with a password.
    // Inside a WebSocket inside https the connection is encrypted already: the plain types
    // then, which is all a browser's RFB speaks.
    offer.tls = m_settings.tls != nullptr && !client.webOverTls;
    offer.x509 = offer.tls && m_settings.tls->isX509();
    offer.plain = !offer.tls || client.connection.local || m_settings.allowUnencrypted;
    offer.plainFirst = client.connection.local;
    client.handshake = std::make_unique<RfbHandshake>(offer, [this] { return roomForViewer(); });
    client.rfbStarted = now;
    client.stage = Unfinished::Stage::Handshake;
    client.output += client.handshake->takeOutput();
    m_print("client " + client.connection.address + " connected");
    client.announced = true;
    if (!flush(client))
        finish(client, std::string());
}

void FrontDoor::sniff(Unfinished &client, Clock::time_point now)
{
    char first[16];
    const ssize_t got = recv(client.connection.stream->descriptor(), first, sizeof first, MSG_PEEK);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        finish(client, std::string());
        return;
    }
    if (got < 0)
        return;
    // An RFB client that sends its version before the server's ("RFB 003.008\n") would pass
    // for an HTTP method: it is RFB, and the handshake reads the version from the socket.
    const std::string start(first, std::size_t(got));
    if (start.compare(0, 4, "RFB ") == 0) {
        startRfb(client, now);
        return;
    }
    if (std::string("RFB ").compare(0, start.size(), start) == 0)
        return; // the rest of "RFB ", or the sniff's end, decides
    if (web::WebFront::isHttpStart(first, std::size_t(got))) {
        startWeb(client, now, false);
        return;
    }
    if (first[0] == '\x16') {
        // A TLS ClientHello: https. A browser takes no anonymous TLS, so only a certificate
        // serves it.
        if (!m_settings.tls || !m_settings.tls->isX509()) {
            finish(client, "TLS for the web page needs --tls-cert");
            return;
        }
        client.tls
            = std::make_unique<TlsStream>(m_settings.tls, client.connection.stream->descriptor());
        client.webOverTls = true;
        client.stage = Unfinished::Stage::Tls;
        stepTls(client, now);
        return;
    }
    // Anything else is no web request: the RFB handshake reads it and refuses it.
    startRfb(client, now);
}

void FrontDoor::startWeb(Unfinished &client, Clock::time_point now, bool secure)
{
    web::WebFront::Options options;
    options.secure = secure;
    options.hostAllowed = m_settings.webHostAllowed;
    client.web = std::make_unique<web::WebFront>(*m_settings.web, options);
    client.stage = Unfinished::Stage::Web;
    readWeb(client, now);
}

void FrontDoor::stepTls(Unfinished &client, Clock::time_point now)
{
    std::string reason;
    switch (client.tls->handshake(&reason)) {
    case TlsIo::Done:
        // From here on everything goes through TLS: the web request, or the rest of the RFB
        // handshake.
        client.connection.stream = std::make_unique<TlsSocketStream>(
            std::move(client.connection.stream), std::move(client.tls));
        if (client.webOverTls) {
            startWeb(client, now, true);
        } else {
            client.stage = Unfinished::Stage::Handshake;
            onStep(client, int(client.handshake->tlsReady()), now);
        }
        break;
    case TlsIo::WantRead:
        client.tlsEvents = POLLIN;
        break;
    case TlsIo::WantWrite:
        client.tlsEvents = POLLOUT;
        break;
    case TlsIo::Closed:
    case TlsIo::Failed:
        finish(client, "TLS handshake failed: " + reason);
        break;
    }
}

void FrontDoor::readWeb(Unfinished &client, Clock::time_point now)
{
    for (int round = 0; round < 8 && !client.gone; ++round) {
        char buffer[4096];
        const ssize_t got = client.connection.stream->read(buffer, sizeof buffer);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            finish(client, std::string());
            return;
        }
        if (got < 0)
            return;
        web::WebFront::Result result = client.web->onBytes(buffer, std::size_t(got));
        if (result.kind == web::WebFront::Kind::NeedMore)
            continue;
        client.output += result.bytes;
        if (result.kind == web::WebFront::Kind::Respond) {
            m_print("client " + client.connection.address + ": HTTP "
                    + std::to_string(result.status));
            closeAfterOutput(client, now, m_limits.webLingerTime);
            return;
        }
        // A WebSocket: the 101 answer goes in the clear, then RFB inside the frames.
        client.upgrade = std::move(result);
        if (!flush(client))
            finish(client, std::string());
        else if (client.output.empty())
            service(client, 0, now);
        return;
    }
}

void FrontDoor::closeAfterOutput(Unfinished &client, Clock::time_point now,
                                 std::chrono::milliseconds linger)
{
    client.stage = Unfinished::Stage::Closing;
    client.closeBy = now + linger;
    if (!flush(client) || client.output.empty())
        finish(client, std::string());
}

void FrontDoor::readHandshake(Unfinished &client, Clock::time_point now)
{
    // A few steps per round at most, so that one client cannot keep the loop to itself.
    for (int round = 0; round < 8 && !client.gone; ++round) {
        if (client.stage != Unfinished::Stage::Handshake || client.doneWhenFlushed)
            return;
        const std::size_t wanted = client.handshake->wanted();
        if (wanted == 0)
            return;
        char buffer[64];
        const ssize_t got = client.connection.stream->read(buffer, std::min(wanted, sizeof buffer));
        if (got == 0) {
            finish(client, std::string());
            return;
        }
        if (got < 0) {
            if (errno != EAGAIN && errno != EINTR)
                finish(client, std::string());
            return;
        }
        onStep(client, int(client.handshake->feed(buffer, std::size_t(got))), now);
    }
}

void FrontDoor::onStep(Unfinished &client, int step, Clock::time_point now)
{
    RfbHandshake &handshake = *client.handshake;
    client.output += handshake.takeOutput();
    switch (RfbHandshake::Step(step)) {
    case RfbHandshake::Step::NeedMore:
        break;
    case RfbHandshake::Step::CheckPassword:
        client.stage = Unfinished::Stage::CheckWait;
        client.waitingSince = now;
        break;
    case RfbHandshake::Step::StartTls:
        // The subtype's acknowledgement goes in the clear first; the client's ClientHello
        // follows it.
        client.tls
            = std::make_unique<TlsStream>(m_settings.tls, client.connection.stream->descriptor());
        client.tlsEvents = POLLIN;
        client.stage = Unfinished::Stage::Tls;
        break;
    case RfbHandshake::Step::Done:
        client.doneWhenFlushed = true;
        break;
    case RfbHandshake::Step::Failed:
        m_print("client " + client.connection.address + " refused: " + handshake.failure());
        client.stage = Unfinished::Stage::Closing;
        client.closeBy = now + m_limits.lingerTime;
        break;
    }
    if (!flush(client)) {
        finish(client, std::string());
        return;
    }
    if (client.stage == Unfinished::Stage::Closing && client.output.empty())
        finish(client, std::string());
    else if (client.doneWhenFlushed && client.output.empty())
        handOff(client);
    else if (client.stage == Unfinished::Stage::Tls && client.output.empty())
        stepTls(client, now);
}

} // namespace server
} // namespace korvane
