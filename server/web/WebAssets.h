// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_SERVER_WEB_WEBASSETS_H
#define KORVANE_SERVER_WEB_WEBASSETS_H

#include <map>
#include <string>
#include <vector>

namespace korvane {
namespace server {
namespace web {

/// One file of the page, in memory.
struct WebAsset
{
    std::string contentType;
    std::string body;
    /// A strong entity tag: a quoted digest of the body.
    std::string etag;
};

/**
 * @brief The files the page is made of, read into memory once, at start.
 *
 * The set is fixed when the server starts: the files the build installed, listed by the
 * build (see installedWebFiles()), each read whole from the page's directory. A request is
 * answered from this table and only from it: its path is a key to look up, never a name
 * handed to the file system, so no path of a request can reach another file, and there is no
 * directory listing.
 *
 * @code
 * WebAssets assets;
 * const std::string directory = WebAssets::programDirectory() + "/" + installedWebDirectory();
 * if (!assets.load(directory, installedWebFiles(), &error))
 *     return fail(error);
 * const WebAsset *page = assets.find("/");   // index.html
 * @endcode
 */
class WebAssets
{
public:
    /// The largest file the table takes.
    static constexpr std::size_t maxFileBytes = 4u << 20;

    /// Reads each of @p files (paths relative to @p directory, with '/' between folders) into
    /// the table. False, with the file and the reason, when a name is not a plain relative one
    /// of known type, or a file is missing, not a regular file or too large.
    bool load(const std::string &directory, const std::vector<std::string> &files,
              std::string *error);
    /// Adds one file under @p relativePath; false when the name is not acceptable.
    bool add(const std::string &relativePath, std::string body);

    /// The file for a request's path (`/` is `/index.html`), or null.
    const WebAsset *find(const std::string &requestPath) const;
    bool empty() const { return m_assets.empty(); }
    std::size_t size() const { return m_assets.size(); }

    /// The folder of the running program, or empty when it cannot be told.
    static std::string programDirectory();
    /// The Content-Type for a file name, or empty for a type that is not served.
    static std::string contentTypeFor(const std::string &name);

private:
    std::map<std::string, WebAsset> m_assets;
};

/// The page's files that the build installs, relative to the page's directory; empty when
/// the build had no viewer to install. Defined by the program that serves them, from the list
/// the build generates.
const std::vector<std::string> &installedWebFiles();
/// The page's directory relative to the program's folder, the same in the build tree and in
/// an installed prefix (`../share/korvane/web`).
const char *installedWebDirectory();

} // namespace web
} // namespace server
} // namespace korvane

#endif // KORVANE_SERVER_WEB_WEBASSETS_H
