// Trigger capture: comparator 1 watches the trigger channel against the
// threshold on C1INA, its output goes out on RPA3 and input capture 2 latches
// Timer3 at every edge of the chosen direction. The trigger wait turns the
// first fresh capture into a sample index.
#pragma once

#include <cstdint>

// Empty polls after which the trigger wait gives up.
inline constexpr std::int32_t kIC2TimeOut = 500000;
// Rejected captures after which the trigger wait gives up as well. Each
// rejection restarts the empty-poll count, so without this bound a steady
// signal whose every capture is rejected would keep the wait from ending.
inline constexpr std::int32_t kIC2RejectLimit = 64;

// Comparator 1 on channel 0's pin, output driven to RPA3.
void C1Init();
// IC2 reads RPA3; TrgPol 0 captures falling comparator edges, otherwise rising.
void IC2Init(std::int32_t TrgPol);
// Drains old captures, then waits for a fresh accepted one: returns the
// Timer3 count >> the current row's shift (0..4095), or CapIdx after a
// time-out (kIC2TimeOut empty polls in a row, or kIC2RejectLimit rejected
// captures in one wait).
std::int32_t IC2Wait();
