// A whole site from a folder of documents: one document per device written by export -d,
// applied by apply --each (each to the unit it names, readdressing included), and made from
// an address plan by plan.
#include "commands/SiteCommands.h"

#include <map>
#include <set>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include "commands/FleetRuns.h"
#include "commands/SiteCommands.h"
#include "config/Address.h"
#include "device/Checks.h"
#include "io/Files.h"
#include "io/Parallel.h"
#include "io/PlanCsv.h"
#include "io/SiteFolder.h"
#include "report/DeviceReport.h"
#include "report/ReadingText.h"

namespace tarnel::cli {

namespace {

// The folder's documents the run would write that cannot be written, said (exit 2); kExitOk
// when every one can be.
int RefuseFolderPaths(const Invocation& in, const QString& dir,
                      const std::vector<uint32_t>& addresses) {
    // Each caller runs this before it contacts a unit or writes a document, which is what lets the
    // message say that nothing was read or written.
    const std::vector<Failure> refused = RefusedFolderPaths(dir, addresses);
    if (refused.empty()) {
        return kExitOk;
    }
    return InputError(in.console, Texts(refused) + QStringLiteral("; nothing was read or written"));
}

}  // namespace

// Targets, folder and each document's path are checked before the run, so a bad one costs no
// contact with a device. The callback then handles one device's result at a time: it writes the
// document, or sorts the address into one of the two lists that are said after the run.
int ExportToDirectory(const Invocation& in) {
    const QString dir = in.parser.value(QStringLiteral("dir"));
    Expected<TargetList> read = ReadTargetList(in, in.args);
    if (!read) {
        return InputError(in.console, Text(read.error()));
    }
    TargetList& list = *read;
    if (const Expected<void> ready = ReadyDirectory(dir); !ready) {
        return InputError(in.console, Text(ready.error()));
    }
    if (const int refused = RefuseFolderPaths(in, dir, list.targets.addresses);
        refused != kExitOk) {
        return refused;
    }
    QStringList silent;      // contacted, and did not answer
    QStringList notStarted;  // never contacted
    const int code = RunAndSummarise(
        in, list, QStringLiteral("export"), ReadTask,
        [&](DeviceResult& r) {
            if (!r.reading) {
                // A result that was stopped goes with those not started, so that an interrupted
                // run does not blame the unit for not answering.
                const bool contacted = !r.stopped && r.status != DeviceStatus::NotStarted;
                (contacted ? silent : notStarted).append(DottedAddress(r.address));
                ReportFailure(in.console, r);
                return;
            }
            const QString path = FileOf(dir, r.address);
            if (const Expected<void> written =
                    WriteOutput(path, WriteConfigDocument(ExportedDocument(r, in.console)));
                !written) {
                // The failure is put into the device's own result: the unit was read, but without
                // its file the export of it did not succeed.
                r.Fail(kExitOutput, DeviceStatus::NotWritten, Text(written.error()));
                ReportFailure(in.console, r);
            } else if (in.console.json()) {
                in.console.OutJson({{QStringLiteral("address"), DottedAddress(r.address)},
                                    {QStringLiteral("status"), StatusName(r.status)},
                                    {QStringLiteral("file"), path}});
            } else {
                in.console.Out(
                    QStringLiteral("%1: written to %2").arg(DottedAddress(r.address), path));
            }
        },
        false);
    // References to the lists paired with their wording; both lists are complete only now that the
    // run has returned.
    const std::pair<const QStringList&, const char*> without[] = {{silent, "that did not answer"},
                                                                  {notStarted, "not started"}};
    for (const auto& [addresses, why] : without) {
        if (!addresses.isEmpty()) {
            in.console.Err(QStringLiteral("no document for %1 device(s) %2: %3")
                               .arg(addresses.size())
                               .arg(QLatin1String(why), addresses.join(QLatin1Char(' '))));
        }
    }
    return code;
}

namespace {

// The addresses to work on: those given, each with its file, or every file's; done, or
// Cause::invalid of the folder that has none or not one for each.
Expected<void> EachTargets(const Invocation& in, const Folder& folder, TargetList* list) {
    const QString dir = in.parser.value(QStringLiteral("each"));
    // No addresses given, so the folder names the targets. ApplyEach makes the same test to choose
    // how the list is read; if the two differed, the folder's addresses would be appended to ones
    // already in the list.
    if (in.args.isEmpty() && !in.given("targets")) {
        for (const auto& [address, path] : folder.files) {
            list->targets.addresses.push_back(address);
        }
        if (list->targets.addresses.empty()) {
            return Invalid(
                QString(),
                QStringLiteral("%1 holds no document named after an address (A.B.C.D.json)")
                    .arg(dir));
        }
        return {};
    }
    // Each address lacking a document is gathered, so that one message names them all.
    // ApplyDocuments later looks up every target's file with at(), which would throw for an
    // address let through here. Documents whose address was not given are simply not used.
    QStringList without;
    for (const uint32_t address : list->targets.addresses) {
        if (folder.files.count(address) == 0) {
            without.append(DottedAddress(address));
        }
    }
    if (!without.isEmpty()) {
        return Invalid(
            QString(),
            QStringLiteral("no document in %1 for %2").arg(dir, without.join(QLatin1Char(' '))));
    }
    return {};
}

// Where each unit ends up: its new address with --with-network, else where it is.
uint32_t FinalAddress(uint32_t target, const ApplyJob& job) {
    // A document without an ip leaves its unit in place even with --with-network.
    return job.options.withNetwork && job.document.ip ? *job.document.ip : target;
}

// No two documents make two units one address or give two units one MAC: done, or
// Cause::invalid saying each pair.
Expected<void> NoTwoAlike(const std::map<uint32_t, ApplyJob>& jobs) {
    std::map<uint32_t, uint32_t> addresses;  // final address -> target
    std::map<MacAddress, uint32_t> macs;
    QStringList faults;
    for (const auto& [target, job] : jobs) {
        const uint32_t final = FinalAddress(target, job);
        // emplace keeps the first holder, and it then points to that one for the message. The end
        // addresses are compared, not the targets: if A's document moves it to B while B stays,
        // both end at B and are refused. Units that trade A and B pass, since their end addresses
        // differ; whether an address is free at present is left to CheckMoves.
        if (const auto [it, fresh] = addresses.emplace(final, target); !fresh) {
            faults.append(
                QStringLiteral("%1 and %2 would both answer at %3")
                    .arg(DottedAddress(it->second), DottedAddress(target), DottedAddress(final)));
        }
        // A MAC counts only when the job would write it; otherwise it changes nothing on the unit
        // and cannot clash.
        if (job.options.withMac && job.document.mac) {
            if (const auto [it, fresh] = macs.emplace(*job.document.mac, target); !fresh) {
                faults.append(QStringLiteral("%1 and %2 would both get the MAC %3")
                                  .arg(DottedAddress(it->second), DottedAddress(target),
                                       FormatMac(job.document.mac->data())));
            }
        }
    }
    if (!faults.isEmpty()) {
        return Invalid(QString(), faults.join(QStringLiteral("; ")));
    }
    return {};
}

// The run looks each job up by address with at(), so the list may hold only addresses that have a
// job, and the map must outlive the call. ApplyDocuments builds the jobs from the same list.
int RunJobs(const Invocation& in, const std::map<uint32_t, ApplyJob>& jobs, const TargetList& list,
            const QString& nobodyHint) {
    return ApplyWithJobs(
        in, [&jobs](uint32_t address) -> const ApplyJob& { return jobs.at(address); }, list,
        nobodyHint);
}

// Every target's job from its document (documentOf: target -> the folder's document),
// checked as a whole, then the new addresses probed and the jobs run.
int ApplyDocuments(const Invocation& in, const Folder& folder,
                   const std::map<uint32_t, uint32_t>& documentOf, const TargetList& list,
                   const QString& nobodyHint = {}) {
    const ApplyJob common = JobOf(in);
    std::map<uint32_t, ApplyJob> jobs;
    for (const uint32_t target : list.targets.addresses) {
        // Each job starts as a copy of what the command line asks for, so nothing from one
        // document carries over into the next unit's job.
        ApplyJob job = common;
        // Target and document differ under --find: a unit found at B may take the document A.json,
        // and then documentOf[B] is A. Without --find the two are equal. Both lookups use at() and
        // rely on the caller having matched every target.
        const uint32_t document = documentOf.at(target);
        const QString& file = folder.files.at(document);
        // The first document that cannot be taken ends the command. No job has run at this point,
        // so no unit is left changed by part of the set.
        if (const Expected<void> taken =
                TakeEachDocument(target, file, folder.documents.at(document), &job);
            !taken) {
            return InputError(in.console, Text(taken.error()));
        }
        if (!DocumentChecked(in, file + QStringLiteral(": "), &job)) {
            return InputError(in.console, QStringLiteral("--strict: %1 has warnings").arg(file));
        }
        jobs.emplace(target, job);
    }
    // Needs every job, since a clash is between two of them; it comes before the probing, which
    // cannot see that two moves lead to one address that is free now.
    if (const Expected<void> apart = NoTwoAlike(jobs); !apart) {
        return InputError(in.console, Text(apart.error()));
    }
    std::vector<Move> moves;
    for (const auto& [target, job] : jobs) {
        // Only jobs with a move are gathered; when there are none, CheckMoves returns at once
        // without probing.
        if (const std::optional<Move> move = MoveOf(target, job)) {
            moves.push_back(*move);
        }
    }
    // Started after the documents have been checked, so a refused set starts no journal.
    if (!StartJournal(in, list, QStringLiteral("apply"))) {
        return kExitInput;
    }
    // The last gate before the jobs run: one taken address, or an interrupt during the probe, ends
    // the command for every unit.
    if (const int refused = CheckMoves(in, moves, list.fleet); refused != kExitOk) {
        return refused;
    }
    return RunJobs(in, jobs, list, nobodyHint);
}

// The MAC each document names (document address -> its unit's MAC), or why one cannot be
// followed: a document's own failure, or Cause::invalid naming those that name none.
Expected<std::map<uint32_t, MacAddress>> MacsOfDocuments(const Folder& folder) {
    std::map<uint32_t, MacAddress> macs;
    QStringList without;
    for (const auto& [address, path] : folder.files) {
        const Expected<ConfigDocument>& read = folder.documents.at(address);
        // A document that could not be read ends this at once, while those without a MAC are
        // gathered so that they can be named together.
        if (!read) {
            return read.error();
        }
        const ConfigDocument& document = *read;
        if (!document.mac) {
            without.append(path);
        } else {
            macs[address] = *document.mac;
        }
    }
    // One document without a MAC refuses the whole set, even if the others could be followed: the
    // search has nothing to recognise its unit by.
    if (!without.isEmpty()) {
        return Invalid(QString(), QStringLiteral("--find follows each unit by the mac its "
                                                 "document names; these name none: %1; nothing "
                                                 "was sent")
                                      .arg(without.join(QStringLiteral(", "))));
    }
    return macs;
}

// Where each MAC answers among the addresses searched (the documents' own first).
struct Found {
    // All addresses of a MAC are kept, in the order of the results, so that MatchDocuments can see
    // when there is more than one.
    std::map<MacAddress, std::vector<uint32_t>> at;
    int code = kExitOk;  // the signal's, when the search was stopped
};

Found FindUnits(const Invocation& in, const std::vector<uint32_t>& search, const TargetList& list) {
    FleetOptions finding = ReadOnlyFleet(list.fleet);
    // Without --jobs the search uses kScanJobs. Only this copy of the options changes; the apply
    // run that follows still uses the list's own.
    if (!in.given("jobs")) {
        finding.jobs = kScanJobs;
    }
    Found found;
    found.code = RunFleet(
        Answering(search), finding, ProbeTask,
        [&found](const DeviceResult& r) {
            // Only a device that gave a reading has a MAC to go by. Other results leave no entry,
            // so an address with no unit behind it is not told apart from a silent one.
            if (r.reading) {
                found.at[r.reading->config.mac].push_back(r.address);
            }
        },
        in.console);
    return found;
}

// The addresses to search: the documents' own first, then those given, each once.
std::vector<uint32_t> SearchOrder(const std::map<uint32_t, MacAddress>& macs,
                                  const std::vector<uint32_t>& given) {
    std::vector<uint32_t> search;
    std::set<uint32_t> searched;
    // The map's keys are distinct, so these need no test, only noting in searched.
    for (const auto& [address, mac] : macs) {
        search.push_back(address);
        searched.insert(address);
    }
    for (const uint32_t a : given) {
        // insert tells whether the address is new. With documents at 5 and 7 and 3, 5, 3 given,
        // the search is 5, 7, 3. A repeated address must not get through: its unit would be
        // recorded twice under its MAC, and MatchDocuments would take it for a MAC that answers at
        // two addresses.
        if (searched.insert(a).second) {
            search.push_back(a);
        }
    }
    return search;
}

// Each document given to the one unit found with its MAC.
struct Matched {
    // Keyed by the unit's present address because ApplyDocuments takes it in that form.
    std::map<uint32_t, uint32_t> documentOf;  // where the unit answers -> its document
    QStringList missing;                      // documents whose unit was not found
    QStringList twice;                        // MACs that answer at more than one address
};

Matched MatchDocuments(const Folder& folder, const std::map<uint32_t, MacAddress>& macs,
                       const Found& found) {
    Matched m;
    for (const auto& [address, mac] : macs) {
        // Three outcomes: not found, found more than once, or found at one address. With documents
        // 5 and 6 for the MACs X and Y, X answering at 9 and Y nowhere, documentOf[9] becomes 5
        // and document 6 is listed as missing.
        const auto it = found.at.find(mac);
        const QString name = QFileInfo(folder.files.at(address)).fileName();
        if (it == found.at.end()) {
            m.missing.append(QStringLiteral("%1 (%2)").arg(name, FormatMac(mac.data())));
        } else if (it->second.size() > 1) {
            QStringList where;
            for (const uint32_t a : it->second) {
                where.append(DottedAddress(a));
            }
            m.twice.append(
                QStringLiteral("%1: the MAC %2 answers at %3")
                    .arg(name, FormatMac(mac.data()), where.join(QStringLiteral(" and "))));
        } else {
            // The list has a single entry here: FindUnits makes one only when it adds an address,
            // and the branch above took the longer ones.
            m.documentOf[it->second.front()] = address;
        }
    }
    return m;
}

// The units found that no document names, and the documents whose unit was not found.
void SayUnmatched(Console& console, const std::map<uint32_t, MacAddress>& macs, const Found& found,
                  const Matched& matched) {
    // The documents' MACs are gathered first, because found is keyed by MAC while macs is keyed by
    // document address.
    std::set<MacAddress> documented;
    for (const auto& [address, mac] : macs) {
        documented.insert(mac);
    }
    QStringList strangers;
    // A unit without a document is only named: it has no entry in documentOf, so no job is made
    // for it.
    for (const auto& [mac, where] : found.at) {
        if (documented.count(mac) == 0) {
            for (const uint32_t a : where) {
                strangers.append(
                    QStringLiteral("%1 (%2)").arg(DottedAddress(a), FormatMac(mac.data())));
            }
        }
    }
    if (!strangers.isEmpty()) {
        console.Err(QStringLiteral("found with no document, left alone: %1")
                        .arg(strangers.join(QStringLiteral(", "))));
    }
    if (!matched.missing.isEmpty()) {
        console.Err(QStringLiteral("no unit found for %1 document(s): %2")
                        .arg(matched.missing.size())
                        .arg(matched.missing.join(QStringLiteral(", "))));
    }
}

// apply --each DIR --find: the documents' units found by MAC wherever they answer.
int ApplyFound(const Invocation& in, const Folder& folder) {
    // No range need be given: SearchOrder puts in the documents' own addresses, so a search can
    // run on those alone.
    Expected<TargetList> read = ReadTargetList(in, in.args, 16, false);
    if (!read) {
        return InputError(in.console, Text(read.error()));
    }
    TargetList& list = *read;
    // Done ahead of the search, so a folder that cannot be followed is refused before any address
    // is probed.
    const Expected<std::map<uint32_t, MacAddress>> named = MacsOfDocuments(folder);
    if (!named) {
        return InputError(in.console, Text(named.error()));
    }
    const std::map<uint32_t, MacAddress>& macs = *named;
    const Found found = FindUnits(in, SearchOrder(macs, list.targets.addresses), list);
    // Only an interrupt ends the command here. Any other code of the search is dropped, since
    // addresses where nothing answers are an expected part of searching a range.
    if (IsInterruptCode(found.code)) {
        in.console.Err(QStringLiteral("tarnel-cli: stopped while finding the units%1; nothing "
                                      "was sent")
                           .arg(StoppedText(found.code)));
        return found.code;
    }
    const Matched matched = MatchDocuments(folder, macs, found);
    // With a MAC at two addresses it is open which unit the document is meant for, so no unit at
    // all is changed, the clearly matched ones included.
    if (!matched.twice.isEmpty()) {
        return InputError(in.console, matched.twice.join(QStringLiteral("; ")) +
                                          QStringLiteral("; nothing was sent"));
    }
    SayUnmatched(in.console, macs, found, matched);
    // The list held the range to search and is now refilled with the addresses where matched units
    // answer. ApplyDocuments makes a job for every address in it and would find no document for
    // the others.
    list.targets.addresses.clear();
    for (const auto& [at, document] : matched.documentOf) {
        list.targets.addresses.push_back(at);
    }
    int code = kExitOk;
    // With no unit matched there is nothing to apply, so no journal is started; the result then
    // rests on the missing documents alone.
    if (!matched.documentOf.empty()) {
        code = ApplyDocuments(in, folder, matched.documentOf, list);
    }
    // A unit that was not found lifts the code to at least kExitUnreachable, even when all the
    // others were applied. A higher code stays, and an interrupt's code is returned unchanged so
    // that the caller can still tell it.
    return IsInterruptCode(code) || matched.missing.isEmpty()
               ? code
               : std::max(code, int(kExitUnreachable));
}

}  // namespace

// The folder is read first, as both ways need it. With --find the units are sought by MAC;
// otherwise each document goes to the unit at the address its file is named after. Both ways end
// in ApplyDocuments, which takes a map from target to document.
int ApplyEach(const Invocation& in) {
    const QString dir = in.parser.value(QStringLiteral("each"));
    Folder folder;
    if (const int refused = ReadEachFolder(in, dir, &folder); refused != kExitOk) {
        return refused;
    }
    if (in.given("find")) {
        return ApplyFound(in, folder);
    }
    // Only addresses given here are read as targets; otherwise the list is read without any, and
    // EachTargets fills it from the folder.
    const bool listed = !in.args.isEmpty() || in.given("targets");
    Expected<TargetList> read =
        listed ? ReadTargetList(in, in.args) : ReadTargetList(in, {}, 16, false);
    if (!read) {
        return InputError(in.console, Text(read.error()));
    }
    TargetList& list = *read;
    // Has to follow the reading of the list, which it either fills or checks against the folder.
    if (const Expected<void> each = EachTargets(in, folder, &list); !each) {
        return InputError(in.console, Text(each.error()));
    }
    // Here the unit at A takes A.json, so the map leads each address to itself.
    std::map<uint32_t, uint32_t> documentOf;
    for (const uint32_t target : list.targets.addresses) {
        documentOf[target] = target;
    }
    return ApplyDocuments(
        in, folder, documentOf, list,
        QStringLiteral("nobody answered at the documents' addresses: the units may have moved "
                       "(readdressed, or not yet connected); find them by their MAC with "
                       "tarnel-cli apply --each %1 --find RANGE…")
            .arg(dir));
}

// Says what holds a new address, or returns an empty text when it is free. found is what the
// connect probe made of it, and itself is true when the unit to be moved already answers there.
// This host's own interface outranks the probe's finding, and that outranks the bare ARP answers.
QString HeldOverArp(const ArpSight& seen, const QString& found, bool itself) {
    if (!seen.ownInterface.isEmpty()) {
        return QStringLiteral("this host holds it (on %1)").arg(seen.ownInterface);
    }
    // When the unit itself is there, a single ARP answer is taken as its own and the address
    // counts as free. Two answers mean that another host shares it, and the text becomes "a host
    // holds it: X and Y answer ARP for it". One answer without the unit gives "a host holds it: X
    // answers ARP for it, and no unit answers there".
    if (!found.isEmpty() || seen.answers.empty() || (itself && seen.answers.size() == 1)) {
        return found;
    }
    QStringList macs;
    for (const MacAddress& mac : seen.answers) {
        macs.append(FormatMac(mac.data()));
    }
    return QStringLiteral("a host holds it: %1 answer%2 ARP for it%3")
        .arg(macs.join(QStringLiteral(" and ")),
             seen.answers.size() == 1 ? QStringLiteral("s") : QString(),
             itself ? QString() : QStringLiteral(", and no unit answers there"));
}

// Decides whether ARP alone settles the address. If nothing was asked over ARP, its silence proves
// nothing; if something answered, only a connection can tell whether it is the unit itself. Asked
// and unanswered counts as free, and an address of this host needs no probe.
bool ConnectDecides(const ArpSight& seen) {
    return seen.ownInterface.isEmpty() && (!seen.asked || !seen.answers.empty());
}

// Returns one text per move, in the order of moves, with an empty text for a free address. ARP is
// asked for all of them at once, and only those it leaves open are connected to. When *code is an
// interrupt's, the texts may be incomplete.
std::vector<QString> ProbeMoves(const Invocation& in, const std::vector<Move>& moves,
                                const FleetOptions& fleet, int* code) {
    std::vector<uint32_t> addresses;
    for (const Move& m : moves) {
        addresses.push_back(m.to);
    }
    const std::vector<ArpSight> seen = SeenOverArp(addresses);
    std::vector<QString> found(moves.size());
    std::vector<size_t> connecting;  // the moves the connect probe decides
    std::vector<uint32_t> probed;
    // seen is read by the same index as addresses, so the two must stay in step. connecting and
    // probed grow together for the same reason.
    for (size_t k = 0; k < moves.size(); ++k) {
        if (ConnectDecides(seen[k])) {
            connecting.push_back(k);
            probed.push_back(addresses[k]);
        } else {
            found[k] = HeldOverArp(seen[k], {}, false);  // this host's own, or free
        }
    }
    *code = kExitOk;
    if (probed.empty()) {
        return found;
    }
    // Results are matched to moves by counting, not by address, so this relies on one callback for
    // each probed address, in the order of probed. If ARP settles move 1 of the moves 0, 1 and 2,
    // connecting is {0, 2} and the second result goes to found[2].
    size_t j = 0;
    *code = RunFleet(
        probed, ReadOnlyFleet(fleet), ProbeTask,
        [&](const DeviceResult& r) {
            const size_t k = connecting[j++];
            // An empty text has two meanings: with a reading it is the unit itself, without one no
            // answer worth naming. The last argument keeps them apart, since only in the first
            // case may one ARP answer be passed over.
            const QString there = WhatAnswers(moves[k], r);
            found[k] = HeldOverArp(seen[k], there, there.isEmpty() && r.reading);
        },
        in.console);
    return found;
}

QString WhatAnswers(const Move& move, const DeviceResult& r) {
    // Needs the move to carry a MAC; without one, any unit that is read there counts as another
    // unit.
    if (r.reading && move.mac && r.reading->config.mac == *move.mac) {
        return {};  // the unit itself, moved there already
    }
    if (r.reading) {
        return QStringLiteral("the unit %1 answers there now")
            .arg(FormatMac(r.reading->config.mac.data()));
    }
    // No reading, yet the contact got past connecting: something holds the address. A failed
    // connection, a result that was stopped or one never started gives no such sign and falls
    // through to the empty text.
    if (!NoConnection(r.status) && r.status != DeviceStatus::NotStarted && !r.stopped) {
        return QStringLiteral("something that is not a unit answers there (%1)").arg(r.error);
    }
    return {};
}

// Both addresses are named, as in "B (the new address of A)", because the user knows the unit by
// the old one.
QString NewAddressText(const Move& move) {
    return QStringLiteral("%1 (the new address of %2)")
        .arg(DottedAddress(move.to), DottedAddress(move.from));
}

void SayFree(Console& console, const Move& move) {
    console.Note(QStringLiteral("tarnel-cli: %1: nothing answers there").arg(NewAddressText(move)));
}

int CheckMoves(const Invocation& in, const std::vector<Move>& moves, const FleetOptions& fleet) {
    if (moves.empty()) {
        return kExitOk;
    }
    int code = kExitOk;
    const std::vector<QString> found = ProbeMoves(in, moves, fleet, &code);
    // Looked at before the texts: after an interrupt some are still empty only because their
    // address was not probed, and empty would read as free. Other codes are not acted on, since
    // silence at a new address is the wanted outcome.
    if (IsInterruptCode(code)) {
        in.console.Err(QStringLiteral("tarnel-cli: stopped while probing the new addresses%1; "
                                      "nothing was sent, no device was started")
                           .arg(StoppedText(code)));
        return code;
    }
    // Each taken address is said before the refusal, so that all of them can be sorted out in one
    // go. One is enough to hold back every job, those without a move included.
    int taken = 0;
    for (size_t k = 0; k < moves.size(); ++k) {
        if (!found[k].isEmpty()) {
            ++taken;
            in.console.Err(
                QStringLiteral("tarnel-cli: %1: %2").arg(NewAddressText(moves[k]), found[k]));
        } else if (in.given("dry-run")) {
            // Free addresses are worth a line only in a dry run, where the check itself is what
            // was asked for.
            SayFree(in.console, moves[k]);
        }
    }
    if (taken > 0) {
        return InputError(in.console, QStringLiteral("nothing was sent: %1 new address(es) are "
                                                     "taken")
                                          .arg(taken));
    }
    return kExitOk;
}

// --- plan -----------------------------------------------------------------------------------

namespace {

// The plan's row for a unit, or nullptr.
const PlanRow* RowOf(const AddressPlan& plan, uint32_t at, const DecodedConfig& unit) {
    // A plan by MAC finds the unit wherever it answers; a plan by address goes only by where it
    // answers now. The first row that fits is taken. The pointer leads into plan.rows, so the plan
    // must stay in place and unchanged while it is in use.
    for (const PlanRow& row : plan.rows) {
        if (plan.byMac ? row.mac == unit.config.mac : row.address == at) {
            return &row;
        }
    }
    return nullptr;
}

// Named by whichever value the plan identifies its units with.
QString RowName(const AddressPlan& plan, const PlanRow& row) {
    return plan.byMac ? FormatMac(row.mac.data()) : DottedAddress(row.address);
}

// A unit found and the plan's row for it.
struct PlannedUnit {
    uint32_t at;  // where it answers now
    DecodedConfig unit;
    // Points into the plan's rows. MatchUnits and SayPlanned compare these pointers to tell
    // whether a row is already used, so they must all come from the same AddressPlan.
    const PlanRow* row;
};

// A document to write, and what its line says before the path ("A (MAC) → B").
struct PlannedDocument {
    QString path;
    ConfigDocument document;
    QString said;
};

// The documents in one batch, each said with its path; the number written. The folder is made
// only when there is a document for it, so that a plan refused leaves none behind.
int WriteDocuments(const Invocation& in, const QString& dir,
                   const std::vector<PlannedDocument>& planned, int* failure) {
    if (planned.empty()) {
        return 0;
    }
    if (const Expected<void> ready = ReadyDirectory(dir); !ready) {
        in.console.Err(QStringLiteral("tarnel-cli: ") + Text(ready.error()));
        *failure = kExitInput;
        return 0;
    }
    // Both lists get their full size beforehand, so each parallel call writes only to its own slot
    // k and no two touch the same element.
    std::vector<std::pair<QString, QByteArray>> docs(planned.size());
    std::vector<QStringList> warnings(planned.size());
    ForEachInParallel(planned.size(), kDocumentsPerThread, [&](size_t k) {
        warnings[k] = DocumentWarnings(planned[k].document);
        docs[k] = {planned[k].path, WriteConfigDocument(planned[k].document)};
    });
    // The console is used only from here on, outside the parallel part, so that the lines come out
    // in the order of planned.
    for (size_t k = 0; k < planned.size(); ++k) {
        for (const QString& w : warnings[k]) {
            in.console.Err(planned[k].path + QStringLiteral(": warning: ") + w);
        }
    }
    const std::vector<Expected<void>> outcomes = WriteFolderDocuments(dir, docs);
    int written = 0;
    for (size_t k = 0; k < docs.size(); ++k) {
        // A document that fails does not hold back the others: it is said, left out of the count
        // and marked in *failure. That is set only on a fault, so the caller has to start it at
        // kExitOk.
        if (!outcomes[k]) {
            in.console.Err(QStringLiteral("tarnel-cli: ") + Text(outcomes[k].error()));
            *failure = kExitInput;
            continue;
        }
        ++written;
        in.console.Out(QStringLiteral("%1: %2").arg(planned[k].said, docs[k].first));
    }
    return written;
}

// The units' documents, written in one batch; the number written. A document the unit's own
// values would make unlivable is refused (exit 2), as one that cannot be written.
int WritePlanned(const Invocation& in, const AddressPlan& plan, const QString& dir,
                 const std::vector<PlannedUnit>& planned, int* failure) {
    std::vector<PlannedDocument> documents;
    for (const PlannedUnit& p : planned) {
        const ConfigDocument document = UnitDocument(plan, *p.row, p.unit);
        // Checked on the finished document, as the row may leave some values to the unit. An ip
        // that is fine in the plan can still disagree with the mask or gateway that the unit
        // already has.
        if (const std::vector<Failure> faults =
                NetworkFaults(document.ip, document.mask, document.gateway);
            !faults.empty()) {
            in.console.Err(QStringLiteral("tarnel-cli: %1:%2: %3 (with the unit's own values); "
                                          "no document written")
                               .arg(in.args.front())
                               .arg(p.row->line)
                               .arg(Texts(faults)));
            *failure = kExitInput;
            // Only this unit goes without a document; the others are still written, and *failure
            // carries the refusal to the exit code.
            continue;
        }
        // The file is named after the address where the unit answers now, not the planned one,
        // because apply --each finds a unit's document by its present address. A unit at A planned
        // for B gets A.json with the ip B inside. The line said dereferences the ip, so
        // UnitDocument has to have set it.
        documents.push_back({FileOf(dir, p.at), document,
                             QStringLiteral("%1 (%2) → %3")
                                 .arg(DottedAddress(p.at), FormatMac(p.unit.config.mac.data()),
                                      DottedAddress(*document.ip))});
    }
    return WriteDocuments(in, dir, documents, failure);
}

// No range: the units are not connected yet (a commissioning bench). One document per row,
// named after its planned address, for commission or apply --each --find.
int PlanForBench(const Invocation& in, const AddressPlan& plan, const QString& dir) {
    if (!plan.byMac) {
        return InputError(in.console,
                          QStringLiteral("%1: a plan by address needs the addresses where the "
                                         "units answer now; without them, plan by mac")
                              .arg(in.args.front()));
    }
    std::vector<PlannedDocument> documents;
    std::vector<uint32_t> addresses;
    // Every row is checked before anything is written, and the first faulty one refuses the whole
    // plan. WritePlanned differs: there a fault costs only the one unit its document.
    for (const PlanRow& row : plan.rows) {
        const Expected<ConfigDocument> document = BenchDocument(plan, row);
        if (!document) {
            return InputError(in.console, Text(Of(document.error(), in.args.front())));
        }
        if (const std::vector<Failure> faults =
                NetworkFaults(document->ip, document->mask, document->gateway);
            !faults.empty()) {
            return InputError(
                in.console,
                QStringLiteral("%1:%2: %3").arg(in.args.front()).arg(row.line).arg(Texts(faults)));
        }
        addresses.push_back(row.ip);
        documents.push_back(
            {FileOf(dir, row.ip), *document,
             QStringLiteral("%1 → %2").arg(FormatMac(row.mac.data()), DottedAddress(row.ip))});
    }
    // Can only be asked once the loop has gathered the planned addresses, since the files are
    // named after them.
    if (const int refused = RefuseFolderPaths(in, dir, addresses); refused != kExitOk) {
        return refused;
    }
    int failure = kExitOk;
    const int written = WriteDocuments(in, dir, documents, &failure);
    // Said even after a failed write, so the two numbers can differ: 3 documents for 4 units when
    // one could not be written.
    in.console.Err(QStringLiteral("%1 document(s) in %2 for %3 unit(s) not yet connected")
                       .arg(written)
                       .arg(dir)
                       .arg(plan.rows.size()));
    return failure;
}

}  // namespace

namespace {

// The plan and its base read, and the plan checked; false when a file cannot be read (said,
// *code set). A plan refused is said after its targets are read.
bool ReadPlan(const Invocation& in, Expected<AddressPlan>* plan, int* code) {
    const Expected<QByteArray> bytes = ReadSmallFile(in.args.front());
    // none: each document holds its row's values and the unit's own
    const Expected<ConfigDocument> base =
        in.given("base") && bytes
            ? ReadDocumentFile(in.parser.value(QStringLiteral("base")), ParseConfigDocument)
            : ConfigDocument{};
    if (!bytes || !base) {
        *code = InputError(in.console, Text(!bytes ? bytes.error() : base.error()));
        return false;
    }
    *plan = ParseAddressPlan(*bytes, in.args.front(), *base);
    // True means only that the files were read. *plan may still hold the plan's own fault, so the
    // caller has to test it before use.
    return true;
}

// The units found and their rows, those found but not planned, and the fault of two units
// reporting one planned MAC.
struct Matching {
    std::vector<PlannedUnit> planned;
    QStringList unplanned;
    QString twice;
};

Matching MatchUnits(const Invocation& in, const AddressPlan& plan,
                    const std::map<uint32_t, DecodedConfig>& found) {
    Matching m;
    for (const auto& [at, unit] : found) {
        // The row is looked up for each unit found, not the other way round, so that units outside
        // the plan come to light too.
        const PlanRow* row = RowOf(plan, at, unit);
        if (row == nullptr) {
            m.unplanned.append(QStringLiteral("%1 (%2)").arg(DottedAddress(at),
                                                             FormatMac(unit.config.mac.data())));
        } else if (const auto other =
                       std::find_if(m.planned.begin(), m.planned.end(),
                                    [row](const PlannedUnit& p) { return p.row == row; });
                   other != m.planned.end()) {
            // Only a plan by MAC can lead here: in a plan by address a row fits just one address,
            // and the keys of found are distinct. If there are several such pairs, the last one is
            // kept.
            m.twice = QStringLiteral(
                          "%1:%2: the MAC %3 is reported by two units, at %4 and %5: "
                          "their documents would give both %6; nothing was written")
                          .arg(in.args.front())
                          .arg(row->line)
                          .arg(FormatMac(unit.config.mac.data()), DottedAddress(other->at),
                               DottedAddress(at), DottedAddress(row->ip));
        } else {
            m.planned.push_back({at, unit, row});
        }
    }
    return m;
}

// What was planned and not found, found and not planned, and the count; the exit code.
int SayPlanned(const Invocation& in, const AddressPlan& plan, const Matching& m, int written,
               int failure) {
    // A set of rows, so that what is left over from the plan can be told by the address of each
    // row object. This works only with the very plan that the rows were matched against.
    std::set<const PlanRow*> used;
    for (const PlannedUnit& p : m.planned) {
        used.insert(p.row);
    }
    QStringList missing;
    for (const PlanRow& row : plan.rows) {
        if (used.count(&row) == 0) {
            missing.append(RowName(plan, row));
        }
    }
    if (!m.unplanned.isEmpty()) {
        in.console.Err(QStringLiteral("found but not in the plan: %1")
                           .arg(m.unplanned.join(QStringLiteral(", "))));
    }
    if (!missing.isEmpty()) {
        in.console.Err(QStringLiteral("in the plan but not found: %1")
                           .arg(missing.join(QStringLiteral(", "))));
        // A planned unit that was not found lifts the exit code to at least kExitDevice, while a
        // unit found outside the plan is only mentioned. A higher code from writing is kept.
        failure = std::max(failure, int(kExitDevice));
    }
    // Found units and documents are counted apart because a unit's document may have been refused
    // or not written: 4 of 5 found can go with 3 documents.
    in.console.Err(QStringLiteral("%1 of %2 planned unit(s) found, %3 document(s) in %4")
                       .arg(used.size())
                       .arg(plan.rows.size())
                       .arg(written)
                       .arg(in.parser.value(QStringLiteral("dir"))));
    return failure;
}

}  // namespace

// Runs either for a bench, with the plan alone, or against connected units: these are read,
// matched to rows, and given documents that combine the row with the unit's own values. Nothing is
// written until the reading is over and no planned MAC was reported twice.
int PlanCommand(const Invocation& in) {
    if (in.args.isEmpty() || !in.given("dir")) {
        return InputError(in.console,
                          QStringLiteral("plan wants PLAN.csv -d DIR, --base DOC for what every "
                                         "unit gets beyond its row, and the addresses where the "
                                         "units answer now if they are connected"));
    }
    const QString dir = in.parser.value(QStringLiteral("dir"));
    // Only a start value, which ReadPlan replaces when the files can be read.
    Expected<AddressPlan> read = AddressPlan{};
    if (int refused = kExitOk; !ReadPlan(in, &read, &refused)) {
        return refused;
    }
    // Neither addresses nor --targets were given, so no unit is contacted. A plan that was refused
    // does not take this way; its fault is said below.
    if (read && in.args.size() == 1 && !in.given("targets")) {
        return PlanForBench(in, *read, dir);
    }
    // The first argument is the plan file; what follows it are the addresses.
    Expected<TargetList> listed = ReadTargetList(in, in.args.mid(1));
    if (!read || !listed) {
        // If both are at fault, the plan's fault is the one said.
        return InputError(in.console, Text(read ? listed.error() : read.error()));
    }
    const AddressPlan& plan = *read;
    TargetList& list = *listed;
    // The present addresses are the right ones to check, since WritePlanned names its files after
    // them. Done before the fleet is contacted, so an unwritable folder costs no reading.
    if (const int refused = RefuseFolderPaths(in, dir, list.targets.addresses);
        refused != kExitOk) {
        return refused;
    }
    std::map<uint32_t, DecodedConfig> found;  // by where they answer now
    const int code = RunFleet(
        Answering(list.targets.addresses), list.fleet, ReadTask,
        [&found](const DeviceResult& r) {
            // Addresses without a reading simply stay out of found; a planned unit behind one is
            // later listed as in the plan but not found.
            if (r.reading) {
                found[r.address] = *r.reading;
            }
        },
        in.console);
    // An interrupted reading is partial, and going on would report units as not found that were
    // never asked. Other codes do not stop the plan: the units that did answer still get their
    // documents.
    if (IsInterruptCode(code)) {
        return code;
    }
    const Matching matching = MatchUnits(in, plan, found);
    // Refused before WritePlanned, as both documents would give the same address to two units.
    if (!matching.twice.isEmpty()) {
        return InputError(in.console, matching.twice);
    }
    int failure = kExitOk;
    // Comes before SayPlanned, which needs the count and may only raise the failure code set here.
    const int written = WritePlanned(in, plan, dir, matching.planned, &failure);
    return SayPlanned(in, plan, matching, written, failure);
}

}  // namespace tarnel::cli
