/*
 * Pins down how IPv4 and MAC addresses move between numbers, wire bytes and text, and which
 * network settings are refused. An address is held as a 32-bit number with its first octet in the
 * top byte, and the conversion, printing and parsing tests all rest on that form. The parsing
 * tests also check that a refused text leaves the caller's output untouched. The refusal test runs
 * its texts through the same parser before judging them, so a parser fault can show up there too.
 */
#include <gtest/gtest.h>

#include "config/Address.h"

namespace tarnel {
namespace {

TEST(Address, HostAndNetworkFieldForms) {
    const uint32_t host = HostAddress(192, 168, 1, 200);
    // 192, 168, 1 and 200 are C0, A8, 01 and C8 in hex, so the first octet lands in the top byte
    // whatever the machine's own byte order is.
    EXPECT_EQ(host, 0xC0A801C8u);
    // The same four bytes in reverse. Stored on a little-endian machine, this number lies in
    // memory as C0 A8 01 C8, the order of the wire.
    EXPECT_EQ(ToNetworkField(host), 0xC801A8C0u);
    EXPECT_EQ(FromNetworkField(ToNetworkField(host)), host);

    // The byte-wise functions work on wire order directly, first octet at index 0, with no step
    // through the reversed field form.
    const uint8_t wire[4] = {0xC0, 0xA8, 0x01, 0xC8};
    EXPECT_EQ(HostAddressFromBytes(wire), host);
    uint8_t out[4] = {};
    WriteNetworkBytes(HostAddress(10, 20, 30, 40), out);
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[1], 20);
    EXPECT_EQ(out[2], 30);
    EXPECT_EQ(out[3], 40);
}

TEST(Address, DottedAddressPrintsFirstOctetFirst) {
    EXPECT_EQ(DottedAddress(HostAddress(192, 168, 1, 200)), "192.168.1.200");
    EXPECT_EQ(DottedAddress(0), "0.0.0.0");
    EXPECT_EQ(DottedAddress(0xFFFFFFFFu), "255.255.255.255");
    // Octets of one, two and three digits stand side by side here and below, around the steps from
    // 99 to 100 and with zeros inside 100 and 101, where a hand-written digit printer would drop
    // or add a digit.
    EXPECT_EQ(DottedAddress(HostAddress(10, 99, 100, 9)), "10.99.100.9");
    EXPECT_EQ(DottedAddress(HostAddress(1, 20, 101, 250)), "1.20.101.250");
}

TEST(Address, FormatMacWritesEachByteAsTwoCapitalHexDigits) {
    // The bytes include 00, 0F and 01, which need a leading zero, and A0 and FF, which need
    // capitals.
    const MacAddress mac{0x00, 0x0F, 0xA0, 0xFF, 0x10, 0x01};
    EXPECT_EQ(FormatMac(mac.data()), QStringLiteral("00-0F-A0-FF-10-01"));
}

TEST(Address, ParseDottedAddress) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t value;
    };
    // Strict form: exactly four decimal parts of 0 to 255, with no sign, space, hex prefix or
    // leading zero. "010" is refused rather than read as 10 or as octal 8, while a lone "0" is
    // accepted.
    const Case cases[] = {
        {"192.168.1.200", true, 0xC0A801C8u},
        {"0.0.0.0", true, 0},
        {"255.255.255.255", true, 0xFFFFFFFFu},
        {"010.1.1.1", false, 0},
        {"1.0.1.0", true, HostAddress(1, 0, 1, 0)},
        {"256.1.1.1", false, 0},
        {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},
        {"1..3.4", false, 0},
        {" 1.2.3.4", false, 0},
        {"1.2.3.+4", false, 0},
        {"1.2.3.0x4", false, 0},
        {"1.2.3.0004", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        // A marker no row expects as its result. After a refusal it must still be there, so a
        // caller can parse straight into a value it wants to keep.
        uint32_t value = 0x12345678u;
        EXPECT_EQ(ParseDottedAddress(QString::fromLatin1(c.text), &value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 0x12345678u) << c.text;
    }
}

TEST(Address, ParseMacStrict) {
    // Either separator and either letter case will do, but the first separator must be used
    // throughout, and each byte needs exactly two hex digits.
    const std::pair<const char*, bool> cases[] = {
        {"04-12-34-56-78-9A", true},   {"04-12-34-56-78-9a", true},  {"04:12:34:56:78:9A", true},
        {"04:12:34:56:78:9a", true},   {"04:12-34-56-78-9A", false}, {"04-12-34-56-78", false},
        {"4-12-34-56-78-9A", false},   {"04-12-34-56-78-9G", false}, {"04-12-34-56-78-9A-", false},
        {" 04-12-34-56-78-9A", false}, {"+4-12-34-56-78-9A", false}, {"", false},
    };
    for (const auto& [text, ok] : cases) {
        MacAddress mac{1, 1, 1, 1, 1, 1};
        EXPECT_EQ(ParseMacStrict(QString::fromLatin1(text), &mac), ok) << text;
        if (ok) {
            EXPECT_EQ(mac, (MacAddress{0x04, 0x12, 0x34, 0x56, 0x78, 0x9A})) << text;
            // Whatever separator or case was read, printing gives the one form with dashes and
            // capitals.
            EXPECT_EQ(FormatMac(mac.data()), QStringLiteral("04-12-34-56-78-9A"));
        } else {
            EXPECT_EQ(mac, (MacAddress{1, 1, 1, 1, 1, 1})) << text;
        }
    }
}

// Network values a unit cannot live with, and the ones it can; each refusal names the value.
TEST(Address, NetworkRefusal) {
    struct Case {
        const char* ip;
        const char* mask;     // nullptr: not given
        const char* gateway;  // nullptr: not given
        const char* refused;  // the text the refusal contains; nullptr: accepted
    };
    const Case cases[] = {
        {"10.20.0.14", "255.255.255.0", "10.20.0.1", nullptr},
        {"127.0.1.10", "255.255.255.0", "0.0.0.0", nullptr},  // loopback, no gateway
        {"10.20.0.14", nullptr, nullptr, nullptr},
        {"10.0.0.1", "255.255.255.254", nullptr, nullptr},  // /31: no network or broadcast
        {"10.0.0.0", "255.255.255.255", nullptr, nullptr},  // /32
        {"0.0.0.0", nullptr, nullptr, "ip 0.0.0.0"},
        {"0.1.2.3", nullptr, nullptr, "0.0.0.0/8"},
        {"255.255.255.255", nullptr, nullptr, "ip 255.255.255.255"},
        {"224.0.0.1", nullptr, nullptr, "multicast"},
        {"240.0.0.9", nullptr, nullptr, "240.0.0.0/4"},
        {"10.20.0.0", "255.255.255.0", nullptr, "network address of its subnet 10.20.0.0/24"},
        {"10.20.0.255", "255.255.255.0", nullptr, "broadcast address of its subnet"},
        {"10.20.1.255", "255.255.0.0", nullptr, nullptr},
        {"10.0.0.3", "255.255.255.252", nullptr, "broadcast"},  // /30
        {"10.20.0.14", "255.0.255.0", nullptr, "mask 255.0.255.0: not a mask"},
        {"10.20.0.14", "0.0.0.0", nullptr, "mask 0.0.0.0"},
        {"10.20.0.14", nullptr, "224.0.0.1", "gateway 224.0.0.1"},
        {"10.20.0.14", nullptr, "255.255.255.255", "gateway 255.255.255.255"},
    };
    // A text that does not parse counts as not given, just like nullptr, so every address in the
    // table must be well formed for its row to test what it says.
    const auto value = [](const char* text) -> std::optional<uint32_t> {
        uint32_t v = 0;
        if (text == nullptr || !ParseDottedAddress(QString::fromLatin1(text), &v)) {
            return std::nullopt;
        }
        return v;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ip) + " " + (c.mask ? c.mask : "-") + " " +
                     (c.gateway ? c.gateway : "-"));
        // No faults give an empty text, which is how acceptance is recognised; for a refusal only
        // the telling fragment is compared.
        const QString refusal = Texts(NetworkFaults(value(c.ip), value(c.mask), value(c.gateway)));
        if (c.refused == nullptr) {
            EXPECT_TRUE(refusal.isEmpty()) << refusal.toStdString();
        } else {
            EXPECT_TRUE(refusal.contains(QLatin1String(c.refused))) << refusal.toStdString();
        }
    }
}

}  // namespace
}  // namespace tarnel
