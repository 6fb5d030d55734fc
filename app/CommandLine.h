// The tool's command line, read before any window system is touched, so that --help and
// --version work where there is no display.
#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "base/Failure.h"

struct StartOptions {
    QString tracePath;      // --trace FILE; empty for none
    bool userData = false;  // --user-data: users.dat in the per-user directory
};

// The program's own options and Qt's (-platform NAME, ...), which are left to Qt. Returns
// the exit code when the program ends at once: after --help or --version (0, text on
// stdout) or an unknown option (2, reason on stderr).
std::optional<int> ParseCommandLine(const QStringList& arguments, StartOptions* options);

// The per-user directory of users.dat: $XDG_DATA_HOME/tarnel, normally ~/.local/share/tarnel.
QString UserDataDirectory();
// Makes it the working directory, creating it if needed: done, or the Failure of the directory
// (uncreatableFolder, or unreadable with the errno when it cannot be entered).
tarnel::Expected<void> EnterUserDataDirectory();
// Such a failure as the window says it: "cannot use the directory DIR for users.dat".
QString UserDataText(const tarnel::Failure& failure);
