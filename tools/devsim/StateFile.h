// The simulator's state file: the configuration document of the stored configuration.
#pragma once

#include <QString>
#include <QStringList>

#include "base/Failure.h"
#include "config/DeviceConfig.h"
#include "documents/ConfigDocument.h"

namespace tarnel::devsim {

// The document at path, as read (what it names and what it leaves out), laid over *out (a
// partial document keeps the rest). No file is Cause::missing, which refuses nothing: the state
// stays as it is. Any other failure refuses the file (a symbolic link, not a regular file,
// larger than 1 MiB, unreadable, not a valid document), *out untouched. Never blocks on a FIFO
// or a device.
Expected<ConfigDocument> LoadStateFile(const QString& path, DeviceConfig* out);
// Whether a load refused its file: a missing one is not refused.
bool Refused(const Expected<ConfigDocument>& loaded);
// Removes from directory what killed simulators left while writing the state files named:
// their temporaries, and the NAME.XXXXXX of earlier versions. Once per directory at start.
void RemoveStaleStateTemporaries(const QString& directory, const QStringList& names);

// Atomic replace, through .NAME.tarnel-devsim-PID.tmp beside it; a path that is a symbolic
// link is refused (load too). Serial settings with no document form are left out of the file
// and named in *warnings.
Expected<void> SaveStateFile(const QString& path, const DeviceConfig& state,
                             QStringList* warnings = nullptr);
// A state file's failure as the simulator says it, a write's in the system's words
// ("device.json: cannot be written: No space left on device").
QString StateFileText(const Failure& failure);

}  // namespace tarnel::devsim
