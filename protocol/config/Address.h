// IPv4 address forms. A host-order address has the first octet in its most significant
// byte, as the address controls exchange it; frames and the history file carry the octets
// first-first.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

#include "base/Failure.h"

namespace tarnel {

// Value of an address field that holds the octets first-first when stored little-endian.
constexpr uint32_t ToNetworkField(uint32_t hostAddress) {
    return ((hostAddress & 0xFFu) << 24) | ((hostAddress & 0xFF00u) << 8) |
           ((hostAddress >> 8) & 0xFF00u) | (hostAddress >> 24);
}
constexpr uint32_t FromNetworkField(uint32_t field) {
    return ToNetworkField(field);
}

// Host-order address from four octets in dotted order.
constexpr uint32_t HostAddress(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | uint32_t(d);
}
// Host-order address from four bytes in network order.
inline uint32_t HostAddressFromBytes(const uint8_t* bytes) {
    return HostAddress(bytes[0], bytes[1], bytes[2], bytes[3]);
}
// Writes the host-order address as four bytes, first octet first.
inline void WriteNetworkBytes(uint32_t hostAddress, uint8_t* out) {
    out[0] = uint8_t(hostAddress >> 24);
    out[1] = uint8_t(hostAddress >> 16);
    out[2] = uint8_t(hostAddress >> 8);
    out[3] = uint8_t(hostAddress);
}

// Ports travel big-endian.
inline uint16_t PortFromBytes(const uint8_t* bytes) {
    return uint16_t((bytes[0] << 8) | bytes[1]);
}
inline void WritePortBytes(uint16_t port, uint8_t* out) {
    out[0] = uint8_t(port >> 8);
    out[1] = uint8_t(port & 0xFF);
}

// "%d.%d.%d.%d", first octet first.
QString DottedAddress(uint32_t hostAddress);

// One decimal octet 0..255 as a dotted address writes it; false for anything else.
bool ParseOctet(const QString& text, int* octet);
// Strict dotted-quad parse; returns false for anything else.
bool ParseDottedAddress(const QString& text, uint32_t* hostAddress);
// A spelling of numbers that is not a strict dotted quad (0x7f.0.0.1, 127.0.0.011, 127.1,
// 2130706433): what the C library's resolver, and the programs on it, read it as. Nothing
// for a dotted quad or for text that is no such spelling.
std::optional<uint32_t> OtherNumericReading(const QString& text);

// Network values a unit cannot live with: each is done, or why not, a Failure of the value
// (Failure::address) that At(failure, key) names ("ip 0.0.0.0: in 0.0.0.0/8, ...").
// A unit's own address: not in 0.0.0.0/8, multicast 224.0.0.0/4 or the reserved 240.0.0.0/4
// (255.255.255.255 with it). Loopback stays allowed: simulated units live there.
Expected<void> CheckUnitAddress(uint32_t ip);
// A mask: contiguous ones, and not 0.0.0.0.
Expected<void> CheckMask(uint32_t mask);
// A gateway: 0.0.0.0 (none) or a unicast address.
Expected<void> CheckGateway(uint32_t gateway);
// Not its subnet's own network or broadcast address under a mask of /0 to /30.
Expected<void> CheckSubnet(uint32_t ip, uint32_t mask);
// All of the above for the values given, each named by its key ("ip", "mask", "gateway"); none
// when all hold. Texts says them: "ip 0.0.0.0: ...; mask 0.0.0.0: ...".
std::vector<Failure> NetworkFaults(std::optional<uint32_t> ip, std::optional<uint32_t> mask,
                                   std::optional<uint32_t> gateway);

using MacAddress = std::array<uint8_t, 6>;

// "%02X-%02X-%02X-%02X-%02X-%02X"
QString FormatMac(const uint8_t* bytes);
// A MAC no unit has: the multicast bit of its first byte set (the broadcast MAC with it) or
// all zero; done when a unit may have it. A unit is read whatever MAC it reports; this is for
// MACs a person names to find one by.
Expected<void> CheckUnitMac(const MacAddress& mac);
// A MAC's failure of cause, the MAC as FormatMac writes it.
Failure MacFault(Cause cause, const MacAddress& mac);
// Strict MAC text for documents, files and commands: six pairs of hex digits (either case)
// joined by '-' or all by ':'; false for anything else (written back always as FormatMac). The page
// keeps its own lenient reading of its edit.
bool ParseMacStrict(const QString& text, MacAddress* mac);

}  // namespace tarnel
