// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_REMOTE_RFBGREETING_H
#define KORVANE_REMOTE_RFBGREETING_H

#include "RfbAddress.h"
#include "RfbConnection.h"
#include "RfbLog.h"

#include <functional>

namespace korvane::remote {

/**
 * Waits up to @p timeoutMs for the server's first bytes on the connected socket @p fd, without
 * taking them (libvncclient reads them next), and says whether they are an RFB greeting
 * ("RFB xxx.yyy\n"); a wake-up after which @p cancelled says true gives up. If not, the reason
 * is in @p outcome: what answered instead, quoted when it is text, or that nothing did. A peer
 * that stays silent is sent one line, to which web servers answer.
 */
bool awaitGreeting(int fd, const RfbAddress &address, int timeoutMs, const WakeSignal &wake,
                   const std::function<bool()> &cancelled, Outcome *outcome);

} // namespace korvane::remote

#endif // KORVANE_REMOTE_RFBGREETING_H
