// The simulator's state file: the configuration document of the stored configuration.
#pragma once

#include <QString>
#include <QStringList>

#include "config/DeviceConfig.h"
#include "documents/ConfigDocument.h"

namespace tarnel::devsim {

enum class StateFileStatus { Loaded, Missing, Invalid };

// The document is laid over *out (a partial document keeps the rest). Missing file: *out
// untouched. Invalid (not a regular file, larger than 1 MiB, unreadable, not a valid
// document): *error says why and *out is untouched. Never blocks on a FIFO or a device.
// *document, when given, receives the document as read (what it names and what it leaves out).
StateFileStatus LoadStateFile(const QString& path, DeviceConfig* out, QString* error,
                              ConfigDocument* document = nullptr);
// Removes from directory what killed simulators left while writing the state files named:
// their temporaries, and the NAME.XXXXXX of earlier versions. Once per directory at start.
void RemoveStaleStateTemporaries(const QString& directory, const QStringList& names);

// Atomic replace, through .NAME.tarnel-devsim-PID.tmp beside it; a path that is a symbolic
// link is refused (load too). Serial settings with no document form are left out of the file
// and named in *warnings.
bool SaveStateFile(const QString& path, const DeviceConfig& state, QString* error,
                   QStringList* warnings = nullptr);

}  // namespace tarnel::devsim
