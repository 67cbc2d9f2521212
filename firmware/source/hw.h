// The one door between the firmware and the PIC32MX120F032B.
//
// Every special function register the firmware touches is named here (from
// the chip's register table, firmware/registers/chip_registers.h, which the
// simulated chip decodes from as well), with the operations it allows: whole
// read, whole write, the CLR/SET/INV companion writes, the low-byte write of
// AD1CON3 and named bit fields.
// The firmware logic uses only these names; it never spells an address and has
// no chip-versus-PC branches.
//
// How an access reaches the machine is decided by hw_access.h, which the build
// takes from firmware/pic32 (one volatile load or store at the address) or from
// firmware/sim (the simulated bus). That header provides, in namespace hw:
//   uint32_t Read32(uint32_t addr);
//   void     Write32(uint32_t addr, uint32_t value);
//   void     Write8(uint32_t addr, uint8_t value);
//   uint32_t InterruptsDisable();              // returns the previous state
//   void     InterruptsRestore(uint32_t state);
//   void     InterruptsEnable();
//   void     WaitHook();                       // inside RAM-only busy-waits
//   void     MayInterrupt();                   // between RAM accesses where
//                                              // an interrupt must be harmless
//   uint32_t PollHook(uint32_t most);          // after a read in a loop that only reads
//                                              // one register until it changes: the
//                                              // further reads (at most `most`) made at
//                                              // once, for a loop that counts them; 0
//                                              // on the chip
//   void     RepeatHook();                     // at the end of each round of a loop
//                                              // whose rounds, while no interrupt is
//                                              // taken, start from the same state
//                                              // and only write registers: the back
//                                              // end may make rounds that repeat an
//                                              // earlier stretch at once; nothing on
//                                              // the chip
// and the macro KX_INTERRUPT_HANDLER, placed in front of an interrupt
// handler's definition.
#pragma once

#include <cstdint>

#include "chip_registers.h"
#include "hw_access.h"

namespace hw {

using u32 = std::uint32_t;
using u8 = std::uint8_t;

// A register with CLR (+4), SET (+8) and INV (+0xC) companions.
template <u32 Addr>
struct Reg {
    static constexpr u32 kAddr = Addr;
    [[gnu::always_inline]] static inline u32 Read() { return Read32(Addr); }
    [[gnu::always_inline]] static inline void Write(u32 v) { Write32(Addr, v); }
    [[gnu::always_inline]] static inline void Clr(u32 m) { Write32(Addr + 0x4, m); }
    [[gnu::always_inline]] static inline void Set(u32 m) { Write32(Addr + 0x8, m); }
    [[gnu::always_inline]] static inline void Inv(u32 m) { Write32(Addr + 0xC, m); }
    // Byte store into the register's lowest byte (the chip is little-endian).
    [[gnu::always_inline]] static inline void WriteLowByte(u8 v) { Write8(Addr, v); }
};

// A register without companions.
template <u32 Addr>
struct PlainReg {
    static constexpr u32 kAddr = Addr;
    [[gnu::always_inline]] static inline u32 Read() { return Read32(Addr); }
    [[gnu::always_inline]] static inline void Write(u32 v) { Write32(Addr, v); }
};

// A companion register: write only.
template <u32 Addr>
struct WriteOnlyReg {
    static constexpr u32 kAddr = Addr;
    [[gnu::always_inline]] static inline void Write(u32 v) { Write32(Addr, v); }
};

// A run of registers without companions, Stride bytes apart, read by index
// (the converter's result buffer). The index is the caller's constant or a
// constant offset from one; it is not checked.
template <u32 Addr, u32 Stride, u32 Count>
struct PlainRegArray {
    static constexpr u32 kAddr = Addr;
    static constexpr u32 kCount = Count;
    [[gnu::always_inline]] static inline u32 Read(u32 i) { return Read32(Addr + i * Stride); }
};

// A bit field of a register: Get reads the register once; Put is a
// read-modify-write of the whole register.
template <u32 Addr, unsigned Lsb, unsigned Width = 1>
struct Field {
    static constexpr u32 kMask = (Width >= 32 ? 0xFFFFFFFFu : ((1u << Width) - 1u)) << Lsb;
    [[gnu::always_inline]] static inline u32 Get() { return (Read32(Addr) & kMask) >> Lsb; }
    [[gnu::always_inline]] static inline void Put(u32 v) {
        Write32(Addr, (Read32(Addr) & ~kMask) | ((v << Lsb) & kMask));
    }
};

}  // namespace hw

// The register objects, from the chip's register table: registers with
// companions get the NAME, NAMECLR, NAMESET and NAMEINV objects, each
// register its NAME_ADDR.
#define KX_DEFINE_REG(name, addr)                                 \
    inline constexpr hw::Reg<addr> name{};                        \
    inline constexpr hw::u32 name##_ADDR = addr;                  \
    inline constexpr hw::WriteOnlyReg<(addr) + 0x4u> name##CLR{}; \
    inline constexpr hw::WriteOnlyReg<(addr) + 0x8u> name##SET{}; \
    inline constexpr hw::WriteOnlyReg<(addr) + 0xCu> name##INV{};
#define KX_DEFINE_PLAIN_REG(name, addr)         \
    inline constexpr hw::PlainReg<addr> name{}; \
    inline constexpr hw::u32 name##_ADDR = addr;

KX_REGS_WITH_COMPANIONS(KX_DEFINE_REG)
KX_REGS_PLAIN(KX_DEFINE_PLAIN_REG)

#undef KX_DEFINE_REG
#undef KX_DEFINE_PLAIN_REG

// ADC1BUF0 .. ADC1BUFF by index.
inline constexpr hw::PlainRegArray<ADC1BUF0_ADDR, 0x10u, 16> ADC1BUF{};

// Named bit fields the firmware reads or changes one at a time.
namespace DDPCONbits {
inline constexpr hw::Field<DDPCON_ADDR, 3> JTAGEN{};
}
namespace IC2CONbits {
inline constexpr hw::Field<IC2CON_ADDR, 3> ICBNE{};
}
namespace CM2CONbits {
inline constexpr hw::Field<CM2CON_ADDR, 8> COUT{};
}
namespace AD1CON2bits {
inline constexpr hw::Field<AD1CON2_ADDR, 7> BUFS{};
}
namespace U1STAbits {
inline constexpr hw::Field<U1STA_ADDR, 0> URXDA{};
inline constexpr hw::Field<U1STA_ADDR, 8> TRMT{};
inline constexpr hw::Field<U1STA_ADDR, 9> UTXBF{};
}  // namespace U1STAbits

// Interrupt bits used by the firmware.
namespace hwbits {
inline constexpr hw::u32 kAdcIrq = 1u << 28;      // IFS0 / IEC0: ADC
inline constexpr hw::u32 kU1RxIrq = 1u << 8;      // IFS1 / IEC1: UART1 receive
inline constexpr hw::u32 kU1Oerr = 1u << 1;       // U1STA.OERR: receive overrun
inline constexpr hw::u32 kU1Urxda = 1u << 0;      // U1STA.URXDA: a received byte waits
inline constexpr hw::u32 kAdOn = 1u << 15;        // AD1CON1.ON
inline constexpr hw::u32 kIntconMvec = 1u << 12;  // INTCON.MVEC
inline constexpr hw::u32 kBmxWsDrm = 1u << 6;     // BMXCON.BMXWSDRM
}  // namespace hwbits
