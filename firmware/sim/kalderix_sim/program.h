// The run of kalderix-sim: pseudo-terminal, simulated board with the
// firmware, pacing to the wall clock, until --seconds or a signal ends it.
#pragma once

#include "kalderix_sim/options.h"

namespace kxprog {

// Returns the process exit status.
int RunProgram(const Options& options);

}  // namespace kxprog
