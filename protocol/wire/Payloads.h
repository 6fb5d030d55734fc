// The small payloads of the commands and replies. Each layout is described once, as its
// fields; the encoder that writes a payload and the view that reads it both go through those
// fields, side by side. The 92- and 72-byte configuration payloads have their own one
// description (config/DeviceConfig.h).
#pragma once

#include <algorithm>
#include <cstdint>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "config/Address.h"
#include "wire/Protocol.h"

namespace tarnel {

// How a field's value travels: its width and its byte order.
struct OctetKind {
    using Value = uint8_t;
    static constexpr int kWidth = 1;
    static Value Read(const uint8_t* bytes) { return bytes[0]; }
    static void Write(Value value, uint8_t* out) { out[0] = value; }
};
struct PortKind {  // big-endian
    using Value = uint16_t;
    static constexpr int kWidth = 2;
    static Value Read(const uint8_t* bytes) { return PortFromBytes(bytes); }
    static void Write(Value value, uint8_t* out) { WritePortBytes(value, out); }
};
struct AddressKind {  // host order here, network order on the wire
    using Value = uint32_t;
    static constexpr int kWidth = 4;
    static Value Read(const uint8_t* bytes) { return HostAddressFromBytes(bytes); }
    static void Write(Value value, uint8_t* out) { WriteNetworkBytes(value, out); }
};
struct MacKind {
    using Value = MacAddress;
    static constexpr int kWidth = 6;
    static Value Read(const uint8_t* bytes) {
        Value mac{};
        std::copy_n(bytes, kWidth, mac.begin());
        return mac;
    }
    static void Write(const Value& value, uint8_t* out) { std::copy_n(value.begin(), kWidth, out); }
};

// A field of a payload: its kind, at an offset from the payload's first byte.
template <class Kind>
struct Field {
    int offset;
    constexpr int end() const { return offset + Kind::kWidth; }
};

// The layouts, each field after the one before it; kSize is the payload's length.

// Network values (command 1, reply 33).
struct NetworkLayout {
    static constexpr Field<AddressKind> ip{0};
    static constexpr Field<AddressKind> mask{ip.end()};
    static constexpr Field<AddressKind> gate{mask.end()};
    static constexpr int kSize = gate.end();
};
// A channel 1..8 and its local or remote port (commands 2 and 3, replies 34 and 35).
struct ChannelPortLayout {
    static constexpr Field<OctetKind> channel{0};
    static constexpr Field<PortKind> port{channel.end()};
    static constexpr int kSize = port.end();
};
// A channel and its serial settings byte (command 4, reply 36).
struct ChannelSerialLayout {
    static constexpr Field<OctetKind> channel{0};
    static constexpr Field<OctetKind> serial{channel.end()};
    static constexpr int kSize = serial.end();
};
// A channel and its remote address (command 5, reply 37).
struct ChannelAddressLayout {
    static constexpr Field<OctetKind> channel{0};
    static constexpr Field<AddressKind> address{channel.end()};
    static constexpr int kSize = address.end();
};
// The length of the reply asked for (commands 17, 18 and 65).
struct RequestLayout {
    static constexpr Field<OctetKind> asked{0};
    static constexpr int kSize = asked.end();
};
// A MAC (command 67, reply 66).
struct MacLayout {
    static constexpr Field<MacKind> mac{0};
    static constexpr int kSize = mac.end();
};
// Whether the device took a MAC: kMacSetSuccess, or anything else for no (reply 68).
struct MacSetLayout {
    static constexpr Field<OctetKind> result{0};
    static constexpr int kSize = result.end();
};

// A payload's own bytes, apart from a whole frame's (FrameView).
struct PayloadBytes {
    QByteArrayView bytes;
};

// A payload's bytes read through its layout's fields. A payload shorter than its layout is
// told by whole() and shortfall(); its missing bytes read 0, nothing is read past its end.
template <class Layout>
class PayloadView {
  public:
    explicit PayloadView(FrameView frame) : m_payload(frame.payloadBytes()) {}
    explicit PayloadView(PayloadBytes payload) : m_payload(payload.bytes) {}

    bool whole() const { return m_payload.size() >= Layout::kSize; }
    // Why the payload cannot be read whole; empty when it can.
    QString shortfall() const {
        return whole() ? QString()
                       : QStringLiteral("a %1-byte payload where %2 are needed")
                             .arg(m_payload.size())
                             .arg(Layout::kSize);
    }

  protected:
    template <class Kind>
    typename Kind::Value Read(Field<Kind> field) const {
        uint8_t bytes[Kind::kWidth] = {};
        const qsizetype held =
            std::clamp<qsizetype>(m_payload.size() - field.offset, 0, Kind::kWidth);
        std::copy_n(reinterpret_cast<const uint8_t*>(m_payload.data()) + field.offset, held, bytes);
        return Kind::Read(bytes);
    }

  private:
    QByteArrayView m_payload;
};

// A payload written through its layout's fields; bytes no field is given stay 0.
template <class Layout>
class PayloadWriter {
  public:
    template <class Kind>
    PayloadWriter& Set(Field<Kind> field, const typename Kind::Value& value) {
        Kind::Write(value, reinterpret_cast<uint8_t*>(m_bytes.data()) + field.offset);
        return *this;
    }
    QByteArray bytes() const { return m_bytes; }

  private:
    QByteArray m_bytes{Layout::kSize, '\0'};
};

// Each layout's encoder and view. A channel is the channel number 1..8; only its low byte
// goes on the wire.

inline QByteArray NetworkPayload(uint32_t ip, uint32_t mask, uint32_t gate) {
    using L = NetworkLayout;
    return PayloadWriter<L>().Set(L::ip, ip).Set(L::mask, mask).Set(L::gate, gate).bytes();
}
class NetworkView : public PayloadView<NetworkLayout> {
  public:
    using PayloadView::PayloadView;
    uint32_t ip() const { return Read(NetworkLayout::ip); }
    uint32_t mask() const { return Read(NetworkLayout::mask); }
    uint32_t gate() const { return Read(NetworkLayout::gate); }
};

inline QByteArray ChannelPortPayload(int channel, uint16_t port) {
    using L = ChannelPortLayout;
    return PayloadWriter<L>().Set(L::channel, uint8_t(channel)).Set(L::port, port).bytes();
}
class ChannelPortView : public PayloadView<ChannelPortLayout> {
  public:
    using PayloadView::PayloadView;
    uint8_t channel() const { return Read(ChannelPortLayout::channel); }
    uint16_t port() const { return Read(ChannelPortLayout::port); }
};

inline QByteArray ChannelSerialPayload(int channel, uint8_t serial) {
    using L = ChannelSerialLayout;
    return PayloadWriter<L>().Set(L::channel, uint8_t(channel)).Set(L::serial, serial).bytes();
}
class ChannelSerialView : public PayloadView<ChannelSerialLayout> {
  public:
    using PayloadView::PayloadView;
    uint8_t channel() const { return Read(ChannelSerialLayout::channel); }
    uint8_t serial() const { return Read(ChannelSerialLayout::serial); }
};

inline QByteArray ChannelAddressPayload(int channel, uint32_t address) {
    using L = ChannelAddressLayout;
    return PayloadWriter<L>().Set(L::channel, uint8_t(channel)).Set(L::address, address).bytes();
}
class ChannelAddressView : public PayloadView<ChannelAddressLayout> {
  public:
    using PayloadView::PayloadView;
    uint8_t channel() const { return Read(ChannelAddressLayout::channel); }
    uint32_t address() const { return Read(ChannelAddressLayout::address); }
};

inline QByteArray RequestPayload(uint8_t asked) {
    return PayloadWriter<RequestLayout>().Set(RequestLayout::asked, asked).bytes();
}
class RequestView : public PayloadView<RequestLayout> {
  public:
    using PayloadView::PayloadView;
    uint8_t asked() const { return Read(RequestLayout::asked); }
};

inline QByteArray MacPayload(const MacAddress& mac) {
    return PayloadWriter<MacLayout>().Set(MacLayout::mac, mac).bytes();
}
class MacView : public PayloadView<MacLayout> {
  public:
    using PayloadView::PayloadView;
    MacAddress mac() const { return Read(MacLayout::mac); }
};

inline QByteArray MacSetPayload(bool taken) {
    return PayloadWriter<MacSetLayout>()
        .Set(MacSetLayout::result, taken ? kMacSetSuccess : uint8_t(0))
        .bytes();
}
class MacSetView : public PayloadView<MacSetLayout> {
  public:
    using PayloadView::PayloadView;
    bool taken() const { return Read(MacSetLayout::result) == kMacSetSuccess; }
};

}  // namespace tarnel
