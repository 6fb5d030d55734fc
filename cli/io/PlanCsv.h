// An address plan: a CSV that names, per unit (by its MAC or by where it answers now), its
// new network values and any per-unit channel values, as an installer keeps it in a
// spreadsheet.
//
//   mac,ip,mask,gateway,name,ch1.remoteIp
//   04-12-7F-00-00-0A,10.1.0.11,255.255.0.0,10.1.0.1,press-3,10.1.5.20
#pragma once

#include <optional>
#include <vector>

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "base/Failure.h"
#include "device/ApplyPlan.h"
#include "documents/ConfigDocument.h"

namespace tarnel::cli {

struct PlanRow {
    int line = 0;  // in the file, from 1
    MacAddress mac{};
    uint32_t address = 0;  // where the unit answers now (plans by address)
    uint32_t ip = 0;
    std::optional<uint32_t> mask;     // missing: the unit keeps its own
    std::optional<uint32_t> gateway;  // missing: the unit keeps its own
    QString name;                     // for people and inventories; empty when none
    // The row's channel values, read as a document reads them, in the order its document
    // lists them (the base's channels first, in the base's order).
    std::vector<ChannelDocument> channels;
};

struct AddressPlan {
    bool byMac = false;
    QStringList columns;  // the header's
    std::vector<PlanRow> rows;
    ConfigDocument base;
};

// Header first: mac or address, then ip, and any of mask, gateway, name and chN.KEY (KEY a channel
// key of the document). Records as RFC 4180 has them, in UTF-8 (a byte order mark allowed);
// broken quoting and text that is not UTF-8 are refused with the line. Each row is checked as
// the document it makes, a fault named by its column; a mac no unit has is refused. A failure
// is of the file named name, at its line ("plan.csv:4: …"), or of the whole file.
Expected<AddressPlan> ParseAddressPlan(const QByteArray& csv, const QString& name,
                                       const ConfigDocument& base);

// A value typed as text (a CSV field, a set argument) as the document would hold it: a whole
// number as a number, anything else as text for the document's reader to judge.
QJsonValue NumberOrText(const QString& text);

// The base document with the row's values, the unit's own mask and gateway where the row has
// none, and the unit's MAC, so that apply --each applies it to that unit only.
ConfigDocument UnitDocument(const AddressPlan& plan, const PlanRow& row, const DecodedConfig& unit);

// The document of a unit not yet connected (a plan by MAC, the bench): the base with the row's
// values and MAC; mask and gateway from the row or the base, else why not, at the row's line.
Expected<ConfigDocument> BenchDocument(const AddressPlan& plan, const PlanRow& row);

}  // namespace tarnel::cli
