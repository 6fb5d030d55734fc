// The symbolic link a port is reached by (/run/tarnel/line3-ch3 -> /dev/pts/7). Only a path
// that is free, or a link this program left behind (to a pseudo-terminal that no longer
// exists), is taken; at exit a link is removed only while it still points to its terminal.
#pragma once

#include <QString>

#include "base/Failure.h"

namespace tarnel::vcom {

// Done when path can be a port's link, else why not (Cause::invalid: a file, a FIFO, a
// folder, a live link, anyone's link elsewhere, a folder that does not exist; the errno of a
// look that failed).
Expected<void> Linkable(const QString& path);
// Links path to target, replacing a stale link atomically; done, or what the system refused.
Expected<void> PlaceLink(const QString& path, const QString& target);
// Removes path if it is still the link to target.
void RemoveLink(const QString& path, const QString& target);

}  // namespace tarnel::vcom
