// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_SERVER_WEB_HTTPRESPONSE_H
#define KORVANE_SERVER_WEB_HTTPRESPONSE_H

#include <string>
#include <utility>
#include <vector>

namespace korvane {
namespace server {
namespace web {

/// The Content-Security-Policy of every response: scripts, styles, connections and everything
/// else from the page's own origin only ('self' covers ws: and wss: of the same host and
/// port), images also from data: URLs (the viewer draws the remote cursor through one), no
/// plug-ins, no framing by other pages, no forms.
extern const char contentSecurityPolicy[];

/**
 * @brief An HTTP/1.1 response, built in memory.
 *
 * Every response carries the headers that keep a browser to the page's own origin
 * (Content-Security-Policy, X-Content-Type-Options: nosniff, Referrer-Policy, X-Frame-Options,
 * Cross-Origin-Resource-Policy) and Connection: close; the server answers one request per
 * connection.
 */
struct HttpResponse
{
    int status = 200;
    /// Header fields beyond those every response gets.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    /// The whole response; without the body for a HEAD request (Content-Length stays that of
    /// the body a GET would get).
    std::string serialize(bool headRequest = false) const;

    /// A short plain-text answer for an error status.
    static HttpResponse error(int status);
};

/// The reason phrase of @p status, e.g. "Not Found".
const char *reasonPhrase(int status);

} // namespace web
} // namespace server
} // namespace korvane

#endif // KORVANE_SERVER_WEB_HTTPRESPONSE_H
