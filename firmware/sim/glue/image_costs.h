// What the flashed image's own code costs where the firmware waits, in core
// cycles as the image runs them on the simulated core (bench_image prints
// the handler's figure; tests/image/test_image_costs.cpp checks both against
// the image). The PC build charges them (InstallFirmware), so that its
// trigger time-out lasts as long as the image's.
#pragma once

#include "chip/sim_types.h"

namespace kxsim {

// The converter's handler, from the interrupt taken to its eret: the entry,
// the prologue that saves what it uses, eight results stored, the flag
// cleared, the epilogue and the eret.
inline constexpr Tick kImageAdcHandlerCycles = 97;
// One empty poll of the trigger wait: the load of IC2CON and the stall of
// the instruction that uses it, the andi, the bnez and its slot, the count's
// addiu, the bne back and its slot.
inline constexpr Tick kImageTriggerPollCycles = 8;

}  // namespace kxsim
