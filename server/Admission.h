// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_SERVER_ADMISSION_H
#define KORVANE_SERVER_ADMISSION_H

#include "ClientStream.h"
#include "ServerOptions.h"

#include <cstddef>
#include <optional>
#include <string>

namespace korvane {
namespace server {

/**
 * @brief The listening socket and the connections it accepts, with their names and the
 * socket options that the real connection needs.
 *
 * Used by the front door's thread (listen() before it starts).
 *
 * @code
 * Admission admission(options.listen);
 * if (!admission.listen(&error))
 *     return fail(error);
 * // once poll() reports admission.descriptor() readable:
 * while (std::optional<Connection> connection = admission.accept())
 *     frontDoor.take(std::move(*connection));
 * @endcode
 */
class Admission
{
public:
    explicit Admission(const ListenAddress &where);
    ~Admission();

    Admission(const Admission &) = delete;
    Admission &operator=(const Admission &) = delete;

    /// Opens the listening socket. False, with the reason, when it cannot.
    bool listen(std::string *error);
    /// The address clients reach, with the real port, once listening.
    const std::string &address() const { return m_address; }
    /// The listening socket, for poll(); -1 when not listening.
    int descriptor() const { return m_listenFd; }
    /// Takes a waiting connection, non-blocking, with TCP_NODELAY and keepalive set on TCP
    /// ones. Nothing when there is none (or the process is out of descriptors).
    std::optional<Connection> accept();
    /// Closes the listening socket; connections accepted before stay.
    void stopListening();
    /// Stops listening and removes the socket file, if it is still ours.
    void close();

private:
    bool listenUnix(std::string *error);
    bool listenTcp(std::string *error);

    ListenAddress m_where;
    int m_listenFd = -1;
    std::string m_address;
    // The socket file's identity, so that only our own socket is removed at the end.
    unsigned long m_socketInode = 0;
    unsigned long m_socketDevice = 0;
};

} // namespace server
} // namespace korvane

#endif // KORVANE_SERVER_ADMISSION_H
