// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_REMOTE_RFBADDRESS_H
#define KORVANE_REMOTE_RFBADDRESS_H

#include <QString>

#include <string>

namespace korvane::remote {

/// Where a server listens, as read from vnc://HOST[:PORT] or unix:PATH.
struct RfbAddress
{
    bool unixSocket = false;
    std::string host; // without brackets
    int port = 5900;
    std::string path;

    /// Reads @p url into @p address; if it cannot, puts the reason in @p error.
    static bool parse(const QString &url, RfbAddress *address, QString *error);

    /// The address as messages name it: the socket's path, or HOST:PORT ([HOST]:PORT for IPv6).
    QString describe() const;
};

} // namespace korvane::remote

#endif // KORVANE_REMOTE_RFBADDRESS_H
