// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_REMOTE_RFBBACKENDPRIVATE_H
#define KORVANE_REMOTE_RFBBACKENDPRIVATE_H

#include <korvane/RfbBackend.h>

#include "RfbAddress.h"
#include "RfbClipboard.h"
#include "RfbConnection.h"
#include "RfbCursor.h"
#include "RfbFramePool.h"
#include "RfbGreeting.h"
#include "RfbInputQueue.h"
#include "RfbLog.h"
#include "RfbPartQuery.h"
#include "RfbStallWatch.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace korvane {

// The backend's state and the steps of its sessions: RfbBackend.cpp has the public class and
// the session's outline, RfbSharing.cpp what a session shares with the host beside the frames.
// Hidden, though nested in an exported class: nothing of it is part of the API.
class KORVANEREMOTE_NO_EXPORT RfbBackend::Private
{
public:
    explicit Private(RfbBackend *backend) : q(backend), frames(published) { }

    // GUI thread.
    void applyState(int generation, State state, const QString &reason);
    void setState(State state, const QString &reason);
    void post(const remote::InputEvent &event);
    void wake();
    void interruptSocket();

    // Network thread: the retries, and the steps of one session.
    void run();
    remote::Outcome runSession(int generation);
    bool sessionWanted(int generation);
    bool connectionWanted();
    void postState(int generation, State state, const QString &reason);
    void takeSettings();
    void watchSocket(int fd, int generation);
    void beginSession();
    void shareWithHost(int generation);
    void handshakeDone();
    remote::Outcome serve(int generation);
    void announceConnected(int generation);
    bool sendPending();
    void endSession();

    static void registerOnce();
    static void wipe(Settings &settings);

    RfbBackend *q;
    QString url;
    remote::RfbAddress address;
    bool urlValid = false;
    QString urlError;
    Settings settings; // the host's, under mutex once the thread runs
    Settings active; // the network thread's copy for the session under way

    // GUI thread only.
    KorvaneProxy *proxy = nullptr;
    std::unique_ptr<utils::DelegateHandle> proxyDestroyed;
    std::atomic<State> state {State::Disconnected};
    QString reason;
    int guiGeneration = 0;

    // Shared, under mutex.
    std::mutex mutex;
    std::condition_variable wakeCondition;
    bool quit = false;
    bool wanted = false;
    int generation = 0;
    remote::InputQueue queue {std::size_t(maxQueuedInput)};
    int viewWidth = 0, viewHeight = 0;
    int controlSocket = -1; // a duplicate of the live socket, for shutdown() from outside
    int controlGeneration = 0; // the session that controlSocket belongs to
    bool inHandshake = false;
    std::thread thread;

    // Shared, each with its own lock.
    remote::WakeSignal wakeSignal;
    remote::PublishedFrame published;
    remote::PartQueryClient partQuery;
    remote::ClipboardClient clipboard;

    // Network thread only.
    remote::HostLookup lookup;
    remote::StallWatch stallWatch;
    remote::RfbConnection connection;
    remote::FramePool frames;
    remote::InputSender input;
    remote::CursorShapes cursor;
    remote::SessionFailure failure;
    remote::SessionLog log;
};

} // namespace korvane

#endif // KORVANE_REMOTE_RFBBACKENDPRIVATE_H
