// What a watch makes of each round: a unit of the site by its document, what a round saw of
// it, what the watch remembers of it across rounds, and the changes said once each (a unit
// that stops answering, answers again, drifts from its document, returns to it, or answers
// with another MAC than its document names).
#pragma once

#include <optional>
#include <vector>

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include "device/ApplyPlan.h"
#include "documents/ConfigDocument.h"

namespace tarnel::cli {

// A unit of the site folder, by its document.
struct WatchedUnit {
    uint32_t home = 0;  // the address its document is named after
    QString path;       // the document's path
    ConfigDocument document;
    QString name;  // the document's name, or its file's base name
};

// What one round saw of a unit.
struct Sighting {
    uint32_t at = 0;                       // where it answered, or was looked for
    std::optional<DecodedConfig> reading;  // none: nothing answered for it
    QString why;                           // why not, when nothing answered
};

// What the watch remembers of a unit from one round to the next.
struct UnitState {
    bool judged = false;                   // a round has seen it
    bool up = false;                       // something answered for it last time
    std::optional<MacAddress> mac;         // of the last answer
    std::vector<ValueDifference> drift;    // of the last answer with the document's MAC
    std::optional<qint64> lastAnswerMs;    // the last answer with the document's MAC (Unix ms)
    std::optional<DecodedConfig> reading;  // that answer's configuration
};

enum class WatchChange {
    Down,            // does not answer (any more)
    Up,              // answers again
    Drifted,         // differs from its document (differently than before)
    BackToDocument,  // as its document again
    OtherMac,        // answers with another MAC than its document names
};
// "down", "up", "drifted", "backToDocument", "otherMac"
QString WatchChangeName(WatchChange change);

struct WatchEvent {
    WatchChange change;
    Sighting seen;
    std::vector<ValueDifference> differences;  // drifted: the document's value, the unit's
};

// The document's MAC is the unit's: a document that names none takes whatever answers.
bool OwnMac(const WatchedUnit& unit, const MacAddress& mac);

// What changed for the unit since the last round, in the order said; the state updated. The
// first round says what is not as its document (down, otherMac, drifted).
std::vector<WatchEvent> Judge(const WatchedUnit& unit, const Sighting& seen, qint64 nowMs,
                              UnitState* state);

// "press-1 at 127.0.3.11: drifted from its document: channel 1 serial settings: 19200 8E1 →
// 9600 8N1"
QString WatchEventText(const WatchedUnit& unit, const WatchEvent& event);
// [{"key": …, "document": …, "unit": …}, …]
QJsonArray DifferencesJson(const std::vector<ValueDifference>& differences);
QJsonObject WatchEventJson(const WatchedUnit& unit, const WatchEvent& event, int round);

}  // namespace tarnel::cli
