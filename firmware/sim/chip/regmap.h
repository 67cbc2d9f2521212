// Register map of the simulated PIC32MX120F032B: every special function
// register of the chip's register table (firmware/registers/chip_registers.h,
// the one the firmware's hw.h is made from) as an enumeration, its name and
// KSEG1 address, and the decode from a bus address to a register and an
// access kind. An address that no register of the table occupies is an
// unmapped access.
#pragma once

#include <cstdint>

#include "chip_registers.h"

namespace kxsim {

enum class Reg : std::uint8_t {
#define KXSIM_ENUM(name, addr) name,
    KX_REGS_WITH_COMPANIONS(KXSIM_ENUM) KX_REGS_PLAIN(KXSIM_ENUM)
#undef KXSIM_ENUM
        Count
};
inline constexpr int kRegCount = static_cast<int>(Reg::Count);

// How a bus write changes a register.
enum class AccessKind : std::uint8_t { Write, Clr, Set, Inv, Byte };

const char* RegName(Reg r);
std::uint32_t RegAddress(Reg r);

// Decode of a bus address: the register and, for companions, the kind.
// Returns false for an address that no modelled register occupies.
bool DecodeAddress(std::uint32_t addr, Reg& reg, AccessKind& kind);

}  // namespace kxsim
