#include "config/Address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include <QRegularExpression>
#include <QStringList>

namespace tarnel {

// Written by hand rather than through a format: every result, document and journal line names
// addresses, a thousand units' runs many thousand times.
QString DottedAddress(uint32_t hostAddress) {
    char text[16];
    char* at = text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned octet = (hostAddress >> shift) & 0xFFu;
        if (octet >= 100) {
            *at++ = char('0' + octet / 100);
        }
        if (octet >= 10) {
            *at++ = char('0' + octet / 10 % 10);
        }
        *at++ = char('0' + octet % 10);
        *at++ = '.';
    }
    return QString::fromLatin1(text, at - text - 1);
}

bool ParseOctet(const QString& text, int* octet) {
    // Digits only: no sign, no blanks, no hex, and no leading zero, which other parsers read
    // as octal.
    if (text.isEmpty() || text.size() > 3 || (text.size() > 1 && text[0] == QLatin1Char('0'))) {
        return false;
    }
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    // Three digits at most, so toInt cannot overflow; 999 is the largest value that reaches the
    // next check.
    const int value = text.toInt();
    if (value > 255) {
        return false;
    }
    *octet = value;
    return true;
}

bool ParseDottedAddress(const QString& text, uint32_t* hostAddress) {
    // split keeps empty parts, so "1..2.3" also has four parts and is turned down by ParseOctet.
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4) {
        return false;
    }
    uint32_t value = 0;
    for (const QString& part : parts) {
        int octet = 0;
        if (!ParseOctet(part, &octet)) {
            return false;
        }
        value = (value << 8) | uint32_t(octet);
    }
    // A null pointer is allowed, for callers that only want to know whether the text is valid.
    if (hostAddress != nullptr) {
        *hostAddress = value;
    }
    return true;
}

std::optional<uint32_t> OtherNumericReading(const QString& text) {
    // One to four numbers joined by dots, each decimal, octal (a leading 0) or hex (0x).
    static const QRegularExpression numbers(
        QStringLiteral("^(?:0[xX][0-9A-Fa-f]*|[0-9]+)(?:\\.(?:0[xX][0-9A-Fa-f]*|[0-9]+)){0,3}$"));
    in_addr read{};
    if (ParseDottedAddress(text, nullptr) || !numbers.match(text).hasMatch() ||
        inet_aton(text.toLatin1().constData(), &read) == 0) {
        return std::nullopt;
    }
    return ntohl(read.s_addr);
}

namespace {

bool MulticastOrReserved(uint32_t address) {
    return (address >> 28) >= 0xE;
}

// Counts the leading ones and stops at the first zero, so for a mask with gaps it gives only the
// length of the first run.
int PrefixLength(uint32_t mask) {
    int bits = 0;
    while (bits < 32 && (mask & (0x80000000u >> bits)) != 0) {
        ++bits;
    }
    return bits;
}

Failure UnitValueFault(Cause cause, uint32_t value) {
    Failure fault{cause};
    fault.address = value;
    return fault;
}

}  // namespace

Expected<void> CheckUnitAddress(uint32_t ip) {
    if ((ip >> 24) == 0) {
        return UnitValueFault(Cause::thisNetwork, ip);
    }
    if (ip == 0xFFFFFFFFu) {
        return UnitValueFault(Cause::broadcastAddress, ip);
    }
    if ((ip >> 28) == 0xE) {
        return UnitValueFault(Cause::multicastAddress, ip);
    }
    if (MulticastOrReserved(ip)) {
        return UnitValueFault(Cause::reservedAddress, ip);
    }
    return {};
}

Expected<void> CheckMask(uint32_t mask) {
    if (mask == 0) {
        return UnitValueFault(Cause::noMask, mask);
    }
    const int bits = PrefixLength(mask);
    if (bits < 32 && (mask << bits) != 0) {
        return UnitValueFault(Cause::gappedMask, mask);
    }
    return {};
}

Expected<void> CheckGateway(uint32_t gateway) {
    if (MulticastOrReserved(gateway)) {
        return UnitValueFault(Cause::noGateway, gateway);
    }
    return {};
}

Expected<void> CheckSubnet(uint32_t ip, uint32_t mask) {
    if (!CheckMask(mask) || PrefixLength(mask) > 30) {
        return {};
    }
    const bool network = (ip & ~mask) == 0;
    if (!network && (ip & ~mask) != ~mask) {
        return {};
    }
    Failure fault = UnitValueFault(network ? Cause::subnetNetwork : Cause::subnetBroadcast, ip);
    fault.limit = PrefixLength(mask);
    return fault;
}

std::vector<Failure> NetworkFaults(std::optional<uint32_t> ip, std::optional<uint32_t> mask,
                                   std::optional<uint32_t> gateway) {
    std::vector<Failure> faults;
    const auto check = [&faults](const char* key, const Expected<void>& checked) {
        if (!checked) {
            faults.push_back(At(checked.error(), QLatin1String(key)));
        }
    };
    if (ip) {
        check("ip", CheckUnitAddress(*ip));
    }
    if (mask) {
        check("mask", CheckMask(*mask));
    }
    if (gateway) {
        check("gateway", CheckGateway(*gateway));
    }
    if (ip && mask && faults.empty()) {
        check("ip", CheckSubnet(*ip, *mask));
    }
    return faults;
}

QString FormatMac(const uint8_t* bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    char text[17];
    for (int i = 0; i < 6; ++i) {
        text[3 * i] = kHex[bytes[i] >> 4];
        text[3 * i + 1] = kHex[bytes[i] & 0x0F];
        if (i < 5) {
            text[3 * i + 2] = '-';
        }
    }
    return QString::fromLatin1(text, sizeof text);
}

Failure MacFault(Cause cause, const MacAddress& mac) {
    Failure failure{cause};
    failure.detail = FormatMac(mac.data());
    return failure;
}

Expected<void> CheckUnitMac(const MacAddress& mac) {
    const auto fault = [&mac](Cause cause) { return MacFault(cause, mac); };
    if (std::all_of(mac.begin(), mac.end(), [](uint8_t b) { return b == 0xFF; })) {
        return fault(Cause::broadcastMac);
    }
    if ((mac[0] & 0x01) != 0) {
        return fault(Cause::multicastMac);
    }
    if (std::all_of(mac.begin(), mac.end(), [](uint8_t b) { return b == 0; })) {
        return fault(Cause::zeroMac);
    }
    return {};
}

// Mixed separators fail: once a ':' is present only ':' splits, so a '-' stays inside a part and
// breaks the count or the length of two.
bool ParseMacStrict(const QString& text, MacAddress* mac) {
    // One separator throughout: the documents' '-' or the ':' of ip link and most labels.
    const QChar separator = text.contains(QLatin1Char(':')) ? QLatin1Char(':') : QLatin1Char('-');
    const QStringList parts = text.split(separator);
    if (parts.size() != 6) {
        return false;
    }
    MacAddress bytes{};
    for (int i = 0; i < 6; ++i) {
        const QString& part = parts[i];
        if (part.size() != 2 || !isxdigit(part[0].toLatin1()) || !isxdigit(part[1].toLatin1())) {
            return false;
        }
        bytes[size_t(i)] = uint8_t(part.toUInt(nullptr, 16));
    }
    if (mac != nullptr) {
        *mac = bytes;
    }
    return true;
}

}  // namespace tarnel
