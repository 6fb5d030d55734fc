// tarnel-cli report: the handover record, one row per unit by MAC, from site folders, journals and
// test outputs.
#pragma once

#include "commands/Invocation.h"

namespace tarnel::cli {

int ReportCommand(const Invocation& in);

}  // namespace tarnel::cli
