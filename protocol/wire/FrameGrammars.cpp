/*
 * Tells the scanner how many bytes to hold before a length byte is judged, and how long the whole
 * frame then is. Replies of an unknown code start no frame at all, while commands of an unknown
 * code are accepted up to the buffer's size. Neither grammar has any state, so one constant object
 * of each serves all callers.
 */
#include "wire/FrameGrammars.h"

#include "config/DeviceConfig.h"
#include "wire/FrameDescription.h"
#include "wire/Payloads.h"
#include "wire/Protocol.h"

namespace tarnel {

namespace {

class ReplyFrameGrammar final : public FrameGrammar {
  public:
    int MinimumLength(uint8_t code) const override {
        switch (Reply(code)) {
            case RPL_NETWORK:
                return NetworkLayout::kSize + kFrameOverhead;
            case RPL_LOCAL_PORT:
            case RPL_REMOTE_PORT:
                return ChannelPortLayout::kSize + kFrameOverhead;
            case RPL_SERIAL:
                return ChannelSerialLayout::kSize + kFrameOverhead;
            case RPL_REMOTE_IP:
                return ChannelAddressLayout::kSize + kFrameOverhead;
            case RPL_CONFIRM:
            case RPL_CONFIG:
                // The shorter form sets the wait: holding out for 100 bytes would keep a complete
                // 80-byte frame waiting for data that may not come.
                return kConfigPayloadShort + kFrameOverhead;
            case RPL_MAC:
                return MacLayout::kSize + kFrameOverhead;
            case RPL_SET_MAC:
                return MacSetLayout::kSize + kFrameOverhead;
            case RPL_FAILED:
                return kFrameOverhead;
            default:
                return 0;
        }
    }

    int FrameLength(uint8_t code, uint8_t payloadLength) const override {
        switch (Reply(code)) {
            case RPL_CONFIRM:
            case RPL_CONFIG:
                if (payloadLength == kConfigPayloadShort || payloadLength == kConfigPayloadLong) {
                    return payloadLength + kFrameOverhead;
                }
                return 0;
            case RPL_FAILED:
                // The device's failure report is taken whatever its length byte says.
                return kFrameOverhead;
            default: {
                const int minimum = MinimumLength(code);
                // The sum is an int and cannot wrap. A local port reply has a minimum of 11, so
                // only length byte 3 passes.
                if (minimum == 0 || payloadLength + kFrameOverhead != minimum) {
                    return 0;
                }
                return minimum;
            }
        }
    }
};

class CommandFrameGrammar final : public FrameGrammar {
  public:
    int MinimumLength(uint8_t code) const override {
        const int n = CommandPayloadLength(code);
        // For an unknown code the eight bytes of the envelope are enough to go on and look at its
        // length byte.
        return n > 0 ? n + kFrameOverhead : kFrameOverhead;
    }

    int FrameLength(uint8_t code, uint8_t payloadLength) const override {
        const int n = CommandPayloadLength(code);
        if (n > 0) {
            return payloadLength == n ? n + kFrameOverhead : 0;
        }
        const int length = payloadLength + kFrameOverhead;
        // Length byte 192 gives 200 and just fits; 193 gives 201, a frame the buffer could never
        // hold whole.
        return length <= kFrameBufferSize ? length : 0;
    }
};

}  // namespace

const FrameGrammar& ReplyGrammar() {
    // Built on the first call and kept until the program ends, so a FrameReassembler may hold it
    // by reference.
    static const ReplyFrameGrammar grammar;
    return grammar;
}

const FrameGrammar& CommandGrammar() {
    static const CommandFrameGrammar grammar;
    return grammar;
}

}  // namespace tarnel
