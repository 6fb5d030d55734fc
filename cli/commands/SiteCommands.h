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
// What answers at each move's new address, per move: empty when nothing does, or the unit
// itself; *code is the probe run's (a signal's when interrupted).
std::vector<QString> ProbeMoves(const Invocation& in, const std::vector<Move>& moves,
                                const FleetOptions& fleet, int* code);
// What a probe's result (ProbeTask's) found at the move's new address, in those words.
QString WhatAnswers(const Move& move, const DeviceResult& r);
// What holds a new address, from what ARP saw there and what the connect probe found (found;
// itself when that was the unit): an ARP answer is a host holding it, the unit itself only when
// it alone answers and the connect probe found it; this host's own address is taken. Empty
// when free.
QString HeldOverArp(const ArpSight& seen, const QString& found, bool itself);
// Whether the connect probe decides at an address: unasked over ARP, or answered there.
bool ConnectDecides(const ArpSight& seen);
// "B (the new address of A)"
QString NewAddressText(const Move& move);
// What a dry run says of a new address nothing answers at (not while quiet).
void SayFree(Console& console, const Move& move);
// Probes every new address before anything is sent: exit 2 (each said) when something other
// than the unit itself answers at one, the signal's code when interrupted, else 0. A dry run
// says what each probe found.
int CheckMoves(const Invocation& in, const std::vector<Move>& moves, const FleetOptions& fleet);
}  // namespace tarnel::cli
