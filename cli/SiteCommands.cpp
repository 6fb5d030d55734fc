// A whole site from a folder of documents: one document per device written by export -d,
// applied by apply --each (each to the unit it names, readdressing included), and made from
// an address plan by plan.
#include <map>
#include <set>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include "Checks.h"
#include "CommandSupport.h"
#include "Files.h"
#include "PlanCsv.h"
#include "Summary.h"
#include "config/Address.h"

namespace tarnel::cli {

namespace {

// Builds the one spelling of a unit's file, A.B.C.D.json under the folder. Export and plan write
// by it, and ReadFolder accepts only this spelling, so a change here must be made there too.
QString FileOf(const QString& dir, uint32_t address) {
    return QDir(dir).filePath(DottedAddress(address) + QStringLiteral(".json"));
}

// The folder for per-device documents, made when missing.
bool ReadyDirectory(const QString& dir, QString* error) {
    const QFileInfo info(dir);
    // Told apart from a missing folder before mkpath, so that the message names the file in the
    // way rather than a failed creation.
    if (info.exists() && !info.isDir()) {
        *error = QStringLiteral("%1: is not a directory").arg(dir);
        return false;
    }
    // mkpath makes missing parents as well, so a nested path works on the first run. A folder made
    // here stays behind even when a later check refuses the run.
    if (!info.exists() && !QDir().mkpath(dir)) {
        *error = QStringLiteral("%1: cannot be created").arg(dir);
        return false;
    }
    return true;
}

// Every document the run may write can be written as a regular file: checked before any
// device is contacted, so that nothing waits on a FIFO or writes into a device.
bool FolderPathsWritable(const QString& dir, const std::vector<uint32_t>& addresses,
                         QString* error) {
    // All refusals are gathered instead of stopping at the first, so one run names every path to
    // be mended. With none, *error is overwritten with an empty text.
    QStringList refused;
    for (const uint32_t a : addresses) {
        QString why;
        if (!CheckFolderDocumentPath(FileOf(dir, a), &why)) {
            refused.append(why);
        }
    }
    *error = refused.join(QStringLiteral("; ")) +
             (refused.isEmpty() ? QString() : QStringLiteral("; nothing was read or written"));
    return refused.isEmpty();
}

}  // namespace

// Reads every listed unit and writes its document from the report callback as each result comes
// in. A unit that cannot be read or written is reported and the others go on; the exit code is the
// one RunAndSummarise returns.
int ExportToDirectory(const Invocation& in) {
    const QString dir = in.parser.value(QStringLiteral("dir"));
    QString error;
    TargetList list = ReadTargetList(in, in.args);
    // The order matters: a faulty target list ends the chain before the folder is made, and the
    // paths are checked only once the folder exists. At most one of the two errors is set, and the
    // list's own goes first.
    if (!list.error.isEmpty() || !ReadyDirectory(dir, &error) ||
        !FolderPathsWritable(dir, list.targets.addresses, &error)) {
        return InputError(in.console, list.error.isEmpty() ? error : list.error);
    }
    QStringList silent;      // contacted, and did not answer
    QStringList notStarted;  // never contacted
    const int code = RunAndSummarise(
        in, list, QStringLiteral("export"), ReadTask,
        [&](DeviceResult& r) {
            // Without a reading there is nothing to write. A device that was stopped, or whose
            // status is NotStarted, is listed as not started; one that ran to its end without a
            // reading is listed as silent. Both go through ReportFailure.
            if (!r.reading) {
                const bool contacted = !r.stopped && r.status != DeviceStatus::NotStarted;
                (contacted ? silent : notStarted).append(DottedAddress(r.address));
                ReportFailure(in.console, r);
                return;
            }
            const QString path = FileOf(dir, r.address);
            QString why;
            // The read went well but the document did not reach the disk, so the device's own
            // result is turned into a failure with kExitOutput. The result comes in by non-const
            // reference for this.
            if (!WriteOutput(path, WriteConfigDocument(ExportedDocument(r, in.console)), &why)) {
                r.Fail(kExitOutput, DeviceStatus::NotWritten, why);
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
    // Read only after the run, since the callback fills both lists. The pairs hold references, so
    // nothing is copied and the lists must outlive this array.
    const std::pair<const QStringList&, const char*> without[] = {{silent, "that did not answer"},
                                                                  {notStarted, "not started"}};
    // These lines go to Err, which keeps Out to the documents written, in text and in JSON mode
    // alike.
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

// The documents of a folder, by the address each is named after.
struct Folder {
    // Keyed by address, so that walking it gives the units in ascending address order whatever
    // order the folder lists them in.
    std::map<uint32_t, QString> files;
    QStringList misnamed;  // .json files not named after an address
    QStringList refused;   // entries named after an address that cannot be its document
};

// Sorts the folder's .json entries into usable, misnamed and refused without opening any of them.
// Entries are first grouped by address, because two names that differ only in the case of the
// ending can be judged only together. The caller must look at refused and misnamed before using
// files.
Folder ReadFolder(const QString& dir) {
    Folder folder;
    std::map<uint32_t, QStringList> named;  // address -> entries, in any case of ".json"
    // System and Hidden bring in FIFOs, sockets and dot files, and AllEntries brings in folders,
    // so an odd entry named after an address is judged below instead of being passed over in
    // silence.
    const QStringList names = QDir(dir).entryList(
        QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        // Other files may lie in the folder and are ignored. The ending is compared without case
        // so that A.B.C.D.JSON is noticed and reported rather than skipped.
        if (!name.endsWith(QLatin1String(".json"), Qt::CaseInsensitive)) {
            continue;
        }
        uint32_t address = 0;
        // The five characters of ".json" are cut off and the rest must parse and print back to the
        // same text. The round trip leaves each address one spelling; a name that parses but
        // prints differently counts as misnamed.
        if (ParseDottedAddress(name.chopped(5), &address) &&
            DottedAddress(address) == name.chopped(5)) {
            named[address].append(name);
        } else {
            folder.misnamed.append(name);
        }
    }
    for (const auto& [address, entries] : named) {
        const QString path = QDir(dir).filePath(entries.front());
        QString why;
        // On a file system that tells case apart, A.B.C.D.json and A.B.C.D.JSON can both exist.
        // Neither is preferred: the address is refused, with all but the last entry joined by
        // commas and the last after "and".
        if (entries.size() > 1) {
            folder.refused.append(QStringLiteral("%1 and %2 both name %3")
                                      .arg(entries.mid(0, entries.size() - 1).join(", "),
                                           entries.back(), DottedAddress(address)));
        } else if (entries.front() != DottedAddress(address) + QStringLiteral(".json")) {
            // A lone entry whose ending is not in lower case. FileOf would never build that name,
            // so a later export would put a second file beside it.
            folder.misnamed.append(entries.front());
        } else if (!CheckFolderDocumentPath(path, &why) || !QFileInfo::exists(path)) {
            folder.refused.append(why);
        } else {
            folder.files[address] = path;
        }
    }
    return folder;
}

// The addresses to work on: those given, each with its file, or every file's.
bool EachTargets(const Invocation& in, const Folder& folder, TargetList* list, QString* error) {
    // With no addresses given the folder itself is the target list. The caller then passes a list
    // without addresses, which is filled here in ascending order.
    if (in.args.isEmpty() && !in.Given("targets")) {
        for (const auto& [address, path] : folder.files) {
            list->targets.addresses.push_back(address);
        }
        if (list->targets.addresses.empty()) {
            *error = QStringLiteral("%1 holds no document named after an address (A.B.C.D.json)")
                         .arg(in.parser.value(QStringLiteral("each")));
        }
        return error->isEmpty();
    }
    // Addresses were given, so each needs a document; all those without one are named together.
    // Documents for units not listed are no fault and are left unused. Passing this check is what
    // lets ApplyEach look files up with at().
    QStringList without;
    for (const uint32_t address : list->targets.addresses) {
        if (folder.files.count(address) == 0) {
            without.append(DottedAddress(address));
        }
    }
    if (!without.isEmpty()) {
        *error = QStringLiteral("no document in %1 for %2")
                     .arg(in.parser.value(QStringLiteral("each")), without.join(QLatin1Char(' ')));
    }
    return without.isEmpty();
}

// Where each unit ends up: its new address with --with-network, else where it is.
uint32_t FinalAddress(uint32_t target, const ApplyJob& job) {
    // Both conditions count: an ip in the document without --with-network moves nothing, and
    // --with-network with no ip in the document leaves the unit where it is.
    return job.options.withNetwork && job.document.ip ? *job.document.ip : target;
}

// Two documents that make two units one address, or give two units one MAC.
bool NoTwoAlike(const std::map<uint32_t, ApplyJob>& jobs, QString* error) {
    // emplace keeps the first entry, so every later clash is reported against the first unit that
    // claimed the value. With three units ending at one address the faults name first and second,
    // then first and third.
    std::map<uint32_t, uint32_t> addresses;  // final address -> target
    std::map<MacAddress, uint32_t> macs;
    QStringList faults;
    for (const auto& [target, job] : jobs) {
        // Final addresses are compared, not targets. If the unit at .5 stays and the document for
        // .6 sets ip .5, both map to .5 and the pair is refused, although the two targets differ.
        const uint32_t final = FinalAddress(target, job);
        if (const auto [it, fresh] = addresses.emplace(final, target); !fresh) {
            faults.append(
                QStringLiteral("%1 and %2 would both answer at %3")
                    .arg(DottedAddress(it->second), DottedAddress(target), DottedAddress(final)));
        }
        // Without --with-mac a document's MAC only identifies a unit and is not given to it, so
        // equal MACs are compared only when they would be written.
        if (job.options.withMac && job.document.mac) {
            if (const auto [it, fresh] = macs.emplace(*job.document.mac, target); !fresh) {
                faults.append(QStringLiteral("%1 and %2 would both get the MAC %3")
                                  .arg(DottedAddress(it->second), DottedAddress(target),
                                       FormatMac(job.document.mac->data())));
            }
        }
    }
    *error = faults.join(QStringLiteral("; "));
    return faults.isEmpty();
}

// The address a document is named after, judged as a unit's address: under the document's
// mask when the document says where the unit is now (no ip, or its own).
QString FileNameRefusal(uint32_t target, const ConfigDocument& document) {
    QString why = UnitAddressRefusal(target);
    // When the document gives another ip, its mask belongs to the network the unit moves to and
    // says nothing about the present address. Judging the target by it would refuse moves between
    // subnets.
    if (why.isEmpty() && document.mask && (!document.ip || *document.ip == target)) {
        why = SubnetRefusal(target, *document.mask);
    }
    return why.isEmpty() ? QString()
                         : QStringLiteral("named after %1: %2; nothing was sent")
                               .arg(DottedAddress(target), why);
}

// Fills the job from one file and returns the reason for a refusal, empty when all is well. The
// job must come in with the command's options already set, since they decide which of the
// document's values are judged and whether its MAC is written or only compared.
QString ReadEachDocument(uint32_t target, const QString& path, ApplyJob* job) {
    QString error;
    if (!ReadDocumentFile(path, ParseConfigDocument, &job->document, &error)) {
        return error;
    }
    if (const QString why = FileNameRefusal(target, job->document); !why.isEmpty()) {
        return path + QStringLiteral(": ") + why;
    }
    if (const QString why = NetworkValuesRefusal(*job); !why.isEmpty()) {
        return path + QStringLiteral(": ") + why;
    }
    // Judged only when the MAC is to be written; otherwise it serves below as the expected
    // identity of the unit.
    if (job->options.withMac && job->document.mac && !MacRefusal(*job->document.mac).isEmpty()) {
        return path + QStringLiteral(": mac ") + MacRefusal(*job->document.mac);
    }
    // The same field has two meanings: with --with-mac it is the value to give the unit, without
    // it the value the unit must already have. Pinning in the first case would compare the unit
    // with a MAC it has yet to receive.
    if (!job->options.withMac && job->document.mac) {
        job->pinnedMac = job->document.mac;  // the document names the unit it is for
        job->options.macPinned = true;
    }
    return {};
}

// The lambda hands out references into jobs, so the map must stay alive and unchanged until the
// run returns. at() throws for an unknown address, which is why jobs must hold an entry for every
// address of the list.
int RunJobs(const Invocation& in, const std::map<uint32_t, ApplyJob>& jobs,
            const TargetList& list) {
    return ApplyWithJobs(
        in, [&jobs](uint32_t address) -> const ApplyJob& { return jobs.at(address); }, list);
}

}  // namespace

// Applies each document of the folder to the unit it is named after. All documents are read and
// compared with each other before the first contact, so one bad file stops the whole site rather
// than leaving it half changed.
int ApplyEach(const Invocation& in) {
    const QString dir = in.parser.value(QStringLiteral("each"));
    if (!QFileInfo(dir).isDir()) {
        return InputError(in.console, QStringLiteral("%1: is not a directory").arg(dir));
    }
    const Folder folder = ReadFolder(dir);
    if (!folder.refused.isEmpty()) {
        return InputError(in.console, QStringLiteral("%1: %2; nothing was sent")
                                          .arg(dir, folder.refused.join(QStringLiteral("; "))));
    }
    if (!folder.misnamed.isEmpty()) {
        return InputError(in.console,
                          QStringLiteral("%1: .json files not named after an address: %2")
                              .arg(dir, folder.misnamed.join(QStringLiteral(", "))));
    }
    // Whether the user named units or the folder decides. EachTargets makes the same test, and the
    // two must agree, or it would fill a list that already has addresses.
    const bool listed = !in.args.isEmpty() || in.Given("targets");
    TargetList list = listed ? ReadTargetList(in, in.args) : ReadTargetList(in, {}, 16, false);
    QString error = list.error;
    if (error.isEmpty()) {
        // The return value is not needed: a refusal leaves its reason in error, which stops the
        // steps below.
        EachTargets(in, folder, &list, &error);
    }
    const ApplyJob common = JobOf(in);
    std::map<uint32_t, ApplyJob> jobs;
    for (const uint32_t target : list.targets.addresses) {
        // Ends the loop on a fault from the list, from EachTargets or from the document before. It
        // also keeps at() below from being reached with a target that has no file.
        if (!error.isEmpty()) {
            break;
        }
        // A fresh copy for each unit, because reading a document sets its pinned MAC and options.
        // A shared job would carry one unit's MAC over to the next.
        ApplyJob job = common;
        const QString& file = folder.files.at(target);
        error = ReadEachDocument(target, file, &job);
        if (error.isEmpty() && !DocumentChecked(in, file + QStringLiteral(": "), &job)) {
            error = QStringLiteral("--strict: %1 has warnings").arg(file);
        }
        jobs.emplace(target, job);
    }
    // Runs only with every job in place and no error so far: NoTwoAlike overwrites error, and a
    // clash can show only when all units are known.
    if (error.isEmpty()) {
        NoTwoAlike(jobs, &error);
    }
    if (!error.isEmpty()) {
        return InputError(in.console, error);
    }
    std::vector<Move> moves;
    for (const auto& [target, job] : jobs) {
        // Only units that change address need a probe. A document whose ip equals its file name
        // yields no move.
        if (FinalAddress(target, job) != target) {
            moves.push_back({target, FinalAddress(target, job), job.document.mac});
        }
    }
    // Comes after the document checks, so a refused folder starts no journal, and before the
    // probe, so a journal that cannot be started ends the command with no address contacted.
    if (!StartJournal(in, list, QStringLiteral("apply"))) {
        return kExitInput;
    }
    if (const int refused = CheckMoves(in, moves, list.fleet); refused != kExitOk) {
        return refused;
    }
    return RunJobs(in, jobs, list);
}

// Probes each new address and refuses the whole run when one is taken. kExitOk means that all are
// free or already held by the unit meant for them; any other code must end the command.
int CheckMoves(const Invocation& in, const std::vector<Move>& moves, const FleetOptions& fleet) {
    if (moves.empty()) {
        return kExitOk;
    }
    std::vector<uint32_t> addresses;
    for (const Move& m : moves) {
        addresses.push_back(m.to);
    }
    // The caller's fleet options are copied so that the changes stay in the probe. The observer is
    // taken out, so the probe's results do not reach whatever watches the real run.
    FleetOptions probing = fleet;
    probing.observer = nullptr;
    probing.abandonOnInterrupt = true;  // a probe sends nothing that must be waited for
    QStringList taken;
    size_t k = 0;
    const int code = RunFleet(
        addresses, probing, ProbeTask,
        [&](const DeviceResult& r) {
            // Results are matched to moves by position, so this needs one report for each address
            // in the order given. A report skipped or out of order would blame the wrong unit.
            const Move& m = moves[k++];
            const QString where = QStringLiteral("%1 (the new address of %2)")
                                      .arg(DottedAddress(m.to), DottedAddress(m.from));
            // Lets an interrupted run be repeated: a unit moved last time answers at its new
            // address with the document's MAC. A document without a MAC cannot show this, so any
            // unit found there counts as taken.
            if (r.reading && m.mac && r.reading->config.mac == *m.mac) {
                return;  // the unit itself, moved there already
            }
            // This also refuses chains. If .10 is to become .11 while the unit at .11 is to become
            // .12, the probe of .11 finds a unit with another MAC and nothing is sent.
            if (r.reading) {
                // Any status but these three means that something listens at the address, even if
                // it does not speak as a unit does, and the moved unit would clash with it.
                taken.append(QStringLiteral("%1: the unit %2 answers there now")
                                 .arg(where, FormatMac(r.reading->config.mac.data())));
            } else if (r.status != DeviceStatus::Unreachable &&
                       r.status != DeviceStatus::NotStarted && !r.stopped) {
                taken.append(QStringLiteral("%1: something that is not a unit answers there "
                                            "(%2)")
                                 .arg(where, r.error));
            }
        },
        in.console);
    // Must come before the look at taken: a stopped probe has not seen every address, so an empty
    // list would prove nothing.
    if (IsInterruptCode(code)) {
        in.console.Err(QStringLiteral("tarnel-cli: stopped while probing the new addresses%1; "
                                      "nothing was sent, no device was started")
                           .arg(StoppedText(code)));
        return code;
    }
    if (!taken.isEmpty()) {
        for (const QString& t : taken) {
            in.console.Err(QStringLiteral("tarnel-cli: ") + t);
        }
        return InputError(in.console, QStringLiteral("nothing was sent: %1 new address(es) are "
                                                     "taken")
                                          .arg(taken.size()));
    }
    return kExitOk;
}

// --- plan -----------------------------------------------------------------------------------

namespace {

// The plan's row for a unit, or nullptr.
const PlanRow* RowOf(const AddressPlan& plan, uint32_t at, const DeviceReading& unit) {
    // The first row that fits wins. A plan by MAC is matched on the MAC the unit reports, a plan
    // by address on where it answered, so only the former can match two units to one row.
    for (const PlanRow& row : plan.rows) {
        if (plan.byMac ? row.mac == unit.config.mac : row.address == at) {
            return &row;
        }
    }
    return nullptr;
}

QString RowName(const AddressPlan& plan, const PlanRow& row) {
    return plan.byMac ? FormatMac(row.mac.data()) : DottedAddress(row.address);
}

// A unit found and the plan's row for it.
struct PlannedUnit {
    // Kept beside the reading because it names the document file, while the row holds the address
    // to come.
    uint32_t at;  // where it answers now
    DeviceReading unit;
    const PlanRow* row;
};

// The units' documents, written in one batch; the number written. A document the unit's own
// values would make unlivable is refused (exit 2), as one that cannot be written.
int WritePlanned(const Invocation& in, const AddressPlan& plan, const QString& dir,
                 const std::vector<PlannedUnit>& planned, int* failure) {
    // docs, of and to run in parallel: entry k of each belongs to one unit. A refused unit is
    // skipped before any of the three grows, which keeps the indexes together.
    std::vector<std::pair<QString, QByteArray>> docs;
    std::vector<const PlannedUnit*> of;  // the unit of each document
    std::vector<uint32_t> to;
    for (const PlannedUnit& p : planned) {
        const ConfigDocument document = UnitDocument(plan, *p.row, p.unit);
        // Named after the present address, not the planned one, since apply --each takes the file
        // name as the place to reach the unit.
        const QString path = FileOf(dir, p.at);
        if (const QString why = NetworkRefusal(document.ip, document.mask, document.gateway);
            !why.isEmpty()) {
            in.console.Err(QStringLiteral("tarnel-cli: %1:%2: %3 (with the unit's own values); "
                                          "no document written")
                               .arg(in.args.front())
                               .arg(p.row->line)
                               .arg(why));
            *failure = kExitInput;
            // A refused document costs only its own unit; the rest are still written and the
            // command's exit code carries the failure.
            continue;
        }
        for (const QString& w : DocumentWarnings(document)) {
            in.console.Err(path + QStringLiteral(": warning: ") + w);
        }
        docs.emplace_back(path, WriteConfigDocument(document));
        of.push_back(&p);
        to.push_back(*document.ip);
    }
    // Gives one text for each document in the order of docs, empty where the write succeeded.
    const std::vector<QString> errors = WriteFolderDocuments(dir, docs);
    int written = 0;
    for (size_t k = 0; k < docs.size(); ++k) {
        if (!errors[k].isEmpty()) {
            in.console.Err(QStringLiteral("tarnel-cli: ") + errors[k]);
            *failure = kExitInput;
            continue;
        }
        ++written;
        in.console.Out(QStringLiteral("%1 (%2) → %3: %4")
                           .arg(DottedAddress(of[k]->at), FormatMac(of[k]->unit.config.mac.data()),
                                DottedAddress(to[k]), docs[k].first));
    }
    return written;
}

}  // namespace

// Reads the units, matches them with the plan's rows and writes one document for each match. The
// units themselves are only read; apply --each is what changes them.
int PlanCommand(const Invocation& in) {
    if (in.args.isEmpty() || !in.Given("base") || !in.Given("dir")) {
        return InputError(in.console,
                          QStringLiteral("plan wants PLAN.csv --base DOC -d DIR and the "
                                         "addresses where the units answer now"));
    }
    QByteArray bytes;
    QString error;
    ConfigDocument base;
    const QString dir = in.parser.value(QStringLiteral("dir"));
    // ReadyDirectory stands last so that the folder is made only when the plan and the base
    // document could both be read.
    if (!ReadSmallFile(in.args.front(), &bytes, &error) ||
        !ReadDocumentFile(in.parser.value(QStringLiteral("base")), ParseConfigDocument, &base,
                          &error) ||
        !ReadyDirectory(dir, &error)) {
        return InputError(in.console, error);
    }
    const AddressPlan plan = ParseAddressPlan(bytes, in.args.front(), base);
    TargetList list = ReadTargetList(in, in.args.mid(1));
    if (!plan.error.isEmpty() || !list.error.isEmpty()) {
        return InputError(in.console, plan.error.isEmpty() ? list.error : plan.error);
    }
    if (!FolderPathsWritable(dir, list.targets.addresses, &error)) {
        return InputError(in.console, error);
    }
    // An ordered map, so documents and messages come in ascending address order. Units that failed
    // to answer are left out here and show up later as rows not found.
    std::map<uint32_t, DeviceReading> found;  // by where they answer now
    const int code = RunFleet(
        list.targets.addresses, list.fleet, ReadTask,
        [&found](const DeviceResult& r) {
            if (r.reading) {
                found[r.address] = *r.reading;
            }
        },
        in.console);
    // Stopped early, some units were never asked, and they would wrongly be reported as missing
    // from the site. Nothing has been written yet.
    if (IsInterruptCode(code)) {
        return code;
    }
    std::vector<PlannedUnit> planned;
    QStringList unplanned;
    QString twice;
    for (const auto& [at, unit] : found) {
        const PlanRow* row = RowOf(plan, at, unit);
        if (row == nullptr) {
            // A unit the plan does not know gets a message and no document, and leaves the exit
            // code as it is.
            unplanned.append(QStringLiteral("%1 (%2)").arg(DottedAddress(at),
                                                           FormatMac(unit.config.mac.data())));
        } else if (const auto other =
                       std::find_if(planned.begin(), planned.end(),
                                    [row](const PlannedUnit& p) { return p.row == row; });
                   other != planned.end()) {
            twice = QStringLiteral(
                        "%1:%2: the MAC %3 is reported by two units, at %4 and %5: "
                        "their documents would give both %6; nothing was written")
                        .arg(in.args.front())
                        .arg(row->line)
                        .arg(FormatMac(unit.config.mac.data()), DottedAddress(other->at),
                             DottedAddress(at), DottedAddress(row->ip));
        } else {
            planned.push_back({at, unit, row});
        }
    }
    // Tested before WritePlanned, so that a doubtful match leaves the folder without any new
    // document, even for units that were matched well.
    if (!twice.isEmpty()) {
        return InputError(in.console, twice);
    }
    int failure = kExitOk;
    const int written = WritePlanned(in, plan, dir, planned, &failure);
    std::set<const PlanRow*> used;
    for (const PlannedUnit& p : planned) {
        used.insert(p.row);
    }
    QStringList missing;
    // Rows are told apart by their address in memory, which works because plan is const and its
    // rows do not move. A unit whose document was refused still counts as found.
    for (const PlanRow& row : plan.rows) {
        if (used.count(&row) == 0) {
            missing.append(RowName(plan, row));
        }
    }
    if (!unplanned.isEmpty()) {
        in.console.Err(QStringLiteral("found but not in the plan: %1")
                           .arg(unplanned.join(QStringLiteral(", "))));
    }
    if (!missing.isEmpty()) {
        in.console.Err(QStringLiteral("in the plan but not found: %1")
                           .arg(missing.join(QStringLiteral(", "))));
        // max keeps the graver code: a missing unit raises kExitOk but does not hide a higher
        // failure from writing.
        failure = std::max(failure, int(kExitDevice));
    }
    in.console.Err(QStringLiteral("%1 of %2 planned unit(s) found, %3 document(s) in %4")
                       .arg(used.size())
                       .arg(plan.rows.size())
                       .arg(written)
                       .arg(dir));
    return failure;
}

}  // namespace tarnel::cli
