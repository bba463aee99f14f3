// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_REMOTE_RFBPARTQUERY_H
#define KORVANE_REMOTE_RFBPARTQUERY_H

#include "PartQueryCodec.h"
#include "RfbFrame.h"
#include "RfbLog.h"

#include <rfb/rfbclient.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvane::remote {

/// Maps a rectangle of the view, normalised with y upward, onto the server's framebuffer
/// through @p layout. False when it covers only the grey around the framebuffer.
bool viewToServerRectangle(const FitLayout &layout, float *x1, float *y1, float *x2, float *y2);

/// The client's half of the part query: the GUI thread asks and waits, the network thread
/// sends the query and reads the server's greeting and replies.
class PartQueryClient
{
public:
    /// Registers the private extension with libvncclient; once per process.
    static void registerExtension();

    // GUI thread.
    /// Whether the server of the session under way answers part queries.
    bool available() const { return m_helloReceived; }
    /// Sends a query for the normalised rectangle through the network thread, which
    /// @p wake wakes, and waits for its answer for a bounded time; nothing if none came.
    /// After a query that went unanswered, nothing at once, without asking, until the server
    /// has sent something again.
    std::optional<std::vector<std::string>> ask(float x1, float y1, float x2, float y2,
                                                const std::function<void()> &wake);

    // Network thread.
    /// Reads the private messages of @p client's session; what goes wrong goes into @p failure.
    void attach(rfbClient *client, SessionFailure *failure);
    void detach();
    /// Sends the query that waits, if any.
    bool sendPending(rfbClient *client);
    /// The server has sent something: it may answer again.
    void heardFromServer() { ++m_heard; }

private:
    static rfbBool handleExtensionMessage(rfbClient *client, rfbServerToClientMsg *message);
    bool readMessage(rfbClient *client);

    SessionFailure *m_failure = nullptr;
    std::atomic<bool> m_helloReceived {false};
    // The server's messages so far, and their count when a query went unanswered.
    static constexpr std::uint64_t noUnanswered = ~std::uint64_t(0);
    std::atomic<std::uint64_t> m_heard {0};
    std::atomic<std::uint64_t> m_heardWhenUnanswered {noUnanswered};
    // Under m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_queryToSend = false;
    partquery::Query m_query;
    std::uint32_t m_waitingSerial = 0;
    bool m_replyReady = false;
    std::vector<std::string> m_replyNames;
    std::uint32_t m_nextSerial = 0;
};

} // namespace korvane::remote

#endif // KORVANE_REMOTE_RFBPARTQUERY_H
