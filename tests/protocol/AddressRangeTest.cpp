// Address ranges as both programs take them: every form, its bounds and its refusals.
#include <gtest/gtest.h>

#include "config/Address.h"
#include "config/AddressRange.h"

namespace tarnel {
namespace {

// Equal to the size of a /16 block, so a /16 is the largest prefix block accepted under this
// limit.
constexpr qint64 kScanLimit = 65536;

TEST(AddressRange, AcceptedForms) {
    struct Case {
        const char* text;
        uint32_t first;
        uint32_t last;
    };
    const Case cases[] = {
        {"192.168.1.20", HostAddress(192, 168, 1, 20), HostAddress(192, 168, 1, 20)},
        {" 192.168.1.20\t", HostAddress(192, 168, 1, 20), HostAddress(192, 168, 1, 20)},
        {"192.168.1.0/24", HostAddress(192, 168, 1, 0), HostAddress(192, 168, 1, 255)},
        {"127.0.0.0/26", HostAddress(127, 0, 0, 0), HostAddress(127, 0, 0, 63)},
        {"10.1.2.3/32", HostAddress(10, 1, 2, 3), HostAddress(10, 1, 2, 3)},
        {"10.1.0.0/16", HostAddress(10, 1, 0, 0), HostAddress(10, 1, 255, 255)},
        {"127.0.0.10-59", HostAddress(127, 0, 0, 10), HostAddress(127, 0, 0, 59)},
        {"127.0.0.10-10", HostAddress(127, 0, 0, 10), HostAddress(127, 0, 0, 10)},
        {"127.0.0.0-255", HostAddress(127, 0, 0, 0), HostAddress(127, 0, 0, 255)},
        {"127.0.0.10-127.0.0.59", HostAddress(127, 0, 0, 10), HostAddress(127, 0, 0, 59)},
        {"10.0.0.250-10.0.1.5", HostAddress(10, 0, 0, 250), HostAddress(10, 0, 1, 5)},
        {"255.255.255.254-255", 0xFFFFFFFEu, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        const Expected<AddressRange> parsed =
            ParseAddressRange(QString::fromLatin1(c.text), kScanLimit);
        ASSERT_TRUE(parsed) << c.text << ": " << qPrintable(Reason(parsed.error()));
        EXPECT_EQ(*parsed, (AddressRange{c.first, c.last})) << c.text;
    }
}

TEST(AddressRange, RefusalsNameTheTextAndTheFault) {
    struct Case {
        const char* text;
        qint64 maxCount;
        const char* reason;  // part of the message
    };
    const Case cases[] = {
        {"", kScanLimit, "not an IPv4 address or range"},
        {"printer.local", kScanLimit, "not an IPv4 address or range"},
        {"192.168.1", kScanLimit, "(other programs read it as 192.168.0.1)"},
        {"1.2.3.4.5", kScanLimit, "not an IPv4 address or range"},
        {"192.168.1.0/33", kScanLimit, "\"33\" is not a prefix length from 0 to 32"},
        {"192.168.1.0/", kScanLimit, "is not a prefix length"},
        {"192.168.1.0/024", kScanLimit, "is not a prefix length"},
        {"192.168.1.0/-1", kScanLimit, "is not a prefix length"},
        {"192.168.1.0/24/2", kScanLimit, "is not a prefix length"},
        {"192.168.01.0/24", kScanLimit,
         "\"192.168.01.0\" is not an IPv4 address in the dotted decimal form (other programs "
         "read it as 192.168.1.0)"},
        // An address with host bits set is no block of its own: a typo for a longer prefix.
        {"127.0.241.0/16", kScanLimit,
         "127.0.241.0 is not the first address of a /16: that block is 127.0.0.0/16 (127.0.241.0 "
         "begins a /24)"},
        {"192.168.1.77/24", kScanLimit,
         "that block is 192.168.1.0/24 (192.168.1.77 is one "
         "address, /32)"},
        {"10.1.200.8/16", 1 << 20, "that block is 10.1.0.0/16 (10.1.200.8 begins a /29)"},
        // Numbers spelled otherwise are not taken for addresses: other programs read them so.
        {"127.0.232.011", kScanLimit,
         "not an IPv4 address in the dotted decimal form (other programs read it as 127.0.232.9)"},
        {"0x7f.0.232.9", kScanLimit, "(other programs read it as 127.0.232.9)"},
        {"127.1", kScanLimit, "(other programs read it as 127.0.0.1)"},
        {"2130706433", kScanLimit, "(other programs read it as 127.0.0.1)"},
        {"127.0.0.0x10-20", kScanLimit,
         "\"127.0.0.0x10\" is not an IPv4 address in the dotted decimal form (other programs "
         "read it as 127.0.0.16)"},
        {"10.0.0.0/15", kScanLimit, "131072 addresses, more than the 65536 allowed"},
        {"0.0.0.0/0", kScanLimit, "4294967296 addresses"},
        {"127.0.0.10-9", kScanLimit, "ends at 127.0.0.9, before it starts"},
        {"127.0.0.10-127.0.0.9", kScanLimit, "before it starts"},
        {"127.0.0.10-256", kScanLimit, "\"256\" is neither a last octet"},
        {"127.0.0.10-", kScanLimit, "is neither a last octet"},
        {"127.0.0.10-+20", kScanLimit, "is neither a last octet"},
        {"127.0.0.10-20-30", kScanLimit, "is neither a last octet"},
        {"-127.0.0.10", kScanLimit, "\"\" is not an IPv4 address"},
        {"127.0.0.300-301", kScanLimit, "\"127.0.0.300\" is not an IPv4 address"},
        {"127.0.0.10-59", 49, "50 addresses, more than the 49 allowed"},
        {"127.0.0.0/26", 63, "64 addresses, more than the 63 allowed"},
    };
    for (const Case& c : cases) {
        const Expected<AddressRange> parsed =
            ParseAddressRange(QString::fromLatin1(c.text), c.maxCount);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().cause, Cause::invalid) << c.text;
        const QString message = Reason(parsed.error());
        EXPECT_TRUE(message.startsWith(
            QStringLiteral("\"%1\": ").arg(QString::fromLatin1(c.text).trimmed())))
            << qPrintable(message);
        EXPECT_TRUE(message.contains(QString::fromLatin1(c.reason))) << qPrintable(message);
    }
}

TEST(AddressRange, LimitCountsEveryAddressOfTheRange) {
    EXPECT_TRUE(ParseAddressRange(QStringLiteral("10.0.0.0/16"), kScanLimit).has_value());
    EXPECT_TRUE(ParseAddressRange(QStringLiteral("127.0.0.10-59"), 50).has_value());
    EXPECT_TRUE(ParseAddressRange(QStringLiteral("127.0.0.10"), 1).has_value());
    EXPECT_FALSE(ParseAddressRange(QStringLiteral("127.0.0.10-11"), 1).has_value());
}

TEST(AddressRange, AddressesRunInOrderUpToTheTopOfTheSpace) {
    EXPECT_EQ((AddressRange{HostAddress(10, 0, 0, 254), HostAddress(10, 0, 1, 1)}.Addresses()),
              (std::vector<uint32_t>{HostAddress(10, 0, 0, 254), HostAddress(10, 0, 0, 255),
                                     HostAddress(10, 0, 1, 0), HostAddress(10, 0, 1, 1)}));
    // The last address is the largest uint32_t. A 32-bit counter compared with <= would wrap to 0
    // and never finish, so this case guards the loop's end as well as the count, 0xFFFFFFFF -
    // 0xFFFFFFFD + 1 = 3.
    const AddressRange top{0xFFFFFFFDu, 0xFFFFFFFFu};
    EXPECT_EQ(top.count(), 3);
    EXPECT_EQ(top.Addresses(), (std::vector<uint32_t>{0xFFFFFFFDu, 0xFFFFFFFEu, 0xFFFFFFFFu}));
    EXPECT_TRUE(top.contains(0xFFFFFFFFu));
    EXPECT_FALSE(top.contains(0xFFFFFFFCu));
}

}  // namespace
}  // namespace tarnel
