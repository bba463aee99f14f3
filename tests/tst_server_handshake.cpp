// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// The front door's pieces: the RFB handshake as a state machine without sockets, byte for
// byte against the protocol's versions and security types and against hostile input; VNC
// authentication against libvncserver's own DES; the delays after failed passwords; the
// options and names of an accepted connection.

#include "Admission.h"
#include "AuthThrottle.h"
#include "RfbHandshake.h"
#include "VncAuth.h"

#include <QRandomGenerator>
#include <QtTest>

#include <rfb/rfb.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

using korvane::server::Admission;
using korvane::server::AuthThrottle;
using korvane::server::RfbHandshake;
using korvane::server::SecurityOffer;
using korvane::server::VncAuth;
namespace security = korvane::server::security;

using Step = RfbHandshake::Step;

// Lets the row tables hold a Step in a column and QFETCH read it back.
Q_DECLARE_METATYPE(Step)

namespace {

// RFB sends its integers with the highest byte first: 258 becomes 00 00 01 02.
std::string be32(std::uint32_t value)
{
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((value >> shift) & 0xff);
    return out;
}

// A reason on the wire is its length in bytes followed by the text, with no terminating zero: "too
// many viewers" is preceded by 00 00 00 10.
std::string reason(const std::string &text)
{
    return be32(std::uint32_t(text.size())) + text;
}

QByteArray bytes(const std::string &text)
{
    // The length is passed explicitly, as the messages hold zero bytes at which a plain C string
    // would end.
    return QByteArray(text.data(), int(text.size()));
}

// Feeds @p input in pieces no larger than wanted(), the way the front door reads.
Step feedAll(RfbHandshake &handshake, const std::string &input, std::string *output)
{
    Step step = Step::NeedMore;
    std::size_t at = 0;
    // Stops at the first step that needs the caller to act, such as CheckPassword or StartTls, and
    // leaves the rest of the input unfed. Tests that go on afterwards call this again with the
    // next bytes.
    while (at < input.size() && step == Step::NeedMore) {
        const std::size_t piece = std::min(handshake.wanted(), input.size() - at);
        // A handshake that wants nothing would otherwise keep the loop running forever, as the
        // position would not move.
        if (piece == 0)
            break;
        step = handshake.feed(input.data() + at, piece);
        at += piece;
    }
    *output += handshake.takeOutput();
    return step;
}

// The tests name what is offered by position: plain types, a password, TLS, and a certificate. The
// last two are off unless given, so the tests of plain connections can leave them out.
SecurityOffer offer(bool plain, bool password, bool tls = false, bool x509 = false)
{
    SecurityOffer result;
    result.plain = plain;
    result.password = password;
    result.tls = tls;
    result.x509 = x509;
    return result;
}

// Each version message is exactly 12 bytes, line end included, which is the first amount that the
// handshake asks for.
const std::string version38 = "RFB 003.008\n";
const std::string version37 = "RFB 003.007\n";
const std::string version33 = "RFB 003.003\n";

} // namespace

class tst_ServerHandshake : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void versionsAreNegotiated_data();
    void versionsAreNegotiated();
    void handshakesRunToClientInit_data();
    void handshakesRunToClientInit();
    void passwordsAreCheckedAndAnswered_data();
    void passwordsAreCheckedAndAnswered();
    void veNCryptOffersItsSubtypeAndStartsTls_data();
    void veNCryptOffersItsSubtypeAndStartsTls();
    void aFullServerRefusesAfterAuthentication_data();
    void aFullServerRefusesAfterAuthentication();
    void hostileBytesEndInARefusal();
    void neverReadsBeyondTheHandshake();
    void vncAuthMatchesLibvncserver_data();
    void vncAuthMatchesLibvncserver();
    void failuresDelayTheAddressesNextCheck();
    void oneAddressGetsAtMostTenChecksInThirtySeconds();
    void acceptedConnectionsHaveNoDelayAndKeepalive();
};

void tst_ServerHandshake::versionsAreNegotiated_data()
{
    QTest::addColumn<QByteArray>("version"); // what the client sends first
    QTest::addColumn<bool>("plain"); // plain types offered
    QTest::addColumn<Step>("step"); // what the handshake says then
    QTest::addColumn<int>("minor"); // the version agreed
    QTest::addColumn<QByteArray>("reply"); // what the server sends after its version

    // A list of security types is a count and then one byte for each type: here one type, 1, which
    // is None.
    const QByteArray noneList("\x01\x01", 2);
    QTest::newRow("3.8") << bytes(version38) << true << Step::NeedMore << 8 << noneList;
    QTest::newRow("3.7") << bytes(version37) << true << Step::NeedMore << 7 << noneList;
    // In 3.3 the client has no choice: the server sends its one type as a 32-bit number instead of
    // a list.
    QTest::newRow("3.3: the server picks None")
        << bytes(version33) << true << Step::NeedMore << 3 << bytes(be32(1));
    QTest::newRow("3.5 means 3.3")
        << QByteArray("RFB 003.005\n") << true << Step::NeedMore << 3 << bytes(be32(1));
    QTest::newRow("3.889 is a 3.8")
        << QByteArray("RFB 003.889\n") << true << Step::NeedMore << 8 << noneList;
    // Type 0 means failure and a reason follows. It takes four bytes in 3.3, where the type is a
    // 32-bit number, but a single zero byte in the 3.8 row below, where it is the count of an
    // empty list.
    QTest::newRow("3.3 without plain types: a reason")
        << bytes(version33) << false << Step::Failed << 3
        << bytes(be32(0)
                 + reason("this server needs encryption (VeNCrypt), which RFB 3.3 cannot offer"));
    QTest::newRow("3.8 with nothing to offer: a reason")
        << bytes(version38) << false << Step::Failed << 8
        << bytes(std::string(1, '\0') + reason("no security type is offered to this connection"));
    // A first message that is no usable version gets no answer at all, and the agreed minor
    // version stays 0. The malformed inputs here are all 12 bytes long, so they are judged as a
    // whole message instead of waiting for more.
    QTest::newRow("version 4") << QByteArray("RFB 004.000\n") << true << Step::Failed << 0
                               << QByteArray();
    QTest::newRow("letters for digits")
        << QByteArray("RFB 003.00x\n") << true << Step::Failed << 0 << QByteArray();
    QTest::newRow("no line end") << QByteArray("RFB 003.008 ") << true << Step::Failed << 0
                                 << QByteArray();
    QTest::newRow("an HTTP request")
        << QByteArray("GET / HTTP/1") << true << Step::Failed << 0 << QByteArray();
    QTest::newRow("a TLS ClientHello")
        << QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\x00", 12) << true
        << Step::Failed << 0 << QByteArray();
}

void tst_ServerHandshake::versionsAreNegotiated()
{
    QFETCH(QByteArray, version);
    QFETCH(bool, plain);
    QFETCH(Step, step);
    QFETCH(int, minor);
    QFETCH(QByteArray, reply);

    RfbHandshake handshake(offer(plain, false), [] { return true; });
    // The server speaks first: its version is ready before anything is fed. Taking it here also
    // keeps it out of the reply compared below.
    QCOMPARE(handshake.takeOutput(), version38);
    QCOMPARE(handshake.wanted(), std::size_t(12));
    std::string output;
    QCOMPARE(feedAll(handshake, version.toStdString(), &output), step);
    QCOMPARE(handshake.minorVersion(), minor);
    QCOMPARE(bytes(output), reply);
}

void tst_ServerHandshake::handshakesRunToClientInit_data()
{
    QTest::addColumn<QByteArray>("client"); // everything the client sends, ClientInit last
    QTest::addColumn<QByteArray>("server"); // everything the server sends after its version
    QTest::addColumn<Step>("step");
    QTest::addColumn<int>("type"); // the type agreed

    const QByteArray list("\x01\x01", 2);
    // After the version the client sends two bytes: the type it picks, 1, and ClientInit, also 1.
    // Only 3.8 puts a SecurityResult of 0 between them when the type is None.
    QTest::newRow("3.8 None: a SecurityResult")
        << bytes(version38 + "\x01\x01") << list + bytes(be32(0)) << Step::Done << 1;
    QTest::newRow("3.7 None: no SecurityResult")
        << bytes(version37 + "\x01\x01") << list << Step::Done << 1;
    QTest::newRow("3.3 None: no SecurityResult")
        << bytes(version33 + "\x01") << bytes(be32(1)) << Step::Done << 1;
    QTest::newRow("3.8 asks for VncAuth, which is not offered")
        << bytes(version38 + "\x02")
        << list + bytes(be32(1) + reason("security type 2 was not offered")) << Step::Failed << 0;
    QTest::newRow("3.7 asks for VncAuth: closed without a word")
        << bytes(version37 + "\x02") << list << Step::Failed << 0;
    // The zero byte is built with a count, because appending the literal "\0" would add nothing.
    QTest::newRow("3.8 asks for type 0")
        << bytes(version38 + std::string(1, '\0'))
        << list + bytes(be32(1) + reason("security type 0 was not offered")) << Step::Failed << 0;
}

void tst_ServerHandshake::handshakesRunToClientInit()
{
    QFETCH(QByteArray, client);
    QFETCH(QByteArray, server);
    QFETCH(Step, step);
    QFETCH(int, type);

    RfbHandshake handshake(offer(true, false), [] { return true; });
    handshake.takeOutput();
    std::string output;
    QCOMPARE(feedAll(handshake, client.toStdString(), &output), step);
    QCOMPARE(bytes(output), server);
    // The type stays 0 when the client's choice was refused, so a refused type is not reported as
    // agreed.
    QCOMPARE(int(handshake.securityType()), type);
    if (step == Step::Done) {
        QCOMPARE(handshake.clientInit(), '\x01');
        QVERIFY(handshake.admitted());
        // Once it is done, the handshake asks for nothing more, so a reader guided by wanted()
        // leaves later bytes alone.
        QCOMPARE(handshake.wanted(), std::size_t(0));
    } else {
        QVERIFY(!handshake.failure().empty());
        QVERIFY(!handshake.admitted());
    }
}

// Unlike None, VncAuth is followed by a result in all three versions: 0 for success, 1 for
// failure. Only 3.8 adds a reason to the failure.
void tst_ServerHandshake::passwordsAreCheckedAndAnswered_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<bool>("right"); // the client knows the password
    QTest::addColumn<QByteArray>("result"); // what follows the check

    QTest::newRow("3.8, right") << bytes(version38) << true << bytes(be32(0));
    QTest::newRow("3.8, wrong: with a reason")
        << bytes(version38) << false << bytes(be32(1) + reason("authentication failed"));
    QTest::newRow("3.7, right") << bytes(version37) << true << bytes(be32(0));
    QTest::newRow("3.7, wrong: no reason") << bytes(version37) << false << bytes(be32(1));
    QTest::newRow("3.3, right") << bytes(version33) << true << bytes(be32(0));
    QTest::newRow("3.3, wrong") << bytes(version33) << false << bytes(be32(1));
}

void tst_ServerHandshake::passwordsAreCheckedAndAnswered()
{
    QFETCH(QByteArray, version);
    QFETCH(bool, right);
    QFETCH(QByteArray, result);

    const std::string password = "s3cret!";
    RfbHandshake handshake(offer(true, true), [] { return true; });
    handshake.takeOutput();
    std::string output;
    const bool v33 = version.toStdString() == version33;
    // A 3.3 client doesn't choose, so its version alone brings the challenge. The others have to
    // answer the list with type 2 first.
    QCOMPARE(feedAll(handshake, version.toStdString() + (v33 ? "" : "\x02"), &output),
             Step::NeedMore);
    // With a password set, the plain offer is VncAuth in place of None: the list holds the single
    // type 2, or 3.3 gets 2 as a 32-bit number.
    const std::string expectedStart = v33 ? be32(2) : std::string("\x01\x02", 2);
    QCOMPARE(output.substr(0, expectedStart.size()), expectedStart);
    const std::string challenge = output.substr(expectedStart.size());
    // This has to come before the memcmp(): QCOMPARE leaves the test on a mismatch, so a short
    // challenge is not read past its end.
    QCOMPARE(challenge.size(), std::size_t(16));
    QVERIFY(std::memcmp(challenge.data(), handshake.challenge().data(), 16) == 0);

    VncAuth::Challenge response
        = VncAuth::response(right ? password : "guess", handshake.challenge());
    output.clear();
    // The handshake does not judge the response itself. It stops at CheckPassword, says nothing
    // and wants nothing until the caller reports the verdict through passwordChecked(), which
    // leaves room to delay the check.
    QCOMPARE(feedAll(handshake, std::string(response.begin(), response.end()), &output),
             Step::CheckPassword);
    QVERIFY(output.empty());
    QCOMPARE(handshake.wanted(), std::size_t(0));
    QVERIFY(handshake.response() == response);
    const bool ok = VncAuth::check(password, handshake.challenge(), handshake.response());
    QCOMPARE(ok, right);
    const Step step = handshake.passwordChecked(ok);
    QCOMPARE(bytes(handshake.takeOutput()), result);
    QCOMPARE(step, right ? Step::NeedMore : Step::Failed);
    // A right password leads on to ClientInit, not straight to Done. The byte sent here is 0, to
    // show that a client which does not ask to share the desktop is let in as well and that its
    // byte is kept.
    if (right) {
        output.clear();
        QCOMPARE(feedAll(handshake, std::string(1, '\0'), &output), Step::Done);
        QCOMPARE(handshake.clientInit(), '\0');
    }
}

void tst_ServerHandshake::veNCryptOffersItsSubtypeAndStartsTls_data()
{
    QTest::addColumn<bool>("x509");
    QTest::addColumn<bool>("password");
    QTest::addColumn<bool>("plain");
    QTest::addColumn<int>("subtype");

    // The subtype is 257 for anonymous TLS, plus 3 with a certificate and plus 1 with a password:
    // 257 + 3 + 1 = 261 for the last row.
    QTest::newRow("anonymous TLS, no password, beside None") << false << false << true << 257;
    QTest::newRow("anonymous TLS with a password, alone") << false << true << false << 258;
    QTest::newRow("X.509, no password") << true << false << false << 260;
    QTest::newRow("X.509 with a password, beside VncAuth") << true << true << true << 261;
}

void tst_ServerHandshake::veNCryptOffersItsSubtypeAndStartsTls()
{
    QFETCH(bool, x509);
    QFETCH(bool, password);
    QFETCH(bool, plain);
    QFETCH(int, subtype);

    RfbHandshake handshake(offer(plain, password, true, x509), [] { return true; });
    handshake.takeOutput();
    std::string output;
    QCOMPARE(feedAll(handshake, version38, &output), Step::NeedMore);
    // Encrypted first, as viewers take the first type that they know.
    std::string list
        = plain ? std::string("\x02\x13", 2) + char(password ? 2 : 1) : std::string("\x01\x13", 2);
    // Type 0x13 is VeNCrypt. With plain types and a password the list is 02 13 02: two types,
    // VeNCrypt and then VncAuth. Without plain types it is 01 13.
    QCOMPARE(bytes(output), bytes(list));
    output.clear();
    QCOMPARE(feedAll(handshake, "\x13", &output), Step::NeedMore);
    // Inside VeNCrypt the server names its version, 0.2, and the client has to send the same two
    // bytes back before subtypes are discussed.
    QCOMPARE(bytes(output), QByteArray("\x00\x02", 2));
    QCOMPARE(handshake.phase(), RfbHandshake::Phase::Negotiation);
    output.clear();
    QCOMPARE(feedAll(handshake, std::string("\x00\x02", 2), &output), Step::NeedMore);
    // A zero byte accepts the version, a count of 1 follows, and then the one subtype as a 32-bit
    // number.
    QCOMPARE(bytes(output), bytes(std::string("\x00\x01", 2) + be32(std::uint32_t(subtype))));
    output.clear();
    // The client confirms the subtype, and the server's 1 is the last output before TLS starts. It
    // has to go out unencrypted, ahead of the TLS handshake.
    QCOMPARE(feedAll(handshake, be32(std::uint32_t(subtype)), &output), Step::StartTls);
    QCOMPARE(bytes(output), QByteArray("\x01"));
    QCOMPARE(handshake.wanted(), std::size_t(0));
    // The phase moves on as soon as TLS is due, before tlsReady() is called, and encrypted() is
    // already true by then.
    QCOMPARE(handshake.phase(), RfbHandshake::Phase::Authentication);
    QVERIFY(handshake.encrypted());

    // Inside TLS: the password's challenge, or the result at once.
    const Step step = handshake.tlsReady();
    const std::string inside = handshake.takeOutput();
    QCOMPARE(step, Step::NeedMore);
    // With a password the 16 bytes are a VncAuth challenge. Without one they are 4: the
    // SecurityResult of 0, since this client speaks 3.8.
    QCOMPARE(inside.size(), password ? std::size_t(16) : std::size_t(4));
    if (!password)
        QCOMPARE(bytes(inside), bytes(be32(0)));

    // A client that asks for another version or subtype is refused.
    RfbHandshake other(offer(plain, password, true, x509), [] { return true; });
    other.takeOutput();
    output.clear();
    QCOMPARE(feedAll(other, version38 + "\x13" + std::string("\x00\x01", 2), &output),
             Step::Failed);
    // A wrong VeNCrypt version is answered with a byte that is not zero, where zero would have
    // accepted it.
    QCOMPARE(output.back(), '\xff');
    RfbHandshake third(offer(plain, password, true, x509), [] { return true; });
    third.takeOutput();
    output.clear();
    QCOMPARE(feedAll(third, version38 + "\x13" + std::string("\x00\x02", 2) + be32(256), &output),
             Step::Failed);
    // For the subtype the meaning is the other way round: 1 accepts, as above, and 0 refuses.
    QCOMPARE(output.back(), '\0');
}

void tst_ServerHandshake::aFullServerRefusesAfterAuthentication_data()
{
    QTest::addColumn<QByteArray>("client");
    QTest::addColumn<QByteArray>("tail"); // the end of what the server sends

    // The client's bytes end with its type, so the refusal comes in place of the SecurityResult,
    // before any ClientInit is read.
    QTest::newRow("3.8: the result says why")
        << bytes(version38 + "\x01") << bytes(be32(1) + reason("too many viewers"));
    // 3.7 and 3.3 have no result after None: they are closed after ClientInit.
    QTest::newRow("3.7: closed") << bytes(version37 + "\x01\x01") << QByteArray("\x01\x01", 2);
    // The 1 here is the security type None that the server picked, not a failed result. Likewise,
    // the tail of the 3.7 row is just the list of types: nothing is sent about the refusal.
    QTest::newRow("3.3: closed") << bytes(version33 + "\x01") << bytes(be32(1));
}

void tst_ServerHandshake::aFullServerRefusesAfterAuthentication()
{
    QFETCH(QByteArray, client);
    QFETCH(QByteArray, tail);
    // Counts the calls, because the callback is to be asked once for each connection: a server
    // that reserves a place in it would otherwise reserve two.
    int asked = 0;
    RfbHandshake handshake(offer(true, false), [&] {
        ++asked;
        return false;
    });
    handshake.takeOutput();
    std::string output;
    QCOMPARE(feedAll(handshake, client.toStdString(), &output), Step::Failed);
    QVERIFY(bytes(output).endsWith(tail));
    QCOMPARE(asked, 1);
    QCOMPARE(handshake.failure(), std::string("too many viewers"));
    QVERIFY(!handshake.admitted());
}

void tst_ServerHandshake::hostileBytesEndInARefusal()
{
    // Random bytes after each valid prefix: the handshake ends in Failed, or waits for more,
    // or (for a lucky ClientInit) is done; it never asks for more than 16 bytes at a time,
    // never says more than a few hundred bytes, and refuses anything fed beyond wanted().
    QRandomGenerator random(20261226);
    const std::string prefixes[]
        = {"",        version38,          version37,
           version33, version38 + "\x13", version38 + "\x13" + std::string("\x00\x02", 2)};
    for (int round = 0; round < 3000; ++round) {
        // The offer is chosen from the round as well, and both 2 and 3 divide 6, so each prefix is
        // run with the same offer all 500 times. Another number of prefixes would change the
        // pairs.
        const std::string &prefix = prefixes[round % 6];
        RfbHandshake handshake(offer(true, round % 2 == 0, true, round % 3 == 0),
                               [] { return true; });
        std::size_t said = handshake.takeOutput().size();
        std::string input = prefix;
        const int noise = int(random.bounded(40));
        for (int i = 0; i < noise; ++i)
            input += char(random.bounded(256));
        Step step = Step::NeedMore;
        for (std::size_t at = 0; at < input.size() && step == Step::NeedMore;) {
            const std::size_t wanted = handshake.wanted();
            // While more is needed, wanted() has to be above 0, or this loop could not advance. 16
            // bytes is the length of a VncAuth response.
            QVERIFY(wanted > 0 && wanted <= 16);
            // Takes between 1 and wanted() bytes, so messages also arrive in fragments and the
            // handshake has to gather them across calls.
            const std::size_t piece = std::min<std::size_t>(
                std::size_t(1 + random.bounded(int(wanted))), input.size() - at);
            step = handshake.feed(input.data() + at, piece);
            at += piece;
            said += handshake.takeOutput().size();
            // Plays the caller's part so that the loop can go on: each password is reported as
            // wrong, and TLS counts as ready at once, after which the remaining bytes are fed as
            // if they had come out of it.
            if (step == Step::CheckPassword)
                step = handshake.passwordChecked(false);
            if (step == Step::StartTls)
                step = handshake.tlsReady();
        }
        QVERIFY(said < 512);
        // Failed is final: there is a reason to log, nothing more is wanted, and a further byte
        // changes nothing.
        if (step == Step::Failed) {
            QVERIFY(!handshake.failure().empty());
            QCOMPARE(handshake.wanted(), std::size_t(0));
            QCOMPARE(handshake.feed("x", 1), Step::Failed);
        }
    }
    // More than asked for is a violation in itself.
    RfbHandshake handshake(offer(true, false), [] { return true; });
    const std::string twice = version38 + version38;
    // These are 24 bytes where 12 were asked for. The valid first half does not help: the whole
    // call fails.
    QCOMPARE(handshake.feed(twice.data(), twice.size()), Step::Failed);
}

void tst_ServerHandshake::neverReadsBeyondTheHandshake()
{
    // What the client pipelines after ClientInit (SetEncodings here) is left to the session.
    RfbHandshake handshake(offer(true, false), [] { return true; });
    handshake.takeOutput();
    std::string output;
    // The last four bytes need an explicit length because of the zeros among them. feedAll() stops
    // after 12 + 1 + 1 = 14 of the 18 bytes, so they are never handed to the handshake.
    const std::string pipelined = version38 + "\x01\x01" + std::string("\x02\x00\x00\x01", 4);
    QCOMPARE(feedAll(handshake, pipelined, &output), Step::Done);
    QCOMPARE(handshake.wanted(), std::size_t(0));
}

// A DES key has 8 bytes, so the rows try a key that needs padding and one that fills it. The bytes
// from 0x80 up would show a mistake with signed characters.
void tst_ServerHandshake::vncAuthMatchesLibvncserver_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::newRow("one character") << QByteArray("a");
    QTest::newRow("eight characters") << QByteArray("Pw7-k3y!");
    QTest::newRow("high bits") << QByteArray("\xc3\xa9t\xc3\xa9\xff\x80");
    QTest::newRow("all zero bits but one") << QByteArray("\x01");
}

void tst_ServerHandshake::vncAuthMatchesLibvncserver()
{
    QFETCH(QByteArray, password);
    for (int round = 0; round < 20; ++round) {
        const VncAuth::Challenge challenge = VncAuth::makeChallenge();
        unsigned char theirs[16];
        // rfbEncryptBytes() encrypts in place, so it works on a copy: the challenge itself is
        // still needed for our own response. The key is copied as well, since the function takes a
        // pointer to non-const characters.
        std::memcpy(theirs, challenge.data(), 16);
        QByteArray key = password;
        rfbEncryptBytes(theirs, key.data());
        const VncAuth::Challenge ours = VncAuth::response(password.toStdString(), challenge);
        QVERIFY(std::memcmp(ours.data(), theirs, 16) == 0);
        VncAuth::Challenge given;
        std::memcpy(given.data(), theirs, 16);
        QVERIFY(VncAuth::check(password.toStdString(), challenge, given));
        // Flips one bit, in another byte each round: rounds 0 to 15 reach all 16 bytes, so a check
        // that compared just a part of the response would be caught.
        given[round % 16] ^= 0x01;
        QVERIFY(!VncAuth::check(password.toStdString(), challenge, given));
    }
    // Two challenges are never the same.
    QVERIFY(VncAuth::makeChallenge() != VncAuth::makeChallenge());
}

// The throttle is told the time in each call and reads it from the test's own variable, so waits
// of minutes are tested without sleeping.
void tst_ServerHandshake::failuresDelayTheAddressesNextCheck()
{
    using namespace std::chrono;
    AuthThrottle throttle;
    const auto t0 = steady_clock::time_point() + hours(1);
    // An address with no record may be checked at once, which shows as a time that is not after
    // now.
    QVERIFY(throttle.nextCheck("10.0.0.1", t0) <= t0);
    // Each failure doubles the wait after it, up to 16 s.
    const int expectedMs[] = {500, 1000, 2000, 4000, 8000, 16000, 16000};
    auto now = t0;
    for (const int wait : expectedMs) {
        throttle.record("10.0.0.1", false, now);
        QCOMPARE(duration_cast<milliseconds>(throttle.nextCheck("10.0.0.1", now) - now).count(),
                 (long long)wait);
        // Moves on to exactly the end of the wait, so the next failure comes at the earliest
        // moment allowed and still doubles the wait.
        now += milliseconds(wait);
    }
    // Another address is not slowed.
    QVERIFY(throttle.nextCheck("10.0.0.2", now) <= now);
    // A success forgets; ten quiet minutes too.
    throttle.record("10.0.0.1", true, now);
    QVERIFY(throttle.nextCheck("10.0.0.1", now) <= now);
    throttle.record("10.0.0.3", false, now);
    QVERIFY(throttle.nextCheck("10.0.0.3", now + minutes(10) + seconds(1)) <= now + minutes(11));
    // Comes after a call with a time past the ten minutes. By then neither the address that
    // succeeded nor the one that fell quiet may still take up memory, so the table can't grow with
    // each address ever seen.
    QCOMPARE(throttle.size(), std::size_t(0));
}

void tst_ServerHandshake::oneAddressGetsAtMostTenChecksInThirtySeconds()
{
    // However many connections wait, an address is checked once per wait: a guesser that
    // always has a wrong password ready gets this many checks in the first 30 s.
    using namespace std::chrono;
    AuthThrottle throttle;
    const auto t0 = steady_clock::time_point() + hours(1);
    int checks = 0;
    // Steps through 30 simulated seconds. With the waits of the test above, checks fall at 0, 0.5,
    // 1.5, 3.5, 7.5 and 15.5 s and the next would be at 31.5 s, which makes 6.
    for (auto now = t0; now < t0 + seconds(30); now += milliseconds(10)) {
        if (now >= throttle.nextCheck("127.0.0.2", now)) {
            throttle.record("127.0.0.2", false, now);
            ++checks;
        }
    }
    qInfo("%d checks in 30 s", checks);
    QVERIFY(checks <= 10);
    // The lower bound guards the other side: failures must slow an address down, not lock it out.
    QVERIFY(checks >= 5);
}

void tst_ServerHandshake::acceptedConnectionsHaveNoDelayAndKeepalive()
{
    korvane::server::ListenAddress where;
    where.host = "127.0.0.1";
    where.port = 0;
    Admission admission(where);
    std::string error;
    QVERIFY2(admission.listen(&error), error.c_str());
    // Port 0 lets the system choose a free port, so the real one is known only after listen(). It
    // is read from behind the last colon of the address.
    const int port = std::stoi(admission.address().substr(admission.address().rfind(':') + 1));

    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from {};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
    QCOMPARE(::bind(client, reinterpret_cast<sockaddr *>(&from), sizeof from), 0);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(std::uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The system completes the connection while it waits in the listen queue, so one thread can
    // connect first and accept afterwards.
    QCOMPARE(::connect(client, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);

    // Is filled by the retried condition below, which tests it before calling accept(), so a
    // connection already taken is not replaced by the empty result of a later call.
    std::optional<korvane::server::Connection> connection;
    // (QTRY_VERIFY evaluates its condition once more at the end.)
    QTRY_VERIFY_WITH_TIMEOUT(connection || (connection = admission.accept()), 20000);
    const int fd = connection->stream->descriptor();
    int value = 0;
    socklen_t length = sizeof value;
    // Small messages such as pointer events and short updates would otherwise be held back by
    // Nagle's algorithm. getsockopt() also writes the size into length, which stays that of an int
    // and so serves the next call.
    QCOMPARE(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length), 0);
    QCOMPARE(value, 1);
    QCOMPARE(::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &value, &length), 0);
    QCOMPARE(value, 1);
    // The key for the throttle leaves out the port, which changes with each connection; with it, a
    // client could escape its delay by connecting again. The address does carry the port, after
    // the ten characters compared below.
    QCOMPARE(connection->authKey, std::string("127.0.0.2"));
    QVERIFY(connection->address.compare(0, 10, "127.0.0.2:") == 0);
    QVERIFY(connection->local);
    // Nothing else waits: accept() does not block.
    QVERIFY(!admission.accept().has_value());
    ::close(client);
}

// Creates a QCoreApplication without any GUI, so the test runs without a display while the retry
// macro can still process events as it waits.
QTEST_GUILESS_MAIN(tst_ServerHandshake)
#include "tst_server_handshake.moc"
