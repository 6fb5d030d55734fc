/*
 * Turns the words of a command line into one call of a command's function and returns its exit
 * code. Two tables drive it: one describes the options, the other the commands, each naming the
 * options it takes. The command word is looked for first, because it decides which options the Qt
 * parser is told about; only then are the words parsed, version and help answered, and the global
 * values checked. Input found wrong on the way ends in an input error before a command function
 * runs. The help texts and the hint for a mistyped command are built from the same tables, so an
 * entry added there shows up in them too.
 */
#include "Cli.h"

#include <algorithm>
#include <vector>

#include <QCommandLineParser>

#include "commands/Commands.h"
#include "commands/CommissionCommand.h"
#include "commands/HistoryCommand.h"
#include "commands/ReportCommand.h"
#include "commands/SiteCommands.h"
#include "commands/WatchCommand.h"
#include "device/DeviceRun.h"
#include "report/Console.h"

namespace tarnel::cli {

namespace {

using CommandFunction = int (*)(const Invocation&);

// One row of the command table. A row ties together what is typed, what the help prints, which
// options the parser accepts and the function that runs, so these cannot drift apart.
struct CommandEntry {
    // Compared as Latin-1 with the typed word, exactly and with case, so it must stay plain ASCII.
    const char* name;
    // Read as UTF-8 for the help, since it holds characters such as the ellipsis; Latin-1 would
    // garble them.
    const char* arguments;
    // Also UTF-8, written as one long run of words: Wrapped breaks it into lines for the command's
    // help, so the literals it is joined from need their separating spaces but no newlines.
    const char* summary;
    // Long names without dashes, so "jobs" and not "j". SetUp compares them with the last name of
    // each option; a name that matches no option there adds nothing, and the parser then rejects
    // that option as unknown.
    QStringList options;  // names of the command's own options
    // Called once by RunCli, after the global options have been checked; what it returns becomes
    // the exit code handed to the console's closing.
    CommandFunction run;
};

// Every option of every command, whichever command is running. SetUp picks from this list what the
// parser accepts, while TakesValue goes through all of it, because it is asked before the command
// is known. The list is built anew on each call, and its order is the order in which SetUp adds
// the options to the parser.
QList<QCommandLineOption> AllOptions() {
    // An entry with a third string takes a value, and that string is the value's name in the help;
    // an entry with two is a plain switch. Giving a switch a value name therefore also changes how
    // CommandIndex steps over it. Where an option has two names, the long one must come last,
    // since SetUp takes the last name as the one to compare.
    return {
        {QStringLiteral("timeout-ms"),
         QStringLiteral("Bound of the connect and of each reply wait (default 1500)."),
         QStringLiteral("N")},
        {QStringLiteral("json"), QStringLiteral("JSON only on standard output, one object per "
                                                "device and line; messages on standard error.")},
        {QStringLiteral("quiet"),
         QStringLiteral("Say only failures, warnings and the summary (JSON output stays whole).")},
        {QStringLiteral("verbose"),
         QStringLiteral("Also every frame sent and received, on standard error, with its time, "
                        "the device's address, the bytes and their meaning.")},
        {{QStringLiteral("j"), QStringLiteral("jobs")},
         QStringLiteral("Devices worked on at once (default 16; scan and watch 256). Each costs a "
                        "socket, not a thread; fewer are used when the limit of open files "
                        "is lower, and that is said once."),
         QStringLiteral("N")},
        {QStringLiteral("window"),
         QStringLiteral("Commands of one device in flight at once, 1 to 64 (default 1, one at "
                        "a time as the desktop tool sends them). For N > 1 the device must buffer "
                        "back-to-back frames; echoes are still matched in order and the first "
                        "fault stops the writing."),
         QStringLiteral("N")},
        {QStringLiteral("journal"),
         QStringLiteral("Append what the run does to FILE as it happens: the targets, then per "
                        "device its start, each command with its outcome, and its end (see "
                        "the journal command)."),
         QStringLiteral("FILE")},
        {QStringLiteral("remaining"),
         QStringLiteral("Print the addresses still to do, as a targets list.")},
        {QStringLiteral("targets"),
         QStringLiteral("File of device addresses, one address or range a line, # comments."),
         QStringLiteral("LIST")},
        {QStringLiteral("confirm"),
         QStringLiteral("Send the confirm (17) at the end, so that the device keeps its working "
                        "configuration.")},
        {QStringLiteral("dry-run"),
         QStringLiteral("Connect and read, print the frames that would be sent, send none.")},
        {QStringLiteral("with-network"),
         QStringLiteral("Apply the document's ip, mask and gateway (a single device, or each "
                        "its own with --each). A device that moves is followed to its new "
                        "address, read back and confirmed there.")},
        {QStringLiteral("with-mac"),
         QStringLiteral("Apply the document's mac (a single device, or each its own with "
                        "--each).")},
        {{QStringLiteral("d"), QStringLiteral("dir")},
         QStringLiteral("export: write one document per answering device, DIR/<address>.json, "
                        "each atomically; plan: write the units' documents there."),
         QStringLiteral("DIR")},
        {QStringLiteral("each"),
         QStringLiteral("Apply to each device the document DIR/<address>.json named after it "
                        "(every file's address, or the ones given). A document naming a mac is "
                        "for that unit only (another unit there gets nothing) unless "
                        "--with-mac sets it; --with-network moves each to its own ip."),
         QStringLiteral("DIR")},
        {QStringLiteral("find"),
         QStringLiteral("With --each: find every document's unit by the mac it names, wherever "
                        "it answers (at the document's own address first, then in the "
                        "addresses and ranges given), and apply the document there. Documents "
                        "whose unit is not found are listed (exit 3); units found with no "
                        "document are listed and left alone. watch: look for a unit not at its "
                        "document's address by its mac in the ranges given.")},
        {QStringLiteral("every"),
         QStringLiteral("watch: seconds from the start of one round to the start of the next "
                        "(default 60; a round never overlaps the next)."),
         QStringLiteral("SECONDS")},
        {QStringLiteral("once"),
         QStringLiteral("watch: one round, then end (for cron and tests).")},
        {QStringLiteral("rounds"), QStringLiteral("watch: end after N rounds."),
         QStringLiteral("N")},
        {QStringLiteral("textfile"),
         QStringLiteral("watch: after each round, write the units' metrics to FILE in the "
                        "Prometheus text format, atomically (node_exporter's textfile "
                        "collector)."),
         QStringLiteral("FILE")},
        {QStringLiteral("history"),
         QStringLiteral("watch: commit each unit's configuration as read, when it changed, to "
                        "the git repository REPO (one file per unit by its MAC; made when "
                        "missing)."),
         QStringLiteral("REPO")},
        {QStringLiteral("state"),
         QStringLiteral("watch: keep what the rounds found of each unit in FILE (read at the "
                        "start, replaced after each round), so that a watch run again (--once "
                        "from cron or a timer) says only what changed since the last run."),
         QStringLiteral("FILE")},
        {QStringLiteral("at"),
         QStringLiteral("commission: the address where the units answer on the bench (default "
                        "the factory's 192.168.1.200)."),
         QStringLiteral("ADDRESS")},
        {QStringLiteral("count"),
         QStringLiteral("commission: end after N units (default: when every document is done)."),
         QStringLiteral("N")},
        {QStringLiteral("format"),
         QStringLiteral("report: csv (RFC 4180, the default) or html (one self-contained page, "
                        "printable)."),
         QStringLiteral("FORMAT")},
        {QStringLiteral("title"),
         QStringLiteral("report: the page's title (default \"Tarnel site record\")."),
         QStringLiteral("TEXT")},
        {QStringLiteral("base"),
         QStringLiteral("plan: the document every unit of the plan gets, under its own values "
                        "(none: each document holds its row's values only)."),
         QStringLiteral("DOC")},
        {QStringLiteral("fill-factory"),
         QStringLiteral("Every channel the document names is set whole: the keys it leaves out "
                        "take the factory value (mode excepted, which no command sets).")},
        {QStringLiteral("pin-mac"),
         QStringLiteral("A document naming a mac, applied without --with-mac, is for that unit "
                        "only: a device reporting another MAC gets nothing (as with --each).")},
        {QStringLiteral("channels"),
         QStringLiteral("test: the channels to test, as 1,3-5 (default all eight)."),
         QStringLiteral("LIST")},
        {QStringLiteral("bytes"),
         QStringLiteral("test: the bytes of the pattern sent to each channel (default 64)."),
         QStringLiteral("N")},
        {QStringLiteral("client-wait-ms"),
         QStringLiteral("test: how long the unit of a client-mode channel whose remote is this "
                        "host is given to connect in (default 10000, beyond a unit's reconnect "
                        "interval)."),
         QStringLiteral("MS")},
        {QStringLiteral("strict"),
         QStringLiteral("A warning stops the run: a document's own before any device is "
                        "contacted (exit 2), one of a device's values for that device with "
                        "nothing sent (exit 1).")},
        {{QStringLiteral("o"), QStringLiteral("output")},
         QStringLiteral("Write the document to FILE (atomically) instead of standard output."),
         QStringLiteral("FILE")},
        {QStringLiteral("from"),
         QStringLiteral("Write FILE from this history document, keeping the bytes it does not "
                        "cover."),
         QStringLiteral("DOC")},
    };
}

// Hands out a reference to one table that lives until the program ends, so the pointers
// FindCommand returns into it stay valid for the whole run. The order of the rows is the order of
// the program help, and it also settles which name UnknownCommand suggests when two are equally
// close.
const QList<CommandEntry>& Commands() {
    // Built on the first call and constant afterwards. A new command needs a row here, and each
    // option in its list needs an entry in AllOptions; an option shared by several commands is
    // described once there and listed in each row.
    static const QList<CommandEntry> commands = {
        {"show",
         "ADDRESS…",
         "Query the configuration (18) and the MAC (65) and print a summary "
         "per device (the documents with --json).",
         {"targets", "jobs", "window"},
         ShowCommand},
        {"export",
         "ADDRESS | ADDRESS… -d DIR",
         "Write the device's configuration document (see tarnel-document(5)); with -d, one "
         "document per answering device, DIR/<address>.json, naming the devices that did not "
         "answer.",
         {"output", "dir", "targets", "jobs", "window"},
         ExportCommand},
        {"apply",
         "FILE ADDRESS… | --each DIR [ADDRESS…] | --each DIR --find RANGE…",
         "Read each device, send only the commands whose values differ "
         "from FILE, check each echo, read back and compare, then confirm if asked. ip, mask "
         "and gateway go last and only with --with-network; mac only with --with-mac. Before "
         "a device is moved, its new address is probed: something else answering there stops "
         "the run before anything is sent.",
         {"targets", "jobs", "window", "journal", "confirm", "dry-run", "with-network", "with-mac",
          "each", "find", "strict", "fill-factory", "pin-mac"},
         ApplyCommand},
        {"test",
         "ADDRESS…",
         "Prove each channel's data path with a loopback plug (TX wired to RX) on its serial "
         "port: read the configuration, send each server-mode channel a pattern on its local "
         "port and judge what comes back: echoed (with the round trip and the effective rate), "
         "partial, garbled (more than was sent included), noEcho, reset, refused. A "
         "client-mode channel whose remote IP is an address of this host is tested on the "
         "connection its unit makes there (noConnection when it makes none within "
         "--client-wait-ms); one whose remote is another host is named, not tested "
         "(clientMode), which fails the device only with --strict. Nothing is sent to a local "
         "port 65530. The test writes bytes to the serial lines: never run it with equipment on "
         "the ports.",
         {"targets", "jobs", "channels", "bytes", "client-wait-ms", "strict"},
         TestCommand},
        {"render",
         "DOC",
         "Print every frame the document names, as hex and meaning, contacting no device: per "
         "channel its ports, remote IP and serial settings, then the MAC and the network "
         "command. Values left out of a serial setting or of the network take the factory "
         "value (said on standard error); mode is never sent.",
         {"fill-factory"},
         RenderCommand},
        {"set",
         "ADDRESS KEY=VALUE…",
         "The same as apply for a few values of one device: ip=, "
         "mask=, gateway=, mac=, chN.localPort=, chN.remotePort=, chN.remoteIp=, "
         "chN.baud=, chN.dataBits=, chN.parity=, chN.stopBits=, chN.serial=115200/8/even/2 "
         "(or \"9600 8N1\", 9600,8N1, 9600,8,N,1).",
         {"window", "journal", "confirm", "dry-run", "strict"},
         SetCommand},
        {"confirm",
         "ADDRESS…",
         "Make the devices keep their working configuration (17).",
         {"targets", "jobs", "journal"},
         ConfirmCommand},
        {"scan",
         "RANGE",
         "Connect to every address of RANGE (a.b.c.d/n with n >= 16 and a.b.c.d the block's "
         "first address, a.b.c.d-e or a.b.c.d-a.b.c.e) and list the devices that answer, in "
         "address order. A range of more than 4096 addresses is said, with its count, before "
         "the scan starts. With --window 2 its two queries go out together, one round trip "
         "per unit.",
         {"jobs", "window"},
         ScanCommand},
        {"plan",
         "PLAN.csv -d DIR [--base DOC] [RANGE…]",
         "Read the units that answer in RANGE (or --targets) and write DIR/<address>.json for "
         "each unit PLAN.csv names (an RFC 4180 CSV in UTF-8, header mac,ip[,mask,gateway]"
         "[,name][,chN.KEY…] or address,ip[,…]): the row's values over DOC (when given) with "
         "the unit's own mask and gateway where the row has none, and its MAC, for apply --each "
         "DIR --with-network --confirm. Planned units not found and units found but not "
         "planned are listed; exit 1 when a planned unit is missing. Without RANGE the units "
         "are not connected yet (a commissioning bench): one document per row of a plan by "
         "mac, DIR/<planned ip>.json, with the row's mac and network values and DOC's "
         "channels (mask and gateway from the row or DOC, else an error naming what is "
         "missing), for commission or apply --each DIR --find. DIR is made only when a document "
         "is written into it.",
         {"base", "dir", "targets", "jobs", "window"},
         PlanCommand},
        {"commission",
         "DIR [--at ADDRESS] [--count N]",
         "A commissioning bench: factory units, all at one address (--at, default "
         "192.168.1.200), connected one after another. Waits for a unit to answer there, reads "
         "its MAC, applies the document of DIR that names that mac with its network values, "
         "confirms, verifies the unit at its new address, says so (\"MAC: at ADDRESS, "
         "verified, confirmed — connect the next unit\") and waits for the next. A unit no "
         "document names is left untouched; units already at their planned address count as "
         "done. Ends when every document is done, after --count units, or on SIGINT/SIGTERM; "
         "--dry-run shows what the first unit would get. DIR is what plan writes without a "
         "range.",
         {"at", "count", "journal", "dry-run", "strict", "window"},
         CommissionCommand},
        {"watch",
         "DIR [--every SECONDS] [--find RANGE…] [--textfile FILE] [--history REPO] [--state FILE] "
         "[--once | --rounds N]",
         "Watch a handed-over site: every round reads each unit of the site folder DIR at its "
         "document's address (with --find, a unit not there by its mac in the ranges given), "
         "sending nothing but the two queries on port 65530, and compares what it holds with "
         "its document as apply names the values (ip, mask and gateway included). Each change "
         "is said once, as it happens: a unit that does not answer (down), answers again (up), "
         "differs from its document (drifted, each value document → unit), is as its document "
         "again (backToDocument), or answers with another MAC than its document names "
         "(otherMac); the first round says what is not as its document. With --json, one event "
         "object per change and line. --textfile writes each round's metrics for Prometheus, "
         "--history commits each configuration that changed to a git repository, --state keeps "
         "what was found between runs. Rounds every "
         "--every seconds until SIGINT or SIGTERM; "
         "after --once or --rounds the exit code is how the site stands: 3 a unit does not "
         "answer, 1 one differs or answers with another MAC, 0 all as documented.",
         {"every", "once", "rounds", "find", "textfile", "history", "state", "jobs", "window"},
         WatchCommand},
        {"report",
         "DIR|JOURNAL|TEST.jsonl… [--format csv|html] [--title TEXT] [-o FILE]",
         "The record to hand over with a site: one row per unit, by its MAC, with its name, "
         "address, mask and gateway and each channel's local port, remote, serial setting and "
         "mode (what a journal last read from the unit, else what the site folder's document "
         "planned, the plan named where the two differ; \"not known\" where neither tells), the "
         "last verification and confirm (from journals) and the last data-path test, per unit "
         "and per channel, failed or untested said (from the JSON Lines of test --json, "
         "matched by MAC). Later inputs override earlier ones; an input that is none of these "
         "is refused. With --json, one object per unit. Contacts no device.",
         {"format", "title", "output"},
         ReportCommand},
        {"history",
         "FILE",
         "Show the window's history file users.dat as a summary (as a history "
         "document with --json or -o DOC), or with --from DOC write FILE from a history "
         "document, atomically, keeping the bytes the document does not cover. Values are "
         "carried as the record holds them, unvalidated.",
         {"output", "from"},
         HistoryCommand},
        {"journal",
         "FILE",
         "Summarise a --journal file, following each unit by its MAC: done, partial (changes "
         "not confirmed), moved (moved by the network command, not confirmed), unknown (a "
         "command sent without an answer, or cut off), failed and not started, by the latest "
         "run that reached each; --remaining prints the units still to do as a targets list, "
         "each where it last answered, with its MAC and the command that finishes it.",
         {"remaining"},
         JournalCommand},
    };
    return commands;
}

// Walks the table for an exact match. The result is null both for an unknown word and for an empty
// name, since no row has an empty one; RunCli tells the two apart by looking at the name itself.
const CommandEntry* FindCommand(const QString& name) {
    for (const CommandEntry& c : Commands()) {
        if (name == QLatin1String(c.name)) {
            // The address of the row in the static table, not of a copy: the loop variable is a
            // reference, and making it a value would leave the caller a dangling pointer.
            return &c;
        }
    }
    return nullptr;
}

// Edits (a letter added, dropped, changed or two swapped) that make one word the other.
int Edits(const QString& a, const QString& b) {
    // d[i][j] is the number of edits that turn the first i letters of a into the first j letters
    // of b. The extra row and column stand for the empty beginning of each word, which also keeps
    // the table non-empty when a word is.
    std::vector<std::vector<int>> d(size_t(a.size() + 1), std::vector<int>(size_t(b.size() + 1)));
    for (qsizetype i = 0; i <= a.size(); ++i) {
        for (qsizetype j = 0; j <= b.size(); ++j) {
            int& e = d[size_t(i)][size_t(j)];
            if (i == 0 || j == 0) {
                // One of the two is 0 here, so the larger is the length of the other beginning:
                // reaching 3 letters from none takes 3 additions, and going from 3 to none takes 3
                // drops.
                e = int(std::max(i, j));
                continue;
            }
            // The cheapest of dropping a letter of a, adding a letter of b, or pairing the two
            // last letters, which costs nothing when they are equal. All three cells were filled
            // earlier, because the rows and columns are walked upwards.
            e = std::min({d[size_t(i - 1)][size_t(j)] + 1, d[size_t(i)][size_t(j - 1)] + 1,
                          d[size_t(i - 1)][size_t(j - 1)] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Two neighbouring letters swapped count as one edit instead of two changes. For
            // "shwo" and "show" the last cell sees o and w crossed and takes d[2][2] + 1 = 0 + 1 =
            // 1, where changing both letters would give 2. The checks on i and j come first, as
            // they keep the indexes i - 2 and j - 2 from going below zero.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                e = std::min(e, d[size_t(i - 2)][size_t(j - 2)] + 1);
            }
        }
    }
    // The bottom right cell covers both whole words. An empty word against "set" gives 3, the
    // length of the other.
    return d.back().back();
}

// "unknown command", with the command meant when one is two edits away.
QString UnknownCommand(const QString& name) {
    // Stays null when no name is close enough, and the message then carries no suggestion.
    const CommandEntry* closest = nullptr;
    // One more than the largest distance accepted, so that the comparison below lets through 2
    // edits but not 3. "SHOW" shares no letter with the lower-case names, is at least 4 edits from
    // each of them and gets no hint.
    int fewest = 3;
    for (const CommandEntry& c : Commands()) {
        // Strictly fewer, so the earlier row wins a tie: "slan" is one edit from both scan and
        // plan, and scan is suggested because it stands first in the table.
        if (const int edits = Edits(name, QLatin1String(c.name)); edits < fewest) {
            fewest = edits;
            closest = &c;
        }
    }
    // Both values go in with a single arg call, which fills the places in one pass, so a "%2"
    // typed as part of the name is printed as typed and not replaced by the hint.
    return QStringLiteral("unknown command \"%1\" (%2see --help)")
        .arg(name, closest == nullptr
                       ? QString()
                       : QStringLiteral("did you mean %1? ").arg(QLatin1String(closest->name)));
}

// Options that take a value, so that the command word can be found wherever options stand.
bool TakesValue(const QString& argument) {
    // Goes through the options of all commands, not just one command's: this runs while the
    // command word is still being looked for, so there is no command yet to narrow them by.
    for (const QCommandLineOption& o : AllOptions()) {
        for (const QString& name : o.names()) {
            // One-letter names are spelled with one dash and longer ones with two, so the entry
            // for jobs matches both "-j" and "--jobs".
            const QString spelled =
                (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
            // Only the bare spelling counts. In "--jobs=4" and "-j4" the value is part of the same
            // word, the comparison fails, and the word after it is rightly not skipped.
            if (!o.valueName().isEmpty() && argument == spelled) {
                return true;
            }
        }
    }
    return false;
}

// Index of the command word in the arguments, which must not include the program's name, or -1
// when there is none. It makes a first pass over the words without the parser, because the parser
// cannot be set up until the command is known. With "--jobs 4 show" it steps over the first word
// together with its value and returns 2.
int CommandIndex(const QStringList& arguments) {
    for (int k = 0; k < arguments.size(); ++k) {
        const QString& a = arguments[k];
        // After a bare "--" no word is an option any more, so the next one is the command whatever
        // it starts with. When "--" is the last word there is no command.
        if (a == QLatin1String("--")) {
            return k + 1 < arguments.size() ? k + 1 : -1;
        }
        // A single "-" is not an option but an ordinary word, as the Qt parser also has it, and so
        // it ends the search.
        if (!a.startsWith(QLatin1Char('-')) || a == QLatin1String("-")) {
            return k;
        }
        // Steps over the option's value as well, so that the 4 of "--jobs 4" is not taken for the
        // command. When the value is missing at the end of the line, the index runs past the last
        // word, the loop ends and the result is -1.
        k += TakesValue(a) ? 1 : 0;
    }
    return -1;
}

// The options offered with every command and also without one, as long names with one space
// between them; SetUp splits the string there. An option listed here needs no mention in the rows
// of the command table.
const char kGlobalOptions[] = "timeout-ms json quiet verbose";

// Tells the parser which options exist for this run: help, version, the global ones and the
// command's own. An option that belongs to another command is left out on purpose, so that parsing
// fails on it instead of ignoring it. With a null command only the global ones are added, which is
// what the program help then lists.
void SetUp(QCommandLineParser& parser, const CommandEntry* command) {
    // Letters after one dash are read as short options, so "-j4" is j with the value 4 and a long
    // name needs both its dashes.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    // Help and version are only declared here. RunCli calls parse and not process, so nothing is
    // printed and the program does not exit by itself; RunCli has to look at both after parsing.
    parser.addHelpOption();
    parser.addVersionOption();
    const QStringList global = QString::fromLatin1(kGlobalOptions).split(QLatin1Char(' '));
    for (const QCommandLineOption& o : AllOptions()) {
        // The last name is the long one, the form used in the global list and in the table's rows.
        // An option with a single name has the same first and last name.
        const QString name = o.names().back();
        if (global.contains(name) || (command != nullptr && command->options.contains(name))) {
            parser.addOption(o);
        }
    }
}

// Words joined into lines of at most `width` characters, for the help texts.
QString Wrapped(const QString& text, int width = 78) {
    // Words are gathered in line, and a line moves to lines only when the next word no longer
    // fits, so the last one is still pending when the loop ends.
    QStringList lines;
    QString line;
    // Empty parts are skipped, so several spaces in a row shrink to one. Newlines are not treated
    // as breaks.
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The 1 is the space that would join the word. With a width of 10, "aaaa" and "bbbbb" make
        // 4 + 1 + 5 = 10 and share a line, while a further "c" makes 12 and starts the next. The
        // check for an empty line lets a word longer than the width stand whole on its own line,
        // without an empty line before it.
        if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
            lines.append(line);
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    // Appends the pending line; for an empty text this is one empty line, so the result is an
    // empty string.
    lines.append(line);
    return lines.join(QLatin1Char('\n'));
}

// Puts the command's own usage line and wrapped summary in front of the option list that Qt
// generates. The parser must have been set up for the same command, or the options listed would
// not be the ones it accepts.
QString CommandHelp(const CommandEntry& c, QCommandLineParser& parser) {
    QString text = parser.helpText();
    // Qt's text begins with its usage line and a blank line; everything up to the first pair of
    // newlines is cut, and the 2 steps over the pair itself.
    text = text.mid(text.indexOf(QLatin1String("\n\n")) + 2);  // the generic usage line
    return QStringLiteral(
               "Usage: tarnel-cli [--timeout-ms N] [--json] [--quiet | --verbose] %1 [options] "
               "%2\n\n%3\n\n")
               .arg(QLatin1String(c.name), QString::fromUtf8(c.arguments),
                    Wrapped(QString::fromUtf8(c.summary))) +
           text;
}

// Help for the program as a whole: usage, the commands in table order, the options, then the exit
// codes and outcomes. RunCli calls it only when no command was given, so the parser holds the
// global options and the list stays short.
QString ProgramHelp(QCommandLineParser& parser) {
    QString text =
        QStringLiteral(
            "Usage: tarnel-cli [--timeout-ms N] [--json] [--quiet | --verbose] COMMAND "
            "[options] …\n\n") +
        Wrapped(QStringLiteral(
            "Reads and changes the configuration of device servers on TCP port 65530, one "
            "device or many at once. Options may stand before or after the command; COMMAND "
            "--help tells more.")) +
        QStringLiteral("\n\nCommands:\n");
    for (const CommandEntry& c : Commands()) {
        text +=
            QStringLiteral("  %1 %2\n").arg(QLatin1String(c.name), QString::fromUtf8(c.arguments));
    }
    const QString options = parser.helpText();
    // Keeps Qt's text from its "Options:" heading on, which drops the generic usage line already
    // replaced above.
    text += QLatin1Char('\n') + options.mid(options.indexOf(QLatin1String("Options:")));
    // The meanings of the exit codes and outcomes are written out by hand, not taken from the code
    // that produces them, so a change to either has to be made in this text as well.
    text += QLatin1Char('\n') +
            Wrapped(QStringLiteral(
                "Exit codes: 0 all done, 1 a device refused or did not match, 2 bad input (found "
                "before anything is sent), 3 a device unreachable, silent or closed mid-run, 4 "
                "standard output or standard error could not be written (a full disk, a closed "
                "descriptor: said on standard error when it can be); the highest one wins. 130 "
                "(SIGINT), 143 (SIGTERM) or 141 (standard output closed, as by a reader that "
                "went away): the run was stopped; no new device was started, the devices in "
                "progress sent nothing more and waited for the answers to what was on the "
                "wire, and every device got a result (interrupted or notStarted). A second "
                "SIGINT stops at once.")) +
            QLatin1Char('\n') +
            Wrapped(QStringLiteral(
                "Every command gets one outcome: applied (its echo matched), mismatch (another "
                "echo), refused (226, or a MAC not taken), unknown (sent, no answer: may have been "
                "applied) or notSent; confirmed is true, false or \"unknown\".")) +
            QLatin1Char('\n');
    return text;
}

// Gives the timeout in milliseconds, with 1500 when the option is absent; the option's help text
// repeats that default and must change with it. The error is written only when the result is
// false, and then timeoutMs holds the refused number, which the caller must not use.
bool ReadTimeout(const QCommandLineParser& parser, int* timeoutMs, QString* error) {
    *timeoutMs = 1500;
    if (!parser.isSet(QStringLiteral("timeout-ms"))) {
        return true;
    }
    bool ok = false;
    *timeoutMs = parser.value(QStringLiteral("timeout-ms")).toInt(&ok);
    // Both ends are allowed, so 1 and 600000 (ten minutes) pass while 0 and 600001 do not. Text
    // that is not a whole number, an empty value included, leaves ok false and is refused the same
    // way.
    if (!ok || *timeoutMs < 1 || *timeoutMs > 600000) {
        *error = QStringLiteral("--timeout-ms wants a number from 1 to 600000, not \"%1\"")
                     .arg(parser.value(QStringLiteral("timeout-ms")));
        return false;
    }
    return true;
}

}  // namespace

// The arguments come without the program's name. The order of the steps matters: the command must
// be known before the parser is set up, the parser must have succeeded before any option is asked
// for, and help is answered before the values are checked, so that asking for help is not refused
// over a bad timeout.
int RunCli(const QStringList& arguments, const CliIo& io) {
    // Searched for in the raw words, because the console has to exist before parsing in order to
    // report an unknown command or a parse error in the form asked for.
    const bool json = arguments.contains(QStringLiteral("--json"));
    Console console(io.out, io.err, json, io.progress, io.outIsTerminal);
    const int index = CommandIndex(arguments);
    // Empty when there is no command word. A word that is itself empty ends up the same way and is
    // answered as no command given.
    const QString name = index >= 0 ? arguments[index] : QString();
    const CommandEntry* command = FindCommand(name);
    if (command == nullptr && !name.isEmpty()) {
        // Said before the options, which are those of a command not known.
        return InputError(console, UnknownCommand(name));
    }
    QCommandLineParser parser;
    SetUp(parser, command);
    // parse treats the first entry as the program's name and skips it, so one is put in front;
    // without it the first real argument would be lost. It fails on an option that SetUp did not
    // add and on a missing value.
    if (!parser.parse(QStringList{QStringLiteral("tarnel-cli")} + arguments)) {
        return InputError(console, parser.errorText());
    }
    // Checked before the missing command is, so that --version works on its own.
    if (parser.isSet(QStringLiteral("version"))) {
        console.Out(QStringLiteral("tarnel-cli ") + QCoreApplication::applicationVersion());
        return console.closing(kExitOk);
    }
    // Only an empty name gets here, as an unknown one has already returned above. Without a
    // command, help means the program's help; anything else is an input error.
    if (command == nullptr) {
        if (parser.isSet(QStringLiteral("help"))) {
            console.Out(ProgramHelp(parser));
            return console.closing(kExitOk);
        }
        return InputError(console, QStringLiteral("no command given (see --help)"));
    }
    if (parser.isSet(QStringLiteral("help"))) {
        console.Out(CommandHelp(*command, parser));
        return console.closing(kExitOk);
    }
    int timeoutMs = 0;
    QString error;
    if (!ReadTimeout(parser, &timeoutMs, &error)) {
        return InputError(console, error);
    }
    // Both are accepted by the parser, which knows nothing of options that rule each other out, so
    // the pair is refused here, before either is passed to the console.
    if (parser.isSet(QStringLiteral("quiet")) && parser.isSet(QStringLiteral("verbose"))) {
        return InputError(console, QStringLiteral("--quiet and --verbose exclude each other"));
    }
    console.SetQuiet(parser.isSet(QStringLiteral("quiet")));
    console.SetVerbose(parser.isSet(QStringLiteral("verbose")));
    QStringList positional = parser.positionalArguments();
    // The first positional argument is the command word itself, and the commands expect only what
    // follows it. There is one to remove because a command was found, which relies on CommandIndex
    // and the parser agreeing on which words are option values.
    positional.removeFirst();
    // The raw arguments go along next to the parsed ones, still with the command word and the
    // options in them. The parser and the console live in this call, so a command must not leave
    // anything behind that refers to them after it returns.
    return console.closing(command->run(
        Invocation{parser, positional, timeoutMs, console, command->options, arguments}));
}

}  // namespace tarnel::cli
