// Reassembly of frames from a byte stream cut at arbitrary places, with the three-byte
// resynchronisation after a frame start whose length byte is wrong. Used for replies by the
// page and for commands by the device simulator.
#pragma once

#include <cstdint>
#include <functional>

#include "wire/Protocol.h"

namespace tarnel {

class FrameGrammar {
  public:
    virtual ~FrameGrammar() = default;
    // Bytes that must be held from a frame start before its length byte is examined;
    // 0 when the code starts no frame (its FA FB is ordinary data).
    virtual int MinimumLength(uint8_t code) const = 0;
    // Whole frame length for this code and length byte; 0 when the length byte is wrong.
    virtual int FrameLength(uint8_t code, uint8_t payloadLength) const = 0;
};

// Feeds an arrival of any size without giving up a byte of it: appends what fits behind the
// held bytes, calls scan (which consumes every complete frame) and goes on with the rest, so
// the buffer is never written past bufferSize. scan runs at least once, also for count 0.
// Only a scan that leaves the buffer full (nothing in it can become a frame within bufferSize
// bytes) makes the held bytes go. A negative count is ignored.
void FeedArrival(uint8_t* buffer, uint32_t& length, int bufferSize, const uint8_t* data, int count,
                 const std::function<void()>& scan);

struct ScanHandlers {
    std::function<void(const uint8_t* frame, int frameLength)> onFrame;
    // A frame start with a wrong length byte, before it is skipped by three bytes. Optional.
    std::function<void(const uint8_t* frameStart)> onBadLength;
    // Given: a frame whose last four bytes are not 00 00 FC FD is no frame (a torn one, its
    // length byte reaching into what came next). It is told here and skipped by three bytes,
    // so that the scan picks up at the next frame start. Not given: the length byte alone
    // decides.
    std::function<void(const uint8_t* frameStart, int frameLength)> onBadTrailer;
};

// Scans the held bytes, hands every complete frame to onFrame in order, then keeps an
// incomplete frame at the front, or only the last three bytes when nothing was found.
void ScanFrames(uint8_t* buffer, uint32_t& length, const FrameGrammar& grammar,
                const ScanHandlers& handlers);

// What a reassembly does around each scan: beforeScan before it, afterScan after it with the
// bytes held before it (positions the handlers saw count from the start of those).
struct ScanHooks {
    std::function<void()> beforeScan;
    std::function<void(uint32_t heldBefore)> afterScan;
};

// The one reassembly of an arrival into the bytes held in buffer: FeedArrival, and a scan each
// time the held bytes can hold a frame (waitForShortest: not below the shortest frame, 8
// bytes, as the page's decoder and the simulator wait; otherwise every time).
void Reassemble(uint8_t* buffer, uint32_t& length, const FrameGrammar& grammar,
                bool waitForShortest, const uint8_t* data, int count, const ScanHandlers& handlers,
                const ScanHooks& hooks = {});

// One connection's reassembly with its own held bytes.
class FrameReassembler {
  public:
    FrameReassembler(const FrameGrammar& grammar, bool waitForShortest)
        : m_grammar(grammar), m_waitForShortest(waitForShortest) {}

    // Feeds an arrival of any size; the handlers see each frame, in order, as the scan finds it.
    void Feed(const uint8_t* data, int count, const ScanHandlers& handlers,
              const ScanHooks& hooks = {}) {
        Reassemble(m_buffer, m_length, m_grammar, m_waitForShortest, data, count, handlers, hooks);
    }
    void Reset() { m_length = 0; }
    uint32_t held() const { return m_length; }
    const uint8_t* data() const { return m_buffer; }
    // Gives up the first count held bytes.
    void Drop(uint32_t count);

  private:
    const FrameGrammar& m_grammar;
    bool m_waitForShortest;
    uint8_t m_buffer[kFrameBufferSize] = {};
    uint32_t m_length = 0;
};

}  // namespace tarnel
