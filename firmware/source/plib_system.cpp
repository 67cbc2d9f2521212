#include "plib_system.h"

#include "hw.h"

std::uint32_t INTDisableInterrupts() { return hw::InterruptsDisable(); }

void INTRestoreInterrupts(std::uint32_t status) { hw::InterruptsRestore(status); }

void INTEnableSystemMultiVectoredInt() {
    INTCONSET.Write(hwbits::kIntconMvec);
    hw::InterruptsEnable();
}

std::uint32_t SYSTEMConfig(std::uint32_t sys_clock, std::uint32_t flags) {
    (void)flags;
    const std::uint32_t status = INTDisableInterrupts();
    BMXCONCLR.Write(hwbits::kBmxWsDrm);
    INTRestoreInterrupts(status);
    return sys_clock;
}
