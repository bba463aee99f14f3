// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_REMOTE_RFBINPUTQUEUE_H
#define KORVANE_REMOTE_RFBINPUTQUEUE_H

#include "RfbFrame.h"

#include <rfb/rfbclient.h>

#include <cstddef>
#include <deque>

namespace korvane::remote {

enum class InputKind : unsigned char { Pointer, Wheel, Key };

/// One input event as the GUI thread posted it; positions as the proxy gives them.
struct InputEvent
{
    InputKind kind = InputKind::Pointer;
    bool motion = false; // a pointer motion, which a later one may replace
    bool down = false; // for keys
    int x = 0, y = 0;
    int buttons = 0;
    int modifiers = 0;
    int value = 0; // the key, or the wheel's delta

    static InputEvent pointer(int x, int y, int buttons, int modifiers, bool motion);
    static InputEvent wheel(int x, int y, int modifiers, int delta);
    static InputEvent key(int x, int y, int key, int modifiers, bool down);
};

/// The input that waits to be sent, at most @p capacity events; no lock of its own.
class InputQueue
{
public:
    explicit InputQueue(std::size_t capacity) : m_capacity(capacity) { }

    /// Adds @p event, or merges a pointer motion into the motion that waits, or drops the
    /// event when full. True when the queue has grown (the sender needs waking).
    bool push(const InputEvent &event);
    /// Everything that waits, in order; the queue is left empty.
    std::deque<InputEvent> takeAll();
    void clear() { m_events.clear(); }
    std::size_t size() const { return m_events.size(); }

private:
    std::size_t m_capacity;
    std::deque<InputEvent> m_events;
    bool m_overflowLogged = false;
};

/// Sends input to a server, and keeps what it holds down there (modifiers, buttons) and the
/// wheel's part notch. Network thread only.
class InputSender
{
public:
    void reset() { m_serverModifiers = m_heldButtons = m_wheelRemainder = 0; }
    /// Sends @p event, its position mapped through @p layout onto the server's framebuffer.
    bool send(rfbClient *client, const FitLayout &layout, const InputEvent &event);
    /// Releases every modifier and button that the server holds down.
    void releaseAll(rfbClient *client);

private:
    bool syncModifiers(rfbClient *client, int wanted, int except);

    int m_serverModifiers = 0;
    int m_heldButtons = 0;
    int m_wheelRemainder = 0;
};

} // namespace korvane::remote

#endif // KORVANE_REMOTE_RFBINPUTQUEUE_H
