// Peripheral set-ups that several of the simulated chip's tests start from,
// written as the firmware would write them, through the hardware layer.
#pragma once

#include <cstdint>

#include "hw.h"

namespace kxtest {

// UART1 with its transmit output on RB7 (RPB7R 1; JTAG off, or RB7 is TDI)
// and its receive input by U1RXR 1, at U1BRG `brg` (with BRGH a quarter of
// the bit time), receiver and transmitter on.
inline void UartOn(std::uint32_t brg, bool brgh) {
    DDPCONbits::JTAGEN.Put(0);
    RPB7R.Write(1);
    U1RXR.Write(1);
    U1BRG.Write(brg);
    U1MODE.Write(0x8000u | (brgh ? 0x8u : 0u));
    U1STA.Write(0x1400u);  // receiver and transmitter on
}

// The converter in auto-sample/auto-convert on AN4, integer results, a
// split buffer and the flag every 8 conversions, at TAD = 2 * (adcs + 1)
// ticks and SAMC `samc`; switched on.
inline void ConverterOn(std::uint32_t adcs, std::uint32_t samc = 3) {
    AD1CON1.Write(0x00E4);
    AD1CON2.Write(0x001E);
    AD1CON3.Write((samc << 8) | adcs);
    AD1CHS.Write(0x40000);
    AD1CON1SET.Write(0x8000);
}

}  // namespace kxtest
