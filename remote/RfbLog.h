// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_REMOTE_RFBLOG_H
#define KORVANE_REMOTE_RFBLOG_H

#include <korvane/RfbBackend.h>

#include <QLoggingCategory>
#include <QString>

#include <cstdarg>
#include <functional>
#include <string>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcRemote)

namespace korvane::remote {

using State = RfbBackend::State;

/// How a connection attempt or a session ended.
struct Outcome
{
    State state = State::Disconnected;
    QString reason;
    bool wasConnected = false;
};

/// Sends libvncclient's process-wide log to lcRemote, where SessionLog can also catch it.
void installLibraryLog();

/// The server's SecurityResult, when libvncclient read a failed one during a handshake.
enum class SecurityResult {
    None, ///< none read, or it said OK
    Failed, ///< status 1
    TooManyAttempts, ///< status 2
    Unknown ///< any other status
};

/// libvncclient's messages during one call of a session, for the session to read its failure
/// from.
class SessionLog
{
public:
    /// Runs @p call on this thread and keeps the messages it logs, in place of the last ones.
    bool record(const std::function<bool()> &call);
    const std::vector<std::string> &lines() const { return m_lines; }

    /// A failed SecurityResult read during the call, after a security type was chosen.
    SecurityResult securityResult() const { return m_securityResult; }
    /// The reason the server gave with a failed SecurityResult (RFB 3.8) or with a refusal of
    /// the connection, cleaned of control characters; empty if none came.
    const QString &serverReason() const { return m_serverReason; }

    // The log handler's, for the thread's call under way.
    void add(bool error, const char *format, va_list args);

private:
    std::vector<std::string> m_lines;
    bool m_securityChosen = false;
    SecurityResult m_securityResult = SecurityResult::None;
    QString m_serverReason;
};

/// What this client found wrong with a session, and the sentence a host is shown for it.
struct SessionFailure
{
    /// Set by this client's own checks during the handshake (security, a missing password, a
    /// framebuffer too large): the outcome to report instead of what the library logged.
    State refusalState = State::Disconnected;
    QString refusalReason;
    QString reason; // why this client gave up on the server, when it did
    bool malformed = false; // a private message was malformed
    bool extensionFailed = false; // reading a private message failed, or it was malformed
    bool credentialSent = false; // a password or user name went to the server in the handshake
    bool userNameSent = false; // and a user name was among them

    void reset() { *this = SessionFailure(); }
    void refuse(State state, const QString &why)
    {
        refusalState = state;
        refusalReason = why;
    }
    Outcome refusal() const { return {refusalState, refusalReason}; }
    /// What a failed SecurityResult means: a refused password when one was sent; nothing
    /// (an empty reason) when none failed.
    Outcome securityResultOutcome(const SessionLog &log) const;
    /// Why the handshake failed, from this client's checks or else from the library's log.
    Outcome handshakeOutcome(const SessionLog &log) const;
    /// Why an established session ended: @p lost when the connection itself went.
    QString endReason(const SessionLog &log, const QString &lost) const;
};

} // namespace korvane::remote

#endif // KORVANE_REMOTE_RFBLOG_H
