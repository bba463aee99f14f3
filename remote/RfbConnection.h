// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_REMOTE_RFBCONNECTION_H
#define KORVANE_REMOTE_RFBCONNECTION_H

#include "RfbAddress.h"
#include "RfbHostLookup.h"
#include "RfbLog.h"

#include <korvane/RfbBackend.h>

#include <rfb/rfbclient.h>

#include <functional>

namespace korvane::remote {

class ClipboardClient;

/// What wakes the network thread from its waits: an eventfd that any thread may signal.
class WakeSignal
{
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal &) = delete;
    WakeSignal &operator=(const WakeSignal &) = delete;

    int fd() const { return m_fd; }
    void notify() const;
    void drain() const;

private:
    int m_fd = -1;
};

/// One connection to a server: the socket, libvncclient's client on it, its security and its
/// handshake. Network thread only.
class RfbConnection
{
public:
    enum class Wait { Ready, Idle, Failed };

    /// Connects a non-blocking socket to @p address within @p timeoutMs, the host's name
    /// looked up through @p lookup; a wake-up after which @p cancelled says true gives up.
    /// Returns the socket, or -1 with the reason in @p outcome.
    static int connectSocket(const RfbAddress &address, int timeoutMs, const WakeSignal &wake,
                             const std::function<bool()> &cancelled, HostLookup &lookup,
                             Outcome *outcome);

    /// Makes libvncclient's client over the connected socket @p fd, as @p settings ask (kept
    /// by reference for the session); closes @p fd if it cannot.
    bool open(int fd, const RfbAddress &address, const RfbBackend::Settings &settings,
              SessionFailure *failure);
    rfbClient *client() const { return m_client; }
    /// The clipboard that reads the server's cut text in place of libvncclient; null: none.
    void setClipboard(ClipboardClient *clipboard) { m_clipboard = clipboard; }

    /// The RFB handshake. On failure the client is gone, and its socket with it.
    bool handshake(SessionLog &log);
    /// Whether the session's encryption is what the settings ask for; if not, says why in the
    /// session's failure.
    bool encryptionAllowed();
    /// Waits up to @p timeoutMs for a message from the server or a wake-up.
    Wait waitForMessage(const WakeSignal &wake, int timeoutMs);
    /// Reads and handles one message from the server.
    bool handleMessage(SessionLog &log);
    /// Asks a server that can resize its desktop for @p width × @p height, once per size.
    bool requestSize(int width, int height);
    /// Ends the session and frees the client; closes the socket.
    void close();

private:
    static RfbConnection *of(rfbClient *client);
    static char *getPassword(rfbClient *client);
    static rfbCredential *getCredential(rfbClient *client, int type);
    /// The user name and password for the VeNCrypt types that ask for both, if they may go.
    rfbCredential *userCredential();
    /// Whether the peer of @p fd is on this machine: a Unix socket or a loopback address.
    static bool peerIsLocal(int fd);
    bool sendDesktopSize(int width, int height);

    rfbClient *m_client = nullptr;
    const RfbBackend::Settings *m_settings = nullptr;
    SessionFailure *m_failure = nullptr;
    ClipboardClient *m_clipboard = nullptr;
    int m_requestedWidth = 0, m_requestedHeight = 0; // the last SetDesktopSize sent
};

} // namespace korvane::remote

#endif // KORVANE_REMOTE_RFBCONNECTION_H
