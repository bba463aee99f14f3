// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_SERVER_TRANSPORT_H
#define KORVANE_SERVER_TRANSPORT_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace korvane {
namespace server {

class ClientStream;

/**
 * @brief Moves one client's bytes between its stream and the socket pair that libvncserver
 * reads and writes, on a thread of its own.
 *
 * The client has been authenticated by the front door already. So the pump first plays the
 * client's part of a plain handshake with libvncserver on the pair (version 3.8, security
 * None, which is all libvncserver offers it) and only then relays, starting with the bytes
 * the front door has read after the client's own handshake (its ClientInit).
 *
 * What the client has not taken yet is queued, so that libvncserver's writes never wait for
 * the network; a client that leaves more than two framebuffers' worth unread is dropped.
 * Either side's end reaches the other once what came before has been delivered.
 *
 * @code
 * Transport transport(std::move(stream), [&] { return frameBytes(); });
 * const int fd = transport.open(); // libvncserver's end, for rfbNewClient()
 * transport.start();
 * @endcode
 */
class Transport
{
public:
    /// @p framebufferBytes gives the framebuffer's size now, which bounds the queue;
    /// @p initialBytes go to libvncserver first.
    Transport(std::unique_ptr<ClientStream> stream, std::function<std::size_t()> framebufferBytes,
              std::string initialBytes);
    /// Waits for the pump to end; the caller has ended the connection or seen it end.
    ~Transport();

    Transport(const Transport &) = delete;
    Transport &operator=(const Transport &) = delete;

    /// Makes the socket pair: libvncserver's end, which is the caller's from then on, or -1.
    int open();
    /// Starts the pump, once open() has succeeded.
    void start();
    /// Ends the client's connection under the pump's feet, from any thread. False when the
    /// pump has already let the connection go.
    bool interrupt();
    /// True once the pump has closed both of its ends.
    bool finished() const { return m_finished; }

private:
    void pump();
    bool innerHandshake(int fd);

    std::unique_ptr<ClientStream> m_stream;
    std::function<std::size_t()> m_framebufferBytes;
    std::string m_initialBytes;
    // The pump's end of the pair.
    int m_pairFd = -1;
    // Guards the stream's life against interrupt(): the pump lets go of it under this lock.
    std::mutex m_streamMutex;
    bool m_streamOpen = true;
    std::thread m_thread;
    std::atomic<bool> m_finished {false};
};

} // namespace server
} // namespace korvane

#endif // KORVANE_SERVER_TRANSPORT_H
