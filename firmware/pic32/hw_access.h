// Chip side of the hardware layer: every register operation is one volatile
// load or store at the register's address, inlined, with nothing else around
// it. Processor-level steps are single coprocessor-0 instructions.
#pragma once

#include <cstdint>

namespace hw {

[[gnu::always_inline]] inline std::uint32_t Read32(std::uint32_t addr) {
    return *reinterpret_cast<volatile std::uint32_t*>(addr);
}
[[gnu::always_inline]] inline void Write32(std::uint32_t addr, std::uint32_t v) {
    *reinterpret_cast<volatile std::uint32_t*>(addr) = v;
}
[[gnu::always_inline]] inline void Write8(std::uint32_t addr, std::uint8_t v) {
    *reinterpret_cast<volatile std::uint8_t*>(addr) = v;
}

// di leaves the previous Status in the register; ehb lets the change settle
// before the next instruction.
[[gnu::always_inline]] inline std::uint32_t InterruptsDisable() {
    std::uint32_t status;
    __asm__ __volatile__("di %0\n\tehb" : "=r"(status) : : "memory");
    return status;
}
// Back to the interrupt enable of a Status value from InterruptsDisable; the
// rest of Status (priority level, mode) is left as it is now.
[[gnu::always_inline]] inline void InterruptsRestore(std::uint32_t status) {
    if ((status & 1u) != 0)
        __asm__ __volatile__("ei\n\tehb" : : : "memory");
    else
        __asm__ __volatile__("di\n\tehb" : : : "memory");
}
[[gnu::always_inline]] inline void InterruptsEnable() { __asm__ __volatile__("ei\n\tehb" : : : "memory"); }

// Busy-waits on RAM need nothing on the chip: the interrupts change it.
[[gnu::always_inline]] inline void WaitHook() {}
// Nor do polls of a register: the peripheral changes it, and no read is
// counted for the loop.
[[gnu::always_inline]] inline std::uint32_t PollHook(std::uint32_t = ~0u) { return 0; }
// Nor do the rounds of a loop that repeats itself: each one runs.
[[gnu::always_inline]] inline void RepeatHook() {}

// A point in RAM-only code where an interrupt may come. On the chip every
// instruction boundary is one, so there is nothing to do.
[[gnu::always_inline]] inline void MayInterrupt() {}

}  // namespace hw

// GCC's MIPS interrupt handler: saves what it uses and EPC/Status on the
// stack, takes the requested priority from Cause.RIPL into Status.IPL (the
// interrupt controller presents the source's priority there), re-enables
// interrupts so higher priorities nest, and returns with eret. The vector
// stub placed by the linker script jumps here.
#define KX_INTERRUPT_HANDLER(ipl) __attribute__((interrupt, used))
