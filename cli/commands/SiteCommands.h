// The commands on a site folder's documents: export -d, apply --each (and --find), and the
// probe of new addresses before a move.
#pragma once

#include <vector>

#include "commands/FleetRuns.h"

namespace tarnel::cli {

// plan: documents from a plan of addresses (or of MACs, for a bench).
int PlanCommand(const Invocation& in);
int ExportToDirectory(const Invocation& in);  // export -d DIR
int ApplyEach(const Invocation& in);          // apply --each DIR
// Probes every new address before anything is sent: exit 2 (each said) when something other
// than the unit itself answers at one, the signal's code when interrupted, else 0.
int CheckMoves(const Invocation& in, const std::vector<Move>& moves, const FleetOptions& fleet);
}  // namespace tarnel::cli
