// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "RfbHandshake.h"

#include <algorithm>
#include <cctype>

// What the versions differ in, before ClientInit: 3.3 has the server pick the type (a 32-bit
// word, 0 with a reason for "none"), 3.7 lets the client pick from a list, 3.8 adds the
// SecurityResult after None and a reason after a failure. VNC authentication and VeNCrypt
// end with a SecurityResult in every version that has them.

namespace korvane {
namespace server {

namespace {

// Runs the server's side of the RFB negotiation as a state machine that touches no socket: the
// caller feeds bytes in and takes replies out. wanted() gives the size of the next read, feed()
// collects one whole message and passes it to the handler of the current state, and the handler
// queues its reply in m_output, moves m_state and returns a Step. The machine cannot go on alone
// after StartTls or CheckPassword: the caller does that work and reports back through tlsReady()
// or passwordChecked(). Refusals go through refuse(), which ends the handshake but leaves queued
// bytes to be sent.
constexpr char serverVersion[] = "RFB 003.008\n";
constexpr std::size_t versionSize = 12;

// Looks at exactly three characters, so text must reach at least to from + 3; onVersion() calls it
// on a full 12-byte message.
bool digits(const std::string &text, std::size_t from)
{
    return std::all_of(text.begin() + std::ptrdiff_t(from), text.begin() + std::ptrdiff_t(from + 3),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Most significant byte first: 0, 0, 1, 2 gives 258. The casts keep a byte of 0x80 or more from
// being sign-extended over the higher bits.
std::uint32_t get32(const std::string &bytes)
{
    return (std::uint32_t(static_cast<unsigned char>(bytes[0])) << 24)
        | (std::uint32_t(static_cast<unsigned char>(bytes[1])) << 16)
        | (std::uint32_t(static_cast<unsigned char>(bytes[2])) << 8)
        | std::uint32_t(static_cast<unsigned char>(bytes[3]));
}

} // namespace

// The greeting is queued at once, so the first takeOutput() returns it before anything has been
// fed.
RfbHandshake::RfbHandshake(SecurityOffer offer, std::function<bool()> roomForViewer)
    : m_offer(offer), m_roomForViewer(std::move(roomForViewer)), m_output(serverVersion)
{ }

std::string RfbHandshake::takeOutput()
{
    std::string out;
    // The swap empties m_output, so no byte is handed out twice.
    out.swap(m_output);
    return out;
}

// What is still missing of the current message: with 5 bytes of the version in, 12 - 5 = 7. A
// caller that reads no more than this leaves what follows, such as a TLS ClientHello, in the
// stream for its next reader. Zero means that no client bytes are due in this state.
std::size_t RfbHandshake::wanted() const
{
    std::size_t whole = 0;
    switch (m_state) {
    case State::ClientVersion:
        whole = versionSize;
        break;
    case State::SecurityType:
    case State::ClientInit:
        whole = 1;
        break;
    case State::VeNCryptVersion:
        whole = 2;
        break;
    case State::VeNCryptSubtype:
        whole = 4;
        break;
    case State::Response:
        whole = m_response.size();
        break;
    default:
        return 0;
    }
    return whole - m_input.size();
}

RfbHandshake::Phase RfbHandshake::phase() const
{
    switch (m_state) {
    case State::ClientVersion:
    case State::SecurityType:
    case State::VeNCryptVersion:
    case State::VeNCryptSubtype:
        return Phase::Negotiation;
    case State::Tls:
    case State::Response:
    case State::Checking:
    case State::ClientInit:
        return Phase::Authentication;
    default:
        return Phase::Finished;
    }
}

RfbHandshake::Step RfbHandshake::feed(const char *data, std::size_t size)
{
    const std::size_t want = wanted();
    // Surplus bytes are refused before they are appended, so m_input never outgrows its message
    // and the subtraction in wanted() cannot wrap.
    if (want == 0 || size > want)
        return refuse("protocol violation", false);
    m_input.append(data, size);
    if (size < want)
        return Step::NeedMore;
    Step step = Step::Failed;
    switch (m_state) {
    case State::ClientVersion:
        step = onVersion();
        break;
    case State::SecurityType:
        step = onSecurityType(static_cast<unsigned char>(m_input[0]));
        break;
    case State::VeNCryptVersion:
        step = onVeNCryptVersion();
        break;
    case State::VeNCryptSubtype:
        step = onVeNCryptSubtype();
        break;
    case State::Response:
        std::copy(m_input.begin(), m_input.end(), m_response.begin());
        // wanted() is 0 in this state, so nothing more is accepted until passwordChecked() gives
        // the verdict.
        m_state = State::Checking;
        step = Step::CheckPassword;
        break;
    case State::ClientInit:
        m_clientInit = m_input[0];
        // 3.8 asked when it sent the SecurityResult; the older versions have no result
        // after None, so only now.
        if (!m_roomTaken && !m_roomForViewer()) {
            step = refuse("too many viewers", false);
        } else {
            m_roomTaken = true;
            m_state = State::Done;
            step = Step::Done;
        }
        break;
    default:
        break;
    }
    // Cleared only after the handler has read it, and before wanted() is asked about the next
    // message, which may be shorter.
    m_input.clear();
    return step;
}

RfbHandshake::Step RfbHandshake::onVersion()
{
    const std::string &v = m_input;
    // Offsets in "RFB 003.008\n": major at 4 to 6, the dot at 7, minor at 8 to 10, the newline at
    // 11. With the digits checked, std::stoi below cannot throw.
    if (v.compare(0, 4, "RFB ") != 0 || !digits(v, 4) || v[7] != '.' || !digits(v, 8)
        || v[11] != '\n')
        return refuse("not an RFB client", false);
    const int major = std::stoi(v.substr(4, 3));
    const int minor = std::stoi(v.substr(8, 3));
    if (major != 3)
        return refuse("RFB version " + v.substr(4, 7) + " is not supported", false);
    // 3.5 was never published and means 3.3; 3.889 is a 3.8 with a vendor's own types.
    m_minor = minor >= 8 ? 8 : minor == 7 ? 7 : 3;
    if (m_minor == 3) {
        if (!m_offer.plain) {
            // Written here because refuse() without a result queues nothing: a 3.3 client still
            // expects the type word, not a SecurityResult.
            put32(0);
            putReason("this server needs encryption (VeNCrypt), which RFB 3.3 cannot offer");
            return refuse("RFB 3.3 cannot be encrypted", false);
        }
        m_type = m_offer.password ? security::vncAuth : security::none;
        put32(m_type);
        return afterSecurity();
    }
    const std::vector<std::uint32_t> types = offeredTypes();
    // A count byte, then one byte for each type. An empty list sends a count of 0, which the
    // reason follows.
    m_output += char(types.size());
    for (const std::uint32_t type : types)
        m_output += char(type);
    if (types.empty()) {
        putReason("no security type is offered to this connection");
        return refuse("no security type to offer", false);
    }
    m_state = State::SecurityType;
    return Step::NeedMore;
}

RfbHandshake::Step RfbHandshake::onSecurityType(std::uint32_t type)
{
    const std::vector<std::uint32_t> types = offeredTypes();
    if (std::find(types.begin(), types.end(), type) == types.end())
        // 3.7 has no result for a type that it does not know.
        return refuse("security type " + std::to_string(type) + " was not offered", m_minor >= 8);
    if (type == security::veNCrypt) {
        // The length is given because the text starts with a zero byte, which would otherwise end
        // it at once.
        m_output += std::string("\0\2", 2);
        m_state = State::VeNCryptVersion;
        return Step::NeedMore;
    }
    m_type = type;
    return afterSecurity();
}

RfbHandshake::Step RfbHandshake::onVeNCryptVersion()
{
    if (m_input != std::string("\0\2", 2)) {
        m_output += '\xff';
        return refuse("VeNCrypt version other than 0.2", false);
    }
    // Zero accepts the version; then come a count of one and the single subtype as a 32-bit word.
    m_output += '\0';
    m_output += '\1';
    put32(offeredSubtype());
    m_state = State::VeNCryptSubtype;
    return Step::NeedMore;
}

RfbHandshake::Step RfbHandshake::onVeNCryptSubtype()
{
    const std::uint32_t subtype = get32(m_input);
    if (subtype != offeredSubtype()) {
        m_output += '\0';
        return refuse("VeNCrypt subtype " + std::to_string(subtype) + " was not offered", false);
    }
    m_type = subtype;
    m_output += '\1';
    m_state = State::Tls;
    return Step::StartTls;
}

// Called once the TLS handshake is complete; what is queued from here on must travel inside TLS.
RfbHandshake::Step RfbHandshake::tlsReady()
{
    if (m_state != State::Tls)
        return refuse("protocol violation", false);
    return afterSecurity();
}

RfbHandshake::Step RfbHandshake::afterSecurity()
{
    if (passwordType()) {
        m_challenge = VncAuth::makeChallenge();
        m_output.append(reinterpret_cast<const char *>(m_challenge.data()), m_challenge.size());
        // The response may come in pieces; feed() reports CheckPassword once it is whole.
        m_state = State::Response;
        return Step::NeedMore;
    }
    // None: 3.3 and 3.7 send no result for it; VeNCrypt's None subtypes do.
    if (m_type == security::none && m_minor < 8) {
        m_state = State::ClientInit;
        return Step::NeedMore;
    }
    return succeed();
}

RfbHandshake::Step RfbHandshake::passwordChecked(bool ok)
{
    if (m_state != State::Checking)
        return refuse("protocol violation", false);
    // The check is over, so the client's response is wiped whatever the verdict.
    m_response.fill(0);
    if (!ok)
        return refuse("authentication failed", true);
    return succeed();
}

RfbHandshake::Step RfbHandshake::succeed()
{
    // Asked before the success word is queued, so that a full server can still answer with a
    // failed result. m_roomTaken then keeps ClientInit from asking again.
    if (!m_roomForViewer())
        return refuse("too many viewers", true);
    m_roomTaken = true;
    put32(0);
    m_state = State::ClientInit;
    return Step::NeedMore;
}

RfbHandshake::Step RfbHandshake::fail(const std::string &reason)
{
    // A result is due only where the client is waiting for the one of its password.
    return refuse(reason, m_state == State::Checking);
}

RfbHandshake::Step RfbHandshake::refuse(const std::string &reason, bool withResult)
{
    // The first outcome stands: a later refusal neither replaces the recorded reason nor queues a
    // second result.
    if (m_state == State::Done || m_state == State::Failed)
        return Step::Failed;
    if (withResult) {
        put32(1);
        // Before 3.8 the failure word stands alone; a reason would be bytes that the client does
        // not expect.
        if (m_minor >= 8)
            putReason(reason);
    }
    m_failure = reason;
    m_state = State::Failed;
    return Step::Failed;
}

void RfbHandshake::put32(std::uint32_t value)
{
    // Shifts of 24, 16, 8 and 0 send the highest byte first: 258 goes out as 0, 0, 1, 2.
    for (int shift = 24; shift >= 0; shift -= 8)
        m_output += char((value >> shift) & 0xff);
}

void RfbHandshake::putReason(const std::string &reason)
{
    put32(static_cast<std::uint32_t>(reason.size()));
    m_output += reason;
}

// Depends on m_offer alone, so the list that onSecurityType() checks against is the one that
// onVersion() sent. With TLS and plain both offered, plainFirst puts the plain type ahead of
// VeNCrypt.
std::vector<std::uint32_t> RfbHandshake::offeredTypes() const
{
    // Encryption first, but for plainFirst: viewers take the first type of the list that
    // they know.
    std::vector<std::uint32_t> types;
    if (m_offer.tls)
        types.push_back(security::veNCrypt);
    if (m_offer.plain)
        types.insert(m_offer.plainFirst ? types.begin() : types.end(),
                     m_offer.password ? security::vncAuth : security::none);
    return types;
}

// One subtype only, fixed by certificate and password; the client's choice must equal it.
std::uint32_t RfbHandshake::offeredSubtype() const
{
    if (m_offer.x509)
        return m_offer.password ? security::x509Vnc : security::x509None;
    return m_offer.password ? security::tlsVnc : security::tlsNone;
}

bool RfbHandshake::passwordType() const
{
    return m_type == security::vncAuth || m_type == security::tlsVnc || m_type == security::x509Vnc;
}

} // namespace server
} // namespace korvane
