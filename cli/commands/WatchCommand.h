// watch DIR: every unit of a site folder read in rounds and compared with its document, each
// change said once.
#pragma once

#include <functional>

#include "commands/Invocation.h"

namespace tarnel::cli {

int WatchCommand(const Invocation& in);

// Told on the calling thread after every round but the last, with the round's number, before
// the wait for the next: the tests change their units there. None by default.
void SetBetweenRounds(std::function<void(int round)> told);

}  // namespace tarnel::cli
