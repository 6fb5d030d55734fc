/*
 * Checks the type that carries either a value or a failure, and the sentences made from failures.
 * Failures are built as plain data, a cause with whatever error number, file, place, address or
 * limit goes with it, and the words are made only when Text, Texts or Reason is called. The tests
 * therefore compare complete sentences, one for each row of a large table. The last two tests
 * cover joining several failures and adding a file name to one that was made without it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include <QByteArray>

#include "base/Failure.h"

namespace tarnel {
namespace {

// A small function with both outcomes: the number and the Failure each convert to Expected<int> on
// return. In the Failure the positions are cause, error number, path and place, then line and
// column, with the limit as the last number and the detail text at the end.
Expected<int> Half(int n) {
    // Comparing with 0 rather than 1 also catches negative odd numbers, since -7 % 2 is -1 in C++.
    if (n % 2 != 0) {
        return Failure{Cause::invalid,
                       0,
                       {},
                       QStringLiteral("n"),
                       0,
                       0,
                       0,
                       0,
                       QStringLiteral("%1 is odd").arg(n)};
    }
    return n / 2;
}

TEST(Expected, HoldsTheValueOrTheFailure) {
    const Expected<int> half = Half(8);
    // An assertion, not an expectation, because the next line reads the value and must not run on
    // a failure.
    ASSERT_TRUE(half.has_value());
    EXPECT_EQ(*half, 4);
    EXPECT_EQ(half.value_or(-1), 4);
    const Expected<int> odd = Half(7);
    // Tests the conversion to bool, which says the same as has_value(); error() is read only once
    // a failure is certain.
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().cause, Cause::invalid);
    EXPECT_EQ(odd.value_or(-1), -1);
    // The place and the detail are joined as "n" + ": " + "7 is odd". With no file set, nothing
    // stands before them.
    EXPECT_EQ(Text(odd.error()), QStringLiteral("n: 7 is odd"));
}

TEST(Expected, MovesItsValueOut) {
    Expected<QByteArray> bytes = QByteArray("abc");
    // std::move selects the form of value() for an expiring object, so the bytes can be moved out
    // instead of copied. The source is not read afterwards.
    const QByteArray taken = std::move(bytes).value();
    EXPECT_EQ(taken, QByteArray("abc"));
}

TEST(Expected, OfNothingSaysOnlyWhetherItWasDone) {
    // With no value to hold, a default-made Expected<void> means success.
    const Expected<void> done;
    EXPECT_TRUE(done.has_value());
    // Members left out of the braces take their defaults, so a system failure needs just its
    // cause, error number and file.
    const Expected<void> failed = Failure{Cause::unwritable, ENOSPC, QStringLiteral("a.json")};
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error, ENOSPC);
}

// A value a unit cannot live with: the address, its key, the prefix of its block.
Failure Value(Cause cause, uint32_t address, const char* key = nullptr, int prefix = 0) {
    // Starts from the cause alone and sets members by name, which spares the address rows the long
    // run of zeros.
    Failure failure{cause};
    failure.address = address;
    // A null key gives an empty string, and the sentence then starts without a key and its
    // address. Rows that pass {} rely on this as well.
    failure.where = QLatin1String(key);
    failure.limit = prefix;
    return failure;
}

Failure Mac(Cause cause, const char* key) {
    Failure failure = Value(cause, 0, key);
    // One fixed MAC serves for all the causes, even "all zero", since the words follow from the
    // cause and not from the bytes. The MAC itself is printed only when there is a key.
    failure.detail = QStringLiteral("01-00-00-00-00-00");
    return failure;
}

struct Said {
    Failure failure;
    const char* text;
};

// Each cause's words, with and without its file.
TEST(Failure, EachCauseIsSaidInItsWords) {
    // The name holds dots and a slash, and must come through into the sentences unchanged.
    const QString file = QStringLiteral("site/10.0.0.1.json");
    // Goes into the place member, not the path: a connection has no file.
    const QString unit = QStringLiteral("10.0.0.1:65530");
    const std::vector<Said> cases = {
        {{Cause::missing, ENOENT}, ": no such file"},
        {{Cause::missing, ENOENT, file}, "site/10.0.0.1.json: no such file"},
        {{Cause::directory, 0, file}, "site/10.0.0.1.json: is a directory, not a regular file"},
        {{Cause::notRegular, 0, file}, "site/10.0.0.1.json: is not a regular file"},
        {{Cause::tooLarge, 0, file, {}, 0, 0, 0, qint64(1) << 20},
         "site/10.0.0.1.json: is larger than 1 MiB"},
        {{Cause::tooLarge, 0, file, {}, 0, 0, 0, qint64(1) << 30},
         "site/10.0.0.1.json: is larger than 1 GiB"},
        {{Cause::unreadable, EIO, file}, "site/10.0.0.1.json: cannot be read: Input/output error"},
        {{Cause::unreadable, 0, file, {}, 0, 0, 0, 0, QStringLiteral("Unknown error")},
         "site/10.0.0.1.json: cannot be read: Unknown error"},
        {{Cause::symbolicLink, 0, file}, "site/10.0.0.1.json: is a symbolic link"},
        {{Cause::symbolicLink, 0, file, {}, 0, 0, 0, 0, QStringLiteral("it must be a file")},
         "site/10.0.0.1.json: is a symbolic link; it must be a file"},
        {{Cause::uncreatable, EROFS, file},
         "site/10.0.0.1.json: cannot create a file beside it: Read-only file system"},
        {{Cause::unwritable, ENOSPC, file}, "site/10.0.0.1.json: No space left on device"},
        {{Cause::unwritable, EACCES, file}, "site/10.0.0.1.json: permission denied"},
        {{Cause::unwritable, EISDIR, file}, "site/10.0.0.1.json: is a directory"},
        {{Cause::uncreatable, ENOENT, file},
         "site/10.0.0.1.json: cannot create a file beside it: no such file"},
        {{Cause::noName}, ": no file name given"},
        {{Cause::danglingLink, 0, file},
         "site/10.0.0.1.json: is a link to nothing (a dangling link)"},
        {{Cause::noDirectory, 0, file, QStringLiteral("site")},
         "site/10.0.0.1.json: no such directory: site"},
        {{Cause::notInDirectory, 0, file}, "site/10.0.0.1.json: its directory is not a directory"},
        {{Cause::blockDevice, 0, file}, "site/10.0.0.1.json: is a block device"},
        {{Cause::fifo, 0, file}, "site/10.0.0.1.json: is a FIFO"},
        {{Cause::nobodyReads, ENXIO, file}, "site/10.0.0.1.json: is a FIFO nobody reads"},
        {{Cause::notOpen, 0, QStringLiteral("/dev/fd/9")},
         "/dev/fd/9: that descriptor is not open"},
        {{Cause::notFolder, 0, QStringLiteral("site")}, "site: is not a directory"},
        {{Cause::uncreatableFolder, 0, QStringLiteral("site")}, "site: cannot be created"},
        {{Cause::journalUnwritten, ENOSPC, QStringLiteral("run.jsonl")},
         "run.jsonl: the journal could not be written from this point on: No space left on "
         "device"},
        {{Cause::journalUnsynced, EIO, QStringLiteral("run.jsonl")},
         "run.jsonl: the journal could not be kept on disk from this point on: Input/output "
         "error"},
        {{Cause::invalid, 0, {}, {}, 0, 0, 0, 0, QStringLiteral("expected a JSON object")},
         "expected a JSON object"},
        {{Cause::invalid, 0, file, QStringLiteral("channels[2].baud"), 0, 0, 0, 0,
          QStringLiteral("7 is not 7 or 8")},
         "site/10.0.0.1.json: channels[2].baud: 7 is not 7 or 8"},
        {{Cause::invalid, 0, file, {}, 12, 7, 0, 0, QStringLiteral("not valid JSON: x")},
         "site/10.0.0.1.json:12:7: not valid JSON: x"},
        {{Cause::invalid, 0, {}, {}, 3, 1, 0, 0, QStringLiteral("not valid JSON: x")},
         "3:1: not valid JSON: x"},
        {{Cause::invalid, 0, QStringLiteral("plan.csv"), QStringLiteral("ch1.baud"), 4, 0, 0, 0,
          QStringLiteral("7 is not a rate")},
         "plan.csv:4: ch1.baud: 7 is not a rate"},
        {{Cause::noInterface, 0, {}, QStringLiteral("veth9")},
         "no interface veth9 in this namespace"},
        {{Cause::systemRefused, EEXIST, {}, {}, 0, 0, 0, 0, QStringLiteral("cannot put a on b")},
         "cannot put a on b: File exists"},
        {{Cause::systemRefused, 0, {}, {}, 0, 0, 0, 0, QStringLiteral("cannot listen on a")},
         "cannot listen on a"},
        {{Cause::unsupported,
          0,
          {},
          QStringLiteral("channel 2"),
          0,
          0,
          0,
          0,
          QStringLiteral("the device does not report its serial settings")},
         "channel 2: the device does not report its serial settings"},
        {{Cause::noEventLoop, EMFILE}, "the event loop could not be made: Too many open files"},
        {{Cause::noConnection, ECONNREFUSED, {}, unit},
         "cannot connect to 10.0.0.1:65530: Connection refused"},
        {{Cause::noAnswer, 0, {}, unit, 0, 0, 0, 1500},
         "no answer from 10.0.0.1:65530 within 1500 ms"},
        {{Cause::unsent, EPIPE, {}, unit}, "10.0.0.1:65530: Broken pipe"},
        {{Cause::notTaken, 0, {}, unit}, "10.0.0.1:65530 takes no command"},
        {{Cause::closed, 0, {}, unit}, "10.0.0.1:65530 closed the connection"},
        {{Cause::commandRefused}, "refused (226)"},
        {{Cause::unexpectedReply, 0, {}, {}, 0, 0, 0, 0, QStringLiteral("answered with code 7")},
         "answered with code 7"},
        {Value(Cause::thisNetwork, 0x00010203u),
         "in 0.0.0.0/8, which means \"this host\", not a unit's address"},
        {Value(Cause::thisNetwork, 0, "ip"),
         "ip 0.0.0.0: in 0.0.0.0/8, which means \"this host\", not a unit's address"},
        {Value(Cause::broadcastAddress, 0xFFFFFFFFu, "ip"),
         "ip 255.255.255.255: the broadcast address, not a unit's address"},
        {Value(Cause::multicastAddress, 0xE0000001u, "--at"),
         "--at 224.0.0.1: a multicast address (224.0.0.0/4), not a unit's address"},
        {Value(Cause::reservedAddress, 0xF0000009u, "ip"),
         "ip 240.0.0.9: in the reserved 240.0.0.0/4, not a unit's address"},
        {Value(Cause::noMask, 0, "mask"),
         "mask 0.0.0.0: no mask: every address would be on the unit's own subnet"},
        {Value(Cause::gappedMask, 0xFF00FF00u, "mask"),
         "mask 255.0.255.0: not a mask: its ones are not contiguous"},
        {Value(Cause::noGateway, 0xE0000001u, "gateway"),
         "gateway 224.0.0.1: a multicast or reserved address cannot be a gateway (0.0.0.0 means "
         "none)"},
        {Value(Cause::subnetNetwork, 0x0A140000u, "ip", 24),
         "ip 10.20.0.0: the network address of its subnet 10.20.0.0/24, not a unit's address"},
        {Value(Cause::subnetBroadcast, 0x0A1400FFu, {}, 24),
         "the broadcast address of its subnet 10.20.0.0/24, not a unit's address"},
        {Value(Cause::notBlockStart, 0x0A000040u, {}, 24),
         "10.0.0.64 is not the first address of a /24: that block is 10.0.0.0/24 (10.0.0.64 "
         "begins a /26)"},
        {Value(Cause::notBlockStart, 0x0A000041u, {}, 0),
         "10.0.0.65 is not the first address of a /0: that block is 0.0.0.0/0 (10.0.0.65 is one "
         "address, /32)"},
        {Mac(Cause::broadcastMac, {}), "the broadcast MAC, which no unit has"},
        {Mac(Cause::multicastMac, {}),
         "a multicast MAC (its first byte is odd), which no unit has"},
        {Mac(Cause::zeroMac, {}), "all zero, which no unit has"},
        {Mac(Cause::untakenMac, "mac"),
         "mac 01-00-00-00-00-00: the first byte must be a multiple of 4 and not 0"},
    };
    for (const Said& c : cases) {
        // Compared as std::string so that a mismatch prints both sentences as readable text.
        EXPECT_EQ(Text(c.failure).toStdString(), c.text);
    }
}

TEST(Failure, SeveralAreSaidInTurn) {
    // Joined with "; " in the order given, each with its own key, so the reader can tell which
    // setting a reason belongs to.
    const std::vector<Failure> failures = {Value(Cause::thisNetwork, 0, "ip"),
                                           Value(Cause::noMask, 0, "mask")};
    EXPECT_EQ(Texts(failures).toStdString(),
              "ip 0.0.0.0: in 0.0.0.0/8, which means \"this host\", not a unit's address; mask "
              "0.0.0.0: no mask: every address would be on the unit's own subnet");
    // No failures give an empty text with no separator, which lets a caller test for emptiness.
    EXPECT_EQ(Texts({}), QString());
}

TEST(Failure, ToldOfItsFileKeepsTheRest) {
    // Made the way a parser would make it, knowing the key but not which file the text came from.
    const Failure inside{Cause::invalid,
                         0,
                         {},
                         QStringLiteral("ip"),
                         0,
                         0,
                         0,
                         0,
                         QStringLiteral("\"x\" is not a dotted IPv4 address")};
    // Returns a failure with the path filled in and takes the rest over from the one given, which
    // is const here and stays as it was.
    const Failure told = Of(inside, QStringLiteral("a.json"));
    EXPECT_EQ(told.path, QStringLiteral("a.json"));
    // Reason leaves the file out, so it is the same before and after; Text on the next line puts
    // the file in front.
    EXPECT_EQ(Reason(told), Reason(inside));
    EXPECT_EQ(Text(told), QStringLiteral("a.json: ip: \"x\" is not a dotted IPv4 address"));
}

}  // namespace
}  // namespace tarnel
