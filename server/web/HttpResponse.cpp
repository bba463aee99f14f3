// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "HttpResponse.h"

namespace korvane {
namespace server {
namespace web {

// Builds the bytes of one HTTP/1.1 response from a status, extra header fields and a body. error()
// fills a small plain-text response with the text of reasonPhrase(), and serialize() uses the same
// phrase in the status line, then writes the caller's fields, the fixed ones with this policy, an
// empty line and the body.
const char contentSecurityPolicy[]
    = "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; "
      "img-src 'self' data:; object-src 'none'; base-uri 'none'; form-action 'none'; "
      "frame-ancestors 'none'";

const char *reasonPhrase(int status)
{
    switch (status) {
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 414:
        return "URI Too Long";
    case 426:
        return "Upgrade Required";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 505:
        return "HTTP Version Not Supported";
    // An unlisted status still gets a phrase: 418 goes out as "HTTP/1.1 418 Error".
    default:
        return "Error";
    }
}

HttpResponse HttpResponse::error(int status)
{
    HttpResponse response;
    response.status = status;
    response.headers
        = {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}};
    // For 404 this is "404 Not Found" and a line feed, so serialize() announces 14 bytes.
    response.body = std::to_string(status) + " " + reasonPhrase(status) + "\n";
    return response;
}

std::string HttpResponse::serialize(bool headRequest) const
{
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    // Written as given: a field that is also added below, such as Content-Length, would be sent
    // twice.
    for (const auto &field : headers)
        out += field.first + ": " + field.second + "\r\n";
    // 1xx and 304 carry no body and no length.
    if (status >= 200 && status != 304)
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += std::string("Content-Security-Policy: ") + contentSecurityPolicy + "\r\n";
    out += "X-Content-Type-Options: nosniff\r\n"
           "Referrer-Policy: no-referrer\r\n"
           "X-Frame-Options: DENY\r\n"
           "Cross-Origin-Resource-Policy: same-origin\r\n";
    // After a 101 the connection goes on in another protocol, so its Connection field has to come
    // from headers.
    if (status != 101)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (!headRequest && status >= 200 && status != 304)
        out += body;
    return out;
}

} // namespace web
} // namespace server
} // namespace korvane
