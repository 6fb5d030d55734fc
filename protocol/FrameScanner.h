// Reassembly of frames from a byte stream cut at arbitrary places, with the three-byte
// resynchronisation after a frame start whose length byte is wrong. Used for replies by the
// page and for commands by the device simulator.
#pragma once

#include <cstdint>
#include <functional>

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

// Appends an arrival of at most bufferSize bytes. When it would not fit behind the held
// bytes, the held bytes are dropped first, so the buffer is never written past its end.
void AppendArrival(uint8_t* buffer, uint32_t& length, const uint8_t* data, int count,
                   int bufferSize);

struct ScanHandlers {
    std::function<void(const uint8_t* frame, int frameLength)> onFrame;
    // A frame start with a wrong length byte, before it is skipped by three bytes. Optional.
    std::function<void(const uint8_t* frameStart)> onBadLength;
};

// Scans the held bytes, hands every complete frame to onFrame in order, then keeps an
// incomplete frame at the front, or only the last three bytes when nothing was found.
void ScanFrames(uint8_t* buffer, uint32_t& length, const FrameGrammar& grammar,
                const ScanHandlers& handlers);

// The grammar of the device's replies (codes 33..37, 49, 50, 66, 68, 226).
const FrameGrammar& ReplyGrammar();

}  // namespace tarnel
