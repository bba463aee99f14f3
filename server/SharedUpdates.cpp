// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "SharedUpdates.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// libjpeg's header wants FILE and size_t declared before it.
#include <jpeglib.h>
#include <zlib.h>

// Why the server writes these rectangles itself, beside libvncserver.
//
// libvncserver encodes every update for each client on its own, even when sixty clients want
// the same Tight JPEG of the same rectangle of the same frame. Its encoders keep per-client
// state (Tight's four zlib streams, ZRLE's one), so their output cannot be shared in general;
// but Raw, and Tight limited to its fill and JPEG subencodings, depend on the pixels alone.
// For those the rectangles are encoded here once per frame and written to every client that
// asked for them. Everything else of an update (cursor shapes, new sizes, the pseudo-encodings
// that libvncserver answers once) still goes through libvncserver, and so does every other
// encoding.

namespace korvane {
namespace server {

namespace {

constexpr std::int32_t encodingRaw = 0;
constexpr std::int32_t encodingTight = 7;
// Tight's compression control byte: the whole rectangle one colour, or a JPEG image.
constexpr std::uint8_t tightFill = 0x80;
constexpr std::uint8_t tightJpeg = 0x90;
// Basic compression with a filter, on zlib stream 0, reset first: the data never depends on
// what went before on the stream.
constexpr std::uint8_t tightResetStream0 = 0x41;
constexpr std::uint8_t tightPaletteFilter = 1;
// Up to this many colours a rectangle goes as a palette (the scene's background, a gradient,
// has one colour a row); beyond, as a JPEG image.
constexpr int paletteColours = 96;
// Data shorter than this goes without zlib.
constexpr std::size_t tightMinToCompress = 12;

void put16(SharedUpdates::Bytes &out, int value)
{
    out.push_back(std::uint8_t(value >> 8));
    out.push_back(std::uint8_t(value));
}

void putHeader(SharedUpdates::Bytes &out, const DamageRect &rect, std::int32_t encoding)
{
    put16(out, rect.x);
    put16(out, rect.y);
    put16(out, rect.width);
    put16(out, rect.height);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(std::uint32_t(encoding) >> shift));
}

// Tight's compact length: 7 bits a byte, low bits first, at most 22 bits.
void putCompactLength(SharedUpdates::Bytes &out, std::size_t length)
{
    out.push_back(std::uint8_t((length & 0x7F) | (length > 0x7F ? 0x80 : 0)));
    if (length > 0x7F) {
        out.push_back(std::uint8_t(((length >> 7) & 0x7F) | (length > 0x3FFF ? 0x80 : 0)));
        if (length > 0x3FFF)
            out.push_back(std::uint8_t(length >> 14));
    }
}

const std::uint8_t *pixelAt(const SharedFrame &frame, int x, int y)
{
    return frame.pixels + (std::size_t(y) * std::size_t(frame.width) + std::size_t(x)) * 4;
}

bool solid(const SharedFrame &frame, const DamageRect &rect)
{
    const std::uint8_t *first = pixelAt(frame, rect.x, rect.y);
    for (int y = rect.y; y < rect.y + rect.height; ++y) {
        const std::uint8_t *p = pixelAt(frame, rect.x, y);
        for (int x = 0; x < rect.width; ++x, p += 4) {
            if (p[0] != first[0] || p[1] != first[1] || p[2] != first[2])
                return false;
        }
    }
    return true;
}

// The rectangle's colours (red, green, blue in the low 24 bits), in order of appearance, and
// each pixel's index among them; false when there are more than @p most.
bool paletteOf(const SharedFrame &frame, const DamageRect &rect, int most,
               std::vector<std::uint32_t> &colours, std::vector<std::uint8_t> &indices)
{
    colours.clear();
    indices.resize(std::size_t(rect.width) * std::size_t(rect.height));
    std::size_t at = 0;
    std::uint32_t last = 0xFFFFFFFFu;
    std::uint8_t lastIndex = 0;
    for (int y = rect.y; y < rect.y + rect.height; ++y) {
        const std::uint8_t *p = pixelAt(frame, rect.x, y);
        for (int x = 0; x < rect.width; ++x, p += 4) {
            const std::uint32_t colour
                = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
            if (colour != last) {
                const auto found = std::find(colours.begin(), colours.end(), colour);
                if (found == colours.end()) {
                    if (int(colours.size()) == most)
                        return false;
                    colours.push_back(colour);
                    lastIndex = std::uint8_t(colours.size() - 1);
                } else {
                    lastIndex = std::uint8_t(found - colours.begin());
                }
                last = colour;
            }
            indices[at++] = lastIndex;
        }
    }
    return true;
}

// @p data as the rectangle's basic compression data: as it is when short, else its length
// and a zlib stream of its own, flushed but not ended, as Tight's streams are.
bool putCompressed(SharedUpdates::Bytes &out, const std::vector<std::uint8_t> &data)
{
    if (data.size() < tightMinToCompress) {
        out.insert(out.end(), data.begin(), data.end());
        return true;
    }
    z_stream stream {};
    if (deflateInit(&stream, 1) != Z_OK)
        return false;
    std::vector<std::uint8_t> packed(deflateBound(&stream, uLong(data.size())) + 16);
    stream.next_in = const_cast<Bytef *>(data.data());
    stream.avail_in = uInt(data.size());
    stream.next_out = packed.data();
    stream.avail_out = uInt(packed.size());
    const int result = deflate(&stream, Z_SYNC_FLUSH);
    const std::size_t length = packed.size() - stream.avail_out;
    deflateEnd(&stream);
    if (result != Z_OK || stream.avail_in != 0 || length > 0x3FFFFF)
        return false;
    putCompactLength(out, length);
    out.insert(out.end(), packed.begin(), packed.begin() + std::ptrdiff_t(length));
    return true;
}

// A palette rectangle: 1 bit a pixel (rows padded to bytes) for two colours, else a byte.
bool putPalette(SharedUpdates::Bytes &out, const DamageRect &rect,
                const std::vector<std::uint32_t> &colours, std::vector<std::uint8_t> &indices)
{
    out.insert(out.end(),
               {tightResetStream0, tightPaletteFilter, std::uint8_t(colours.size() - 1)});
    for (const std::uint32_t colour : colours)
        out.insert(out.end(),
                   {std::uint8_t(colour), std::uint8_t(colour >> 8), std::uint8_t(colour >> 16)});
    if (colours.size() == 2) {
        const std::size_t rowBytes = (std::size_t(rect.width) + 7) / 8;
        std::vector<std::uint8_t> bits(rowBytes * std::size_t(rect.height), 0);
        for (int y = 0; y < rect.height; ++y)
            for (int x = 0; x < rect.width; ++x)
                if (indices[std::size_t(y) * std::size_t(rect.width) + std::size_t(x)])
                    bits[std::size_t(y) * rowBytes + std::size_t(x) / 8]
                        |= std::uint8_t(0x80 >> (x % 8));
        indices.swap(bits);
    }
    return putCompressed(out, indices);
}

// libjpeg reports errors by calling error_exit, which must not return.
struct JpegError
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void jpegFailed(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError *>(info->err)->jump, 1);
}

// One compressor per thread, kept: making one costs more than a small image does.
class JpegCompressor
{
public:
    JpegCompressor()
    {
        m_info.err = jpeg_std_error(&m_error.manager);
        m_error.manager.error_exit = jpegFailed;
        jpeg_create_compress(&m_info);
    }
    ~JpegCompressor()
    {
        jpeg_destroy_compress(&m_info);
        releaseBuffer();
    }
    JpegCompressor(const JpegCompressor &) = delete;
    JpegCompressor &operator=(const JpegCompressor &) = delete;

    // The rectangle as a JPEG image, appended to @p out; false on failure.
    bool compress(const SharedFrame &frame, const DamageRect &rect, int quality, int subsampling,
                  SharedUpdates::Bytes &out)
    {
        // Nothing with a destructor lives between setjmp and a longjmp to it; the output
        // buffer is a member, freed on either way out.
        if (setjmp(m_error.jump)) {
            jpeg_abort_compress(&m_info);
            releaseBuffer();
            return false;
        }
        jpeg_mem_dest(&m_info, &m_buffer, &m_size);
        m_info.image_width = JDIMENSION(rect.width);
        m_info.image_height = JDIMENSION(rect.height);
        m_info.input_components = 4;
        m_info.in_color_space = JCS_EXT_RGBX;
        jpeg_set_defaults(&m_info);
        jpeg_set_quality(&m_info, std::clamp(quality, 1, 100), TRUE);
        if (subsampling == 3) {
            jpeg_set_colorspace(&m_info, JCS_GRAYSCALE);
        } else {
            m_info.comp_info[0].h_samp_factor = subsampling == 0 ? 1 : 2;
            m_info.comp_info[0].v_samp_factor = subsampling == 1 ? 2 : 1;
        }
        jpeg_start_compress(&m_info, TRUE);
        while (m_info.next_scanline < m_info.image_height) {
            JSAMPROW row
                = const_cast<JSAMPROW>(pixelAt(frame, rect.x, rect.y + int(m_info.next_scanline)));
            jpeg_write_scanlines(&m_info, &row, 1);
        }
        jpeg_finish_compress(&m_info);
        out.insert(out.end(), m_buffer, m_buffer + m_size);
        releaseBuffer();
        return true;
    }

private:
    // libjpeg allocates the image's buffer with malloc, and grows it as it needs.
    void releaseBuffer()
    {
        std::free(m_buffer);
        m_buffer = nullptr;
        m_size = 0;
    }

    jpeg_compress_struct m_info {};
    JpegError m_error {};
    unsigned char *m_buffer = nullptr;
    unsigned long m_size = 0;
};

} // namespace

SharedUpdates::Bytes SharedUpdates::encodeRect(const SharedFrame &frame,
                                               const SharedEncoding &encoding,
                                               const DamageRect &rect)
{
    Bytes out;
    if (encoding.kind == SharedEncoding::Kind::Raw) {
        out.reserve(12 + std::size_t(4) * std::size_t(rect.width) * std::size_t(rect.height));
        putHeader(out, rect, encodingRaw);
        for (int y = rect.y; y < rect.y + rect.height; ++y) {
            const std::uint8_t *row = pixelAt(frame, rect.x, y);
            out.insert(out.end(), row, row + std::size_t(4) * std::size_t(rect.width));
        }
        return out;
    }
    putHeader(out, rect, encodingTight);
    if (solid(frame, rect)) {
        const std::uint8_t *p = pixelAt(frame, rect.x, rect.y);
        out.insert(out.end(), {tightFill, p[0], p[1], p[2]});
        return out;
    }
    thread_local std::vector<std::uint32_t> colours;
    thread_local std::vector<std::uint8_t> indices;
    if (paletteOf(frame, rect, paletteColours, colours, indices)) {
        if (!putPalette(out, rect, colours, indices))
            return Bytes();
        return out;
    }
    thread_local JpegCompressor compressor;
    Bytes jpeg;
    if (!compressor.compress(frame, rect, encoding.quality, encoding.subsampling, jpeg)
        || jpeg.size() > 0x3FFFFF)
        return Bytes();
    out.push_back(tightJpeg);
    putCompactLength(out, jpeg.size());
    out.insert(out.end(), jpeg.begin(), jpeg.end());
    return out;
}

std::vector<DamageRect> SharedUpdates::tightPieces(const std::vector<DamageRect> &rects)
{
    std::vector<DamageRect> pieces;
    for (const DamageRect &rect : rects) {
        for (int y = rect.y; y < rect.y + rect.height; y += sharedTightMaxHeight) {
            for (int x = rect.x; x < rect.x + rect.width; x += sharedTightMaxWidth)
                pieces.push_back({x, y, std::min(sharedTightMaxWidth, rect.x + rect.width - x),
                                  std::min(sharedTightMaxHeight, rect.y + rect.height - y)});
        }
    }
    return pieces;
}

std::vector<std::shared_ptr<const SharedUpdates::Bytes>>
SharedUpdates::encode(const SharedFrame &frame, const SharedEncoding &encoding,
                      const std::vector<DamageRect> &rects)
{
    std::vector<std::shared_ptr<Entry>> entries(rects.size());
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!(frame == m_frame)) {
            m_entries.clear();
            m_frame = frame;
        }
        for (std::size_t i = 0; i < rects.size(); ++i) {
            const DamageRect &r = rects[i];
            std::shared_ptr<Entry> &entry = m_entries[Key {encoding, r.x, r.y, r.width, r.height}];
            if (!entry)
                entry = std::make_shared<Entry>();
            else
                ++m_reused;
            entries[i] = entry;
        }
    }
    // Rectangles nobody has taken yet are encoded here, one at a time, so that threads that
    // come together each take different ones.
    for (std::size_t i = 0; i < rects.size(); ++i) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (entries[i]->claimed)
                continue;
            entries[i]->claimed = true;
        }
        std::shared_ptr<const Bytes> bytes;
        try {
            bytes = std::make_shared<const Bytes>(encodeRect(frame, encoding, rects[i]));
        } catch (...) {
            // Out of memory: the threads that wait for it must not wait for ever.
            bytes = std::make_shared<const Bytes>();
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            entries[i]->bytes = std::move(bytes);
            entries[i]->done = true;
            ++m_encoded;
        }
        m_finished.notify_all();
    }
    std::vector<std::shared_ptr<const Bytes>> out(rects.size());
    std::unique_lock<std::mutex> lock(m_mutex);
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const std::shared_ptr<Entry> &entry = entries[i];
        m_finished.wait(lock, [&entry] { return entry->done; });
        if (entry->bytes->empty())
            return {};
        out[i] = entry->bytes;
    }
    return out;
}

std::uint64_t SharedUpdates::encoded() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_encoded;
}

std::uint64_t SharedUpdates::reused() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reused;
}

} // namespace server
} // namespace korvane
