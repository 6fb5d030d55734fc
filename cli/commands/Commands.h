// One function per command of tarnel-cli. Each checks its input completely before it connects
// anywhere (exit 2), then runs the devices and reports. The commands on site folders, the bench,
// the record and the history file have headers of their own.
#pragma once

#include "commands/Invocation.h"

namespace tarnel::cli {

int ShowCommand(const Invocation& in);
int ExportCommand(const Invocation& in);
int ApplyCommand(const Invocation& in);
int SetCommand(const Invocation& in);
int ConfirmCommand(const Invocation& in);
int ScanCommand(const Invocation& in);
int JournalCommand(const Invocation& in);
int RenderCommand(const Invocation& in);
int TestCommand(const Invocation& in);

}  // namespace tarnel::cli
