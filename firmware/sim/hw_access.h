// Simulated side of the hardware layer: every register access goes to the
// simulated bus of firmware/sim, which charges a fixed processor cost, runs
// the peripheral events that have come due and dispatches interrupts.
#pragma once

#include <cstdint>

namespace kxsim {
std::uint32_t BusRead32(std::uint32_t addr);
void BusWrite32(std::uint32_t addr, std::uint32_t value);
void BusWrite8(std::uint32_t addr, std::uint8_t value);
std::uint32_t CpuInterruptsDisable();
void CpuInterruptsRestore(std::uint32_t state);
void CpuInterruptsEnable();
void CpuWaitHook();
// Set by the PC back end's test mode that takes interrupts at MayInterrupt().
extern bool g_interruptsBetweenRamAccesses;
void CpuMayInterrupt();
std::uint32_t CpuPollHook(std::uint32_t most);
void CpuRepeatHook();
}  // namespace kxsim

namespace hw {
inline std::uint32_t Read32(std::uint32_t addr) { return kxsim::BusRead32(addr); }
inline void Write32(std::uint32_t addr, std::uint32_t v) { kxsim::BusWrite32(addr, v); }
inline void Write8(std::uint32_t addr, std::uint8_t v) { kxsim::BusWrite8(addr, v); }
inline std::uint32_t InterruptsDisable() { return kxsim::CpuInterruptsDisable(); }
inline void InterruptsRestore(std::uint32_t state) { kxsim::CpuInterruptsRestore(state); }
inline void InterruptsEnable() { kxsim::CpuInterruptsEnable(); }
inline void WaitHook() { kxsim::CpuWaitHook(); }
// Compiled for the PC, RAM accesses take no time and no interrupt comes
// between them, unless a test asks for it.
inline void MayInterrupt() {
    if (kxsim::g_interruptsBetweenRamAccesses) kxsim::CpuMayInterrupt();
}
inline std::uint32_t PollHook(std::uint32_t most = ~0u) { return kxsim::CpuPollHook(most); }
inline void RepeatHook() { kxsim::CpuRepeatHook(); }
}  // namespace hw

// On the PC a handler is a plain function that the simulated interrupt
// controller calls.
#define KX_INTERRUPT_HANDLER(ipl)
