// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_SERVER_RFBHANDSHAKE_H
#define KORVANE_SERVER_RFBHANDSHAKE_H

#include "VncAuth.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvane {
namespace server {

/// The security types of RFB and the VeNCrypt subtypes that the server may offer.
namespace security {
constexpr std::uint32_t none = 1;
constexpr std::uint32_t vncAuth = 2;
constexpr std::uint32_t veNCrypt = 19;
constexpr std::uint32_t tlsNone = 257;
constexpr std::uint32_t tlsVnc = 258;
constexpr std::uint32_t x509None = 260;
constexpr std::uint32_t x509Vnc = 261;
} // namespace security

/// What one connection is offered.
struct SecurityOffer
{
    /// None or VncAuth without encryption: for connections that stay on this machine, or
    /// when allowed outright.
    bool plain = true;
    /// Clients must prove the password (VncAuth, or the *Vnc VeNCrypt subtypes).
    bool password = false;
    /// VeNCrypt with TLS.
    bool tls = false;
    /// The TLS credentials are a certificate: the X509 subtypes instead of anonymous TLS.
    bool x509 = false;
    /// List the plain type before VeNCrypt: on this machine encryption adds nothing, and
    /// viewers that take the server's first type (libvncclient's) would otherwise need to
    /// verify an anonymous or self-signed server.
    bool plainFirst = false;
};

/**
 * @brief The server's side of an RFB handshake, from the version to ClientInit, without I/O.
 *
 * It negotiates 3.3, 3.7 or 3.8, offers the security types of its SecurityOffer, runs VNC
 * authentication and VeNCrypt's negotiation, and says when the caller must act: check the
 * password (and say how it went), or put TLS under the connection (and say when it is up).
 * The caller sends takeOutput() and feeds the client's bytes, at most wanted() at a time, so
 * that nothing beyond the handshake is ever taken from the connection.
 *
 * @code
 * RfbHandshake handshake(offer, [&] { return viewers < maxViewers; });
 * send(handshake.takeOutput()); // the server's version
 * while (step == RfbHandshake::Step::NeedMore) {
 *     const std::size_t got = receive(buffer, handshake.wanted());
 *     step = handshake.feed(buffer, got);
 *     if (step == RfbHandshake::Step::CheckPassword)
 *         step = handshake.passwordChecked(VncAuth::check(password, handshake.challenge(),
 *                                                         handshake.response()));
 *     send(handshake.takeOutput());
 * }
 * @endcode
 */
class RfbHandshake
{
public:
    enum class Step {
        /// Waiting for wanted() more bytes from the client.
        NeedMore,
        /// The client's response has come: call passwordChecked().
        CheckPassword,
        /// Send what takeOutput() has in the clear, then run a TLS handshake as the server
        /// and call tlsReady(); everything after goes through TLS.
        StartTls,
        /// ClientInit has come: the connection is the session's.
        Done,
        /// Send what takeOutput() has (a reason, for the versions that carry one), then close.
        Failed,
    };

    /// How far the client is, for its deadlines.
    enum class Phase {
        /// The version, the security type and VeNCrypt's negotiation.
        Negotiation,
        /// TLS, the password and ClientInit.
        Authentication,
        Finished,
    };

    /// @p roomForViewer says whether another viewer may be admitted now; asked when the
    /// handshake is about to succeed.
    RfbHandshake(SecurityOffer offer, std::function<bool()> roomForViewer);

    /// The bytes to send to the client now, taken out.
    std::string takeOutput();
    /// How many bytes the handshake reads next; 0 while it waits for the caller.
    std::size_t wanted() const;
    /// The client's next bytes, at most wanted().
    Step feed(const char *data, std::size_t size);
    /// The outcome of the password check asked for with CheckPassword.
    Step passwordChecked(bool ok);
    /// The TLS handshake asked for with StartTls has finished.
    Step tlsReady();
    /// For the caller to refuse the connection itself, with @p reason for the client.
    Step fail(const std::string &reason);

    const VncAuth::Challenge &challenge() const { return m_challenge; }
    const VncAuth::Challenge &response() const { return m_response; }
    Phase phase() const;
    /// 3, 7 or 8 once the client's version has come; 0 before.
    int minorVersion() const { return m_minor; }
    /// The security type chosen (a VeNCrypt subtype for VeNCrypt); 0 before.
    std::uint32_t securityType() const { return m_type; }
    /// Whether the chosen type carries TLS.
    bool encrypted() const { return m_type >= security::tlsNone; }
    /// The client's ClientInit message, once Done: the session's first byte.
    char clientInit() const { return m_clientInit; }
    /// The client has been given a viewer's place (or the promise of one): the handshake has
    /// told it that it is in, or has ended with Done.
    bool admitted() const { return m_roomTaken && m_state != State::Failed; }
    /// Why the handshake failed, for the log.
    const std::string &failure() const { return m_failure; }

private:
    enum class State {
        ClientVersion,
        SecurityType,
        VeNCryptVersion,
        VeNCryptSubtype,
        Tls,
        Response,
        Checking,
        ClientInit,
        Done,
        Failed,
    };

    Step onVersion();
    Step onSecurityType(std::uint32_t type);
    Step onVeNCryptVersion();
    Step onVeNCryptSubtype();
    Step afterSecurity();
    Step succeed();
    Step refuse(const std::string &reason, bool withResult);
    void put32(std::uint32_t value);
    void putReason(const std::string &reason);
    std::vector<std::uint32_t> offeredTypes() const;
    std::uint32_t offeredSubtype() const;
    bool passwordType() const;

    SecurityOffer m_offer;
    std::function<bool()> m_roomForViewer;
    State m_state = State::ClientVersion;
    std::string m_output;
    std::string m_input;
    int m_minor = 0;
    std::uint32_t m_type = 0;
    VncAuth::Challenge m_challenge {};
    VncAuth::Challenge m_response {};
    char m_clientInit = 0;
    bool m_roomTaken = false;
    std::string m_failure;
};

} // namespace server
} // namespace korvane

#endif // KORVANE_SERVER_RFBHANDSHAKE_H
