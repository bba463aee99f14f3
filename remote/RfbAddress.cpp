// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "RfbAddress.h"

#include <QByteArray>

#include <algorithm>

#include <sys/un.h>

namespace korvane::remote {

bool RfbAddress::parse(const QString &url, RfbAddress *address, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (url.startsWith(QLatin1String("unix:"))) {
        const QByteArray path = url.mid(5).toLocal8Bit();
        if (path.isEmpty())
            return fail(QStringLiteral("the URL names no socket"));
        if (std::size_t(path.size()) >= sizeof(sockaddr_un().sun_path))
            return fail(QStringLiteral("the socket's path is too long"));
        address->unixSocket = true;
        address->path = path.toStdString();
        return true;
    }
    if (!url.startsWith(QLatin1String("vnc://")))
        return fail(QStringLiteral("the URL is neither vnc://HOST[:PORT] nor unix:PATH"));
    QString rest = url.mid(6);
    if (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    if (rest.contains(QLatin1Char('@')))
        return fail(QStringLiteral("the URL carries user information; give a password in the "
                                   "settings instead"));
    if (rest.contains(QLatin1Char('/')) || rest.contains(QLatin1Char('?'))
        || rest.contains(QLatin1Char('#')))
        return fail(QStringLiteral("the URL has a path; only vnc://HOST[:PORT] is understood"));
    QString host;
    QString port;
    if (rest.startsWith(QLatin1Char('['))) {
        const auto close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return fail(QStringLiteral("the URL's IPv6 address has no closing bracket"));
        host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':')))
                return fail(QStringLiteral("unexpected text after the URL's IPv6 address"));
            port = after.mid(1);
            if (port.isEmpty())
                return fail(QStringLiteral("the URL's port is empty"));
        }
    } else {
        if (rest.count(QLatin1Char(':')) > 1)
            return fail(QStringLiteral("an IPv6 address in a URL goes in brackets"));
        const auto colon = rest.indexOf(QLatin1Char(':'));
        host = colon < 0 ? rest : rest.left(colon);
        if (colon >= 0) {
            port = rest.mid(colon + 1);
            if (port.isEmpty())
                return fail(QStringLiteral("the URL's port is empty"));
        }
    }
    if (host.isEmpty())
        return fail(QStringLiteral("the URL names no host"));
    for (const QChar c : host) {
        if (c.isSpace() || c.unicode() < 0x20)
            return fail(QStringLiteral("the URL's host has a space or control character"));
    }
    address->port = 5900;
    if (!port.isEmpty()) {
        bool ok = false;
        const int value = port.toInt(&ok, 10);
        const bool digits
            = std::all_of(port.begin(), port.end(), [](QChar c) { return c >= '0' && c <= '9'; });
        if (!ok || !digits || value < 1 || value > 65535)
            return fail(QStringLiteral("the URL's port is not a number from 1 to 65535"));
        address->port = value;
    }
    address->unixSocket = false;
    address->host = host.toStdString();
    return true;
}

QString RfbAddress::describe() const
{
    if (unixSocket)
        return QString::fromStdString(path);
    return host.find(':') != std::string::npos
        ? QStringLiteral("[%1]:%2").arg(QString::fromStdString(host)).arg(port)
        : QStringLiteral("%1:%2").arg(QString::fromStdString(host)).arg(port);
}

} // namespace korvane::remote
