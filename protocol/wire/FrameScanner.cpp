/*
 * Collects arriving bytes in a fixed buffer and cuts complete frames out of them. FeedArrival
 * copies as much as fits and calls the scan after each piece; ScanFrames hands frames to the
 * handlers and moves the unfinished rest to the front, which makes room for the next piece.
 * Reassemble joins the two and puts the hooks around each scan. Buffer and length belong to the
 * caller and carry the rest from one arrival to the next.
 */
#include "wire/FrameScanner.h"

#include <algorithm>
#include <cstring>

#include "wire/Protocol.h"

namespace tarnel {

void FeedArrival(uint8_t* buffer, uint32_t& length, int bufferSize, const uint8_t* data, int count,
                 const std::function<void()>& scan) {
    if (count < 0 || bufferSize <= 0) {
        return;
    }
    int taken = 0;
    for (;;) {
        // With a buffer of 100 holding 90, an arrival of 30 is taken as 10, then, if the scan
        // empties the buffer, as the remaining 20.
        const int room = length < uint32_t(bufferSize) ? bufferSize - int(length) : 0;
        const int piece = std::min(count - taken, room);
        if (piece > 0) {
            std::memcpy(buffer + length, data + taken, size_t(piece));
            length += uint32_t(piece);
            taken += piece;
        }
        scan();
        if (taken >= count) {
            return;
        }
        // The scan freed nothing, so no further byte could ever enter; the content is dropped to
        // let the rest of the arrival in.
        if (length >= uint32_t(bufferSize)) {
            length = 0;
        }
    }
}

namespace {

bool HasTrailer(const uint8_t* frame, int length) {
    const uint8_t* end = frame + length - 4;
    return end[0] == 0 && end[1] == 0 && end[2] == kFrameEnd0 && end[3] == kFrameEnd1;
}

}  // namespace

void ScanFrames(uint8_t* buffer, uint32_t& length, const FrameGrammar& grammar,
                const ScanHandlers& handlers) {
    const int64_t held = length;
    int64_t mark = -1;
    int64_t pos = 0;
    // The four bytes read below, FA FB, code and length, must all be held.
    while (pos + 3 < held) {
        const uint8_t* p = buffer + pos;
        if (p[0] != 0xFA || p[1] != 0xFB) {
            ++pos;
            continue;
        }
        const int minimum = grammar.MinimumLength(p[2]);
        if (minimum <= 0) {
            ++pos;
            continue;
        }
        // The frame may still be arriving: it is kept from its first byte, and the next scan
        // starts there.
        if (held < pos + minimum) {
            mark = pos;
            break;
        }
        const int frameLength = grammar.FrameLength(p[2], p[3]);
        if (frameLength <= 0) {
            if (handlers.onBadLength) {
                handlers.onBadLength(p);
            }
            // Only FA FB and the code are skipped, since a real frame may begin within the bytes
            // that follow.
            pos += 3;
            continue;
        }
        if (held < pos + frameLength) {
            mark = pos;
            break;
        }
        // The trailer is checked only for a caller that supplies onBadTrailer; otherwise a frame
        // is accepted by its length alone.
        if (handlers.onBadTrailer && !HasTrailer(p, frameLength)) {
            handlers.onBadTrailer(p, frameLength);
            pos += 3;
            continue;
        }
        if (handlers.onFrame) {
            // The pointer leads into the buffer and holds only during the call, as the bytes are
            // moved afterwards.
            handlers.onFrame(p, frameLength);
        }
        pos += frameLength;
        // If nothing further matches, mark stays here, and the bytes behind the last frame are
        // kept for the next scan.
        mark = pos;
    }

    if (mark < 0) {
        // Nothing found: only the last three bytes can still start a frame.
        if (held > 3) {
            // Of 10 bytes held, those at 7 to 9 move to the front. memmove, because the ranges can
            // overlap.
            std::memmove(buffer, buffer + held - 3, 3);
            length = 3;
        }
    } else if (mark > 0) {
        const int64_t rest = held - mark;
        if (rest > 0) {
            std::memmove(buffer, buffer + mark, size_t(rest));
        }
        length = uint32_t(rest);
    }
}

void Reassemble(uint8_t* buffer, uint32_t& length, const FrameGrammar& grammar,
                bool waitForShortest, const uint8_t* data, int count, const ScanHandlers& handlers,
                const ScanHooks& hooks) {
    FeedArrival(buffer, length, kFrameBufferSize, data, count, [&] {
        // Too few bytes for even the shortest frame: neither the hooks nor the scan run.
        if (waitForShortest && length < uint32_t(kFrameOverhead)) {
            return;
        }
        if (hooks.beforeScan) {
            hooks.beforeScan();
        }
        // Saved because ScanFrames changes length, while afterScan is given the count from before
        // the scan.
        const uint32_t held = length;
        ScanFrames(buffer, length, grammar, handlers);
        if (hooks.afterScan) {
            hooks.afterScan(held);
        }
    });
}

void FrameReassembler::Drop(uint32_t count) {
    // Limited to what is held, or the unsigned subtraction below would wrap: dropping 9 of 5 bytes
    // leaves 0.
    count = std::min(count, m_length);
    std::memmove(m_buffer, m_buffer + count, m_length - count);
    m_length -= count;
}

}  // namespace tarnel
