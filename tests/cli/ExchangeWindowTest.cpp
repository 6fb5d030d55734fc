// The exchange window without a socket: commands go out up to the window, replies given as
// bytes are matched to them, and each command gets the outcome the replies show.
#include <gtest/gtest.h>

#include <variant>

#include "engine/ExchangeWindow.h"
#include "wire/CommandFrames.h"
#include "wire/Protocol.h"

namespace tarnel::cli {
namespace {

using O = CommandOutcome;

// The port follows the channel, so channel 2 gets 7002 and no two commands of a test have the same
// bytes. The observer check relies on that to tell them apart.
QByteArray Set(int channel) {
    return SetPortCommand(CMD_SET_LOCAL_PORT, channel, uint16_t(7000 + channel));
}

// The echo a device gives of a set command: its payload under the reply code.
QByteArray EchoOf(const QByteArray& command) {
    const FrameView f(command);
    return MakeFrame(ReplyCodeOf(f.code()),
                     QByteArrayView(reinterpret_cast<const char*>(f.payload()), f.payloadLength()));
}

// One flipped bit makes a frame that is still a reply but no longer the echo of this command. The
// echo has to be at least six bytes long.
QByteArray OtherEchoOf(const QByteArray& command) {
    QByteArray echo = EchoOf(command);
    echo[5] = char(echo.at(5) ^ 0x01);
    return echo;
}

// One event of the exchange: a reply as bytes, a torn one, or the wait running out.
struct Torn {};
// What this leads to depends on the window: with a command still awaited it is closed unanswered,
// otherwise the wait for late echoes is given up.
struct Silence {};
using Event = std::variant<QByteArray, Torn, Silence>;

// The events are fed in order, with the window refilled after each one. The outcomes stand in the
// order of the commands, not of the replies.
struct Case {
    const char* name;
    size_t window;
    std::vector<Event> events;
    std::vector<O> outcomes;  // of the three commands
    LinkFault fault;
};

TEST(ExchangeWindowTest, EachCommandGetsTheOutcomeTheRepliesShow) {
    const std::vector<QByteArray> commands = {Set(1), Set(2), Set(3)};
    const QByteArray e0 = EchoOf(commands[0]), e1 = EchoOf(commands[1]), e2 = EchoOf(commands[2]);
    const QByteArray refused = MakeFrame(RPL_FAILED, {});
    // Take the case of the late echo: with all three sent, e2 arrives before e1, so the second
    // command is passed over and then settled by e1. All three are applied, yet the fault says
    // OutOfOrder.
    const Case cases[] = {
        {"in order", 1, {e0, e1, e2}, {O::Applied, O::Applied, O::Applied}, LinkFault::None},
        {"in order, window 3",
         3,
         {e0, e1, e2},
         {O::Applied, O::Applied, O::Applied},
         LinkFault::None},
        {"another echo stops the writing",
         1,
         {e0, OtherEchoOf(commands[1])},
         {O::Applied, O::Mismatch, O::NotSent},
         LinkFault::Mismatch},
        {"226", 1, {refused}, {O::Refused, O::NotSent, O::NotSent}, LinkFault::Refused},
        {"a torn reply is unknown",
         1,
         {e0, Torn{}},
         {O::Applied, O::Unknown, O::NotSent},
         LinkFault::WrongReply},
        {"silence after the first",
         1,
         {e0, Silence{}},
         {O::Applied, O::Unknown, O::NotSent},
         LinkFault::Silent},
        {"window 3: the second skipped, its echo never comes",
         3,
         {e0, e2, Silence{}},
         {O::Applied, O::Unknown, O::Applied},
         LinkFault::Silent},
        {"window 3: the second's echo comes after the third's",
         3,
         {e0, e2, e1},
         {O::Applied, O::Applied, O::Applied},
         LinkFault::OutOfOrder},
        {"a reply nobody awaits is nobody's",
         1,
         {e0, e1, e2, e0},
         {O::Applied, O::Applied, O::Applied},
         LinkFault::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExchangeWindow w;
        // Keeps every report and not just the last, since a command's outcome may be reported more
        // than once as the exchange goes on.
        std::vector<std::pair<QByteArray, O>> seen;
        w.Begin(commands, c.window,
                [&](const QByteArray& command, O outcome) { seen.emplace_back(command, outcome); });
        // Everything queued counts as sent, so a command left without a reply ends as Unknown and
        // not as NotSent.
        w.SetOnWire([](size_t) { return true; });
        // Queue gives null when nothing more may go out, either because the window is full or
        // because no command is left.
        const auto fill = [&] {
            while (w.Queue() != nullptr) {
            }
        };
        fill();
        // A window of 1 lets one command out before the first reply, a window of 3 lets out all
        // three.
        EXPECT_EQ(w.queued(), std::min<size_t>(c.window, 3));
        for (const Event& e : c.events) {
            if (const auto* bytes = std::get_if<QByteArray>(&e)) {
                w.OnFrame(*bytes);
            } else if (std::holds_alternative<Torn>(e)) {
                w.OnTornFrame();
            } else if (w.awaiting()) {
                w.CloseUnanswered(LinkFault::Silent, QStringLiteral("no reply"));
            } else {
                w.GiveUpLateEchoes();
            }
            // A reply makes room in the window: with a window of 1, the second command goes out
            // only after e0.
            fill();
        }
        const ExchangeResult done = w.Finish();
        ASSERT_EQ(done.commands.size(), 3u);
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(done.commands[k].outcome, c.outcomes[k]) << "command " << k;
        }
        EXPECT_EQ(done.fault, c.fault) << done.reason.toStdString();
        // The observer saw each command's last outcome last.
        for (size_t k = 0; k < 3; ++k) {
            O last = O::NotSent;
            // The starting value NotSent is also a real outcome, so this flag is what shows that
            // the observer was called at all, even for a command never sent.
            bool any = false;
            for (const auto& [command, outcome] : seen) {
                if (command == commands[k]) {
                    last = outcome;
                    any = true;
                }
            }
            EXPECT_TRUE(any) << "command " << k;
            EXPECT_EQ(last, c.outcomes[k]) << "command " << k;
        }
    }
}

TEST(ExchangeWindowTest, OnlyCommandsOnTheWireBecomeUnknown) {
    const std::vector<QByteArray> commands = {Set(1), Set(2), Set(3)};
    ExchangeWindow w;
    w.Begin(commands, 3, {});
    // The argument is the command's index. All three are queued, but the last two never left the
    // program.
    w.SetOnWire([](size_t k) { return k == 0; });  // the system took only the first
    while (w.Queue() != nullptr) {
    }
    w.CloseUnanswered(LinkFault::Closed, QStringLiteral("closed"));
    const ExchangeResult done = w.Finish();
    // The device may have carried out a command that went out before the link closed, so its
    // outcome cannot be known; the other two certainly did not reach it.
    EXPECT_EQ(done.commands[0].outcome, O::Unknown);
    EXPECT_EQ(done.commands[1].outcome, O::NotSent);
    EXPECT_EQ(done.commands[2].outcome, O::NotSent);
    EXPECT_EQ(done.fault, LinkFault::Closed);
}

}  // namespace
}  // namespace tarnel::cli
