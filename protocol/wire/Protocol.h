// Wire constants shared by the tool and the device simulator.
#pragma once

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace tarnel {

constexpr quint16 kDevicePort = 65530;
constexpr int kFrameBufferSize = 200;  // every frame and reassembly area is this big
constexpr int kChannelCount = 8;

constexpr uint8_t kFrameStart0 = 0xFA;
constexpr uint8_t kFrameStart1 = 0xFB;
constexpr uint8_t kFrameEnd0 = 0xFC;
constexpr uint8_t kFrameEnd1 = 0xFD;
constexpr int kFrameOverhead = 8;  // FA FB code n ... 00 00 FC FD

// Command codes (tool -> device), a type of their own so that no other number passes for one.
enum class Command : uint8_t {
    CMD_SET_NETWORK = 1,
    CMD_SET_LOCAL_PORT = 2,
    CMD_SET_REMOTE_PORT = 3,
    CMD_SET_SERIAL = 4,
    CMD_SET_REMOTE_IP = 5,
    CMD_CONFIRM = 17,
    CMD_QUERY_CONFIG = 18,
    CMD_QUERY_MAC = 65,
    CMD_SET_MAC = 67,
};
using enum Command;  // CMD_SET_MAC as the wire's tables name it

// Reply codes (device -> tool).
enum class Reply : uint8_t {
    RPL_NETWORK = 33,
    RPL_LOCAL_PORT = 34,
    RPL_REMOTE_PORT = 35,
    RPL_SERIAL = 36,
    RPL_REMOTE_IP = 37,
    RPL_CONFIRM = 49,
    RPL_CONFIG = 50,
    RPL_MAC = 66,
    RPL_SET_MAC = 68,
    RPL_FAILED = 226,
};
using enum Reply;

// The byte a code is on the wire.
constexpr uint8_t Code(Command c) {
    return uint8_t(c);
}
constexpr uint8_t Code(Reply r) {
    return uint8_t(r);
}

constexpr uint8_t kConfigPayloadLong = 92;   // 100-byte configuration frame
constexpr uint8_t kConfigPayloadShort = 72;  // 80-byte configuration frame, channels 1..3 only
constexpr uint8_t kMacSetSuccess = 0x45;

// Payload length a command must carry; 0 for a code that is not a command.
int CommandPayloadLength(uint8_t code);
inline int CommandPayloadLength(Command code) {
    return CommandPayloadLength(Code(code));
}

// Frame envelope around a payload: FA FB code n payload 00 00 FC FD.
QByteArray MakeFrame(uint8_t code, QByteArrayView payload);
inline QByteArray MakeFrame(Command code, QByteArrayView payload) {
    return MakeFrame(Code(code), payload);
}
inline QByteArray MakeFrame(Reply code, QByteArrayView payload) {
    return MakeFrame(Code(code), payload);
}

// A frame read through its envelope instead of by offsets: its code, its length byte and its
// payload. Code and length read 0 past the end of a shorter piece.
class FrameView {
  public:
    FrameView(QByteArrayView frame) : m_frame(frame) {}  // NOLINT: a view of any frame's bytes
    uint8_t code() const { return at(2); }
    // The code read as a command or as a reply (any byte: compare it with a named code).
    Command command() const { return Command(code()); }
    Reply reply() const { return Reply(code()); }
    uint8_t payloadLength() const { return at(3); }
    // The payload's first byte (the byte after the length byte).
    const uint8_t* payload() const { return reinterpret_cast<const uint8_t*>(m_frame.data()) + 4; }
    uint8_t payloadByte(qsizetype k) const { return at(4 + k); }
    // The payload as far as the piece holds it, at most its length byte's count of bytes.
    QByteArrayView payloadBytes() const {
        const qsizetype held = m_frame.size() - 4;
        return held <= 0 ? QByteArrayView()
                         : m_frame.sliced(4, held < payloadLength() ? held : payloadLength());
    }
    qsizetype size() const { return m_frame.size(); }
    // The first n bytes where the payload starts, whatever the length byte says; nullopt when
    // the piece holds fewer.
    std::optional<QByteArrayView> bytesAtPayload(qsizetype n) const {
        return m_frame.size() < n + 4 ? std::nullopt
                                      : std::optional<QByteArrayView>(m_frame.sliced(4, n));
    }

  private:
    uint8_t at(qsizetype k) const { return k < m_frame.size() ? uint8_t(m_frame[k]) : 0; }
    QByteArrayView m_frame;
};

// Whether a reply's first bytes after its header are the command's payload, as an echo carries
// it (whatever the reply's own length byte says).
inline bool CarriesPayloadOf(FrameView reply, FrameView command) {
    const std::optional<QByteArrayView> carried = reply.bytesAtPayload(command.payloadLength());
    return carried && *carried == command.payloadBytes();
}

// Serial settings byte: bits 0..3 baud code, bit 4 two stop bits, bit 5 eight data bits,
// bits 6..7 parity (1 odd, 2 even).
uint8_t EncodeSerialByte(uint8_t baudIndex, uint8_t dataBitsIndex, uint8_t parityIndex,
                         uint8_t stopBitsIndex);

struct SerialSettings {
    int baudRate;  // bit/s, or -1 for an invalid baud code
    int stopFlag;  // 0 one stop bit, 1 two
    int dataFlag;  // 0 seven data bits, 1 eight
    int parity;    // 0 none, 1 odd, 2 even, 3 passed on as is

    // The bits one byte takes on the line: start bit, data bits, parity bit, stop bits.
    int BitsPerByte() const { return 1 + (7 + dataFlag) + (parity == 0 ? 0 : 1) + (1 + stopFlag); }
};
SerialSettings DecodeSerialByte(uint8_t value);
// "9600 8N1"; the byte in hex when it has no readable form.
QString SerialText(uint8_t serial);

// The rates the device knows, by baud code 1..8 (code = index + 1).
constexpr int kBaudRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
constexpr int kBaudCodeCount = 8;

// Baud rate of a code 1..8, -1 otherwise.
int BaudRateOfCode(int code);
// Baud code 1..8 of a rate the device knows, 0 otherwise.
int BaudCodeOfRate(int rate);

// Code of the reply that answers a command (33..37, 49, 50, 66, 68); 0 for a non-command.
uint8_t ReplyCodeOf(uint8_t command);

}  // namespace tarnel
