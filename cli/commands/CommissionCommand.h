// tarnel-cli commission DIR: a bench of factory units at one address, each found by its MAC, given
// its document, readdressed and verified.
#pragma once

#include "commands/Invocation.h"

namespace tarnel::cli {

int CommissionCommand(const Invocation& in);

}  // namespace tarnel::cli
