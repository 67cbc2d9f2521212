// The one door between the firmware and the PIC32MX120F032B.
//
// Every special function register the firmware touches is named here, with the
// operations the register allows: whole read, whole write, the CLR/SET/INV
// companion writes, the low-byte write of AD1CON3 and named bit fields.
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
// and the macro KX_INTERRUPT_HANDLER, placed in front of an interrupt
// handler's definition.
#pragma once

#include <cstdint>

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

// Register table: name, KSEG1 address. Registers with companions get the
// NAME, NAMECLR, NAMESET and NAMEINV objects.
#define KX_REGS_WITH_COMPANIONS(X) \
    X(BMXCON, 0xBF882000u)         \
    X(OSCCON, 0xBF80F000u)         \
    X(ANSELA, 0xBF886000u)         \
    X(TRISA, 0xBF886010u)          \
    X(PORTA, 0xBF886020u)          \
    X(LATA, 0xBF886030u)           \
    X(ANSELB, 0xBF886100u)         \
    X(TRISB, 0xBF886110u)          \
    X(PORTB, 0xBF886120u)          \
    X(LATB, 0xBF886130u)           \
    X(T2CON, 0xBF800800u)          \
    X(TMR2, 0xBF800810u)           \
    X(PR2, 0xBF800820u)            \
    X(T3CON, 0xBF800A00u)          \
    X(TMR3, 0xBF800A10u)           \
    X(PR3, 0xBF800A20u)            \
    X(OC3CON, 0xBF803400u)         \
    X(OC3R, 0xBF803410u)           \
    X(OC3RS, 0xBF803420u)          \
    X(OC4CON, 0xBF803600u)         \
    X(OC4R, 0xBF803610u)           \
    X(OC4RS, 0xBF803620u)          \
    X(IC2CON, 0xBF802200u)         \
    X(U1MODE, 0xBF806000u)         \
    X(U1STA, 0xBF806010u)          \
    X(U1BRG, 0xBF806040u)          \
    X(INTCON, 0xBF881000u)         \
    X(INTSTAT, 0xBF881010u)        \
    X(IFS0, 0xBF881030u)           \
    X(IFS1, 0xBF881040u)           \
    X(IEC0, 0xBF881060u)           \
    X(IEC1, 0xBF881070u)           \
    X(IPC5, 0xBF8810E0u)           \
    X(IPC8, 0xBF881110u)           \
    X(AD1CON1, 0xBF809000u)        \
    X(AD1CON2, 0xBF809010u)        \
    X(AD1CON3, 0xBF809020u)        \
    X(AD1CHS, 0xBF809040u)         \
    X(AD1CSSL, 0xBF809050u)        \
    X(CVRCON, 0xBF809800u)         \
    X(CM1CON, 0xBF80A000u)         \
    X(CM2CON, 0xBF80A010u)         \
    X(CMSTAT, 0xBF80A060u)

#define KX_REGS_PLAIN(X)     \
    X(DDPCON, 0xBF80F200u)   \
    X(SYSKEY, 0xBF80F230u)   \
    X(IC2BUF, 0xBF802210u)   \
    X(U1TXREG, 0xBF806020u)  \
    X(U1RXREG, 0xBF806030u)  \
    X(IC2R, 0xBF80FA2Cu)     \
    X(U1RXR, 0xBF80FA50u)    \
    X(RPA2R, 0xBF80FB08u)    \
    X(RPA3R, 0xBF80FB0Cu)    \
    X(RPB7R, 0xBF80FB48u)    \
    X(RPB14R, 0xBF80FB64u)   \
    X(ADC1BUF0, 0xBF809070u) \
    X(ADC1BUF1, 0xBF809080u) \
    X(ADC1BUF2, 0xBF809090u) \
    X(ADC1BUF3, 0xBF8090A0u) \
    X(ADC1BUF4, 0xBF8090B0u) \
    X(ADC1BUF5, 0xBF8090C0u) \
    X(ADC1BUF6, 0xBF8090D0u) \
    X(ADC1BUF7, 0xBF8090E0u) \
    X(ADC1BUF8, 0xBF8090F0u) \
    X(ADC1BUF9, 0xBF809100u) \
    X(ADC1BUFA, 0xBF809110u) \
    X(ADC1BUFB, 0xBF809120u) \
    X(ADC1BUFC, 0xBF809130u) \
    X(ADC1BUFD, 0xBF809140u) \
    X(ADC1BUFE, 0xBF809150u) \
    X(ADC1BUFF, 0xBF809160u)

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
