// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "WebFront.h"

#include "HttpResponse.h"

#include <cctype>

namespace korvane {
namespace server {
namespace web {

namespace {

std::string lower(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The host of `host[:port]` or `[v6]:port`, without brackets; empty when malformed.
std::string hostOf(const std::string &hostAndPort)
{
    if (hostAndPort.empty())
        return std::string();
    if (hostAndPort.front() == '[') {
        const std::size_t close = hostAndPort.find(']');
        if (close == std::string::npos)
            return std::string();
        const std::string rest = hostAndPort.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return std::string();
        return hostAndPort.substr(1, close - 1);
    }
    const std::size_t colon = hostAndPort.find(':');
    return hostAndPort.substr(0, colon);
}

// Any "." or ".." segment: browsers remove them before they send a path, so only a client
// that tries to climb out sends one.
bool hasDotSegment(const std::string &path)
{
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string segment = lower(path.substr(start, slash - start));
        if (segment == "." || segment == ".." || segment == "%2e" || segment == "%2e%2e"
            || segment == ".%2e" || segment == "%2e.")
            return true;
        start = slash + 1;
    }
    return false;
}

} // namespace

WebFront::WebFront(const WebAssets &assets, Options options)
    : m_assets(assets), m_options(std::move(options)), m_parser(maxHeadBytes)
{ }

bool WebFront::isHttpStart(const char *data, std::size_t size)
{
    // The longest method this server knows of is seven letters (OPTIONS, CONNECT); any
    // upper-case token of up to sixteen letters followed by a space gets an HTTP answer.
    constexpr std::size_t longestMethod = 16;
    for (std::size_t i = 0; i < size && i <= longestMethod; ++i) {
        const char c = data[i];
        if (c == ' ')
            return i > 0;
        if (c < 'A' || c > 'Z')
            return false;
    }
    return size > 0 && size <= longestMethod;
}

WebFront::Result WebFront::refuse(int status) const
{
    HttpResponse response = HttpResponse::error(status);
    if (status == 405)
        response.headers.emplace_back("Allow", "GET, HEAD");
    if (status == 426)
        response.headers.emplace_back("Sec-WebSocket-Version", "13");
    Result result;
    result.kind = Kind::Respond;
    result.status = status;
    result.bytes = response.serialize();
    return result;
}

std::string WebFront::timeoutResponse() const
{
    return HttpResponse::error(408).serialize();
}

bool WebFront::hostOk(const std::string &hostAndPort) const
{
    const std::string host = hostOf(hostAndPort);
    if (host.empty())
        return false;
    return !m_options.hostAllowed || m_options.hostAllowed(lower(host));
}

WebFront::Result WebFront::onBytes(const char *data, std::size_t size)
{
    if (m_done)
        return Result();
    std::size_t used = 0;
    switch (m_parser.feed(data, size, &used)) {
    case HttpRequestParser::State::Incomplete:
        return Result();
    case HttpRequestParser::State::Failed:
        m_done = true;
        return refuse(m_parser.errorStatus());
    case HttpRequestParser::State::Complete:
        break;
    }
    m_done = true;
    Result result = respond(m_parser.request());
    if (result.kind == Kind::WebSocket)
        result.leftover.assign(data + used, size - used);
    return result;
}

WebFront::Result WebFront::respond(const HttpRequest &request) const
{
    const bool head = request.method == "HEAD";
    if (request.method != "GET" && !head)
        return refuse(405);
    // HTTP/1.1 requires exactly one Host; several are refused in any version.
    const std::size_t hosts = request.count("host");
    if (hosts > 1 || (hosts == 0 && request.version == "HTTP/1.1"))
        return refuse(400);
    if (hosts == 1 && !hostOk(*request.header("host")))
        return refuse(hostOf(*request.header("host")).empty() ? 400 : 403);
    // No request of this server has a body; one that announces a body is not read past its
    // head, so it is refused rather than left to be read as a second request.
    const std::string *length = request.header("content-length");
    if ((length && *length != "0") || request.header("transfer-encoding"))
        return refuse(400);
    const std::string path = request.path();
    if (hasDotSegment(path))
        return refuse(400);

    if (request.headerHasToken("upgrade", "websocket")) {
        if (head || !request.headerHasToken("connection", "upgrade") || hosts != 1)
            return refuse(400);
        const std::string *version = request.header("sec-websocket-version");
        if (!version || *version != "13")
            return refuse(426);
        const std::string *key = request.header("sec-websocket-key");
        if (!key || request.count("sec-websocket-key") != 1 || !isWebSocketKey(*key))
            return refuse(400);
        // A browser names the page that opens a WebSocket; only our own page's origin may
        // (another site's script would otherwise reach the RFB server through the user's
        // browser). Clients that are not browsers send no Origin.
        if (const std::string *origin = request.header("origin")) {
            const std::string expected
                = std::string(m_options.secure ? "https://" : "http://") + *request.header("host");
            if (lower(*origin) != lower(expected) || request.count("origin") != 1)
                return refuse(403);
        }
        HttpResponse response;
        response.status = 101;
        response.headers = {{"Upgrade", "websocket"},
                            {"Connection", "Upgrade"},
                            {"Sec-WebSocket-Accept", webSocketAccept(*key)}};
        // noVNC and websockify's clients may ask for the "binary" subprotocol; the stream is
        // binary whatever they ask.
        if (request.headerHasToken("sec-websocket-protocol", "binary"))
            response.headers.emplace_back("Sec-WebSocket-Protocol", "binary");
        Result result;
        result.kind = Kind::WebSocket;
        result.status = 101;
        result.bytes = response.serialize();
        result.stream = std::make_unique<WebSocketStream>();
        return result;
    }

    const WebAsset *asset = m_assets.find(path);
    if (!asset)
        return refuse(404);
    HttpResponse response;
    response.headers = {{"Content-Type", asset->contentType},
                        // Fetched anew or revalidated on each load: the files change with the
                        // installed version, and revalidation costs a 304.
                        {"Cache-Control", "no-cache"},
                        {"ETag", asset->etag}};
    const std::string *match = request.header("if-none-match");
    if (match && *match == asset->etag)
        response.status = 304;
    else
        response.body = asset->body;
    Result result;
    result.kind = Kind::Respond;
    result.status = response.status;
    result.bytes = response.serialize(head);
    return result;
}

} // namespace web
} // namespace server
} // namespace korvane
