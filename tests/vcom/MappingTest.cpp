/*
 * Checks how command-line arguments become a list of channel mappings. An argument either names
 * one channel and its path, or names a unit alone, which together with a links folder stands for
 * all eight of its channels. ReadMappings returns the whole list or a single error, and the tests
 * pin that error's text, cause and unit address.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Mapping.h"
#include "config/Address.h"

namespace tarnel::vcom {
namespace {

// One command line and the complete message it must give.
struct Refused {
    QStringList arguments;
    QString links;
    const char* text;
};

// Each fault of a command line, in the words it has always been said in.
TEST(Mappings, EachFaultNamesItsArgument) {
    // The last rows show control characters escaped in the message, so the raw byte is not
    // repeated to the terminal.
    const std::vector<Refused> cases = {
        {{QStringLiteral("127.0.0.1=/tmp/a")},
         {},
         "\"127.0.0.1=/tmp/a\" is not ADDRESS:CHANNEL=PATH[,8E1]"},
        {{QStringLiteral("0.0.0.0:1=/tmp/a")},
         {},
         "0.0.0.0:1=/tmp/a: \"0.0.0.0\" is not a unit's IPv4 address"},
        {{QStringLiteral("127.0.0.1:9=/tmp/a")}, {}, "127.0.0.1:9=/tmp/a: the channel is 1 to 8"},
        {{QStringLiteral("127.0.0.1:1=/tmp/a,9X1")},
         {},
         "127.0.0.1:1=/tmp/a,9X1: \"9X1\" is not a data format like 8N1 or 7E2"},
        {{QStringLiteral("127.0.0.1")}, {}, "\"127.0.0.1\": a unit alone wants --links DIR"},
        {{QStringLiteral("unit")}, QStringLiteral("/tmp/l"), "\"unit\" is not an IPv4 address"},
        {{QStringLiteral("127.0.0.1:1=/tmp/a"), QStringLiteral("127.0.0.1:2=/tmp/a")},
         {},
         "/tmp/a is named twice"},
        {{QStringLiteral("127.0.0.1:1=/tmp/a"), QStringLiteral("127.0.0.1:1=/tmp/b")},
         {},
         "127.0.0.1 channel 1 is mapped twice: the unit takes one connection per channel"},
        {{QStringLiteral("127.0.0.1:1=/tmp/a\x1b")},
         {},
         "the port \"127.0.0.1:1=/tmp/a\\x1b\" holds a control character: refused"},
        {{},
         QStringLiteral("/tmp/\x07"),
         "--links \"/tmp/\\x07\" holds a control character: refused"},
        {{}, {}, "no port asked for (ADDRESS:CHANNEL=PATH, or --links DIR ADDRESS)"},
    };
    for (const Refused& c : cases) {
        // No default format is given, so a format can come only from the argument itself.
        const Expected<std::vector<Mapping>> read =
            ReadMappings(c.arguments, c.links, std::nullopt);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().cause, Cause::invalid);
        // The whole text is compared, not a part of it.
        EXPECT_EQ(Text(read.error()).toStdString(), c.text);
    }
}

TEST(Mappings, AChannelMappedTwiceNamesItsUnit) {
    const Expected<std::vector<Mapping>> read =
        ReadMappings({QStringLiteral("127.0.0.9:3=/tmp/a"), QStringLiteral("127.0.0.9:3=/tmp/b")},
                     {}, std::nullopt);
    ASSERT_FALSE(read);
    // The error carries the unit's address as a value besides the words.
    EXPECT_EQ(read.error().address, HostAddress(127, 0, 0, 9));
}

TEST(Mappings, APortAndAUnitsLinksAreReadInOrder) {
    const Expected<std::vector<Mapping>> read =
        ReadMappings({QStringLiteral("127.0.0.1:2=/tmp/a,7E2"), QStringLiteral("127.0.0.2")},
                     QStringLiteral("/tmp/l"), DataFormat{8, 0, 1});
    ASSERT_TRUE(read) << Text(read.error()).toStdString();
    // One port and eight links: 1 + 8 = 9.
    ASSERT_EQ(read->size(), 9u);
    EXPECT_EQ(read->at(0).channel, 2);
    ASSERT_TRUE(read->at(0).format.has_value());
    // The port's own 7E2 wins over the default 8N1 passed above; E is stored as 2.
    EXPECT_EQ(read->at(0).format->parity, 2);
    EXPECT_EQ(read->at(8).path, QStringLiteral("/tmp/l/127.0.0.2-ch8"));
    // Index 8 is the unit's channel 8, which has no format of its own and so takes the default's 8
    // data bits.
    EXPECT_EQ(read->at(8).format->dataBits, 8);
}

}  // namespace
}  // namespace tarnel::vcom
