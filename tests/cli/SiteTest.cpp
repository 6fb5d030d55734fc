// A whole site with tarnel-cli against simulated units on loopback: a folder of per-device
// documents, a box of factory units readdressed from a plan, a swapped unit, and each rule
// that stops a readdressing before anything is sent.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QJsonArray>

#include "CliTestSupport.h"
#include "DeviceFleet.h"
#include "Done.h"
#include "LoopbackBlocks.h"
#include "ScriptedPeer.h"
#include "eventloop/Interrupt.h"

namespace tarnel::cli::test {
namespace {

using devsim::DeviceFleet;
using devsim::DeviceSimulator;

// Each test has a /24 of its own, 127.0.N.0 with N from here, as the tests run side by side.
constexpr int kSiteBlock = loopback::kSite.first;
// More blocks of these tests' own.
constexpr int kMoreSiteBlocks = loopback::kMoreSite.first;

// count units at 127.0.block.10 and up, answering on this thread; nullptr when taken.
std::unique_ptr<DeviceFleet> SiteAt(int block, int count, DeviceSimulator::Options options = {}) {
    // options is a copy, so forcing quiet here leaves the object a test passed in as it was.
    options.quiet = true;
    QList<QHostAddress> addresses;
    // Hosts count up from 10, so device(i) is the unit at .10 + i; the tests lean on this when
    // they pair device(1) with At(block, 11).
    for (int i = 0; i < count; ++i) {
        addresses.append(QHostAddress(QStringLiteral("127.0.%1.%2").arg(block).arg(10 + i)));
    }
    auto fleet = std::make_unique<DeviceFleet>(addresses, options);
    // A fleet that could not listen is destroyed on return and nullptr comes back, so a test has
    // to check the pointer before it touches a unit.
    return fleet->Listen() ? std::move(fleet) : nullptr;
}

// host is not checked to be a valid octet: At(block, 300) gives a text that is no IPv4 address,
// which the --find test uses on purpose.
QString At(int block, int host) {
    return QStringLiteral("127.0.%1.%2").arg(block).arg(host);
}

// The MAC is worked out from the address alone, without asking a unit. For a unit that moves, pass
// the address it was started at, as the factory plan does, not the one it goes to.
QString MacText(const QString& address) {
    return FormatMac(DeviceFleet::MacOfAddress(QHostAddress(address)).data());
}

// The codes a unit received, in order.
std::vector<int> Codes(const DeviceSimulator& unit) {
    std::vector<int> codes;
    // Frames pile up from one command to the next, so a test that runs several commands calls
    // ClearReceivedFrames() before the one it wants to judge.
    for (const QByteArray& frame : unit.receivedFrames()) {
        // The command code is the third byte of a frame. The cast goes through uint8_t so that a
        // code of 0x80 or more does not turn negative where char is signed.
        codes.push_back(uint8_t(frame.at(2)));
    }
    return codes;
}

// What reading a unit leaves in its list: configuration first, then MAC. Tests compare the whole
// vector, so one more command, or the same two in the other order, fails them.
const std::vector<int> kRead = {Code(CMD_QUERY_CONFIG), Code(CMD_QUERY_MAC)};

// Gives each test a temporary directory of its own, deleted with the fixture, so documents, plans
// and journals of tests running side by side do not meet.
class SiteTest : public ::testing::Test {
  public:
    // A fatal failure in SetUp keeps the test body from running, so no test writes below an
    // invalid directory.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // Only joins the path and creates nothing; tests use it for files such as a journal as well as
    // for folders, and for paths that must turn out not to exist.
    QString Folder(const QString& name) const { return dir.filePath(name); }
    QString Write(const QString& name, const QByteArray& bytes) {
        // Makes the parent folders first, so a name such as "site/127.0.9.10.json" works without a
        // separate mkpath. The return value lets a call stand directly among the arguments of a
        // command.
        QDir().mkpath(QFileInfo(dir.filePath(name)).path());
        return WriteFile(dir, name, bytes);
    }
    QTemporaryDir dir;
};

// Round trip: export writes one document per unit, and applying the same folder must find each
// unit as its document says, so only reads go out and no setting is written.
TEST_F(SiteTest, ASiteExportedToAFolderAppliesBackWithoutAChange) {
    const int block = kSiteBlock;
    auto site = SiteAt(block, 3);
    ASSERT_NE(site, nullptr);
    // One unit gets a value of its own. Were documents and units mixed up on the way back, its
    // port 4444 would show as a change or be lost.
    DeviceConfig changed = site->device(1).state();
    changed.channels[3].localPort = 4444;
    site->device(1).SetState(changed);
    const QString nobody = At(block, 13);  // no unit answers there

    // The range takes in .13, where nothing listens. That sets the exit code to unreachable, yet
    // the three units that did answer still get their documents.
    const CliRun exported = RunInProcess(
        {QStringLiteral("export"), At(block, 10) + "-13", QStringLiteral("-d"), Folder("site")});
    EXPECT_EQ(exported.code, kExitUnreachable) << exported.err.toStdString();
    EXPECT_TRUE(exported.err.contains("did not answer: " + nobody)) << exported.err.toStdString();
    // Comparing the complete list, sorted by name, also shows that no empty or partial document
    // was left for .13.
    EXPECT_EQ(
        QDir(Folder("site")).entryList(QDir::Files),
        (QStringList{At(block, 10) + ".json", At(block, 11) + ".json", At(block, 12) + ".json"}));
    // Drops the frames the export caused, so that the check after apply sees only what apply sent.
    for (int i = 0; i < 3; ++i) {
        site->device(i).ClearReceivedFrames();
    }

    // No addresses are given: the file names in the folder are the targets.
    const CliRun applied = RunInProcess({QStringLiteral("apply"), QStringLiteral("--each"),
                                         Folder("site"), QStringLiteral("--json")});
    EXPECT_EQ(applied.code, kExitOk) << applied.err.toStdString();
    ASSERT_EQ(applied.JsonLines().size(), 3u);
    for (const QJsonObject& r : applied.JsonLines()) {
        EXPECT_FALSE(r["changed"].toBool()) << r["address"].toString().toStdString();
        EXPECT_TRUE(r["verified"].toBool());
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Codes(site->device(i)), kRead) << "nothing but the read";
    }
    EXPECT_EQ(site->device(1).state().channels[3].localPort, 4444);
}

// Runs the whole way from plan to scan: plan finds units by MAC and writes one document for each,
// apply moves them with those documents, and a scan of both blocks shows where they ended up.
TEST_F(SiteTest, ABoxOfFactoryUnitsIsReaddressedFromAPlanAndFoundThereAfterwards) {
    const int from = kSiteBlock + 1;
    const int to = kSiteBlock + 2;
    DeviceSimulator::Options factory;
    factory.addressedByListen = false;
    auto box = SiteAt(from, 4, factory);
    ASSERT_NE(box, nullptr);
    // The plan carries what differs per unit, the base document what they share. Channels count
    // from 1 in both but from 0 in DeviceConfig: ch1.remoteIp is checked in channels[0], and the
    // base's channel 2 in channels[1].
    QByteArray plan = "mac,ip,gateway,ch1.remoteIp\n";
    for (int i = 0; i < 4; ++i) {
        plan +=
            (MacText(At(from, 10 + i)) + "," + At(to, 20 + i) + "," + At(to, 1) + "," + At(to, 200))
                .toUtf8() +
            "\n";
    }
    plan += "04-12-00-00-00-04," + At(to, 99).toUtf8() + ",,\n";  // planned, not in the box
    const QString base = Write(
        "base.json", Document(R"({"channel": 2, "baud": 19200})", R"("description": "line 3", )"));
    // The search covers .10 to .20 of the old block. The missing fifth unit sets the exit code but
    // does not hold back the documents of the four that were found, which the next step needs.
    const CliRun planned =
        RunInProcess({QStringLiteral("plan"), Write("plan.csv", plan), QStringLiteral("--base"),
                      base, QStringLiteral("-d"), Folder("docs"), At(from, 10) + "-20"});
    EXPECT_EQ(planned.code, kExitDevice) << "a planned unit is missing";
    EXPECT_TRUE(planned.err.contains("not found: 04-12-00-00-00-04")) << planned.err.toStdString();
    ASSERT_EQ(QDir(Folder("docs")).entryList(QDir::Files).size(), 4);

    // The documents are named after the units' present addresses, so apply contacts them in the
    // old block and takes the new address from inside each document.
    const CliRun moved = RunInProcess({QStringLiteral("apply"), QStringLiteral("--each"),
                                       Folder("docs"), QStringLiteral("--with-network"),
                                       QStringLiteral("--confirm"), QStringLiteral("--json")});
    EXPECT_EQ(moved.code, kExitOk) << moved.err.toStdString();
    ASSERT_EQ(moved.JsonLines().size(), 4u);
    for (int i = 0; i < 4; ++i) {
        // Results come in address order, so line i belongs to device(i): for i = 2 it goes from
        // .12 in the old block to .22 in the new one.
        const QJsonObject r = moved.JsonLines()[size_t(i)];
        EXPECT_EQ(r["address"].toString(), At(from, 10 + i));
        EXPECT_EQ(r["movedTo"].toString(), At(to, 20 + i));
        EXPECT_TRUE(r["verified"].toBool());
        EXPECT_TRUE(r["confirmed"].toBool());
        // Checks the stored state rather than the running one, as the run was asked to confirm.
        const DeviceConfig kept = box->device(i).storedState();
        EXPECT_EQ(kept.ip, QHostAddress(At(to, 20 + i)).toIPv4Address());
        EXPECT_EQ(kept.mask, HostAddress(255, 255, 255, 0)) << "the unit's own mask is kept";
        EXPECT_EQ(kept.channels[0].remoteIp, QHostAddress(At(to, 200)).toIPv4Address());
        EXPECT_EQ(DecodeSerialByte(kept.channels[1].serial).baudRate, 19200);
    }

    // Scanning the whole /24 proves both that the four units answer at .20 to .23 and that nothing
    // else does; the scan of the old block after it proves that none stayed behind.
    const CliRun scan =
        RunInProcess({QStringLiteral("scan"), At(to, 0) + "/24", QStringLiteral("--json")});
    QStringList found;
    for (const QJsonObject& r : scan.JsonLines()) {
        found.append(r["address"].toString());
    }
    EXPECT_EQ(found, (QStringList{At(to, 20), At(to, 21), At(to, 22), At(to, 23)}));
    EXPECT_TRUE(
        RunInProcess({QStringLiteral("scan"), At(from, 0) + "/24"}).err.startsWith("0 answering"));
}

// Both planned units are found, but only one document can be written. The summary has to keep the
// two counts apart: 2 of 2 found, 1 written.
TEST_F(SiteTest, APlanCountsTheDocumentsItWroteNotTheUnitsItFound) {
    const int block = kSiteBlock + 7;
    auto site = SiteAt(block, 2);
    ASSERT_NE(site, nullptr);
    const QByteArray plan = "address,ip\n" + At(block, 10).toUtf8() + "," + At(block, 20).toUtf8() +
                            "\n" + At(block, 11).toUtf8() + "," + At(block, 21).toUtf8() + "\n";
    // The second unit's document cannot be written: a folder takes its name once the paths
    // were judged, while the unit is read.
    QObject::connect(&site->device(1), &DeviceSimulator::frameReceived,
                     [&] { QDir().mkpath(Folder("docs/" + At(block, 11) + ".json")); });
    const CliRun planned =
        RunInProcess({QStringLiteral("plan"), Write("plan.csv", plan), QStringLiteral("--base"),
                      Write("base.json", Document({})), QStringLiteral("-d"), Folder("docs"),
                      At(block, 10) + "-11"});
    // A document that could not be written decides the exit code, although both units answered.
    EXPECT_EQ(planned.code, kExitInput);
    EXPECT_TRUE(planned.err.contains("2 of 2 planned unit(s) found, 1 document(s) in "))
        << planned.err.toStdString();
    // The failure at .11 does not undo the document already written for .10. isFile() matters, as
    // the name for .11 exists too, but as a folder.
    EXPECT_TRUE(QFileInfo(Folder("docs/" + At(block, 10) + ".json")).isFile());
}

// A document holds the MAC of the unit it was exported from, so one that ends up under another
// unit's address is noticed when that unit is read.
TEST_F(SiteTest, ASwappedUnitIsRefusedByItsMac) {
    const int block = kSiteBlock + 3;
    auto site = SiteAt(block, 2);
    ASSERT_NE(site, nullptr);
    ASSERT_EQ(RunInProcess(
                  {QStringLiteral("export"), At(block, 10), QStringLiteral("-d"), Folder("site")})
                  .code,
              kExitOk);
    // The unit at .11 replaced the one the document was made for.
    QFile::rename(Folder("site") + "/" + At(block, 10) + ".json",
                  Folder("site") + "/" + At(block, 11) + ".json");
    // Runs without --with-mac, so the MAC in the document serves to identify the unit and is not a
    // value to write.
    const CliRun run = RunInProcess({QStringLiteral("apply"), QStringLiteral("--each"),
                                     Folder("site"), QStringLiteral("--confirm")});
    EXPECT_EQ(run.code, kExitDevice);
    EXPECT_TRUE(
        run.err.contains(QStringLiteral("a different unit answers at %1: %2; the "
                                        "document is for %3")
                             .arg(At(block, 11), MacText(At(block, 11)), MacText(At(block, 10)))))
        << run.err.toStdString();
    // The refusal needs the unit's MAC, so the read does go out; what must not follow it is a
    // setting or the confirm that was asked for.
    EXPECT_EQ(Codes(site->device(1)), kRead) << "nothing sent to the other unit";

    // --with-mac makes it that unit instead.
    site->device(1).ClearReceivedFrames();
    // The same folder as before: only the option changes the document's MAC from a check into a
    // value to set, so the unit at .11 ends with the MAC of the one at .10.
    const CliRun taken = RunInProcess({QStringLiteral("apply"), QStringLiteral("--each"),
                                       Folder("site"), QStringLiteral("--with-mac")});
    EXPECT_EQ(taken.code, kExitOk) << taken.err.toStdString();
    EXPECT_EQ(site->device(1).state().mac, DeviceFleet::MacOfAddress(QHostAddress(At(block, 10))));
}

// A document that gives a new address. The fragment ends in a comma, like the others handed to
// Document(), because further members follow it.
QByteArray MoveTo(const QString& ip) {
    return Document({}, ("\"ip\": \"" + ip + "\", ").toUtf8());
}

// The new addresses are judged as a whole and probed before a unit is told to move. Each case must
// end as an input error, with the units to be moved having seen at most a MAC query.
TEST_F(SiteTest, ReaddressingStopsBeforeAnythingIsSent) {
    const int block = kSiteBlock + 4;
    auto site = SiteAt(block, 3);  // .10 .11 .12
    ASSERT_NE(site, nullptr);
    QTcpServer mute;  // accepts, never answers
    ASSERT_TRUE(mute.listen(QHostAddress(At(block, 50)), kDevicePort));

    struct Case {
        const char* name;
        // Keyed by host number: {10, At(block, 40)} writes a document named after .10 that asks
        // for .40.
        std::vector<std::pair<int, QString>> moves;  // unit host -> new address
        const char* said;
    };
    // In turn: .10 and .11 both want .40, .10 wants the address of the third unit, and .10 wants
    // the address where the mute server listens.
    const Case cases[] = {
        {"two documents, one new address",
         {{10, At(block, 40)}, {11, At(block, 40)}},
         "would both answer at"},
        {"another unit answers at the new address", {{10, At(block, 12)}}, "the unit "},
        {"something that is not a unit answers there",
         {{10, At(block, 50)}},
         "something that is not a unit"},
    };
    for (const Case& c : cases) {
        const QString folder = Folder(QString::fromLatin1(c.name));
        // QFile does not create folders, so the case's own folder must exist before its documents
        // are opened for writing.
        QDir().mkpath(folder);
        for (const auto& [host, ip] : c.moves) {
            QFile file(folder + "/" + At(block, host) + ".json");
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(MoveTo(ip));
        }
        for (int i = 0; i < 3; ++i) {
            site->device(i).ClearReceivedFrames();
        }
        // The mute server accepts and then stays silent, so only a timeout can end the probe
        // there; 500 ms keeps that wait short.
        const CliRun run = RunInProcess({QStringLiteral("apply"), QStringLiteral("--each"), folder,
                                         QStringLiteral("--with-network"),
                                         QStringLiteral("--timeout-ms"), QStringLiteral("500")});
        EXPECT_EQ(run.code, kExitInput) << c.name;
        EXPECT_TRUE(run.err.contains(QLatin1String(c.said))) << c.name << run.err.toStdString();
        // Looks only at .10 and .11, the units that were to move. The one at .12 stands for the
        // occupant of a wanted address.
        for (int i = 0; i < 2; ++i) {
            for (int code : Codes(site->device(i))) {
                // An empty list passes as well: a clash between two documents can be seen without
                // contacting a unit.
                EXPECT_EQ(code, Code(CMD_QUERY_MAC)) << c.name << ": only the probe's query";
            }
        }
    }
}

// Once the network command is echoed the unit has left its old address, so failing to reach it at
// the new one must not read as if nothing had happened.
TEST_F(SiteTest, AUnitMovedWhereItCannotBeReachedIsSaidWithItsLastKnownState) {
    const int block = kSiteBlock + 5;
    auto site = SiteAt(block, 1);
    ASSERT_NE(site, nullptr);
    // Holds the new address for the length of the test so that no unit can be reached there. It
    // must stay in scope until the command has returned.
    const tarnel::test::BoundOnly held(QHostAddress(At(block, 60)));
    ASSERT_TRUE(held.bound);
    // Asks for --confirm although the unit will be out of reach, to show that confirmed stays
    // false.
    const CliRun run = RunInProcess({QStringLiteral("set"), At(block, 10), "ip=" + At(block, 60),
                                     QStringLiteral("--confirm"), QStringLiteral("--json"),
                                     QStringLiteral("--timeout-ms"), QStringLiteral("300")});
    EXPECT_EQ(run.code, kExitUnreachable);
    ASSERT_EQ(run.JsonLines().size(), 1u);
    const QJsonObject r = run.JsonLines()[0];
    EXPECT_TRUE(
        r["error"].toString().startsWith("moved to " + At(block, 60) + ", not reachable from here"))
        << r["error"].toString().toStdString();
    EXPECT_EQ(r["movedTo"].toString(), At(block, 60));
    EXPECT_EQ(r["after"]["ip"].toString(), At(block, 60)) << "as the echo said";
    EXPECT_FALSE(r["confirmed"].toBool());
    // The list ends with the network command: no confirm reached the unit.
    EXPECT_EQ(Codes(site->device(0)), (std::vector<int>{Code(CMD_QUERY_CONFIG), Code(CMD_QUERY_MAC),
                                                        Code(CMD_SET_NETWORK)}));
}

// Checks the folder against the targets in both directions: a target without a document, then a
// document whose name is no address. No unit is started, so an attempt to connect would end in a
// different exit code.
TEST_F(SiteTest, AFolderWithAStrayDocumentOrAMissingOneIsRefused) {
    const int block = kSiteBlock + 6;
    Write("site/" + At(block, 10) + ".json", Document({}));
    Write("site/notes.txt", "ignored");
    // With explicit targets each one needs its document: .10 has one, .11 has not, and the message
    // names .11. The text file beside them does not matter.
    const CliRun missing = RunInProcess({QStringLiteral("apply"), QStringLiteral("--each"),
                                         Folder("site"), At(block, 10), At(block, 11)});
    EXPECT_EQ(missing.code, kExitInput);
    EXPECT_TRUE(missing.err.contains("no document in " + Folder("site") + " for " + At(block, 11)))
        << missing.err.toStdString();
    // Added only now, so the first run could fail for the missing document alone. Unlike
    // notes.txt, a .json file is taken as a document and must be named after an address.
    Write("site/unit-3.json", Document({}));
    const CliRun stray =
        RunInProcess({QStringLiteral("apply"), QStringLiteral("--each"), Folder("site")});
    EXPECT_EQ(stray.code, kExitInput);
    EXPECT_TRUE(stray.err.contains("not named after an address: unit-3.json"))
        << stray.err.toStdString();
}

// Values a unit cannot live with are refused before anything is sent, wherever they come
// from: a document, set, an --each document or its file name, a plan row.
TEST_F(SiteTest, NetworkValuesAUnitCannotLiveWithAreRefusedBeforeAnythingIsSent) {
    const int block = kSiteBlock + 8;
    auto site = SiteAt(block, 1);  // .10, mask 255.255.255.0
    ASSERT_NE(site, nullptr);
    const QString unit = At(block, 10);
    const QString base = Write("base.json", Document({}));
    // Here the fault is the file name, as the document itself sets no address.
    Write("zero/0.0.0.0.json", Document({}));
    Write("bcast/127.0.9.255.json", Document({}, R"("mask": "255.255.255.0", )"));
    Write("each/" + unit + ".json", MoveTo("224.0.0.1"));
    struct Case {
        QStringList arguments;
        const char* said;
        // Empty where the values alone show the fault, kRead where the unit's own mask is needed
        // to see it.
        std::vector<int> received;  // by the unit
    };
    const Case cases[] = {
        {{"set", unit, "ip=0.0.0.0"}, "ip 0.0.0.0", {}},
        {{"set", unit, "ip=255.255.255.255"}, "ip 255.255.255.255", {}},
        {{"set", unit, "ip=" + At(block, 20), "mask=255.0.255.0"}, "mask 255.0.255.0", {}},
        {{"set", unit, "gateway=239.1.1.1"}, "gateway 239.1.1.1", {}},
        {{"set", unit, "ip=" + At(block, 0), "mask=255.255.255.0"}, "network address", {}},
        {{"apply", Write("doc.json", MoveTo("224.0.0.1")), unit, "--with-network"},
         "ip 224.0.0.1",
         {}},
        {{"apply", "--each", Folder("each"), "--with-network"}, "ip 224.0.0.1", {}},
        {{"apply", "--each", Folder("zero")}, "named after 0.0.0.0", {}},
        {{"apply", "--each", Folder("bcast")}, "broadcast address of its subnet", {}},
        {{"plan", Write("p1.csv", "address,ip\n" + unit.toUtf8() + ",0.0.0.0\n"), "--base", base,
          "-d", Folder("p1"), unit},
         "p1.csv:2: ip 0.0.0.0",
         {}},
        {{"plan",
          Write("p2.csv", "address,ip,mask\n" + unit.toUtf8() + ",10.0.0.1,255.255.0.255\n"),
          "--base", base, "-d", Folder("p2"), unit},
         "p2.csv:2: mask 255.255.0.255",
         {}},
        // The unit's own mask makes the address its subnet's broadcast: found once it is read.
        {{"set", unit, "ip=" + At(block, 255)}, "broadcast address of its subnet", kRead},
        {{"plan",
          Write("p3.csv", "address,ip\n" + unit.toUtf8() + "," + At(block, 255).toUtf8() + "\n"),
          "--base", base, "-d", Folder("p3"), unit},
         "p3.csv:2: ip",
         kRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        // All cases share one unit, so its list is emptied each time; otherwise a read by one case
        // would be counted against the next.
        site->device(0).ClearReceivedFrames();
        const CliRun run = RunInProcess(c.arguments + QStringList{"--timeout-ms", "500"});
        EXPECT_EQ(run.code, kExitInput) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String(c.said))) << run.err.toStdString();
        EXPECT_EQ(Codes(site->device(0)), c.received);
    }
    // This row is refused only after the unit was read, so it is the case closest to leaving a
    // document behind.
    EXPECT_FALSE(QFileInfo::exists(Folder("p3") + "/" + unit + ".json"));
}

// Reads the journal through the journal command itself, so the tests check what a user is told and
// not the file's layout. The summary is the first JSON line.
QJsonObject JournalOf(const QString& journal) {
    return RunInProcess({"--json", "journal", journal}).JsonLines().at(0);
}

// A unit moved where nothing answers as it should is never said to answer there nor verified;
// the journal keeps it at its new address, with its MAC and the command that finishes it,
// and a later run that finds nothing at the old address takes nothing from that.
TEST_F(SiteTest, AMoveIsOnlyReportedWhereTheUnitWasReadAndTheJournalFollowsIt) {
    const int block = kSiteBlock + 9;
    // Made outside the loop and bound during both rounds; the round for .51 does not touch it.
    const tarnel::test::BoundOnly held(QHostAddress(At(block, 52)));  // refuses
    ASSERT_TRUE(held.bound);
    // Two ways of not answering: .51 accepts a connection and stays silent, .52 refuses it. The
    // report and the journal must come out the same.
    for (const QString& to : {At(block, 51), At(block, 52)}) {
        SCOPED_TRACE(to.toStdString());
        auto site = SiteAt(block, 1);
        ASSERT_NE(site, nullptr);
        // At .51 something accepts and never answers, from the moment the unit leaves.
        QTcpServer mute;
        QObject::connect(
            &site->device(0), &DeviceSimulator::frameReceived, [&](const QByteArray& frame) {
                // The listener opens only when the network command arrives. Opened earlier, the
                // probe of new addresses would find something there and stop the move before it
                // began.
                if (FrameView(frame).command() == CMD_SET_NETWORK && to == At(block, 51)) {
                    mute.listen(QHostAddress(to), kDevicePort);
                }
            });
        // Journal and folder carry the new address in their names, so the second round does not
        // read the first one's entries.
        const QString journal = Folder("j" + to);
        Write("site" + to + "/" + At(block, 10) + ".json", MoveTo(to));
        // Kept in a variable because the very same command runs again below on the same journal.
        const QStringList each{"apply",     "--each", Folder("site" + to), "--with-network",
                               "--confirm", "--json", "--timeout-ms",      "300",
                               "--journal", journal};
        const CliRun run = RunInProcess(each);
        EXPECT_EQ(run.code, kExitUnreachable) << run.err.toStdString();
        const QJsonObject r = run.JsonLines().at(0);
        EXPECT_FALSE(r["verified"].toBool()) << "nothing was read back at " << to.toStdString();
        // "now answers" is the note for a unit that was read back at its new address, so it must
        // be absent here.
        EXPECT_FALSE(QJsonDocument(r["notes"].toArray()).toJson().contains("now answers"));
        EXPECT_EQ(r["movedTo"].toString(), to);

        QJsonObject s = JournalOf(journal);
        EXPECT_EQ(s["moved"].toArray(), QJsonArray{to});
        const QJsonObject unit = s["units"].toArray().at(0).toObject();
        const QString mac = FormatMac(site->device(0).state().mac.data());
        EXPECT_EQ(unit["mac"].toString(), mac);
        // Back at the old address once it restarts: the run's own command finishes it there.
        EXPECT_EQ(unit["finish"].toString().section(QLatin1String(" --each"), 0, 0),
                  "tarnel-cli confirm " + to + "; if it restarted since, it answers at " +
                      At(block, 10) + " again: tarnel-cli apply");
        EXPECT_TRUE(unit["finish"].toString().endsWith(" " + At(block, 10)));
        // --remaining lists the unit under its new address, where it has to be looked for, along
        // with its MAC.
        const CliRun remaining = RunInProcess({"journal", journal, "--remaining"});
        EXPECT_TRUE(remaining.out.contains(to + "  # moved, not confirmed, " + mac +
                                           "; finish: tarnel-cli confirm " + to))
            << remaining.out.toStdString();

        site.reset();  // the old address answers no more
        // Closes the listener too, so the second run finds neither the old nor the new address
        // answering.
        mute.close();
        EXPECT_EQ(RunInProcess(each).code, kExitUnreachable);
        s = JournalOf(journal);
        // The unit stays listed as moved and does not turn into failed, because silence at an
        // address it has left is what a successful move looks like.
        EXPECT_EQ(s["moved"].toArray(), QJsonArray{to}) << "the old address's silence says nothing";
        EXPECT_TRUE(s["failed"].toArray().isEmpty());
    }
}

// A move and its confirm may be two commands sharing one journal: the unit counts as moved after
// the first and as done after the second. The later half covers an echo that does not match, where
// either address may be the right one.
TEST_F(SiteTest, AMovedUnitConfirmedLaterIsDoneAndAMismatchedEchoSaysWhereToLook) {
    const int block = kMoreSiteBlocks;
    auto site = SiteAt(block, 1);
    ASSERT_NE(site, nullptr);
    const QString journal = Folder("journal");
    // Runs without --confirm, so the journal must list the unit as moved and not as done, even
    // though it was read back.
    const CliRun moved =
        RunInProcess({"set", At(block, 10), "ip=" + At(block, 20), "--journal", journal, "--json"});
    EXPECT_EQ(moved.code, kExitOk) << moved.err.toStdString();
    EXPECT_TRUE(moved.JsonLines().at(0)["verified"].toBool()) << "read back at its new address";
    EXPECT_TRUE(QJsonDocument(moved.JsonLines().at(0)["notes"].toArray())
                    .toJson()
                    .contains("now answers at " + At(block, 20).toUtf8()));
    EXPECT_EQ(JournalOf(journal)["moved"].toArray(), QJsonArray{At(block, 20)});
    // Its end keeps what was read back there, the document export writes.
    QFile lines(journal);
    ASSERT_TRUE(lines.open(QIODevice::ReadOnly));
    // The journal holds one JSON object per line. trimmed() drops the final newline, without which
    // split() would return an empty last piece in place of the end entry.
    const QJsonObject end =
        QJsonDocument::fromJson(lines.readAll().trimmed().split('\n').last()).object();
    EXPECT_EQ(end["reading"].toObject(),
              RunInProcess({"--json", "export", At(block, 20)}).JsonLines().at(0));
    // Confirms at the new address, and with the same journal, so the entry of the earlier command
    // can be closed.
    EXPECT_EQ(RunInProcess({"confirm", At(block, 20), "--journal", journal}).code, kExitOk);
    EXPECT_EQ(JournalOf(journal)["done"].toArray(), QJsonArray{At(block, 20)});

    ScriptedPeer peer(kMoreSiteBlocks + 1, 1);
    ASSERT_FALSE(peer.address.isEmpty());
    DeviceConfig here = peer.config();
    // Makes the peer report the address it really answers at, so that what is read matches the
    // target before the move.
    here.ip = QHostAddress(peer.address).toIPv4Address();
    peer.SetConfig(here);
    // Steps count from zero: 0 and 1 are the two queries of the read, 2 is the command after them.
    peer.script = {{2, Act::WrongEcho}};  // the network command
    const CliRun mismatch = RunInProcess({"set", peer.address, "ip=" + At(kMoreSiteBlocks + 1, 30),
                                          "--json", "--timeout-ms", "300"});
    EXPECT_EQ(mismatch.code, kExitDevice);
    // Turns the notes back into text so the check does not depend on which note holds the hint.
    const QByteArray notes = QJsonDocument(mismatch.JsonLines().at(0)["notes"].toArray()).toJson();
    EXPECT_TRUE(notes.contains("may answer at " + peer.address.toUtf8() + " or at " +
                               At(kMoreSiteBlocks + 1, 30).toUtf8()) &&
                notes.contains("tarnel-cli scan"))
        << notes.toStdString();
    EXPECT_FALSE(mismatch.JsonLines().at(0)["verified"].toBool());
}

// A document naming a unit's MAC and network values.
QByteArray UnitDocument(const QString& ip, const QString& mac) {
    return Document({}, ("\"ip\": \"" + ip + "\", \"mac\": \"" + mac + "\", ").toUtf8());
}

// Two documents naming one unit's MAC, however each spells it: every command that reads the
// folder refuses it before anything is sent.
TEST_F(SiteTest, TwoDocumentsNamingOneMacAreRefusedByEveryCommandThatReadsTheFolder) {
    const int block = loopback::kFolderFaults.first;
    auto site = SiteAt(block, 2);
    ASSERT_NE(site, nullptr);
    // The MAC of the unit at .10, while both documents are named after addresses where no unit
    // runs; only the MAC inside ties them to it.
    const QString mac = MacText(At(block, 10));
    Write("site/" + At(block, 40) + ".json", UnitDocument(At(block, 40), mac));
    Write("site/" + At(block, 41) + ".json",
          UnitDocument(At(block, 41), mac.toLower().replace('-', ':')));
    const QString site40 = Folder("site");
    // Covers apply with a search, as a dry run and without a search, then commission and report.
    // The fault lies in the folder, so all five must stop with the same message.
    const QStringList commands[] = {
        {"apply", "--each", site40, "--find", At(block, 10) + "-11", "--with-network"},
        {"apply", "--each", site40, "--find", At(block, 10) + "-11", "--with-network", "--dry-run"},
        {"apply", "--each", site40, "--with-network"},
        {"commission", site40, "--at", At(block, 10)},
        {"report", site40},
    };
    for (const QStringList& command : commands) {
        SCOPED_TRACE(command.join(' ').toStdString());
        const CliRun run = RunInProcess(command);
        EXPECT_EQ(run.code, kExitInput);
        // The message gives the MAC in one fixed spelling, whichever document it was read from.
        EXPECT_TRUE(run.err.contains(At(block, 40) + ".json and " + At(block, 41) +
                                     ".json both name the MAC " + mac))
            << run.err.toStdString();
        // Nothing on standard output, so a script reading results does not take a refused run for
        // a partial one.
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(Codes(site->device(i)).empty()) << "nothing sent, not even a probe";
    }
}

// A search named wrong with --find (a range that is none, a --targets list that cannot be
// read) is refused with its fault before anything is sent, not left out of the search.
TEST_F(SiteTest, AFindWithAFaultyRangeIsRefusedNotNarrowed) {
    // No units are started in this block; the commands must fail on their arguments before a
    // search begins.
    const int block = loopback::kSearchFaults.first;
    Write("site/" + At(block, 10) + ".json", UnitDocument(At(block, 10), MacText(At(block, 10))));
    const QString missing = Folder("no-such-list.txt");
    // The first case has a last octet of 300, above the limit of 255. In the second the range
    // comes from a list file that was never written.
    const std::pair<QStringList, QString> cases[] = {
        {{"apply", "--each", Folder("site"), "--find", At(block, 300)},
         "\"" + At(block, 300) + "\": not an IPv4 address"},
        {{"apply", "--each", Folder("site"), "--find", "--targets", missing},
         missing + ": no such file"},
    };
    for (const auto& [command, said] : cases) {
        SCOPED_TRACE(command.join(' ').toStdString());
        const CliRun run = RunInProcess(command);
        EXPECT_EQ(run.code, kExitInput) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(said)) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    }
}

// A clone is not moved onto the address where its original still answers, whether its MAC is
// taken along or not, on every path that sends a network command; a dry run says what the
// probe found.
TEST_F(SiteTest, ACloneIsNotMovedOntoTheAddressWhereItsOriginalAnswers) {
    const int block = loopback::kFolderFaults.first + 1;
    auto site = SiteAt(block, 2);  // the original at .10, its replacement at .11
    ASSERT_NE(site, nullptr);
    const QString original = At(block, 10);
    const QString replacement = At(block, 11);
    const QString mac = MacText(original);
    const QString doc = Folder("unit10.json");
    // Exported from the original, so the document carries the original's address and its MAC.
    // Applied to the replacement with --with-network, it would put two units on one address.
    ASSERT_EQ(RunInProcess({"export", original, "-o", doc}).code, kExitOk);
    // Named after the replacement, which is where apply --each connects, but asking for the
    // original's address and MAC.
    Write("site/" + replacement + ".json", UnitDocument(original, mac));
    // Single document, folder and set, with and without --with-mac, and one dry run: the probe of
    // the new address must stop each of them.
    const QStringList commands[] = {
        {"apply", doc, replacement, "--with-network", "--with-mac", "--confirm"},
        {"apply", doc, replacement, "--with-network", "--with-mac", "--dry-run"},
        {"apply", doc, replacement, "--with-network", "--confirm"},
        {"apply", "--each", Folder("site"), "--with-network", "--with-mac", "--confirm"},
        {"set", replacement, "ip=" + original, "mac=" + mac, "--confirm"},
    };
    for (const QStringList& command : commands) {
        SCOPED_TRACE(command.join(' ').toStdString());
        const CliRun run = RunInProcess(command);
        EXPECT_EQ(run.code, kExitInput);
        EXPECT_TRUE(run.err.contains(original + " (the new address of " + replacement +
                                     "): the unit " + mac + " answers there"))
            << run.err.toStdString();
        // The list is not cleared between commands, so it covers all runs so far, and a frame from
        // an earlier one would show here too.
        EXPECT_TRUE(Codes(site->device(1)).empty()) << "nothing sent to the replacement";
    }
    EXPECT_EQ(site->device(1).state().ip, QHostAddress(replacement).toIPv4Address());
    // The opposite case: .12 is free, so the dry run passes and reports that the probe found
    // nothing there.
    const CliRun free =
        RunInProcess({"set", replacement, "ip=" + At(block, 12), "mac=" + mac, "--dry-run"});
    EXPECT_EQ(free.code, kExitOk) << free.err.toStdString();
    EXPECT_TRUE(free.err.contains(At(block, 12) + " (the new address of " + replacement +
                                  "): nothing answers there"))
        << free.err.toStdString();
}

// The targets are in the journal before the first connection: an interrupt during the probe
// of the new addresses leaves every unit listed, not started, and stops at once.
TEST_F(SiteTest, AnInterruptDuringTheProbeLeavesTheUnitsListedAndNotStarted) {
    const int block = kMoreSiteBlocks + 2;
    auto site = SiteAt(block, 2);
    ASSERT_NE(site, nullptr);
    QTcpServer mute;
    ASSERT_TRUE(mute.listen(QHostAddress(At(block, 50)), kDevicePort));
    // The probe's own connection triggers the interrupt, so it arrives while the probe is waiting
    // and needs no timer.
    QObject::connect(&mute, &QTcpServer::newConnection, [] { RequestInterrupt(SIGINT); });
    Write("site/" + At(block, 10) + ".json", MoveTo(At(block, 50)));
    Write("site/" + At(block, 11) + ".json", MoveTo(At(block, 51)));
    const QString journal = Folder("journal");
    // 600000 ms is ten minutes. The mute server would hold the probe that long, so a run that
    // returns promptly was ended by the interrupt and not by the timeout.
    const CliRun run = RunInProcess({"apply", "--each", Folder("site"), "--with-network",
                                     "--confirm", "--timeout-ms", "600000", "--journal", journal});
    EXPECT_EQ(run.code, kExitSigint) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("nothing was sent")) << run.err.toStdString();
    // Both units are listed, including .11, whose new address is not the one that raised the
    // interrupt.
    EXPECT_EQ(JournalOf(journal)["notStarted"].toArray(),
              (QJsonArray{At(block, 10), At(block, 11)}));
    // The finish command repeats the options of the interrupted run, so the work can be taken up
    // again from the journal alone.
    const CliRun remaining = RunInProcess({"journal", journal, "--remaining"});
    EXPECT_TRUE(remaining.out.contains(At(block, 10) +
                                       "  # notStarted; finish: tarnel-cli apply "
                                       "--each " +
                                       Folder("site") + " --with-network --confirm"))
        << remaining.out.toStdString();
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(Codes(site->device(i)).empty());
    }
}

// A summary counts each device once, by what happened to it: ok only when everything asked of
// it was done and written, changes counted among the devices they belong to.
TEST_F(SiteTest, ASummaryCountsDevicesByWhatHappenedToEach) {
    const int block = kMoreSiteBlocks + 3;
    auto site = SiteAt(block, 2);  // .10 .11
    ASSERT_NE(site, nullptr);
    DeviceSimulator::Options refusing;  // .12 takes the local port, refuses the remote port
    refusing.quiet = true;
    refusing.failCodes = {Code(CMD_SET_REMOTE_PORT)};
    // The options hold for a whole fleet, so the unit that refuses a command needs a fleet of its
    // own beside the other two.
    DeviceFleet third({QHostAddress(At(block, 12))}, refusing);
    ASSERT_TRUE(Done(third.Listen()));
    QObject::connect(&site->device(1), &DeviceSimulator::frameReceived, [&] {
        QDir().mkpath(Folder("docs/" + At(block, 11) + ".json"));  // after the paths were judged
    });
    const CliRun exported = RunInProcess({"export", At(block, 10) + "-12", "-d", Folder("docs")});
    EXPECT_EQ(exported.code, kExitOutput);
    // .11 was read without trouble but counts as failed, because its document was asked for and
    // not written. The three devices add up: 2 ok and 1 failed.
    EXPECT_TRUE(exported.err.contains("3 devices: 2 ok, 1 failed")) << exported.err.toStdString();
    EXPECT_TRUE(exported.err.contains(At(block, 11) + ": notWritten: "))
        << exported.err.toStdString();

    // Two values on one channel, so that .12 can take 7001 as local port and then refuse 7101 as
    // remote port, ending as changed and failed at once.
    const QString two =
        Write("two.json", Document(R"({"channel": 1, "localPort": 7001, "remotePort": 7101})"));
    // A dry run sends no setting, so the refusal at .12 cannot show yet and all three count as ok.
    const CliRun dry = RunInProcess({"apply", two, At(block, 10) + "-12", "--dry-run"});
    EXPECT_TRUE(dry.err.contains("3 devices: 3 ok (3 would change), 0 failed"))
        << dry.err.toStdString();
    // Now .12 counts once, as failed, with its change noted in that group: 2 ok + 1 failed + 0
    // unreachable = 3 devices.
    const CliRun applied = RunInProcess({"apply", two, At(block, 10) + "-12", "--confirm"});
    EXPECT_EQ(applied.code, kExitDevice);
    EXPECT_TRUE(applied.err.contains(
        "3 devices: 2 ok (2 changed, 2 confirmed), 1 failed (1 with changes), 0 unreachable"))
        << applied.err.toStdString();
}

// A plan row names its unit by MAC, so when two units report that MAC there is no telling which
// one is meant, and the row must be refused rather than given to the first that answers.
TEST_F(SiteTest, APlannedMacTwoUnitsReportIsRefusedWithItsLine) {
    SimulatedDevice one;  // single simulated units share one MAC, as clones do
    SimulatedDevice two;
    ASSERT_FALSE(two.address.isEmpty());
    const QString mac = FormatMac(one.sim->state().mac.data());
    const CliRun run = RunInProcess(
        {"plan", Write("clones.csv", ("mac,ip\n" + mac + ",127.0.29.77\n").toUtf8()), "--base",
         Write("base.json", Document({})), "-d", Folder("clones"), one.address, two.address});
    EXPECT_EQ(run.code, kExitInput);
    EXPECT_TRUE(run.err.contains("clones.csv:2: the MAC " + mac + " is reported by two units"))
        << run.err.toStdString();
    // entryList() is also empty for a folder that does not exist, so this holds whether or not the
    // command created it.
    EXPECT_TRUE(QDir(Folder("clones")).entryList(QDir::Files).isEmpty());
}

}  // namespace
}  // namespace tarnel::cli::test
