/*
 * Converts IPv4 addresses and MAC addresses to and from text. Addresses are host-order numbers
 * with the first octet in the top byte, while MACs are six bytes in printed order. Both parsers
 * split the text, check every part and write the result only after the last one passes, so a
 * failed parse leaves the caller's value alone.
 */
#include "Address.h"

#include <cctype>

#include <QStringList>

namespace tarnel {

QString DottedAddress(uint32_t hostAddress) {
    return QString::asprintf("%d.%d.%d.%d", int(hostAddress >> 24), int((hostAddress >> 16) & 0xFF),
                             int((hostAddress >> 8) & 0xFF), int(hostAddress & 0xFF));
}

bool ParseDottedAddress(const QString& text, uint32_t* hostAddress) {
    const QStringList parts = text.split(QLatin1Char('.'));
    // Empty parts are kept by the split, so a trailing dot makes five parts and fails here.
    if (parts.size() != 4) {
        return false;
    }
    uint32_t value = 0;
    for (const QString& part : parts) {
        // Digits only: no sign, no blanks, no hex, and no leading zero, which other
        // parsers read as octal.
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part[0] == QLatin1Char('0'))) {
            return false;
        }
        for (QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
                return false;
            }
        }
        // Three digits at most, so toInt cannot overflow; 999 gets this far and is refused below.
        const int octet = part.toInt();
        if (octet > 255) {
            return false;
        }
        value = (value << 8) | uint32_t(octet);
    }
    // A null pointer is allowed and makes the call a pure check.
    if (hostAddress != nullptr) {
        *hostAddress = value;
    }
    return true;
}

QString FormatMac(const uint8_t* bytes) {
    return QString::asprintf("%02X-%02X-%02X-%02X-%02X-%02X", bytes[0], bytes[1], bytes[2],
                             bytes[3], bytes[4], bytes[5]);
}

bool ParseMacStrict(const QString& text, MacAddress* mac) {
    const QStringList parts = text.split(QLatin1Char('-'));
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
