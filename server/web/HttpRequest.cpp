// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "HttpRequest.h"

#include <algorithm>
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

bool isFieldValueChar(unsigned char c)
{
    // Visible characters, space, tab and the bytes of UTF-8 or other 8-bit text; no other
    // control character, NUL least of all.
    return c == '\t' || c >= 0x20 ? c != 0x7F : false;
}

std::string trim(const std::string &text)
{
    std::size_t begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.substr(begin, end - begin);
}

// The characters that may appear in an origin-form target unencoded, '%' included (its
// escapes are checked separately).
bool isTargetChar(unsigned char c)
{
    if (std::isalnum(c))
        return true;
    switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
    case '?':
    case '%':
        return true;
    default:
        return false;
    }
}

bool isHex(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

} // namespace

bool isTokenChar(unsigned char c)
{
    if (std::isalnum(c))
        return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

const std::string *HttpRequest::header(const std::string &lowerName) const
{
    for (const auto &field : headers) {
        if (field.first == lowerName)
            return &field.second;
    }
    return nullptr;
}

std::size_t HttpRequest::count(const std::string &lowerName) const
{
    return static_cast<std::size_t>(
        std::count_if(headers.begin(), headers.end(),
                      [&](const auto &field) { return field.first == lowerName; }));
}

std::string HttpRequest::path() const
{
    return target.substr(0, target.find('?'));
}

bool HttpRequest::headerHasToken(const std::string &lowerName, const std::string &token) const
{
    const std::string wanted = lower(token);
    for (const auto &field : headers) {
        if (field.first != lowerName)
            continue;
        std::size_t start = 0;
        while (start <= field.second.size()) {
            std::size_t comma = field.second.find(',', start);
            if (comma == std::string::npos)
                comma = field.second.size();
            if (lower(trim(field.second.substr(start, comma - start))) == wanted)
                return true;
            start = comma + 1;
        }
    }
    return false;
}

HttpRequestParser::HttpRequestParser(std::size_t maxHeadBytes, std::size_t maxFields)
    : m_maxHeadBytes(maxHeadBytes), m_maxFields(maxFields)
{ }

HttpRequestParser::State HttpRequestParser::fail(int status)
{
    m_state = State::Failed;
    m_errorStatus = status;
    m_line.clear();
    return m_state;
}

HttpRequestParser::State HttpRequestParser::feed(const char *data, std::size_t size,
                                                 std::size_t *consumed)
{
    *consumed = 0;
    if (m_state != State::Incomplete)
        return m_state;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        ++*consumed;
        if (++m_headBytes > m_maxHeadBytes)
            return fail(m_haveRequestLine ? 431 : 414);
        if (c != '\n') {
            m_line += c;
            continue;
        }
        // A line ends in CRLF, or in a bare LF, which recipients may accept; a CR anywhere
        // else is refused below as a control character.
        if (!m_line.empty() && m_line.back() == '\r')
            m_line.pop_back();
        const std::string line = std::move(m_line);
        m_line.clear();
        if (!m_haveRequestLine) {
            // Empty lines before the request line are to be ignored, within the bound.
            if (line.empty())
                continue;
            if (!parseRequestLine(line))
                return m_state == State::Failed ? m_state : fail(400);
            m_haveRequestLine = true;
            continue;
        }
        if (line.empty()) {
            m_state = State::Complete;
            return m_state;
        }
        if (!parseField(line))
            return m_state == State::Failed ? m_state : fail(400);
    }
    return m_state;
}

bool HttpRequestParser::parseRequestLine(const std::string &line)
{
    // method SP request-target SP HTTP-version, with single spaces.
    const std::size_t first = line.find(' ');
    if (first == std::string::npos || first == 0)
        return false;
    const std::size_t second = line.find(' ', first + 1);
    if (second == std::string::npos || second == first + 1
        || line.find(' ', second + 1) != std::string::npos)
        return false;
    std::string method = line.substr(0, first);
    std::string target = line.substr(first + 1, second - first - 1);
    std::string version = line.substr(second + 1);
    for (const char c : method) {
        if (!isTokenChar(static_cast<unsigned char>(c)))
            return false;
    }
    // Only origin form: a path from the root. Absolute form, authority form and '*' are for
    // proxies and OPTIONS, which this server is not and does not serve.
    if (target.empty() || target.front() != '/')
        return false;
    for (std::size_t i = 0; i < target.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(target[i]);
        if (!isTargetChar(c))
            return false;
        if (c == '%' && (i + 2 >= target.size() || !isHex(target[i + 1]) || !isHex(target[i + 2])))
            return false;
    }
    if (version.size() != 8 || version.compare(0, 5, "HTTP/") != 0 || version[6] != '.'
        || !std::isdigit(static_cast<unsigned char>(version[5]))
        || !std::isdigit(static_cast<unsigned char>(version[7])))
        return false;
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        fail(505);
        return false;
    }
    m_request.method = std::move(method);
    m_request.target = std::move(target);
    m_request.version = std::move(version);
    return true;
}

bool HttpRequestParser::parseField(const std::string &line)
{
    // A line that starts with white space continues the previous field (obsolete folding),
    // which a server must refuse or unfold; refused.
    if (line.front() == ' ' || line.front() == '\t')
        return false;
    const std::size_t colon = line.find(':');
    // No white space between the name and the colon: a request that has it is refused.
    if (colon == std::string::npos || colon == 0)
        return false;
    for (std::size_t i = 0; i < colon; ++i) {
        if (!isTokenChar(static_cast<unsigned char>(line[i])))
            return false;
    }
    for (std::size_t i = colon + 1; i < line.size(); ++i) {
        if (!isFieldValueChar(static_cast<unsigned char>(line[i])))
            return false;
    }
    if (m_request.headers.size() >= m_maxFields) {
        fail(431);
        return false;
    }
    m_request.headers.emplace_back(lower(line.substr(0, colon)), trim(line.substr(colon + 1)));
    return true;
}

} // namespace web
} // namespace server
} // namespace korvane
