// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// A session's updates: which rectangles go, and who encodes them.

#include "Session.h"

#include "Damage.h"
#include "DamageRegion.h"
#include "FramePublisher.h"
#include "SharedUpdates.h"

#include <optional>
#include <vector>

namespace korvane {
namespace server {

namespace {

// The tiles that the changed blocks are gathered in for encodings that pay for each
// rectangle (a zlib flush, a JPEG image, headers of their own); 0: none, every block as it
// is. Measured on the scene's drag at 960 x 640 and 1920 x 1080 against 16, 32, 64 and 128.
int coarseTileFor(int encoding)
{
    switch (encoding) {
    case rfbEncodingTight:
        return 48;
    case rfbEncodingZRLE:
    case rfbEncodingZYWRLE:
    case rfbEncodingZlib:
    case rfbEncodingUltra:
        return 64;
    default:
        return 0;
    }
}

bool samePixelFormat(const rfbPixelFormat &a, const rfbPixelFormat &b)
{
    return a.bitsPerPixel == b.bitsPerPixel && a.depth == b.depth && a.bigEndian == b.bigEndian
        && a.trueColour == b.trueColour && a.redMax == b.redMax && a.greenMax == b.greenMax
        && a.blueMax == b.blueMax && a.redShift == b.redShift && a.greenShift == b.greenShift
        && a.blueShift == b.blueShift;
}

// The encoding that this client's updates can share with others', if it can.
std::optional<SharedEncoding> sharedEncodingOf(rfbClientPtr client)
{
    const rfbPixelFormat &format = client->format;
    if (client->preferredEncoding == rfbEncodingRaw
        && samePixelFormat(format, client->screen->serverFormat))
        return SharedEncoding {SharedEncoding::Kind::Raw, 0, 0};
    // Tight's one-colour rectangles carry 3 bytes a pixel only for this format, and its JPEG
    // images are the same for every format.
    const bool rgb32 = format.bitsPerPixel == 32 && format.depth == 24 && format.trueColour
        && format.redMax == 255 && format.greenMax == 255 && format.blueMax == 255;
    if (client->preferredEncoding == rfbEncodingTight && rgb32 && client->tightQualityLevel >= 0
        && client->turboQualityLevel >= 1 && client->turboQualityLevel <= 100)
        return SharedEncoding {SharedEncoding::Kind::TightJpeg, client->turboQualityLevel,
                               client->turboSubsampLevel};
    return std::nullopt;
}

// Whether the next update has more to carry than rectangles of pixels: libvncserver sends
// those itself. With the client's updateMutex held.
bool somethingElsePending(rfbClientPtr client)
{
    return client->newFBSizePending
        || (client->enableCursorShapeUpdates && client->cursorWasChanged)
        || (client->enableCursorPosUpdates && client->cursorWasMoved)
        || client->enableSupportedMessages || client->enableSupportedEncodings
        || client->enableServerIdentity
        || (client->useExtDesktopSize && client->requestedDesktopSizeChange)
        || !sraRgnEmpty(client->copyRegion);
}

// The rectangles an update sends: what changed that the client asked for, fewer and larger
// for the encodings that pay for each rectangle. Whatever is sent leaves the modified region,
// the extra pixels included.
std::vector<DamageRect> rectsToSend(sraRegionPtr changed, int encoding)
{
    const std::vector<DamageRect> fine = rectsOf(changed);
    const int tile = coarseTileFor(encoding);
    return tile == 0 ? fine : coarseRects(fine, tile);
}

} // namespace

// With the client's sendMutex held.
void Session::sendRegion(_rfbClientRec *client)
{
    if (m_context.shared && sendShared(client))
        return;
    const int tile = coarseTileFor(client->preferredEncoding);
    if (tile == 0) {
        // Takes its own copy of the modified region under the update mutex.
        rfbSendFramebufferUpdate(client, client->modifiedRegion);
        return;
    }
    LOCK(client->updateMutex);
    const std::vector<DamageRect> rects
        = rectsToSend(client->modifiedRegion, client->preferredEncoding);
    UNLOCK(client->updateMutex);
    sraRegionPtr region = regionOf(rects);
    rfbSendFramebufferUpdate(client, region);
    sraRgnDestroy(region);
}

// Sends the update from the rectangles shared with other clients, when the client's encoding
// allows it and the update carries nothing else; false when libvncserver is to send it. With
// the client's sendMutex held.
bool Session::sendShared(_rfbClientRec *client)
{
    const std::optional<SharedEncoding> encoding = sharedEncodingOf(client);
    if (!encoding)
        return false;
    std::vector<DamageRect> rects;
    LOCK(client->updateMutex);
    if (somethingElsePending(client)) {
        UNLOCK(client->updateMutex);
        return false;
    }
    sraRegionPtr changed = sraRgnCreateRgn(client->modifiedRegion);
    sraRgnAnd(changed, client->requestedRegion);
    if (!sraRgnEmpty(changed)) {
        rects = rectsToSend(changed, client->preferredEncoding);
        // As libvncserver does: the request is answered, and what is sent is no longer owed.
        sraRegionPtr sent = regionOf(rects);
        sraRgnSubtract(client->modifiedRegion, sent);
        sraRgnDestroy(sent);
        sraRgnMakeEmpty(client->requestedRegion);
    }
    sraRgnDestroy(changed);
    UNLOCK(client->updateMutex);
    if (rects.empty())
        return true; // nothing to send until something changes
    if (encoding->kind == SharedEncoding::Kind::TightJpeg)
        rects = SharedUpdates::tightPieces(rects);

    const SharedFrame frame {m_context.frames->serial(),
                             reinterpret_cast<const std::uint8_t *>(client->screen->frameBuffer),
                             client->screen->width, client->screen->height};
    const auto encoded = m_context.shared->encode(frame, *encoding, rects);
    if (encoded.empty() || rects.size() > 0xFFFF) {
        rfbErr("could not encode an update for %s; closing its connection\n", client->host);
        rfbCloseClient(client);
        return true;
    }
    // Gathered into few writes: small rectangles together, large ones as they are.
    constexpr std::size_t gather = 64 * 1024;
    std::vector<std::uint8_t> &out = m_sendBuffer;
    out.assign({0, 0, std::uint8_t(rects.size() >> 8), std::uint8_t(rects.size())});
    const auto flush = [client, &out] {
        const bool ok = out.empty()
            || rfbWriteExact(client, reinterpret_cast<const char *>(out.data()), int(out.size()))
                > 0;
        out.clear();
        return ok;
    };
    bool ok = true;
    for (const auto &bytes : encoded) {
        if (out.size() + bytes->size() > gather) {
            ok = ok && flush();
            if (ok && bytes->size() > gather) {
                ok = rfbWriteExact(client, reinterpret_cast<const char *>(bytes->data()),
                                   int(bytes->size()))
                    > 0;
                continue;
            }
        }
        out.insert(out.end(), bytes->begin(), bytes->end());
    }
    ok = ok && flush();
    if (!ok)
        rfbCloseClient(client);
    return true;
}

void Session::sendUpdate()
{
    rfbClientPtr client = m_client;
    LOCK(client->updateMutex);
    const bool requested = !sraRgnEmpty(client->requestedRegion);
    UNLOCK(client->updateMutex);
    if (!requested)
        return;
    LOCK(client->sendMutex);
    LOCK(client->updateMutex);
    const bool sizeFirst = client->useNewFBSize && client->newFBSizePending;
    UNLOCK(client->updateMutex);
    sendRegion(client);
    // An update that announces a new size carries nothing else; the pixels answer the same
    // request, before the client's next message can ask for the size once more.
    if (sizeFirst && client->state == rfbClientRec::RFB_NORMAL)
        sendRegion(client);
    UNLOCK(client->sendMutex);
}

} // namespace server
} // namespace korvane
