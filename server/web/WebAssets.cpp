// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "WebAssets.h"

#include "WebCrypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace korvane {
namespace server {
namespace web {

namespace {

// A plain relative name: segments of letters, digits, '-', '_' and '.', none of them empty,
// "." or "..".
bool isPlainRelativePath(const std::string &path)
{
    if (path.empty() || path.size() > 200)
        return false;
    std::size_t start = 0;
    // The <= gives a trailing slash its own round: "js/" comes back with start 3, equal to the
    // size, and its empty segment is refused. "app.js" ends with start 7, past its size of 6. A
    // leading slash fails at once, on an empty first segment.
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string segment = path.substr(start, slash - start);
        if (segment.empty() || segment == "." || segment == "..")
            return false;
        for (const char c : segment) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
                || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
            if (!ok)
                return false;
        }
        start = slash + 1;
    }
    return true;
}

bool readWhole(const std::string &file, std::string *body, std::string *error)
{
    // O_NOFOLLOW refuses a symbolic link as the last part of the path only; directories before it
    // may be links.
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    struct stat info;
    // Asked of the open descriptor, not the name, so the answer holds for the very file that is
    // read below.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        *error = "not a regular file";
        return false;
    }
    if (static_cast<unsigned long long>(info.st_size) > WebAssets::maxFileBytes) {
        close(fd);
        *error = "larger than the page's files may be";
        return false;
    }
    // The size is fixed here: bytes appended later are not read, and a file cut short meanwhile
    // ends in a read of 0, an error. An empty file skips the loop and succeeds.
    body->assign(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t have = 0;
    while (have < body->size()) {
        const ssize_t got = read(fd, &(*body)[have], body->size() - have);
        if (got < 0 && errno == EINTR)
            continue;
        // The reason is taken before close(), which may change errno.
        if (got <= 0) {
            *error = got < 0 ? std::strerror(errno) : "shorter than it was";
            close(fd);
            return false;
        }
        have += static_cast<std::size_t>(got);
    }
    close(fd);
    return true;
}

} // namespace

// The text after the last dot decides, case included: "app.min.js" is a script, "logo.PNG" gives
// the empty string, which add() and load() take as a refusal.
std::string WebAssets::contentTypeFor(const std::string &name)
{
    const std::size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (extension == "html")
        return "text/html; charset=utf-8";
    if (extension == "js")
        return "text/javascript; charset=utf-8";
    if (extension == "css")
        return "text/css; charset=utf-8";
    if (extension == "png")
        return "image/png";
    if (extension == "txt")
        return "text/plain; charset=utf-8";
    return std::string();
}

bool WebAssets::add(const std::string &relativePath, std::string body)
{
    const std::string type = contentTypeFor(relativePath);
    if (!isPlainRelativePath(relativePath) || type.empty())
        return false;
    WebAsset asset;
    asset.contentType = type;
    // Hashed before the body is moved away below. The tag depends on the content alone, and the
    // quotes are part of an ETag's syntax.
    asset.etag = "\"" + hex(sha1(body)) + "\"";
    asset.body = std::move(body);
    // The key has the form of a request path, "/js/app.js" for "js/app.js"; a path added twice
    // keeps the later body.
    m_assets["/" + relativePath] = std::move(asset);
    return true;
}

bool WebAssets::load(const std::string &directory, const std::vector<std::string> &files,
                     std::string *error)
{
    std::map<std::string, WebAsset> previous;
    // The new set is built in an empty map, and each failure swaps the old one back, so a failed
    // load changes nothing. On success the old assets are destroyed on return, and pointers that
    // find() gave to them with it.
    previous.swap(m_assets);
    for (const std::string &name : files) {
        if (!isPlainRelativePath(name) || contentTypeFor(name).empty()) {
            *error = "the page's file list names " + name + ", which is not served";
            m_assets.swap(previous);
            return false;
        }
        std::string body, reason;
        const std::string path = directory + "/" + name;
        if (!readWhole(path, &body, &reason)) {
            *error = "cannot read the page's file " + path + ": " + reason;
            m_assets.swap(previous);
            return false;
        }
        // Cannot refuse: the name passed the same two checks above.
        add(name, std::move(body));
    }
    return true;
}

// An exact lookup that touches no file. Only "/" stands for another name, and a path that still
// has its query matches nothing, since no key holds a '?'.
const WebAsset *WebAssets::find(const std::string &requestPath) const
{
    const auto found = m_assets.find(requestPath == "/" ? std::string("/index.html") : requestPath);
    return found == m_assets.end() ? nullptr : &found->second;
}

std::string WebAssets::programDirectory()
{
    char resolved[PATH_MAX];
    // readlink() adds no terminating NUL, so the string is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    if (length <= 0)
        return std::string();
    std::string program(resolved, static_cast<std::size_t>(length));
    const std::size_t slash = program.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return program.substr(0, slash);
}

} // namespace web
} // namespace server
} // namespace korvane
