// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "RfbLog.h"

#include <rfb/rfbclient.h>

#include <algorithm>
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
thread_local SessionLog *t_sessionLog = nullptr;

void logMessage(bool error, const char *format, va_list args)
{
    if (t_sessionLog) {
        va_list copy;
        va_copy(copy, args);
        t_sessionLog->add(error, format, copy);
        va_end(copy);
    }
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    std::size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        text[--length] = '\0';
    if (error)
        qCWarning(lcRemote, "libvncclient: %s", text);
    else
        qCDebug(lcRemote, "libvncclient: %s", text);
}

// What a server says is shown to the user: printable characters only, and not too many.
QString cleanReason(const char *text)
{
    QString reason = QString::fromUtf8(text, int(std::min<std::size_t>(std::strlen(text), 512)));
    for (QChar &c : reason) {
        if (!c.isPrint())
            c = QLatin1Char(' ');
    }
    reason = reason.simplified();
    if (reason.size() > 200)
        reason = reason.left(200) + QStringLiteral("\u2026");
    return reason;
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
    m_securityChosen = false;
    m_securityResult = SecurityResult::None;
    m_serverReason.clear();
    t_sessionLog = this;
    const bool result = call();
    t_sessionLog = nullptr;
    return result;
}

void SessionLog::add(bool error, const char *format, va_list args)
{
    // libvncclient 0.9.14 reads the SecurityResult inside rfbInitClient and tells it only
    // through these lines of its own (not the server's words): their formats say which status
    // came, and the reason that follows a failure is the argument. The same reason line also
    // ends a refusal before any security type was chosen, which is no authentication failure.
    const auto is = [format](const char *known) { return std::strcmp(format, known) == 0; };
    if (is("Selected Security Scheme %d\n")) {
        va_list copy;
        va_copy(copy, args);
        m_securityChosen = va_arg(copy, int) != 0; // 0: the server refused the connection
        va_end(copy);
    } else if (is("List of security types is ZERO, expecting an error to follow\n")) {
        m_securityChosen = false;
    } else if (is("VNC connection failed: %s\n")) {
        va_list copy;
        va_copy(copy, args);
        m_serverReason = cleanReason(va_arg(copy, const char *));
        va_end(copy);
        if (m_securityChosen && m_securityResult == SecurityResult::None)
            m_securityResult = SecurityResult::Failed;
    } else if (m_securityChosen && m_securityResult == SecurityResult::None) {
        if (is("VNC authentication failed\n")) {
            m_securityResult = SecurityResult::Failed;
        } else if (is("VNC authentication failed - too many tries\n")) {
            m_securityResult = SecurityResult::TooManyAttempts;
        } else if (is("Unknown VNC authentication result: %d\n")) {
            m_securityResult = SecurityResult::Unknown;
        }
    }
    if (m_lines.size() >= 64)
        return;
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    std::size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        text[--length] = '\0';
    m_lines.emplace_back(error ? errorMark + text : std::string(text));
}

Outcome SessionFailure::securityResultOutcome(const SessionLog &session) const
{
    const SecurityResult result = session.securityResult();
    if (result == SecurityResult::None)
        return {};
    const QString said = session.serverReason().isEmpty()
        ? QString()
        : QStringLiteral(" (\u201c%1\u201d)").arg(session.serverReason());
    // Without a password or user name sent, the server refused the session as such: that is
    // not the user's to mend by typing again.
    if (!credentialSent)
        return {State::Refused,
                result == SecurityResult::TooManyAttempts
                    ? QStringLiteral("The server refused the session: too many attempts")
                    : QStringLiteral("The server refused the session%1").arg(said)};
    switch (result) {
    case SecurityResult::TooManyAttempts:
        return {State::AuthenticationFailed,
                QStringLiteral("Authentication failed: the server refuses further attempts for "
                               "now (too many)")};
    case SecurityResult::Unknown:
        return {State::AuthenticationFailed,
                QStringLiteral("Authentication failed: the server did not accept the password "
                               "(an unknown result)")};
    default:
        return {State::AuthenticationFailed,
                QStringLiteral("Authentication failed: the server refused the %1%2")
                    .arg(userNameSent ? QStringLiteral("user name or password")
                                      : QStringLiteral("password"),
                         said)};
    }
}

Outcome SessionFailure::handshakeOutcome(const SessionLog &session) const
{
    if (refusalState != State::Disconnected)
        return {refusalState, refusalReason};
    if (Outcome result = securityResultOutcome(session); !result.reason.isEmpty())
        return result;
    if (!session.serverReason().isEmpty())
        return {State::Refused,
                QStringLiteral("The server refused the connection (\u201c%1\u201d)")
                    .arg(session.serverReason())};
    const std::vector<std::string> &log = session.lines();
    std::string last = log.empty() ? std::string() : log.back();
    for (const std::string &line : log) {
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
