// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "ClientStream.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvane {
namespace server {

SocketStream::SocketStream(int fd) : m_fd(fd)
{
    // Adds the flag to those already set instead of replacing them.
    fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
}

// The only place that closes the descriptor: after shutdown() its number stays taken, so a thread
// still reading cannot hit another connection's socket.
SocketStream::~SocketStream()
{
    close(m_fd);
}

ssize_t SocketStream::read(void *buffer, std::size_t size)
{
    return ::read(m_fd, buffer, size);
}

ssize_t SocketStream::write(const void *data, std::size_t size)
{
    return ::write(m_fd, data, size);
}

void SocketStream::shutdown()
{
    ::shutdown(m_fd, SHUT_RDWR);
}

} // namespace server
} // namespace korvane
