// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// The render server's TLS as the program takes it: the certificate and key files (a key that
// others may read, files GnuTLS cannot load, never a password or key in the output), the
// policy for the plain security types, and the front door dropping broken TLS handshakes.

#include "ProgramRun.h"
#include "ServerOptions.h"
#include "ServerProcess.h"
#include "TlsFixture.h"
#include "TlsStream.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

using korvane::server::TlsCredentials;
using korvane::test::realClientHello;
using korvane::test::TestCertificate;
using korvane::test::waitFor;

namespace {

// Milliseconds allowed for each single wait on the socket, not for a whole exchange: a reply that
// trickles in may take longer in total.
constexpr int stepTimeoutMs = 20000;

// Returns the full path of the new file. By default only the owner can read and write it, so a
// test that is not about permissions does not trip the check on the key's mode.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content,
                  QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
    file.close();
    // Set explicitly once the content is written, because the mode a file gets on creation depends
    // on the umask of whoever runs the tests, and the expected messages quote exact modes.
    QFile::setPermissions(path, permissions);
    return path;
}

} // namespace

// Checks the same rules at three depths: direct calls to the credential loader and the option
// parser, short runs of the real program that must fail, and a live server spoken to over a raw
// socket. Qt Test runs initTestCase first, then each test once per row of the _data slot that
// shares its name.
class tst_Server_TlsOptions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void credentialFilesAreChecked_data();
    void credentialFilesAreChecked();
    void theProgramRefusesUnusableTlsFiles_data();
    void theProgramRefusesUnusableTlsFiles();
    void plainTypesAreOfferedOnlyWhereSafe_data();
    void plainTypesAreOfferedOnlyWhereSafe();
    void theFrontDoorDropsBrokenTlsHandshakes_data();
    void theFrontDoorDropsBrokenTlsHandshakes();

private:
    // Lives as long as the test object, so the certificates made with it serve every row. The
    // tests put their own files in a local QTemporaryDir instead, which is removed when the row
    // ends.
    QTemporaryDir m_dir;
    TestCertificate m_certificate;
    // Supplies a sound key that does not belong to m_certificate, for the mismatch row.
    TestCertificate m_otherCertificate;
};

void tst_Server_TlsOptions::initTestCase()
{
    // A failed check here makes Qt Test skip all the tests, so they can use both certificates
    // without checking them again.
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_certificate.make(m_dir), qPrintable(m_certificate.error));
    QVERIFY2(m_otherCertificate.make(m_dir, QStringLiteral("other")),
             qPrintable(m_otherCertificate.error));
}

void tst_Server_TlsOptions::credentialFilesAreChecked_data()
{
    QTest::addColumn<QString>("cert"); // CERT: the good certificate; else a file of the test's
    QTest::addColumn<QString>("key"); // KEY: the good key
    QTest::addColumn<QString>("message"); // the start of the error, %1 the file it names

    QTest::newRow("key readable by others") << "CERT"
                                            << "open-key.pem"
                                            << "--tls-key %1 may be read or written by group or "
                                               "others (mode 0644)";
    QTest::newRow("key writable by group") << "CERT"
                                           << "group-key.pem"
                                           << "--tls-key %1 may be read or written by group or "
                                              "others (mode 0620)";
    // The name "." resolves to the temporary directory itself, which exists but is no regular
    // file.
    QTest::newRow("key is a folder") << "CERT"
                                     << "."
                                     << "--tls-key %1 is not a regular file";
    // The expected text stops at the colon, as it does in the rows below; the reason that follows
    // it is not compared.
    QTest::newRow("key missing") << "CERT"
                                 << "missing-key.pem"
                                 << "cannot read --tls-key %1: ";
    QTest::newRow("key garbage") << "CERT"
                                 << "garbage.pem"
                                 << "cannot load --tls-key %1: ";
    // Both files are sound by themselves, so the fault lies in the pair and the message must name
    // both: %1 becomes the other key's path and %2 the certificate's.
    QTest::newRow("key of another certificate") << "CERT"
                                                << "OTHERKEY"
                                                << "cannot use --tls-cert %2 with --tls-key %1: ";
    QTest::newRow("cert missing") << "missing-cert.pem"
                                  << "KEY"
                                  << "cannot read --tls-cert %1: ";
    QTest::newRow("cert garbage") << "garbage.pem"
                                  << "KEY"
                                  << "cannot load --tls-cert %1: ";
    QTest::newRow("cert empty") << "empty.pem"
                                << "KEY"
                                << "cannot load --tls-cert %1: ";
}

void tst_Server_TlsOptions::credentialFilesAreChecked()
{
    QFETCH(QString, cert);
    QFETCH(QString, key);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QByteArray keyBytes;
    {
        QFile good(m_certificate.key);
        QVERIFY(good.open(QIODevice::ReadOnly));
        keyBytes = good.readAll();
    }
    // The content is the good key, so only the mode can cause the refusal: 0600 plus read for
    // group and others gives the 0644 in the expected message.
    writeFile(dir, QStringLiteral("open-key.pem"), keyBytes,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    // Write permission for the group alone gives 0620, which shows that a key others may change is
    // refused as well as one they may read.
    writeFile(dir, QStringLiteral("group-key.pem"), keyBytes,
              QFile::ReadOwner | QFile::WriteOwner | QFile::WriteGroup);
    // Starts like PEM but does not decode. The rows use it both as a certificate and as a key.
    writeFile(dir, QStringLiteral("garbage.pem"), "-----BEGIN CERTIFICATE-----\nnot base64!\n");
    writeFile(dir, QStringLiteral("empty.pem"), QByteArray());
    // Turns a row's placeholder into a real path. Any other name is taken as a file in this row's
    // directory, whether or not it exists, which is how the missing files come about.
    const auto resolve = [&](const QString &name) {
        if (name == QLatin1String("CERT"))
            return m_certificate.cert;
        if (name == QLatin1String("KEY"))
            return m_certificate.key;
        if (name == QLatin1String("OTHERKEY"))
            return m_otherCertificate.key;
        return dir.filePath(name);
    };
    const QString certPath = resolve(cert), keyPath = resolve(key);
    // A row with the good certificate is about its key, so %1 stands for the key's path; in the
    // other rows the certificate is at fault and %1 is its path.
    const bool keyIsNamed = cert.startsWith(QLatin1String("CERT"));
    const QString expected = QString(message)
                                 .replace(QLatin1String("%1"), keyIsNamed ? keyPath : certPath)
                                 .replace(QLatin1String("%2"), certPath);

    std::string error;
    QVERIFY(!TlsCredentials::fromFiles(certPath.toStdString(), keyPath.toStdString(), &error));
    QVERIFY2(QString::fromStdString(error).startsWith(expected), error.c_str());
    // The error must fit on one line, since the program is expected to print it as a single line.
    QVERIFY(error.find('\n') == std::string::npos);
    // These words occur in a PEM key's header, so finding them would mean that file content had
    // leaked into the message.
    QVERIFY(error.find("PRIVATE KEY") == std::string::npos);
}

void tst_Server_TlsOptions::theProgramRefusesUnusableTlsFiles_data()
{
    QTest::addColumn<QStringList>("arguments"); // PASSWORD, CERT and KEY stand for files
    QTest::addColumn<QString>("message"); // the start of the one line on standard error
    QTest::addColumn<bool>("usage"); // a bad option: the usage follows

    QTest::newRow("cert alone") << QStringList {"--tls-cert", "CERT"}
                                << "--tls-cert needs --tls-key too" << true;
    QTest::newRow("key alone") << QStringList {"--tls-key=KEY"} << "--tls-key needs --tls-cert too"
                               << true;
    QTest::newRow("empty cert") << QStringList {"--tls-cert=", "--tls-key", "KEY"}
                                << "bad value '' for --tls-cert" << true;
    QTest::newRow("allow-unencrypted with a value")
        << QStringList {"--allow-unencrypted=1"} << "option --allow-unencrypted takes no value"
        << true;
    QTest::newRow("key readable by others")
        << QStringList {"--password-file", "PASSWORD", "--tls-cert", "CERT", "--tls-key", "OPEN"}
        << "--tls-key OPEN may be read or written by group or others (mode 0644): " << false;
    // GARBAGE holds the good key, not random bytes. It is readable PEM without a certificate in
    // it, and it also puts key material where a careless error message might quote it.
    QTest::newRow("garbage cert") << QStringList {"--password-file", "PASSWORD",  "--tls-cert",
                                                  "GARBAGE",         "--tls-key", "KEY"}
                                  << "cannot load --tls-cert GARBAGE: No certificate was found."
                                  << false;
    QTest::newRow("missing cert") << QStringList {"--tls-cert", "MISSING", "--tls-key", "KEY"}
                                  << "cannot read --tls-cert MISSING: No such file" << false;
}

void tst_Server_TlsOptions::theProgramRefusesUnusableTlsFiles()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QFETCH(bool, usage);

    QTemporaryDir dir;
    const QByteArray password = "Pw4tls";
    QByteArray keyBytes;
    {
        QFile good(m_certificate.key);
        QVERIFY(good.open(QIODevice::ReadOnly));
        keyBytes = good.readAll();
    }
    // The same map fills in both the arguments and the expected message, so the two always name
    // the same paths.
    const QMap<QString, QString> files {
        {"PASSWORD", writeFile(dir, QStringLiteral("password"), password + "\n")},
        {"CERT", m_certificate.cert},
        {"KEY", m_certificate.key},
        {"OPEN",
         writeFile(dir, QStringLiteral("open-key.pem"), keyBytes,
                   QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther)},
        {"GARBAGE", writeFile(dir, QStringLiteral("garbage.pem"), keyBytes)},
        {"MISSING", dir.filePath(QStringLiteral("missing.pem"))}};
    for (QString &argument : arguments) {
        for (auto file = files.begin(); file != files.end(); ++file) {
            // Handles the joined form: "--tls-key=KEY" becomes "--tls-key=" and the path. The
            // equals sign in the pattern keeps other text in the argument from being replaced.
            argument.replace(QLatin1Char('=') + file.key(), QLatin1Char('=') + file.value());
            // Handles the separate form, where the whole argument is the placeholder.
            if (argument == file.key())
                argument = file.value();
        }
    }
    // Works on the upper-case placeholders only, as the match is case-sensitive; option names such
    // as --tls-key stay as they are.
    for (auto file = files.begin(); file != files.end(); ++file)
        message.replace(file.key(), file.value());

    // The address is loopback, and port 0 lets the system choose a free port, so a run cannot
    // clash with another server.
    const korvane::test::ProgramRun run = korvane::test::runProgram(
        QStringLiteral(KORVANE_SERVER_PATH), arguments + QStringList {"--listen", "127.0.0.1:0"});
    // Bad options and unusable files end with the same exit code; the usage text is what sets them
    // apart.
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QString());
    const QStringList lines = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // value(0) gives an empty string when nothing was printed, so the check fails normally instead
    // of reading past the list.
    QVERIFY2(lines.value(0).startsWith(QStringLiteral("korvane-render-server: ") + message),
             qPrintable(run.err));
    // A file error must be exactly one line. With a bad option the usage follows, and its length
    // is not checked.
    if (!usage)
        QCOMPARE(lines.size(), 1);
    // Neither the password nor any line of the key, whatever went wrong.
    QVERIFY(!run.err.contains(QString::fromLatin1(password)));
    for (const QByteArray &line : keyBytes.split('\n')) {
        // The piece after the final newline is empty, and every string contains the empty string,
        // so it has to be skipped. Other short pieces could match by chance, and the BEGIN and END
        // lines are not secret.
        if (line.size() > 8 && !line.startsWith("-----"))
            QVERIFY(!run.err.contains(QString::fromLatin1(line)));
    }
}

void tst_Server_TlsOptions::plainTypesAreOfferedOnlyWhereSafe_data()
{
    QTest::addColumn<QStringList>("arguments"); // PASSWORD stands for a password file
    QTest::addColumn<bool>("offerPlain"); // None and VNC authentication beside VeNCrypt

    QTest::newRow("loopback") << QStringList {"--listen", "127.0.0.1:0"} << true;
    QTest::newRow("loopback IPv6") << QStringList {"--listen", "[::1]:0"} << true;
    // The one host name expected to count as loopback; the row with gpu7.example shows that other
    // names do not.
    QTest::newRow("localhost") << QStringList {"--listen", "localhost:0"} << true;
    QTest::newRow("unix socket") << QStringList {"--listen", "unix:/tmp/x.sock"} << true;
    QTest::newRow("any address") << QStringList {"--listen", "0.0.0.0:0", "--password-file",
                                                 "PASSWORD"}
                                 << false;
    QTest::newRow("a private address")
        << QStringList {"--listen", "10.1.2.3:5900", "--password-file", "PASSWORD"} << false;
    QTest::newRow("a name") << QStringList {"--listen", "gpu7.example:5900", "--password-file",
                                            "PASSWORD"}
                            << false;
    // The same address as in the "any address" row; the extra option alone turns the expected
    // result from false to true.
    QTest::newRow("any address, allowed")
        << QStringList {"--listen", "0.0.0.0:0", "--password-file", "PASSWORD",
                        "--allow-unencrypted"}
        << true;
}

// Goes through the option parser only and starts no server, so the rows can name hosts and
// addresses this machine does not have.
void tst_Server_TlsOptions::plainTypesAreOfferedOnlyWhereSafe()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, offerPlain);

    QTemporaryDir dir;
    const QString password = writeFile(dir, QStringLiteral("password"), "Pw4tls\n");
    std::vector<std::string> list;
    for (const QString &argument : arguments)
        list.push_back(argument == QLatin1String("PASSWORD") ? password.toStdString()
                                                             : argument.toStdString());
    korvane::server::ServerOptions options;
    std::string error;
    QVERIFY2(korvane::server::parseServerOptions(list, &options, &error), error.c_str());
    QCOMPARE(options.offerPlain, offerPlain);
}

void tst_Server_TlsOptions::theFrontDoorDropsBrokenTlsHandshakes_data()
{
    QTest::addColumn<QByteArray>("bytes"); // what the client sends where its ClientHello goes
    QTest::addColumn<bool>("closes"); // whether it closes after them
    QTest::addColumn<QString>("reason"); // the start of the server's reason for dropping it

    const QByteArray hello = realClientHello();
    QTest::newRow("an HTTP request")
        << QByteArray("GET / HTTP/1.1\r\n\r\n") << false << "TLS handshake failed: ";
    // The client closes in the middle of the message, so the server meets the end of the stream
    // while it still needs the rest.
    QTest::newRow("half a ClientHello, then gone")
        << hello.left(hello.size() / 2) << true << "TLS handshake failed: ";
    // Nothing is wrong with the bytes here. The client just never continues, so only the server's
    // own time limit can end the connection.
    QTest::newRow("a ClientHello, then silence")
        << hello << false << "no TLS handshake within 15 s";
}

void tst_Server_TlsOptions::theFrontDoorDropsBrokenTlsHandshakes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, closes);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    const QString password = writeFile(dir, QStringLiteral("password"), "Pw4tls\n");
    korvane::test::ServerProcess server;
    QVERIFY(
        server.start({"--listen", "127.0.0.1:0", "--size", "320x200", "--no-web", "--password-file",
                      password, "--tls-cert", m_certificate.cert, "--tls-key", m_certificate.key}));

    // RFB 3.8 and VeNCrypt 0.2 by hand, up to the subtype's acknowledgement.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // The server was asked for port 0, so the port it really got is read back from the running
    // process.
    address.sin_port = htons(quint16(server.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // Reads exactly the size asked for, looping because TCP may deliver a message in pieces, and
    // leaves later bytes for the next call. On a timeout, an error or a closed connection it
    // returns what it has, so the comparison fails instead of hanging.
    const auto receive = [fd](int size) {
        QByteArray bytes(size, '\0');
        int have = 0;
        while (have < size && waitFor(fd, POLLIN, stepTimeoutMs)) {
            const ssize_t got = recv(fd, bytes.data() + have, std::size_t(size - have), 0);
            if (got <= 0)
                break;
            have += int(got);
        }
        return bytes.left(have);
    };
    // True only if the whole message was taken in one call. MSG_NOSIGNAL matters because the
    // server may already have closed the connection, and SIGPIPE would then kill the test program.
    const auto sendBytes = [fd](const QByteArray &bytes) {
        return send(fd, bytes.constData(), std::size_t(bytes.size()), MSG_NOSIGNAL)
            == ssize_t(bytes.size());
    };
    QCOMPARE(receive(12), QByteArray("RFB 003.008\n"));
    QVERIFY(sendBytes("RFB 003.008\n"));
    const QByteArray count = receive(1);
    // Must pass before count.at(0) is read below, since a timeout leaves the array empty.
    QCOMPARE(count.size(), 1);
    // The count byte says how many one-byte security types follow. 0x13, decimal 19, is VeNCrypt;
    // it is searched for because other types may be listed beside it.
    QVERIFY(receive(count.at(0)).contains('\x13'));
    QVERIFY(sendBytes("\x13"));
    // Version 0.2 as two bytes. The length is given explicitly because the leading zero byte would
    // otherwise end the string at once.
    QCOMPARE(receive(2), QByteArray("\0\2", 2));
    QVERIFY(sendBytes(QByteArray("\0\2", 2)));
    // Zero means the server accepts the version; the next byte is the number of subtypes, here
    // one.
    QCOMPARE(receive(1), QByteArray(1, '\0'));
    QCOMPARE(receive(1), QByteArray(1, '\1'));
    // Subtypes are four bytes, high byte first: 0x0105 is 261. The same bytes are sent back to
    // choose it.
    const QByteArray subtype = receive(4);
    QCOMPARE(subtype, QByteArray::fromHex("00000105")); // X509Vnc
    QVERIFY(sendBytes(subtype));
    // One means the subtype is accepted. From here on the server expects TLS, so the row's bytes
    // arrive in place of a ClientHello.
    QCOMPARE(receive(1), QByteArray(1, '\1'));
    QVERIFY(sendBytes(bytes));
    if (closes)
        ::shutdown(fd, SHUT_RDWR);

    // 40 seconds leave ample room for the silent row, where the server gives up only after 15.
    QVERIFY2(server.waitForLine(QRegularExpression(QStringLiteral(" dropped: ")
                                                   + QRegularExpression::escape(reason)),
                                40000),
             qPrintable(server.lines().join(QLatin1Char('\n'))));
    // Checked before the socket is closed, so in the rows that stay open it is the server that
    // ends the connection, not the client.
    QVERIFY(server.waitForLine(QRegularExpression(QStringLiteral(" left$"))));
    ::close(fd);
    // A dropped handshake must not harm the server itself: it still has to stop with 0.
    QCOMPARE(server.stop(), 0);
}
// Runs the tests on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_Server_TlsOptions)
#include "tst_server_tls_options.moc"
