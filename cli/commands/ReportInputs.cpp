/*
 * Reads the report's inputs in the order given and joins them into one record per unit. A
 * directory goes to ReadSite and any other path to ReadLines; both write into one shared Joiner,
 * which keys units by MAC and remembers which unit was last known at each address. A line is told
 * apart by its members: "event" makes it a journal's, "channels" a test result. The field readers
 * return false and leave the cause in the line's Fault, and the first fault ends the whole read.
 * Joiner::Units has to be called last, since it places the tests that named no MAC.
 */
#include "commands/ReportInputs.h"

#include <algorithm>
#include <map>

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include "config/Address.h"
#include "io/Files.h"
#include "io/SiteFolder.h"

namespace tarnel::cli {

namespace {

using document_json::ObjectReader;
using document_json::Shown;
using Fault = std::optional<Failure>;

// The value as a fault message quotes it; an absent member is called missing rather than shown as
// a value.
QString ShownOrMissing(const ObjectReader& r, const char* key) {
    return r.Has(key) ? Shown(r.Value(key)) : QStringLiteral("missing");
}

// The text is kept as it was written; parsing it only proves that it is a time. On failure *out is
// left as it was.
bool ReadTime(const ObjectReader& r, const char* key, QString* out) {
    const QJsonValue v = r.Value(key);
    if (!v.isString() || !QDateTime::fromString(v.toString(), Qt::ISODateWithMs).isValid()) {
        return r.Fail(QLatin1String(key),
                      QStringLiteral("%1 is not a time (ISO 8601)").arg(ShownOrMissing(r, key)));
    }
    *out = v.toString();
    return true;
}

// An absent member fails here too, so an optional one needs a Has test first, as TestedChannelOf
// does for serialLine.
bool ReadBool(const ObjectReader& r, const char* key, bool* out) {
    if (!r.Value(key).isBool()) {
        return r.Fail(QLatin1String(key),
                      QStringLiteral("%1 is not true or false").arg(ShownOrMissing(r, key)));
    }
    *out = r.Value(key).toBool();
    return true;
}

// true, false or "unknown", as TriJson writes it.
bool ReadTri(const ObjectReader& r, const char* key, Tri* out) {
    const QJsonValue v = r.Value(key);
    if (v.isBool()) {
        *out = v.toBool() ? Tri::True : Tri::False;
        return true;
    }
    // Compared with what TriJson itself gives for Unknown, so that the word is not spelled a
    // second time here.
    if (v == TriJson(Tri::Unknown)) {
        *out = Tri::Unknown;
        return true;
    }
    return r.Fail(
        QLatin1String(key),
        QStringLiteral("%1 is not true, false or \"unknown\"").arg(ShownOrMissing(r, key)));
}

bool ReadStatus(const ObjectReader& r, const char* key, DeviceStatus* out) {
    // A value that is not text becomes an empty name here; the isString test below refuses it
    // whatever StatusOfName makes of that name.
    const std::optional<DeviceStatus> status = StatusOfName(r.Value(key).toString());
    if (!r.Value(key).isString() || !status) {
        return r.Fail(QLatin1String(key),
                      QStringLiteral("%1 is not a device status").arg(ShownOrMissing(r, key)));
    }
    *out = *status;
    return true;
}

// Goes before r.Address, r.Mac or r.Integer where the member may not be left out. UnitLine,
// TestLine and TestedChannelOf dereference what was read after it.
bool Required(const ObjectReader& r, const char* key) {
    return r.Has(key) || r.Fail(QLatin1String(key), QStringLiteral("missing"));
}

// The units of every input, by MAC (or, for a document naming none, by its address).
class Joiner {
  public:
    // Finds or makes the unit under key. A given address replaces the one it had, and the address
    // then points to this key; nullopt leaves both alone. If unit X was at A and Y is seen there
    // later, m_macAt names Y for A, while X keeps A as its address until another input moves it.
    RecordedUnit& Unit(const QString& key, std::optional<uint32_t> address) {
        RecordedUnit& u = m_units[key];
        if (address) {
            u.address = *address;
            m_macAt[*address] = key;
        }
        return u;
    }
    // A test output of a version that named no MAC: the unit last known at its address.
    void TestAt(uint32_t address, const UnitTest& test) { m_testsAt.emplace_back(address, test); }
    std::vector<RecordedUnit> Units() {
        // Placed only now, when every input has been read, because the unit at an address may be
        // named by a later file than the test. They go in reading order, so the last test at an
        // address wins, and a test at an address that no unit was known at is left out.
        for (const auto& [address, test] : m_testsAt) {
            if (const auto key = m_macAt.find(address); key != m_macAt.end()) {
                m_units[key->second].test = test;
            }
        }
        std::vector<RecordedUnit> units;
        for (auto& [key, u] : m_units) {
            units.push_back(u);
        }
        // The subtraction wraps 0 to 4294967295 and keeps the order of all other addresses: 0, 7,
        // 5 sorts as 5, 7, 0. The sort is stable, so units with equal addresses stay in the order
        // of their keys.
        std::stable_sort(units.begin(), units.end(), [](const auto& a, const auto& b) {
            return (a.address - 1u) < (b.address - 1u);  // 0, not known, last
        });
        return units;
    }

  private:
    // The key is the formatted MAC, or "?" and the dotted address for a document that names none.
    std::map<QString, RecordedUnit> m_units;
    std::map<uint32_t, QString> m_macAt;  // address -> the unit last known there
    // In reading order, which Units relies on to let the last one win.
    std::vector<std::pair<uint32_t, UnitTest>> m_testsAt;
};

// A fault of an input as a whole.
Failure InputFault(const QString& path, const QString& why) {
    return Of(Invalid(QString(), why), path);
}

// A folder's documents: what each unit was planned.
Expected<void> ReadSite(const QString& dir, Joiner* units) {
    const Folder folder = ReadFolder(dir);
    // The folder is judged as a whole before any of its units is joined: a refused or misnamed
    // file ends the report instead of quietly leaving a unit out of it.
    if (!folder.refused.empty()) {
        return InputFault(dir, Texts(folder.refused));
    }
    if (!folder.misnamed.isEmpty()) {
        return InputFault(dir, QStringLiteral(".json files not named after an address: %1")
                                   .arg(folder.misnamed.join(QStringLiteral(", "))));
    }
    if (folder.files.empty()) {
        return InputFault(dir, QStringLiteral("not a site folder: it holds no document named "
                                              "after an address (<address>.json)"));
    }
    for (const auto& [address, path] : folder.files) {
        const Expected<ConfigDocument> read = ReadDocumentFile(path, ParseConfigDocument);
        if (!read) {
            return read.error();
        }
        const ConfigDocument& document = *read;
        // The document's own ip is where the unit is meant to answer; the address in the file name
        // stands in only when there is none. A.json with ip B places the unit at B.
        const uint32_t at = document.ip.value_or(address);
        const QString mac = document.mac ? FormatMac(document.mac->data()) : QString();
        // The "?" keeps a document without a MAC apart from the units that journals and tests name
        // by MAC.
        RecordedUnit& u =
            units->Unit(mac.isEmpty() ? QStringLiteral("?") + DottedAddress(at) : mac, at);
        u.mac = mac;
        u.planned = document;
    }
    return {};
}

// The configuration document of the unit's last reading, for the unit of that MAC.
bool ReadReading(const ObjectReader& r, std::optional<MacAddress>* mac, Fault* fault,
                 std::optional<ConfigDocument>* out) {
    if (!r.Value("reading").isObject()) {
        return r.Fail(QStringLiteral("reading"),
                      QStringLiteral("%1 is not an object").arg(Shown(r.Value("reading"))));
    }
    const Expected<ConfigDocument> parsed = ConfigDocumentFromJson(r.Value("reading").toObject());
    if (!parsed) {
        // The parser gives the place within the reading, so it is prefixed for the line: a fault
        // at "mask" is told as "reading.mask".
        const QString inside = parsed.error().where;
        *fault = Invalid(QStringLiteral("reading") + (inside.isEmpty() ? QString() : "." + inside),
                         parsed.error().detail);
        return false;
    }
    // The reading may supply the MAC that its line lacks. Where both name one they must agree, or
    // the reading would be filed under another unit.
    const std::optional<MacAddress> read = parsed->mac;
    if (read && *mac && *read != **mac) {
        return r.Fail(QStringLiteral("reading.mac"),
                      QStringLiteral("%1 is not the unit's mac %2")
                          .arg(FormatMac(read->data()), FormatMac((*mac)->data())));
    }
    *mac = *mac ? *mac : read;
    *out = *parsed;
    return true;
}

// A journal's end of a device's run.
bool EndLine(const ObjectReader& r, Fault* fault, Joiner* units) {
    std::optional<MacAddress> mac;
    std::optional<uint32_t> address, answersAt, movedTo;
    std::optional<ConfigDocument> reading;
    LastRun run;
    // The chain stops at the first fault. The line's mac is read before the reading, which is
    // compared with it and fills it in when absent. With neither answersAt nor movedTo the unit
    // keeps the address it had from earlier inputs.
    if (!Required(r, "address") || !r.Address("address", &address) ||
        !r.Address("answersAt", &answersAt) || !r.Address("movedTo", &movedTo) ||
        !r.Mac("mac", &mac) || !ReadTime(r, "time", &run.time) ||
        !ReadStatus(r, "status", &run.status) || !ReadBool(r, "verified", &run.verified) ||
        !ReadTri(r, "confirmed", &run.confirmed) ||
        (r.Has("reading") && !ReadReading(r, &mac, fault, &reading))) {
        return false;
    }
    if (!mac) {
        return true;  // a unit never read: the journal does not know which it was
    }
    // Where it was read last, or where a move that was not followed sent it.
    RecordedUnit& u = units->Unit(FormatMac(mac->data()), answersAt ? answersAt : movedTo);
    u.mac = FormatMac(mac->data());
    u.run = run;
    // A run that kept no reading leaves the earlier one in place, while the run itself is replaced
    // each time.
    if (reading) {
        u.reading = reading;
    }
    return true;
}

// A journal's word that the unit of this MAC was read at an address.
bool UnitLine(const ObjectReader& r, Joiner* units) {
    std::optional<MacAddress> mac;
    std::optional<uint32_t> address, at;
    // Both mac and at are dereferenced below, hence Required for each; address may be absent and
    // is only checked for its form.
    if (!Required(r, "mac") || !Required(r, "at") || !r.Mac("mac", &mac) || !r.Address("at", &at) ||
        !r.Address("address", &address)) {
        return false;
    }
    // Unit also records who is at this address, so a test there that named no MAC goes to this
    // unit.
    units->Unit(FormatMac(mac->data()), at).mac = FormatMac(mac->data());
    return true;
}

bool TestedChannelOf(const QJsonValue& entry, const QString& path, Fault* fault,
                     TestedChannel* out) {
    if (!entry.isObject()) {
        *fault = Invalid(path, QStringLiteral("%1 is not an object").arg(Shown(entry)));
        return false;
    }
    // The reader gets the entry's path, such as channels[2], so that a fault is placed in the
    // right entry of the list.
    const ObjectReader c(entry.toObject(), path, fault);
    std::optional<int> channel;
    // Channels count from 1, so 0 is refused like a number above kChannelCount.
    if (!Required(c, "channel") || !c.Integer("channel", 1, kChannelCount, &channel)) {
        return false;
    }
    const std::optional<ChannelOutcome> outcome =
        ChannelOutcomeOfName(c.Value("outcome").toString());
    if (!c.Value("outcome").isString() || !outcome) {
        return c.Fail(
            QStringLiteral("outcome"),
            QStringLiteral("%1 is not a channel outcome").arg(ShownOrMissing(c, "outcome")));
    }
    // This true is only a start value: an absent serialLine is stored as nullopt below, which
    // keeps "not said" apart from false.
    bool serialLine = true;
    if (c.Has("serialLine") && !ReadBool(c, "serialLine", &serialLine)) {
        return false;
    }
    // Checked because toString would turn a reason of another type into an empty one without a
    // word.
    if (c.Has("reason") && !c.Value("reason").isString()) {
        return c.Fail(QStringLiteral("reason"),
                      QStringLiteral("%1 is not a text").arg(Shown(c.Value("reason"))));
    }
    *out = TestedChannel{*channel, *outcome, c.Value("reason").toString(),
                         c.Has("serialLine") ? std::optional<bool>(serialLine) : std::nullopt};
    return true;
}

// One device's object of test --json.
bool TestLine(const QJsonObject& o, const ObjectReader& r, Fault* fault, Joiner* units) {
    std::optional<uint32_t> address;
    std::optional<MacAddress> mac;
    UnitTest test;
    test.json = o;
    if (!Required(r, "address") || !r.Address("address", &address) || !r.Mac("mac", &mac) ||
        !ReadStatus(r, "status", &test.status)) {
        return false;
    }
    // An empty list passes. One bad entry refuses the whole line, and units is not touched until
    // every entry has been read.
    if (!r.Value("channels").isArray()) {
        return r.Fail(QStringLiteral("channels"),
                      QStringLiteral("%1 is not a list").arg(Shown(r.Value("channels"))));
    }
    const QJsonArray channels = r.Value("channels").toArray();
    for (qsizetype k = 0; k < channels.size(); ++k) {
        TestedChannel t;
        if (!TestedChannelOf(channels[k], QStringLiteral("channels[%1]").arg(k), fault, &t)) {
            return false;
        }
        test.channels.push_back(t);
    }
    // Without a MAC the test is held by its address until Units can tell which unit it belongs to.
    if (!mac) {
        units->TestAt(*address, test);
        return true;
    }
    RecordedUnit& u = units->Unit(FormatMac(mac->data()), address);
    u.mac = FormatMac(mac->data());
    u.test = test;
    return true;
}

enum class LineKind { Journal, Test };

// One line of a journal or a test output; the fault says what is wrong with it.
std::optional<LineKind> ReadLine(const QJsonObject& o, Fault* fault, Joiner* units) {
    const ObjectReader r(o, {}, fault);
    if (r.Has("event")) {
        const QJsonValue event = r.Value("event");
        const bool read = !event.isString()
                              ? r.Fail(QStringLiteral("event"), QStringLiteral("is not a text"))
                          : event == QLatin1String("end")  ? EndLine(r, fault, units)
                          : event == QLatin1String("unit") ? UnitLine(r, units)
                                                           : true;  // not read: not judged
        // An event that is passed over still counts as a journal's line, so a file holding nothing
        // else is listed as "journal".
        return read ? std::optional(LineKind::Journal) : std::nullopt;
    }
    if (r.Has("channels")) {
        return TestLine(o, r, fault, units) ? std::optional(LineKind::Test) : std::nullopt;
    }
    *fault = Invalid(QString(), QStringLiteral("neither a journal event nor a test --json result "
                                               "(report reads site folders, journals and test "
                                               "outputs)"));
    return std::nullopt;
}

// A fault of an input's line: "FILE:4: ...".
Failure AtLine(Failure fault, const QString& path, int line) {
    fault.path = path;
    fault.line = line;
    return fault;
}

// A journal or a test output, one JSON object a line.
Expected<void> ReadLines(const QString& path, Joiner* units, RecordInputs* record) {
    const Expected<QByteArray> read = ReadJournalFile(path);
    if (!read) {
        return read.error();
    }
    const QByteArray& bytes = *read;
    const QList<QByteArray> lines = bytes.split('\n');
    bool journal = false, tests = false;
    for (qsizetype k = 0; k < lines.size(); ++k) {
        // Blank lines are skipped but still counted by k, so the line numbers in faults are the
        // file's own. A file that ends in a newline gives one empty last piece, which also ends
        // here.
        if (lines[k].trimmed().isEmpty()) {
            continue;
        }
        const int line = int(k + 1);
        const QJsonDocument json = QJsonDocument::fromJson(lines[k]);
        // Because an ended file leaves an empty last piece, a last piece with text in it was never
        // ended. Only one that starts as an object is forgiven; an unreadable line anywhere else
        // is refused below.
        if (json.isNull() && k == lines.size() - 1 && lines[k].trimmed().startsWith('{')) {
            // The last line, unended and unreadable: a run killed while writing it.
            record->notes.append(QStringLiteral("%1:%2: cut short, skipped").arg(path).arg(line));
            continue;
        }
        if (!json.isObject()) {
            // The whole file is parsed only to word the message: an indented configuration
            // document already fails at its first line, "{", and its "format" member gives it
            // away. The size limit is tested first, so a long journal is not parsed again for
            // this.
            const bool document =
                bytes.size() <= kConfigDocumentMaxBytes &&
                QJsonDocument::fromJson(bytes).object().contains(QLatin1String("format"));
            return AtLine(
                Invalid(QString(), QStringLiteral("not a JSON object (report reads site folders, "
                                                  "journals and test outputs, one JSON object a "
                                                  "line)") +
                                       (document ? QStringLiteral(": a configuration document is "
                                                                  "read with its site folder")
                                                 : QString())),
                path, line);
        }
        Fault fault;
        const std::optional<LineKind> kind = ReadLine(json.object(), &fault, units);
        if (!kind) {
            // The fallback still yields a failure with its file and line if a reader returned
            // false without leaving a fault.
            return AtLine(fault.value_or(Invalid(QString(), QString())), path, line);
        }
        journal = journal || *kind == LineKind::Journal;
        tests = tests || *kind == LineKind::Test;
    }
    // Listed only once every line has been accepted. A file of blank lines, or with nothing but a
    // cut last line, sets neither flag and is "empty".
    record->inputs.push_back({path, journal && tests ? QStringLiteral("journal and test output")
                                    : journal        ? QStringLiteral("journal")
                                    : tests          ? QStringLiteral("test output")
                                                     : QStringLiteral("empty")});
    return {};
}

}  // namespace

Expected<RecordInputs> ReadRecordInputs(const QStringList& paths) {
    RecordInputs record;
    Joiner units;
    for (const QString& path : paths) {
        // A path that does not exist is no directory either, so it goes to ReadLines and fails
        // there when the file is read.
        const bool site = QFileInfo(path).isDir();
        if (const Expected<void> read =
                site ? ReadSite(path, &units) : ReadLines(path, &units, &record);
            !read) {
            return read.error();
        }
        // ReadLines adds its own entry, since a file's kind is known only from its lines; a folder
        // has just this one.
        if (site) {
            record.inputs.push_back({path, QStringLiteral("site folder")});
        }
    }
    // After the loop, because tests without a MAC may depend on any of the inputs.
    record.units = units.Units();
    return record;
}

}  // namespace tarnel::cli
