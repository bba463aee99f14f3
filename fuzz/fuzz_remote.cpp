// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// fuzz_remote: the remote client's own decoding under libFuzzer. The first byte picks what
// the rest is fed to:
//   0: the part query's messages, as the bytes after the type byte: Hello, Query, and a Reply
//      (its header, then its body); a reply that decodes must encode back to the same bytes.
//   1: the frame path: a server framebuffer and a view of arbitrary sizes, fitted as the
//      backend fits them, and arbitrary update rectangles written through renderRect into
//      buffers of exactly the frame's size, which leave the frame as a whole fit makes it;
//      every source position input maps to lies inside the source.
//   2: the 32-to-24-bit conversion over an exactly sized run of pixels.
//   3: an extended clipboard message from the server, as the bytes after its length: a text
//      it yields is within the bound, and provided again reads back the same.
// A violated property aborts, which libFuzzer reports as a crash.

#include "PartQueryCodec.h"
#include "RfbClipboardCodec.h"
#include "RfbFrame.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

using namespace korvane;

class Input
{
public:
    Input(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) { }

    std::size_t left() const { return m_size - m_at; }
    const std::uint8_t *here() const { return m_data + m_at; }

    unsigned byte() { return m_at < m_size ? m_data[m_at++] : 0u; }
    unsigned u16() { return (byte() << 8) | byte(); }
    int s32()
    {
        const std::uint32_t value = (std::uint32_t(u16()) << 16) | u16();
        return static_cast<int>(value);
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

void check(bool holds)
{
    if (!holds)
        std::abort();
}

void fuzzPartQuery(const std::uint8_t *data, std::size_t size)
{
    // Each decoder sees the whole input: most inputs are the wrong size for all but one.
    if (const auto hello = partquery::decodeHello(data, size))
        check(hello->version >= 1 && size == partquery::helloSize);
    if (const auto query = partquery::decodeQuery(data, size)) {
        const std::vector<unsigned char> again = partquery::encodeQuery(*query);
        check(again.size() == 1 + size);
        // The padding bytes are not kept; the serial and coordinates are, bit for bit.
        check(std::memcmp(again.data() + 4, data + 3, size - 3) == 0);
    }
    if (size < partquery::replyHeaderSize)
        return;
    const auto header = partquery::decodeReplyHeader(data, partquery::replyHeaderSize);
    if (!header)
        return;
    check(header->count <= partquery::maxNames
          && header->bodyBytes <= partquery::maxReplyBodyBytes);
    const std::uint8_t *body = data + partquery::replyHeaderSize;
    const std::size_t bodySize = size - partquery::replyHeaderSize;
    // An exactly sized copy, so that AddressSanitizer sees a read past the body's end.
    const std::vector<unsigned char> copy(body, body + bodySize);
    const auto names = partquery::decodeReplyBody(*header, copy.data(), copy.size());
    if (!names)
        return;
    check(names->size() == header->count && bodySize == header->bodyBytes);
    const std::vector<unsigned char> again = partquery::encodeReply(header->serial, *names);
    check(again.size() == 1 + size);
    check(std::memcmp(again.data() + 4, data + 3, size - 3) == 0);
}

void fuzzFrames(Input &in)
{
    // Up to 256 a side keeps an iteration quick; the arithmetic sees every shape of fit.
    const int srcWidth = int(in.u16() % 257), srcHeight = int(in.u16() % 257);
    const int dstWidth = int(in.u16() % 257), dstHeight = int(in.u16() % 257);
    const remote::FitLayout layout
        = remote::makeFitLayout(srcWidth, srcHeight, dstWidth, dstHeight);
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0)
        return;
    check(layout.fitX >= 0 && layout.fitY >= 0 && layout.fitWidth >= 1 && layout.fitHeight >= 1);
    check(layout.fitX + layout.fitWidth <= dstWidth && layout.fitY + layout.fitHeight <= dstHeight);

    // Filled without a loop of our own, which the coverage hooks would make slow; not flat, so
    // that a pixel filtered from the wrong source pixels shows.
    std::vector<unsigned char> src(std::size_t(4) * std::size_t(srcWidth) * std::size_t(srcHeight));
    std::iota(src.begin(), src.end(), static_cast<unsigned char>(in.byte()));
    std::vector<unsigned char> whole(std::size_t(3) * std::size_t(dstWidth)
                                     * std::size_t(dstHeight));
    remote::renderRect(layout, src.data(), whole.data(), {0, 0, dstWidth, dstHeight});
    std::vector<unsigned char> dst = whole;

    for (int step = 0; step < 8 && in.left() >= 8; ++step) {
        // Rectangles as RFB carries them (16-bit positions and sizes), shifted so that they
        // also start before the origin.
        const remote::Rect source {int(in.u16()) - 1024, int(in.u16()) - 1024, int(in.u16()),
                                   int(in.u16())};
        const remote::Rect target = remote::sourceToDestination(layout, source);
        if (!target.isEmpty())
            check(target.x >= 0 && target.y >= 0 && target.x + target.w <= dstWidth
                  && target.y + target.h <= dstHeight);
        remote::renderRect(layout, src.data(), dst.data(), target);
        // And a rectangle of the destination straight, as a whole repaint or a stale one.
        remote::renderRect(layout, src.data(), dst.data(), source);
    }
    // A pixel comes out the same whichever rectangle it is written with.
    check(dst == whole);
    for (int step = 0; step < 4 && in.left() >= 4; ++step) {
        int sx = -1, sy = -1;
        remote::mapToSource(layout, int(in.u16()) - 1024, int(in.u16()) - 1024, &sx, &sy);
        check(sx >= 0 && sx < srcWidth && sy >= 0 && sy < srcHeight);
    }
    const remote::Rect a {in.s32() % (1 << 20), in.s32() % (1 << 20), int(in.u16()), int(in.u16())};
    const remote::Rect b {in.s32() % (1 << 20), in.s32() % (1 << 20), int(in.u16()), int(in.u16())};
    const remote::Rect both = remote::intersected(a, b);
    if (!both.isEmpty())
        check(both.x >= a.x && both.x >= b.x && both.x + both.w <= a.x + a.w
              && both.x + both.w <= b.x + b.w);
}

void fuzzConversion(const std::uint8_t *data, std::size_t size)
{
    const std::size_t pixels = size / 4;
    const std::vector<unsigned char> src(data, data + 4 * pixels);
    std::vector<unsigned char> dst(3 * pixels);
    remote::convertRgbxToRgb(src.data(), dst.data(), pixels);
    for (std::size_t i = 0; i < pixels; ++i)
        check(std::memcmp(dst.data() + 3 * i, src.data() + 4 * i, 3) == 0);
}

void fuzzClipboard(const std::uint8_t *data, std::size_t size)
{
    constexpr int bound = 4096;
    const QByteArray payload(reinterpret_cast<const char *>(data), int(size));
    remote::clipboard::ExtendedMessage message;
    if (!remote::clipboard::readExtendedMessage(payload, bound, &message) || !message.text)
        return;
    check(message.text->size() <= bound);
    const QByteArray again = remote::clipboard::providePayload(*message.text);
    remote::clipboard::ExtendedMessage back;
    check(remote::clipboard::readExtendedMessage(again, bound, &back));
    check(back.text && *back.text == *message.text);
    // And into the host's form and out again, whatever the bytes were.
    const QString text = remote::clipboard::fromExtendedText(*message.text);
    check(remote::clipboard::fromExtendedText(remote::clipboard::toExtendedText(text)) == text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    switch (data[0] % 4) {
    case 0:
        fuzzPartQuery(data + 1, size - 1);
        break;
    case 1: {
        Input in(data + 1, size - 1);
        fuzzFrames(in);
        break;
    }
    case 2:
        fuzzConversion(data + 1, size - 1);
        break;
    default:
        fuzzClipboard(data + 1, size - 1);
        break;
    }
    return 0;
}
