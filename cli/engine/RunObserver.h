// What watches a run from the engine's thread, as it happens: each device's start, the unit
// its MAC names, each command's outcome and its end. The journal is one; the engine knows
// nothing of what an observer keeps.
#pragma once

#include <cstdint>

#include <QByteArray>

#include "config/Address.h"
#include "model/DeviceResult.h"
#include "model/Outcome.h"

namespace tarnel::cli {

class RunObserver {
  public:
    virtual ~RunObserver() = default;

    virtual void Started(uint32_t address) = 0;
    // The unit's MAC was read at `at` (the target, or where it moved).
    virtual void Identified(uint32_t address, uint32_t at, const MacAddress& mac) = 0;
    // A configuration command or the confirm got this outcome (a late echo: a second time).
    virtual void Outcome(uint32_t address, const QByteArray& command, CommandOutcome outcome) = 0;
    virtual void Ended(const DeviceResult& result) = 0;

    // Monotonic ms at which the observer wants a turn (0: none), that turn, and the last one
    // when the run ends.
    virtual int64_t wakeAt() const { return 0; }
    virtual void Wake(int64_t /*now*/) {}
    virtual void RunEnded() {}
    // The observer can no longer keep what it is told: no new device may start.
    virtual bool lost() const { return false; }
};

}  // namespace tarnel::cli
