/*
 * Compares what a round saw of a unit with what is remembered of it, and turns the difference into
 * events, then into a line of text or a JSON object. Judge is the entry: it settles silence first,
 * then whose MAC answered, and leaves the values to JudgeOwn when the document's unit answered.
 * UnitState is the only memory between calls, so each unit needs its own, passed back round after
 * round. The text and JSON functions rely on Judge having filled in what each kind of change
 * needs.
 */
#include "commands/Watch.h"

#include <QJsonArray>

#include "config/Address.h"
#include "model/Names.h"

namespace tarnel::cli {

namespace {

constexpr Named<WatchChange> kChangeNames[] = {
    {WatchChange::Down, "down"},         {WatchChange::Up, "up"},
    {WatchChange::Drifted, "drifted"},   {WatchChange::BackToDocument, "backToDocument"},
    {WatchChange::OtherMac, "otherMac"},
};

// Whether what answered last was the document's unit; one that never answered is assumed to
// hold its document.
bool WasOwn(const WatchedUnit& unit, const UnitState& state) {
    return !state.mac || OwnMac(unit, *state.mac);
}

// The document's unit answered: a drift said when it differs from the last one said, and
// always when the unit is back in place of another.
void JudgeOwn(const WatchedUnit& unit, const Sighting& seen, qint64 nowMs, UnitState* state,
              std::vector<WatchEvent>* events) {
    std::vector<ValueDifference> drift = DocumentDifferences(unit.document, *seen.reading);
    // Compares with the remembered drift, not just with the document. A first differing value
    // gives Drifted, the same one next round gives nothing, and an empty list after that gives
    // BackToDocument. A first answer without drift says nothing, since a fresh state's drift is
    // empty too.
    if (!WasOwn(unit, *state) || drift != state->drift) {
        events->push_back(
            {drift.empty() ? WatchChange::BackToDocument : WatchChange::Drifted, seen, drift});
    }
    // The move comes last: the comparison needs the old list and the event its own copy of the new
    // one.
    state->drift = std::move(drift);
    state->lastAnswerMs = nowMs;
    state->reading = seen.reading;
}

QString DifferencesText(const std::vector<ValueDifference>& differences) {
    QStringList texts;
    for (const ValueDifference& d : differences) {
        texts.append(ChangeText(d.key, d.document, d.device));
    }
    return texts.join(QStringLiteral("; "));
}

QString MacText(const MacAddress& mac) {
    return FormatMac(mac.data());
}

}  // namespace

QString WatchChangeName(WatchChange change) {
    return NameIn(kChangeNames, change);
}

bool OwnMac(const WatchedUnit& unit, const MacAddress& mac) {
    return !unit.document.mac || *unit.document.mac == mac;
}

std::vector<WatchEvent> Judge(const WatchedUnit& unit, const Sighting& seen, qint64 nowMs,
                              UnitState* state) {
    std::vector<WatchEvent> events;
    const bool first = !state->judged;
    state->judged = true;
    if (!seen.reading) {
        // A unit silent from the start has up false already, so first is what lets its Down
        // through; a second silent round adds nothing.
        if (first || state->up) {
            events.push_back({WatchChange::Down, seen, {}});
        }
        // Silence leaves the remembered MAC, drift and reading alone, so a unit that returns with
        // the same drift gives Up and no second Drifted.
        state->up = false;
        return events;
    }
    // Pushed before the MAC and the values are judged, so one round can give Up and then Drifted
    // or OtherMac.
    if (!first && !state->up) {
        events.push_back({WatchChange::Up, seen, {}});
    }
    const MacAddress mac = seen.reading->config.mac;
    if (OwnMac(unit, mac)) {
        JudgeOwn(unit, seen, nowMs, state, &events);
    } else if (WasOwn(unit, *state) || *state->mac != mac) {
        // WasOwn is false only when a MAC is remembered, so the dereference after it holds. The
        // same foreign MAC is not said again round after round.
        events.push_back({WatchChange::OtherMac, seen, {}});
    }
    // Set after the judging, because WasOwn needs the MAC of the answer before this one.
    state->mac = mac;
    state->up = true;
    return events;
}

QString WatchEventText(const WatchedUnit& unit, const WatchEvent& event) {
    const QString at = DottedAddress(event.seen.at);
    const QString who = unit.name == at ? at : QStringLiteral("%1 at %2").arg(unit.name, at);
    switch (event.change) {
        case WatchChange::Down:
            return QStringLiteral("%1: does not answer (%2)").arg(who, event.seen.why);
        case WatchChange::Up:
            return QStringLiteral("%1: answers again").arg(who);
        case WatchChange::Drifted:
            return QStringLiteral("%1: drifted from its document: %2")
                .arg(who, DifferencesText(event.differences));
        case WatchChange::BackToDocument:
            return QStringLiteral("%1: as its document again").arg(who);
        case WatchChange::OtherMac:
            // Both dereferences hold: Judge gives OtherMac only for a reading whose MAC failed
            // OwnMac, which takes a document that names one.
            return QStringLiteral("%1: answers with the MAC %2, not its document's %3")
                .arg(who, MacText(event.seen.reading->config.mac), MacText(*unit.document.mac));
    }
    return {};
}

QJsonObject WatchEventJson(const WatchedUnit& unit, const WatchEvent& event, int round) {
    QJsonObject o{{QStringLiteral("event"), WatchChangeName(event.change)},
                  {QStringLiteral("round"), round},
                  {QStringLiteral("name"), unit.name},
                  {QStringLiteral("document"), unit.path},
                  {QStringLiteral("address"), DottedAddress(event.seen.at)},
                  {QStringLiteral("mac"),
                   unit.document.mac ? QJsonValue(MacText(*unit.document.mac)) : QJsonValue()}};
    if (event.seen.reading) {
        o.insert(QStringLiteral("macRead"), MacText(event.seen.reading->config.mac));
    } else {
        o.insert(QStringLiteral("error"), event.seen.why);
    }
    if (event.change == WatchChange::Drifted) {
        o.insert(QStringLiteral("differences"), DifferencesJson(event.differences));
    }
    return o;
}

QJsonArray DifferencesJson(const std::vector<ValueDifference>& differences) {
    QJsonArray list;
    for (const ValueDifference& d : differences) {
        list.append(QJsonObject{{QStringLiteral("key"), d.key},
                                {QStringLiteral("document"), d.document},
                                {QStringLiteral("unit"), d.device}});
    }
    return list;
}

}  // namespace tarnel::cli
