// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_SERVER_WEB_HTTPREQUEST_H
#define KORVANE_SERVER_WEB_HTTPREQUEST_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace korvane {
namespace server {
namespace web {

/// One HTTP/1.x request head: its request line and header fields, as sent.
struct HttpRequest
{
    std::string method;
    /// The request target as sent, in origin form (`/path?query`).
    std::string target;
    /// `HTTP/1.0` or `HTTP/1.1`.
    std::string version;
    /// Header fields in the order sent; names in lower case, values without the white space
    /// around them.
    std::vector<std::pair<std::string, std::string>> headers;

    /// The value of the field @p lowerName, or null when there is none. A field sent more than
    /// once gives its first value; see count().
    const std::string *header(const std::string &lowerName) const;
    std::size_t count(const std::string &lowerName) const;
    /// The target's path: the target up to its query.
    std::string path() const;
    /// True when the comma-separated list of field @p lowerName holds @p token (compared
    /// without regard to case), as for `Connection: keep-alive, Upgrade`.
    bool headerHasToken(const std::string &lowerName, const std::string &token) const;
};

/**
 * @brief An incremental, bounded parser of one HTTP/1.x request head.
 *
 * Bytes are fed as they arrive, in pieces of any size. The parser reads the request line and
 * the header fields up to the empty line that ends them, and no further: a body is not its
 * business (the server takes none). It refuses, with the status to answer, anything that is
 * not a well-formed head within the bounds: a head longer than maxHeadBytes, more fields than
 * maxFields, a control character, a malformed request line or field, a folded field line.
 *
 * @code
 * HttpRequestParser parser;
 * std::size_t used = 0;
 * switch (parser.feed(data, size, &used)) {
 * case HttpRequestParser::State::Incomplete: break;       // wait for more bytes
 * case HttpRequestParser::State::Complete: serve(parser.request()); break;
 * case HttpRequestParser::State::Failed: refuse(parser.errorStatus()); break;
 * }
 * @endcode
 */
class HttpRequestParser
{
public:
    enum class State { Incomplete, Complete, Failed };

    static constexpr std::size_t defaultMaxHeadBytes = 8192;
    static constexpr std::size_t defaultMaxFields = 64;

    explicit HttpRequestParser(std::size_t maxHeadBytes = defaultMaxHeadBytes,
                               std::size_t maxFields = defaultMaxFields);

    /// Takes bytes of the stream. @p consumed tells how many were taken: all of them while the
    /// head is incomplete, and only those up to the head's end once it is complete (the rest
    /// belong to whatever follows the head). Once Complete or Failed, the parser takes no more
    /// bytes and keeps answering the same.
    State feed(const char *data, std::size_t size, std::size_t *consumed);

    State state() const { return m_state; }
    /// The request, once Complete.
    const HttpRequest &request() const { return m_request; }
    /// Once Failed: the status to answer (400, 414, 431 or 505).
    int errorStatus() const { return m_errorStatus; }

private:
    State fail(int status);
    bool parseRequestLine(const std::string &line);
    bool parseField(const std::string &line);

    std::size_t m_maxHeadBytes;
    std::size_t m_maxFields;
    std::size_t m_headBytes = 0;
    std::string m_line;
    bool m_haveRequestLine = false;
    State m_state = State::Incomplete;
    int m_errorStatus = 0;
    HttpRequest m_request;
};

/// True for the characters of an HTTP token (method, field name).
bool isTokenChar(unsigned char c);

} // namespace web
} // namespace server
} // namespace korvane

#endif // KORVANE_SERVER_WEB_HTTPREQUEST_H
