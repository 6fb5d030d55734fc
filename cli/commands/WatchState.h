// What a watch remembers of each unit, kept in a file between runs (--state): a watch run
// again (--once from cron or a timer) says only what changed since the run before, knows each
// unit's last answer and gives the history the values that changed.
//
//   {"format": "tarnel-watch-state", "version": 1, "units": [
//     {"home": "127.0.3.11", "up": true, "mac": "04-12-BE-00-00-01",
//      "drift": [{"key": "channel 1 local port", "document": "7001", "unit": "10001"}],
//      "lastAnswer": 1798591005276,
//      "reading": {"payload": "<92 bytes as hex>", "channels": 8, "serial": true}}]}
#pragma once

#include <map>
#include <vector>

#include <QByteArray>
#include <QString>

#include "base/Failure.h"
#include "commands/Watch.h"

namespace tarnel::cli {

// Each unit's state by its document's address; a missing file is a first run (none).
Expected<std::map<uint32_t, UnitState>> ReadWatchState(const QString& path);
// The file's text for the units judged.
QByteArray WatchStateText(const std::vector<WatchedUnit>& units,
                          const std::vector<UnitState>& states);

}  // namespace tarnel::cli
