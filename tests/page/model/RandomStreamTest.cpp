// Deterministic random streams of replies mixed with debris, cut at random places.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "model/ActivityLog.h"
#include "model/PageModel.h"

namespace tarnel {
namespace {

using Tokens = std::vector<QString>;

// What the page is asked to do, reduced to a comparable token.
QString TokenOf(const DecoderAction& a) {
    // Each kind gets its own letter, so equal texts of different kinds stay apart. A report is cut
    // before " Mask", which leaves just the line with the IP address to compare.
    switch (a.kind) {
        case DecoderAction::StatusText:
            return "S " + a.text;
        case DecoderAction::LogEntry:
            return "L " + a.text;
        case DecoderAction::Report:
            return "R " + a.text.left(a.text.indexOf(" Mask"));
        case DecoderAction::Notify:
            return QString::asprintf("N %d %d", a.notifyKind, a.channel);
    }
    return QString();
}

// Produces replies and debris from one seeded generator, so a seed and an order of calls give the
// same stream again. The standard fixes the numbers of mt19937 but not how
// uniform_int_distribution maps them, so another standard library may build other streams from the
// same seed.
class StreamBuilder {
  public:
    explicit StreamBuilder(uint32_t seed) : m_rng(seed) {
        for (int b = 0; b < 256; ++b) {
            // Debris never holds a frame start, a failure code or a length byte some reply
            // accepts, so it cannot join a reply of its own or swallow a neighbour.
            static const int kExcluded[] = {0xFA, 0xFB, 0xE2, 1, 2, 3, 5, 6, 12, 72, 92};
            if (std::find(std::begin(kExcluded), std::end(kExcluded), b) == std::end(kExcluded)) {
                // Removing the eleven excluded values leaves 245 bytes to draw debris from.
                m_alphabet.push_back(uint8_t(b));
            }
        }
    }

    // Both ends are included, so an index into a table of nine runs from 0 to 8, and DebrisByte
    // has to subtract 1 from the size.
    int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_rng); }
    uint8_t AnyByte() { return uint8_t(Uniform(0, 255)); }
    uint8_t DebrisByte() { return m_alphabet[size_t(Uniform(0, int(m_alphabet.size()) - 1))]; }

    // A whole reply and the tokens its decoding must give.
    QByteArray ValidReply(Tokens& expected) {
        static const Reply kCodes[] = {RPL_NETWORK, RPL_LOCAL_PORT, RPL_REMOTE_PORT,
                                       RPL_SERIAL,  RPL_REMOTE_IP,  RPL_CONFIRM,
                                       RPL_CONFIG,  RPL_SET_MAC,    RPL_FAILED};
        const Reply code = kCodes[Uniform(0, 8)];
        const int ch = Uniform(1, 8);
        QByteArray p;
        // Keeps only the low eight bits. A port is therefore added as port >> 8 and then as port
        // itself: 10001 gives 27 11.
        auto add = [&](int v) { p.append(char(uint8_t(v))); };
        switch (code) {
            case RPL_NETWORK: {
                for (int i = 0; i < 12; ++i) {
                    add(AnyByte());
                }
                // The step through uint8_t matters where char is signed: 0xC8 would otherwise
                // print as -56 and not as 200.
                const auto b = [&](int i) { return int(uint8_t(p[i])); };
                expected.push_back("L " + QString::asprintf("设备的IP设置如下：\r\n\r\n  "
                                                            "IP(%d.%d.%d.%d) Mask(%d.%d.%d.%d) "
                                                            "Gate(%d.%d.%d.%d)",
                                                            b(0), b(1), b(2), b(3), b(4), b(5),
                                                            b(6), b(7), b(8), b(9), b(10), b(11)));
                break;
            }
            case RPL_LOCAL_PORT:
            case RPL_REMOTE_PORT: {
                const int port = Uniform(0, 65535);
                add(ch);
                add(port >> 8);
                add(port);
                const bool local = code == RPL_LOCAL_PORT;
                // The notification is expected before the log entry. The token lists are compared
                // in order, so swapping these two lines fails the test.
                expected.push_back(QString::asprintf("N %d %d", local ? 0 : 1, ch));
                expected.push_back("L " + QString::asprintf(local ? "本地端口修改为%d(网络端口%d)"
                                                                  : "远端端口修改为%d(网络端口%d)",
                                                            port, ch));
                break;
            }
            case RPL_SERIAL: {
                // The low four bits stay within 1 to 8 for the baud rate, and the high four bits
                // are free, so all parity, stop and data bit combinations occur, parity 3
                // included.
                const int value = Uniform(1, 8) | (AnyByte() & 0xF0);
                add(ch);
                add(value);
                // The expected numbers come from the same decoding function the program has, so
                // this tests that the reply is found and reported, not that the serial byte is
                // decoded correctly. For parity 3 the null fallback adds nothing to the text.
                const SerialSettings s = DecodeSerialByte(uint8_t(value));
                expected.push_back(QString::asprintf("N 3 %d", ch));
                expected.push_back(
                    "L " +
                    QString::asprintf("网络端口%d参数修改为\r\n波特率%d，数据位%d，停止位%d，", ch,
                                      s.baudRate, 7 + s.dataFlag, 1 + s.stopFlag) +
                    ParityText(s.parity, QString()));
                break;
            }
            case RPL_REMOTE_IP: {
                add(ch);
                for (int i = 0; i < 4; ++i) {
                    add(AnyByte());
                }
                // Byte 0 of the payload is the channel, so the address is in bytes 1 to 4.
                const auto b = [&](int i) { return int(uint8_t(p[i])); };
                expected.push_back(QString::asprintf("N 2 %d", ch));
                expected.push_back(
                    "L " +
                    QString::asprintf("网络端口%d的远端IP地址修改为：\r\n\r\n  IP(%d.%d.%d.%d)", ch,
                                      b(1), b(2), b(3), b(4)));
                break;
            }
            case RPL_CONFIRM:
            case RPL_CONFIG: {
                const int n = Uniform(0, 1) ? kConfigPayloadLong : kConfigPayloadShort;
                for (int i = 0; i < n; ++i) {
                    add(AnyByte());
                }
                const auto b = [&](int i) { return int(uint8_t(p[i])); };
                // Only the first four payload bytes are compared. The rest is random and goes into
                // the part of the report that TokenOf cuts off.
                expected.push_back(
                    QString::asprintf("R \r\n IP:%d.%d.%d.%d\r\n", b(0), b(1), b(2), b(3)));
                break;
            }
            case RPL_SET_MAC: {
                const bool ok = Uniform(0, 1) != 0;
                // The mask keeps a failed result at 0x3F or less, so the expected failure text
                // relies on kMacSetSuccess being larger than that.
                add(ok ? kMacSetSuccess : AnyByte() & 0x3F);
                expected.push_back(ok ? QStringLiteral("S MAC地址修改成功")
                                      : QStringLiteral("S MAC地址修改失败"));
                break;
            }
            case RPL_FAILED:
                expected.push_back(QStringLiteral("S 设备配置失败！"));
                // The length byte says anything; the frame is eight bytes all the same.
                return QByteArray::fromHex("FAFBE2") + char(AnyByte()) +
                       QByteArray::fromHex("0000FCFD");
            case RPL_MAC:  // not among the codes drawn
                break;
        }
        return MakeFrame(code, p);
    }

    // Bytes that must leave no trace: stray bytes, a frame cut after its first one to three
    // bytes, or a frame start with a wrong length byte.
    QByteArray Debris() {
        QByteArray d;
        switch (Uniform(0, 2)) {
            case 0:
                for (int i = Uniform(1, 20); i > 0; --i) {
                    d.append(char(DebrisByte()));
                }
                break;
            case 1: {
                Tokens ignored;
                QByteArray f;
                // A failure reply is drawn again because its length byte means nothing. Cut to FA
                // FB E2, it could not be ruled out by whatever byte comes next.
                do {
                    f = ValidReply(ignored);
                } while (FrameView(f).reply() == RPL_FAILED);
                // At most the two start bytes and the code remain, so the byte of the next segment
                // falls on the length position. That is either a debris byte, from which accepted
                // lengths are excluded, or the 0xFA of another start.
                d = f.left(Uniform(1, 3));
                break;
            }
            case 2: {
                static const uint8_t kCodes[] = {33, 34, 35, 36, 37, 49, 50, 66, 68};
                const uint8_t code = kCodes[Uniform(0, 8)];
                uint8_t n;
                // Draws until the length is wrong for this code, taking into account both the
                // reply's own length and that of the matching command. Codes 33 to 37, 49 and 50
                // lie 32 above their command, 66 and 68 lie 1 above it. For 34 the command is 2,
                // whose frames carry 3 payload bytes, so 3 is refused. 0xFA is refused because it
                // could be taken for the first byte of a new frame.
                do {
                    n = AnyByte();
                } while (n == 0xFA || n == CommandPayloadLength(uint8_t(code - 32)) ||
                         n == CommandPayloadLength(uint8_t(code - 1)) ||
                         ((code == 49 || code == 50) && (n == 72 || n == 92)) ||
                         (code == 66 && n == 6) || (code == 68 && n == 1) ||
                         (code == 33 && n == 12));
                d.append(char(0xFA));
                d.append(char(0xFB));
                d.append(char(code));
                d.append(char(n));
                // With no bytes added, the next segment follows the wrong length directly, so a
                // decoder that skipped too far would lose the reply behind it.
                for (int i = Uniform(0, 10); i > 0; --i) {
                    d.append(char(DebrisByte()));
                }
                break;
            }
        }
        return d;
    }

  private:
    std::mt19937 m_rng;
    std::vector<uint8_t> m_alphabet;
};

// How the connection cuts the stream into reads.
struct Reads {
    const char* name;
    int maxArrival;   // the largest read
    bool alwaysFull;  // every read as large as it can be, as from a socket that is never empty
};

// Feeds a stream in arrivals of the given sizes; returns the tokens of all actions.
Tokens Decode(PageModel& m, const QByteArray& stream, StreamBuilder& rng, const Reads& reads) {
    Tokens got;
    qsizetype at = 0;
    while (at < stream.size()) {
        const int size = reads.alwaysFull         ? reads.maxArrival
                         : rng.Uniform(0, 3) == 0 ? rng.Uniform(1, reads.maxArrival)
                                                  : rng.Uniform(1, 12);
        const QByteArray part = stream.mid(at, size);
        at += part.size();
        std::copy(part.begin(), part.end(), m.ReceiveArea());
        std::vector<DecoderAction> actions;
        m.DecodeArrival(int(part.size()), actions);
        EXPECT_LE(m.HeldReply().size(), 200);
        for (const DecoderAction& a : actions) {
            got.push_back(TokenOf(a));
            if (a.kind == DecoderAction::Notify) {
                EXPECT_TRUE(a.channel >= 1 && a.channel <= 8) << a.channel;
                EXPECT_TRUE(a.notifyKind >= 0 && a.notifyKind <= 3) << a.notifyKind;
            }
        }
    }
    return got;
}

void PrintTo(const Reads& r, std::ostream* os) {
    *os << r.name;
}

class RandomStreamReads : public ::testing::TestWithParam<Reads> {};

// Compares the complete token lists, so a reply that is lost, applied twice, moved or invented
// from debris fails for that seed. The message prints the seed and the stream, which is enough to
// repeat the case.
TEST_P(RandomStreamReads, WholeRepliesAmongDebrisAreAppliedOnceAndInOrder) {
    size_t checked = 0;
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        StreamBuilder rng(seed);
        Tokens expected;
        QByteArray stream;
        const int segments = rng.Uniform(1, 60);
        for (int i = 0; i < segments; ++i) {
            if (rng.Uniform(0, 1)) {
                stream += rng.ValidReply(expected);
            } else {
                stream += rng.Debris();
            }
        }
        // Enough debris at the end for every waiting start to be examined.
        for (int i = 0; i < 100; ++i) {
            // Debris holds no start byte, so this tail cannot begin a frame that would be left
            // waiting itself.
            stream.append(char(rng.DebrisByte()));
        }
        PageModel m;
        const Tokens got = Decode(m, stream, rng, GetParam());
        ASSERT_EQ(got, expected) << "seed " << seed << " stream " << stream.toHex(' ').data();
        checked += expected.size();
    }
    // Guards against a test that passes because hardly anything was expected. More than 5000
    // tokens over 400 seeds means over 12 for each on average.
    EXPECT_GT(checked, 5000u);
}

// Reads of up to 100 bytes never pass the buffer with what is held; reads of the real size
// of 200 bytes do, and must lose nothing either.
INSTANTIATE_TEST_SUITE_P(Sizes, RandomStreamReads,
                         ::testing::Values(Reads{"UpTo100", 100, false},
                                           Reads{"UpTo200", 200, false},
                                           Reads{"Always200", 200, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RandomStream, AnyBytesInAnyPiecesStayWithinTheBuffer) {
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        StreamBuilder rng(seed * 7919u);
        QByteArray stream;
        Tokens ignored;
        const int segments = rng.Uniform(1, 80);
        for (int i = 0; i < segments; ++i) {
            switch (rng.Uniform(0, 5)) {
                case 0:
                    stream += rng.ValidReply(ignored);
                    break;
                case 1: {
                    const QByteArray f = rng.ValidReply(ignored);
                    stream += f.left(rng.Uniform(1, int(f.size()) - 1));
                    break;
                }
                case 2: {
                    QByteArray f = rng.ValidReply(ignored);
                    f[3] = char(rng.AnyByte());
                    stream += f;
                    break;
                }
                case 3:
                    // Frame starts are common in this debris.
                    for (int k = rng.Uniform(1, 30); k > 0; --k) {
                        stream.append(
                            char(rng.Uniform(0, 2) ? rng.AnyByte() : (k % 2 ? 0xFA : 0xFB)));
                    }
                    break;
                case 4: {
                    QByteArray mac;
                    for (int k = 0; k < 6; ++k) {
                        mac.append(char(rng.AnyByte()));
                    }
                    stream += MakeFrame(RPL_MAC, mac);
                    break;
                }
                default:
                    for (int k = rng.Uniform(1, 250); k > 0; --k) {
                        stream.append(char(rng.AnyByte()));
                    }
                    break;
            }
        }
        PageModel m;
        m.m_bShowHistory = uint8_t(seed & 1);
        Decode(m, stream, rng, Reads{"UpTo200", 200, false});
        // Zero-length arrivals rescan what is held.
        std::vector<DecoderAction> actions;
        m.DecodeArrival(0, actions);
        EXPECT_LE(m.HeldReply().size(), 200);
    }
}

}  // namespace
}  // namespace tarnel
