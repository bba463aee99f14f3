// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "RfbLog.h"

#include <rfb/rfbclient.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Warnings by default; state changes at info and the chatty rest at debug are for asking.
Q_LOGGING_CATEGORY(lcRemote, "korvane.remote", QtWarningMsg)

namespace korvane::remote {

namespace {

// Marks the session log's error lines: its informational ones name security types and the
// like in every handshake, and must not be taken for the reason of a failure.
const std::string errorMark = "\x01";

bool isErrorLine(const std::string &line)
{
    return line.compare(0, errorMark.size(), errorMark) == 0;
}

QString lineText(const std::string &line)
{
    return QString::fromStdString(isErrorLine(line) ? line.substr(errorMark.size()) : line);
}

bool containsNoCase(const std::string &text, const char *needle)
{
    return QString::fromStdString(text).contains(QLatin1String(needle), Qt::CaseInsensitive);
}

// libvncclient's log is process-wide: it goes to our category, and the messages of the
// calling thread's session are kept for the session to read its failure from.
thread_local std::vector<std::string> *t_sessionLog = nullptr;

void logMessage(bool error, const char *format, va_list args)
{
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    std::size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        text[--length] = '\0';
    if (t_sessionLog && t_sessionLog->size() < 64)
        t_sessionLog->emplace_back(error ? errorMark + text : std::string(text));
    if (error)
        qCWarning(lcRemote, "libvncclient: %s", text);
    else
        qCDebug(lcRemote, "libvncclient: %s", text);
}

void logInfo(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    logMessage(false, format, args);
    va_end(args);
}

void logError(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    logMessage(true, format, args);
    va_end(args);
}

} // namespace

void installLibraryLog()
{
    rfbClientLog = logInfo;
    rfbClientErr = logError;
}

bool SessionLog::record(const std::function<bool()> &call)
{
    m_lines.clear();
    t_sessionLog = &m_lines;
    const bool result = call();
    t_sessionLog = nullptr;
    return result;
}

Outcome SessionFailure::handshakeOutcome(const SessionLog &session) const
{
    if (refusalState != State::Disconnected)
        return {refusalState, refusalReason};
    const std::vector<std::string> &log = session.lines();
    std::string last = log.empty() ? std::string() : log.back();
    for (const std::string &line : log) {
        if (containsNoCase(line, "authentication fail") || containsNoCase(line, "too many"))
            return {State::AuthenticationFailed,
                    QStringLiteral("Authentication failed: the server refused the password")};
        if (isErrorLine(line))
            last = line;
    }
    for (const std::string &line : log) {
        if (containsNoCase(line, "certificate") || containsNoCase(line, "verif")
            || containsNoCase(line, "tls") || containsNoCase(line, "handshake"))
            return {
                State::Refused,
                QStringLiteral("The secure session could not be set up: %1").arg(lineText(line))};
    }
    for (const std::string &line : log) {
        if (!isErrorLine(line))
            continue;
        if (containsNoCase(line, "security type") || containsNoCase(line, "authentication scheme"))
            return {State::Refused,
                    QStringLiteral("The server offers no security type this client "
                                   "accepts: %1")
                        .arg(lineText(line))};
    }
    return {State::Refused,
            last.empty()
                ? QStringLiteral("The session could not be set up")
                : QStringLiteral("The session could not be set up: %1").arg(lineText(last))};
}

QString SessionFailure::endReason(const SessionLog &session, const QString &lost) const
{
    if (!reason.isEmpty())
        return reason;
    if (malformed)
        return QStringLiteral("The server sent a malformed message; the connection was closed");
    const std::vector<std::string> &log = session.lines();
    for (const std::string &line : log) {
        // A read or write that failed: the connection itself is gone.
        if (containsNoCase(line, "closed connection") || containsNoCase(line, "read (")
            || containsNoCase(line, "write (") || containsNoCase(line, "timeout"))
            return lost;
    }
    if (log.empty())
        return lost;
    return QStringLiteral("The server sent a message this client cannot read (%1); the "
                          "connection was closed")
        .arg(lineText(log.back()));
}

} // namespace korvane::remote
