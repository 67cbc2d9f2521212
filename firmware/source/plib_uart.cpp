#include "plib_uart.h"

using namespace uartbits;

void UARTConfigure(UART_MODULE id, std::uint32_t flags) {
    if (id >= UART_NUMBER_OF_MODULES) return;
    const UART_REGS& u = uartReg[id];
    constexpr hw::u32 modeBits = kModeIren | kModeRtsmd | kModeUen | kModeLpback | kModeRxinv | kModeBrgh;
    u.mode.Clr(modeBits);
    if ((flags & modeBits) != 0) u.mode.Set(flags & modeBits);
    if ((flags & UART_INVERT_TRANSMIT_POLARITY) != 0)
        u.sta.Set(kStaUtxinv);
    else
        u.sta.Clr(kStaUtxinv);
}

void UARTSetFifoMode(UART_MODULE id, std::uint32_t flags) {
    if (id >= UART_NUMBER_OF_MODULES) return;
    const UART_REGS& u = uartReg[id];
    constexpr hw::u32 fifoBits = kStaUtxisel | kStaUrxisel;
    u.sta.Clr(fifoBits);
    if ((flags & fifoBits) != 0) u.sta.Set(flags & fifoBits);
}

void UARTSetLineControl(UART_MODULE id, std::uint32_t flags) {
    if (id >= UART_NUMBER_OF_MODULES) return;
    const UART_REGS& u = uartReg[id];
    constexpr hw::u32 lineBits = kModePdsel | kModeStsel;
    u.mode.Clr(lineBits);
    if ((flags & lineBits) != 0) u.mode.Set(flags & lineBits);
}

std::uint32_t UARTSetDataRate(UART_MODULE id, std::uint32_t sourceClock, std::uint32_t dataRate) {
    if (id >= UART_NUMBER_OF_MODULES || dataRate == 0) return 0;
    const UART_REGS& u = uartReg[id];
    const std::uint32_t perBit = (u.mode.Read() & kModeBrgh) != 0 ? 4u : 16u;
    // Rates beyond 268 Mbaud would overflow the product; no such clock exists.
    if (dataRate > 0xFFFFFFFFu / perBit) return 0;
    const std::uint32_t step = perBit * dataRate;
    // pb / (16 baud) - 1, rounded: 40 MHz and 57600 give 42 (58139.5 baud).
    std::uint32_t div = sourceClock / step;
    if (sourceClock % step >= step / 2 + step % 2) div = div + 1;
    std::uint32_t brg = div > 0 ? div - 1 : 0;
    if (brg > 0xFFFFu) brg = 0xFFFFu;
    u.brg.Write(brg);
    return sourceClock / (perBit * (brg + 1));
}

void UARTEnable(UART_MODULE id, std::uint32_t flags) {
    if (id >= UART_NUMBER_OF_MODULES) return;
    const UART_REGS& u = uartReg[id];
    hw::u32 sta = 0;
    if ((flags & UART_RX) != 0) sta |= kStaUrxen;
    if ((flags & UART_TX) != 0) sta |= kStaUtxen;
    if ((flags & UART_ENABLE) != 0) {
        // Module first, then receiver and transmitter.
        if ((flags & UART_PERIPHERAL) != 0) u.mode.Set(kModeOn);
        if (sta != 0) u.sta.Set(sta);
    } else {
        if (sta != 0) u.sta.Clr(sta);
        if ((flags & UART_PERIPHERAL) != 0) u.mode.Clr(kModeOn);
    }
}
