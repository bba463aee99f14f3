// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_SERVER_SERVEROPTIONS_H
#define KORVANE_SERVER_SERVEROPTIONS_H

#include <string>
#include <vector>

namespace korvane {
namespace server {

/// Where the server listens: a TCP address and port, or a Unix-domain socket's path.
struct ListenAddress
{
    bool unixSocket = false;
    /// The host as given (a name, an IPv4 address, or an IPv6 address without its brackets).
    std::string host = "127.0.0.1";
    /// 0 picks a free port.
    int port = 5900;
    /// The socket's path, for unixSocket.
    std::string path;
};

/// What the command line asked for.
struct ServerOptions
{
    ListenAddress listen;
    /// Empty when clients need no password.
    std::string passwordFile;
    /// The first line of passwordFile; never printed.
    std::string password;
    int width = 960;
    int height = 640;
    /// The model file to serve instead of the built-in assembly; empty for the built-in one.
    std::string modelFile;
    /// The model's axis that points up: "x", "y", "z" or "auto" (its own), in lower case.
    std::string upAxis = "auto";
    /// Serve the viewer page on the port beside RFB (off with --no-web).
    bool web = true;
    /// The certificate chain and its private key (PEM) for VeNCrypt's X.509 subtypes and for
    /// https/wss; both empty for anonymous TLS.
    std::string tlsCertFile;
    std::string tlsKeyFile;
    /// --allow-unencrypted was given.
    bool allowUnencrypted = false;
    /// Whether the plain security types (None, VNC authentication) are offered beside
    /// VeNCrypt: on a loopback address or a Unix socket, or with --allow-unencrypted.
    /// Elsewhere only encrypted types are.
    bool offerPlain = true;
    bool help = false;
    bool version = false;
};

/// The longest password that VNC authentication uses in full.
constexpr std::size_t maxPasswordLength = 8;
/// Limits of the framebuffer's sides, from the command line or from a client. The largest is
/// the renderer's, which the demo's view keeps to as well.
constexpr int minimumSide = 16;
constexpr int maximumSide = 8192;

/// The usage text, ending in a newline.
std::string usage();
/// The line after a usage error that points to --help, ending in a newline.
std::string usageHint();

/// Parses @p arguments (without the program's name) and reads the password file. False, with
/// one line naming the option or value in @p error, for a bad option or value, a password
/// file that cannot be used, or a listen address that is not a loopback one without a
/// password file.
bool parseServerOptions(const std::vector<std::string> &arguments, ServerOptions *options,
                        std::string *error);

/// Parses `HOST:PORT` (an IPv6 host in brackets) or `unix:PATH`. HOST is an IPv4 address, an
/// IPv6 address or a host name. If it cannot, says why in @p why (when given).
bool parseListenAddress(const std::string &text, ListenAddress *address,
                        std::string *why = nullptr);

/// True for 127.0.0.0/8, ::1 (also as ::ffff:127.x.y.z) and "localhost". Names other than
/// localhost count as not loopback: what they resolve to can change.
bool isLoopbackHost(const std::string &host);

/// Reads the password: the file's first line, without its line end. False, with a message
/// that names the file and says what is wrong with it (missing, a directory, unreadable,
/// empty) but never shows its content, when the file cannot be read or the password is empty
/// or longer than maxPasswordLength.
bool readPasswordFile(const std::string &file, std::string *password, std::string *error);

} // namespace server
} // namespace korvane

#endif // KORVANE_SERVER_SERVEROPTIONS_H
