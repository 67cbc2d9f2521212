// Skeleton bus: stores register values so the firmware links and runs.
#include <cstdint>
#include <unordered_map>

#include "hw_access.h"

namespace kxsim {
namespace {
std::unordered_map<std::uint32_t, std::uint32_t>& Regs() {
    static std::unordered_map<std::uint32_t, std::uint32_t> regs;
    return regs;
}
std::uint32_t g_ie = 0;
}  // namespace

std::uint32_t BusRead32(std::uint32_t addr) { return Regs()[addr]; }
void BusWrite32(std::uint32_t addr, std::uint32_t value) { Regs()[addr] = value; }
void BusWrite8(std::uint32_t addr, std::uint8_t value) {
    auto& r = Regs()[addr];
    r = (r & ~0xFFu) | value;
}
std::uint32_t CpuInterruptsDisable() {
    std::uint32_t prev = g_ie;
    g_ie = 0;
    return prev;
}
void CpuInterruptsRestore(std::uint32_t state) { g_ie = state & 1u; }
void CpuInterruptsEnable() { g_ie = 1; }
void CpuWaitHook() {}
}  // namespace kxsim
