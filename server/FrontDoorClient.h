// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_SERVER_FRONTDOORCLIENT_H
#define KORVANE_SERVER_FRONTDOORCLIENT_H

// The front door's record of one unfinished connection, shared by its two source files (the
// loop and the connection's stages); nothing outside the front door uses it.

#include "FrontDoor.h"
#include "RfbHandshake.h"
#include "TlsStream.h"
#include "WebFront.h"

#include <poll.h>

#include <memory>
#include <string>

namespace korvane {
namespace server {

struct FrontDoor::Unfinished
{
    enum class Stage {
        /// Waiting a moment for a web request's first bytes.
        Sniff,
        /// An HTTP request, until it has its answer.
        Web,
        /// A TLS handshake: https's before the request, or VeNCrypt's once the clear bytes
        /// before it have gone.
        Tls,
        Handshake,
        /// The password has come and waits for its check.
        CheckWait,
        /// Refused: the reason goes out, then the connection is closed.
        Closing,
    };

    Connection connection;
    Clock::time_point accepted;
    // When the RFB handshake began, which its deadlines count from: later than the connection
    // for RFB inside a WebSocket.
    Clock::time_point rfbStarted;
    Stage stage = Stage::Handshake;
    std::unique_ptr<web::WebFront> web;
    // The WebSocket whose 101 answer is still on its way: the stream is wrapped once it is out.
    web::WebFront::Result upgrade;
    std::unique_ptr<RfbHandshake> handshake;
    std::unique_ptr<TlsStream> tls;
    // What the TLS handshake waits for, and whether a web request follows it.
    short tlsEvents = POLLIN;
    bool webOverTls = false;
    std::string output;
    Clock::time_point waitingSince;
    Clock::time_point closeBy;
    bool doneWhenFlushed = false;
    // Its "connected" line is out: a plain web request has neither that nor "left".
    bool announced = false;
    bool gone = false;
};

} // namespace server
} // namespace korvane

#endif // KORVANE_SERVER_FRONTDOORCLIENT_H
