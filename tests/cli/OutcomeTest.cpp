// Every command's outcome against a fake device that misbehaves on purpose: what the report
// says must be what the peer really took.
#include <gtest/gtest.h>

#include <QJsonArray>

#include "CliTestSupport.h"
#include "ScriptedPeer.h"
#include "io/Journal.h"
#include "wire/CommandFrames.h"
#include "wire/FrameDescription.h"

namespace tarnel::cli::test {
namespace {

// Five changes, one command each: ch1 local port, ch2 remote port, ch3 and ch4 remote IP,
// ch6 local port. The peer receives 18, 65 (0, 1), the sets (2..6), 18, 65 (7, 8), 17 (9).
const QByteArray kFiveChanges = Document(
    R"({"channel": 1, "localPort": 7001}, {"channel": 2, "remotePort": 7102},
       {"channel": 3, "remoteIp": "10.0.0.3"}, {"channel": 4, "remoteIp": "10.0.0.4"},
       {"channel": 6, "localPort": 7006})");
// Positions in the order of what the peer receives, counted from 0; the scripts use them as keys.
// Another query before the sets, or another number of sets, would shift them, and the scripts
// would then hit the wrong command.
constexpr int kFirstSet = 2;
constexpr int kReadBack = 7;
constexpr int kConfirm = 9;

using O = CommandOutcome;

// One run of apply with --confirm: how the peer misbehaves at which position, and all that the
// report must then say. changed and confirmed are JSON values and not bools because the report can
// also answer with the word "unknown".
struct TruthCase {
    const char* name;
    std::map<int, Act> script;
    // How many commands may be unanswered at once. With 1, a command goes out only after the one
    // before it was answered, so a fault leaves the rest unsent.
    int window;
    int exitCode;
    const char* status;
    std::vector<O> outcomes;  // the five sets, then the confirm
    QJsonValue changed;
    QJsonValue confirmed;
    bool verified;
};

std::vector<TruthCase> TruthCases() {
    // Six entries: the five sets and the confirm.
    const std::vector<O> allApplied(6, O::Applied);
    // The second set was written but got no usable answer, so whether it took effect is open. With
    // a window of 1 nothing was in flight behind it, and the other four were not sent.
    const std::vector<O> secondUnknown = {O::Applied, O::Unknown, O::NotSent,
                                          O::NotSent, O::NotSent, O::NotSent};
    const QJsonValue unknown(QStringLiteral("unknown"));
    // In a window of 2 the third set is already out when the second goes wrong, so it still gets
    // its own outcome: Applied, Mismatch, Applied, then three times NotSent. changed is true as
    // soon as one set was applied, and false when the first is refused. A confirm taken without an
    // answer makes confirmed "unknown", while verified stays true because the read-back came
    // before it. The short read-back leaves verified false and yet exits with success.
    return {
        {"all answered", {}, 1, kExitOk, "ok", allApplied, true, true, true},
        {"read-back in the 72-byte form",
         {{kReadBack, Act::Form72}},
         1,
         kExitOk,
         "ok",
         allApplied,
         true,
         true,
         false},
        {"closed after taking the second set",
         {{kFirstSet + 1, Act::Close}},
         1,
         kExitUnreachable,
         "closed",
         secondUnknown,
         true,
         false,
         false},
        {"half an answer, then closed",
         {{kFirstSet + 1, Act::HalfClose}},
         1,
         kExitUnreachable,
         "closed",
         secondUnknown,
         true,
         false,
         false},
        {"reset after taking the second set",
         {{kFirstSet + 1, Act::Reset}},
         1,
         kExitUnreachable,
         "reset",
         secondUnknown,
         true,
         false,
         false},
        {"silent after taking the second set",
         {{kFirstSet + 1, Act::Stall}},
         1,
         kExitUnreachable,
         "silent",
         secondUnknown,
         true,
         false,
         false},
        {"another reply code",
         {{kFirstSet + 1, Act::WrongCode}},
         1,
         kExitDevice,
         "wrongReply",
         secondUnknown,
         true,
         false,
         false},
        {"another echo",
         {{kFirstSet + 1, Act::WrongEcho}},
         1,
         kExitDevice,
         "mismatch",
         {O::Applied, O::Mismatch, O::NotSent, O::NotSent, O::NotSent, O::NotSent},
         true,
         false,
         false},
        {"226 for the first set",
         {{kFirstSet, Act::Refuse}},
         1,
         kExitDevice,
         "refused",
         {O::Refused, O::NotSent, O::NotSent, O::NotSent, O::NotSent, O::NotSent},
         false,
         false,
         false},
        {"confirm taken, closed before its answer",
         {{kConfirm, Act::Close}},
         1,
         kExitUnreachable,
         "closed",
         {O::Applied, O::Applied, O::Applied, O::Applied, O::Applied, O::Unknown},
         true,
         unknown,
         true},
        {"a window of 2: the one in flight behind a wrong echo is still answered",
         {{kFirstSet + 1, Act::WrongEcho}},
         2,
         kExitDevice,
         "mismatch",
         {O::Applied, O::Mismatch, O::Applied, O::NotSent, O::NotSent, O::NotSent},
         true,
         false,
         false},
        {"a window of 2: one left unanswered while the next is answered",
         {{kFirstSet + 1, Act::Stall}},
         2,
         kExitUnreachable,
         "silent",
         {O::Applied, O::Unknown, O::Applied, O::NotSent, O::NotSent, O::NotSent},
         true,
         false,
         false},
        {"a window of 64: the whole apply", {}, 64, kExitOk, "ok", allApplied, true, true, true},
        {"a torn echo with the next frame behind it: nothing taken from it",
         {{kFirstSet + 1, Act::Torn}},
         1,
         kExitDevice,
         "wrongReply",
         secondUnknown,
         true,
         false,
         false},
        {"a window of 2: the echoes answered out of order",
         {{kFirstSet + 1, Act::Late}},
         2,
         kExitDevice,
         "outOfOrder",
         {O::Applied, O::Applied, O::Applied, O::NotSent, O::NotSent, O::NotSent},
         true,
         false,
         false},
        {"the confirm's reply shows a configuration other than the one verified",
         {{kConfirm, Act::Stale}},
         1,
         kExitDevice,
         "mismatch",
         allApplied,
         true,
         true,
         false},
    };
}

TEST(OutcomeTest, EveryCommandGetsTheOutcomeOfWhatThePeerDid) {
    QTemporaryDir dir;
    const QString doc = WriteFile(dir, QStringLiteral("five.json"), kFiveChanges);
    for (const TruthCase& c : TruthCases()) {
        SCOPED_TRACE(c.name);
        // A new peer for each case, so the positions in its script start from 0 and no
        // configuration is carried over from the case before.
        ScriptedPeer peer;
        ASSERT_FALSE(peer.address.isEmpty());
        peer.script = c.script;
        // The short timeout keeps the cases with a silent peer brief. --confirm adds the sixth
        // command that the outcomes list ends with.
        const CliRun run = RunInProcess({QStringLiteral("--json"), QStringLiteral("--timeout-ms"),
                                         QStringLiteral("300"), QStringLiteral("apply"), doc,
                                         peer.address, QStringLiteral("--confirm"),
                                         QStringLiteral("--window"), QString::number(c.window)});
        EXPECT_EQ(run.code, c.exitCode) << run.err.toStdString();
        // One device gives one JSON line. The check has to stop the test, since the next line
        // takes the first element.
        ASSERT_EQ(run.JsonLines().size(), 1u) << run.out.toStdString();
        const QJsonObject r = run.JsonLines()[0];
        EXPECT_EQ(r[QLatin1String("status")].toString(), QLatin1String(c.status));
        // Compared as JSON values: the word "unknown" is equal to neither true nor false, where a
        // conversion with toBool would turn it into false.
        EXPECT_EQ(r[QLatin1String("changed")], c.changed);
        EXPECT_EQ(r[QLatin1String("confirmed")], c.confirmed);
        EXPECT_EQ(r[QLatin1String("verified")].toBool(), c.verified);
        const QJsonArray commands = r[QLatin1String("commands")].toArray();
        // The sizes must agree before the loop, which uses one index for both lists.
        ASSERT_EQ(commands.size(), qsizetype(c.outcomes.size())) << run.out.toStdString();
        for (qsizetype k = 0; k < commands.size(); ++k) {
            SCOPED_TRACE(commands[k].toObject()[QLatin1String("command")].toString().toStdString());
            const QString outcome = commands[k].toObject()[QLatin1String("outcome")].toString();
            EXPECT_EQ(outcome, OutcomeName(c.outcomes[size_t(k)]));
            // What the peer received for this command: applied, mismatch and unknown were
            // written and, by these scripts, taken; notSent never reached it.
            const QList<QByteArray> received = peer.received();
            // A command is looked up among the received frames by its description. The five sets
            // differ in channel or in kind, so one cannot be mistaken for another.
            const bool reached =
                std::find_if(received.begin(), received.end(), [&](const QByteArray& f) {
                    return DescribeCommand(f) ==
                           commands[k].toObject()[QLatin1String("command")].toString();
                }) != received.end();
            // A refused command counts as reached too. With a window of 1 and the connection
            // closed at position 3, the commands 0 and 1 must be found and 2 to 5 must not.
            EXPECT_EQ(reached, c.outcomes[size_t(k)] != O::NotSent);
        }
    }
}

TEST(OutcomeTest, TheTextFormSaysWhatMayHaveBeenApplied) {
    QTemporaryDir dir;
    ScriptedPeer peer;
    ASSERT_FALSE(peer.address.isEmpty());
    // The second set, the remote port of channel 2, is taken and then left without an answer.
    peer.script = {{kFirstSet + 1, Act::Stall}};
    // No window is given, and yet the set for channel 3 is expected to be unsent below, so this
    // also holds the default to sending nothing behind an unanswered set.
    const CliRun run = RunInProcess(
        {QStringLiteral("--timeout-ms"), QStringLiteral("300"), QStringLiteral("apply"),
         WriteFile(dir, QStringLiteral("d.json"), kFiveChanges), peer.address});
    EXPECT_EQ(run.code, kExitUnreachable);
    // The text must not call the command failed or applied: the peer took it, and the sender
    // cannot know more than that.
    EXPECT_TRUE(run.out.contains(
        QLatin1String("sent, no answer: may have been applied: set remote port ch 2 = 7102")))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QLatin1String("not sent: set remote ip ch 3")));
}

TEST(OutcomeTest, AScanWithAWindowSendsItsTwoQueriesInOneRoundTrip) {
    // The configuration query is taken and never answered: the MAC query reaches the unit
    // only when it went out behind it, in the same window.
    ScriptedPeer peer;
    ASSERT_FALSE(peer.address.isEmpty());
    // Position 0 is the first frame the peer receives, here the configuration query.
    peer.script = {{0, Act::Stall}};
    const CliRun run = RunInProcess({QStringLiteral("--timeout-ms"), QStringLiteral("300"),
                                     QStringLiteral("scan"), peer.address + QStringLiteral("-1"),
                                     QStringLiteral("--window"), QStringLiteral("2")});
    // The missing configuration answer does not make the scan fail.
    EXPECT_EQ(run.code, kExitOk) << run.err.toStdString();
    // Had the second query waited for the first one's answer, the list would hold the
    // configuration query alone.
    EXPECT_EQ(peer.ReceivedCodes(),
              (std::vector<int>{Code(CMD_QUERY_CONFIG), Code(CMD_QUERY_MAC)}));
}

TEST(OutcomeTest, TheReadBackInTheShortFormNamesWhatItCannotShow) {
    QTemporaryDir dir;
    ScriptedPeer peer;
    ASSERT_FALSE(peer.address.isEmpty());
    // Without --confirm the positions up to the read-back stay the same, so the same constant fits
    // here.
    peer.script = {{kReadBack, Act::Form72}};
    const CliRun run =
        RunInProcess({QStringLiteral("apply"),
                      WriteFile(dir, QStringLiteral("d.json"), kFiveChanges), peer.address});
    // Values that the short form cannot show are no failure: the run ends with success, says that
    // not all was verified and names the values on standard error.
    EXPECT_EQ(run.code, kExitOk);
    EXPECT_TRUE(run.out.contains(QLatin1String("not all verified"))) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String("cannot be read back: channel 4: remote IP")));
    EXPECT_TRUE(run.err.contains(QLatin1String("cannot be read back: channel 6: local port")));
    // The remote IP of channel 3 was changed as well, but the short form does show it. A note that
    // listed every change would fail here.
    EXPECT_FALSE(run.err.contains(QLatin1String("channel 3: remote IP"))) << run.err.toStdString();
}

TEST(OutcomeTest, AWorkModeNoCommandSetsRefusesTheDeviceBeforeAnythingIsSent) {
    QTemporaryDir dir;
    ScriptedPeer peer;
    ASSERT_FALSE(peer.address.isEmpty());
    // The change to channel 2 could be made by itself and comes first in the document. It must
    // still not be sent, because the mode asked for on channel 1 rules out the device as a whole.
    const QString doc =
        WriteFile(dir, QStringLiteral("client.json"), Document(R"({"channel": 2, "localPort": 7002},
                                              {"channel": 1, "mode": 1})"));
    const CliRun run = RunInProcess({QStringLiteral("apply"), doc, peer.address});
    EXPECT_EQ(run.code, kExitDevice);
    EXPECT_TRUE(run.err.contains(QLatin1String(
        "channel 1 works as a server; the document asks for a client; no command sets the work "
        "mode")))
        << run.err.toStdString();
    // The two queries are needed to learn the present mode. No set follows them, so the device is
    // left as it was.
    EXPECT_EQ(peer.ReceivedCodes(),
              (std::vector<int>{Code(CMD_QUERY_CONFIG), Code(CMD_QUERY_MAC)}));

    peer.ClearReceived();
    // The configuration is copied, changed and put back, so that only the mode of channel 1
    // differs from the first run.
    DeviceConfig client = peer.config();
    // Mode 3 is not the 1 that the document names, but it meets the demand for a client, and the
    // same document now goes through.
    client.channels[0].mode = 3;  // any client
    peer.SetConfig(client);
    EXPECT_EQ(RunInProcess({QStringLiteral("apply"), doc, peer.address}).code, kExitOk);
    // The array counts from 0, so index 1 is channel 2, whose port the first run had to leave
    // alone.
    EXPECT_EQ(peer.config().channels[1].localPort, 7002);
}

TEST(OutcomeTest, ABrokenInputIsRefusedBeforeAnyDeviceIsContacted) {
    QTemporaryDir dir;
    ScriptedPeer peer;
    ASSERT_FALSE(peer.address.isEmpty());
    // The same key given twice, once inside a channel and once at the top level. Taking either
    // value would be a guess, so the document is refused with the path of the key, even where one
    // of the two is an empty list.
    const std::pair<QByteArray, const char*> duplicates[] = {
        {Document(R"({"channel": 1, "localPort": 4000, "localPort": 5000})"),
         "channels[0].localPort: named twice"},
        {Document(R"({"channel": 1, "localPort": 4000})", R"("channels": [], )"),
         "channels: named twice"},
    };
    for (const auto& [bad, said] : duplicates) {
        const QString doc = WriteFile(dir, QStringLiteral("bad.json"), bad);
        const CliRun run = RunInProcess({QStringLiteral("apply"), doc, peer.address});
        EXPECT_EQ(run.code, kExitInput);
        EXPECT_TRUE(run.err.contains(QLatin1String(said))) << run.err.toStdString();
    }
    // A document without fault, so that the target alone can be the reason for the refusals that
    // follow.
    const QString good = WriteFile(dir, QStringLiteral("good.json"),
                                   Document(R"({"channel": 1, "localPort": 4000})"));
    // One address of each kind: the limited broadcast, the unspecified address, a multicast
    // address and one from the reserved block above multicast.
    for (const char* target : {"255.255.255.255", "0.0.0.0", "224.0.0.251", "240.1.2.3"}) {
        SCOPED_TRACE(target);
        const CliRun run = RunInProcess({QStringLiteral("apply"), good, QLatin1String(target)});
        EXPECT_EQ(run.code, kExitInput);
        EXPECT_TRUE(run.err.contains(QLatin1String("broadcast or reserved")))
            << run.err.toStdString();
        // The good address stands first and the bad one second. The list has to be checked to its
        // end before the first device is contacted, or the peer would already have been queried.
        const QString list = WriteFile(dir, QStringLiteral("targets"),
                                       (peer.address + "\n" + target + "\n").toUtf8());
        EXPECT_EQ(RunInProcess({QStringLiteral("show"), QStringLiteral("--targets"), list}).code,
                  kExitInput);
    }
    // Checked once after all the runs: none of them, neither apply nor show, sent the peer a
    // frame.
    EXPECT_TRUE(peer.received().empty());

    // Inside a range they are skipped with one note; the rest of the run goes on.
    const CliRun ranged =
        RunInProcess({QStringLiteral("show"), peer.address, QStringLiteral("224.0.0.0/30")});
    EXPECT_EQ(ranged.code, kExitOk) << ranged.err.toStdString();
    EXPECT_EQ(ranged.err.count(QLatin1String("4 broadcast or reserved address(es) skipped")), 1)
        << ranged.err.toStdString();
}

}  // namespace
}  // namespace tarnel::cli::test

namespace tarnel::cli::test {
namespace {

// Every status word names its status and back; the five that journals of earlier versions
// spell with hyphens still read as they did, so an old journal's dry run is done, not failed.
TEST(OutcomeTest, StatusWordsReadBackAndEarlierJournalsStillRead) {
    // Runs over the numeric values from 0, which relies on the enumerators having no gaps and on
    // NotStarted being the last. A status added after it would not be covered.
    for (int k = 0; k <= int(DeviceStatus::NotStarted); ++k) {
        const auto status = DeviceStatus(k);
        EXPECT_EQ(StatusOfName(StatusName(status)), status) << StatusName(status).toStdString();
        // The hyphenated spellings are accepted when reading but are not written any more.
        EXPECT_FALSE(StatusName(status).contains(QLatin1Char('-')));
    }
    EXPECT_EQ(StatusOfName(u"dry-run"), DeviceStatus::DryRun);
    EXPECT_EQ(StatusOfName(u"other-unit"), DeviceStatus::OtherUnit);
    EXPECT_EQ(StatusOfName(u"no-document"), DeviceStatus::NoDocument);
    // An unknown word gives no status at all, not some default that a journal reader could take
    // for real.
    EXPECT_EQ(StatusOfName(u"no-such-status"), std::nullopt);
    for (const char* word : {"dry-run", "dryRun"}) {
        // A complete journal of one device, one JSON object per line: the targets, its start and
        // its end. Only the status word differs between the two passes, so both spellings must
        // lead to the same summary.
        const JournalSummary s = SummariseJournal(
            QByteArray(R"({"event":"targets","command":"apply","addresses":["10.0.0.1"]}
{"event":"start","address":"10.0.0.1"}
{"event":"end","address":"10.0.0.1","status":")") +
            word + R"(","changed":false,"confirmed":false}
)");
        // Equality with a list of one element also rules out that the address is counted twice.
        EXPECT_EQ(s.with(JournalState::Done), std::vector<uint32_t>{HostAddress(10, 0, 0, 1)})
            << word;
    }
}

// A journal's outcome words read back through the same table that writes them.
TEST(OutcomeTest, OutcomeWordsReadBack) {
    // Listed by hand, so a new outcome has to be added here to be covered.
    for (const CommandOutcome outcome :
         {CommandOutcome::Applied, CommandOutcome::Mismatch, CommandOutcome::Refused,
          CommandOutcome::Unknown, CommandOutcome::NotSent}) {
        EXPECT_EQ(OutcomeOfName(OutcomeName(outcome)), outcome)
            << OutcomeName(outcome).toStdString();
    }
    // A word outside the table gives nullopt, so it cannot pass for one of the five outcomes.
    EXPECT_EQ(OutcomeOfName(u"taken"), std::nullopt);
}

}  // namespace
}  // namespace tarnel::cli::test
