// tarnel-cli history: the window's history file read and written.
#pragma once

#include "commands/Invocation.h"

namespace tarnel::cli {

int HistoryCommand(const Invocation& in);

}  // namespace tarnel::cli
