// Our own system and interrupt-controller calls with the peripheral
// library's names, on top of the hardware layer.
#pragma once

#include <cstdint>

enum : std::uint32_t {
    SYS_CFG_WAIT_STATES = 1u << 0,
    SYS_CFG_PB_BUS = 1u << 1,
    SYS_CFG_PCACHE = 1u << 2,
    SYS_CFG_ALL = 0xFFFFFFFFu,
};

// Interrupts off; returns the previous interrupt state for INTRestoreInterrupts.
std::uint32_t INTDisableInterrupts();
void INTRestoreInterrupts(std::uint32_t status);
// Each source on its own vector, and interrupts enabled in the processor.
void INTEnableSystemMultiVectoredInt();

// Performance set-up for the given system clock. On this part there is no
// flash wait-state or prefetch-cache setting to make, so it switches off the
// data-RAM wait state (with interrupts off around it) and leaves the
// peripheral-bus divider as the configuration word set it. Returns the
// system clock.
std::uint32_t SYSTEMConfig(std::uint32_t sys_clock, std::uint32_t flags);
