// Our own UART calls with the peripheral library's names and meanings, on top
// of the hardware layer, so the chip and the simulation run the same code.
// Only UART1 exists on this part as far as the firmware is concerned; calls
// for another module identifier do nothing (and report "not ready").
#pragma once

#include <cstdint>

#include "hw.h"

enum UART_MODULE : std::uint32_t { UART1 = 0, UART_NUMBER_OF_MODULES = 1 };

// One word of a UART register block, with the companion writes.
struct UART_WORD {
    hw::u32 addr;
    [[gnu::always_inline]] inline hw::u32 Read() const { return hw::Read32(addr); }
    [[gnu::always_inline]] inline void Write(hw::u32 v) const { hw::Write32(addr, v); }
    [[gnu::always_inline]] inline void Clr(hw::u32 m) const { hw::Write32(addr + 0x4u, m); }
    [[gnu::always_inline]] inline void Set(hw::u32 m) const { hw::Write32(addr + 0x8u, m); }
};

// A UART's register block: mode, status, transmit, receive, divisor.
struct UART_REGS {
    UART_WORD mode;
    UART_WORD sta;
    UART_WORD tx;
    UART_WORD rx;
    UART_WORD brg;
};

inline constexpr UART_REGS uartReg[UART_NUMBER_OF_MODULES] = {
    {{U1MODE_ADDR}, {U1STA_ADDR}, {U1TXREG_ADDR}, {U1RXREG_ADDR}, {U1BRG_ADDR}},
};

// U1MODE / U1STA bits these calls touch.
namespace uartbits {
inline constexpr hw::u32 kModeOn = 1u << 15;
inline constexpr hw::u32 kModeIren = 1u << 12;
inline constexpr hw::u32 kModeRtsmd = 1u << 11;
inline constexpr hw::u32 kModeUen = 3u << 8;
inline constexpr hw::u32 kModeLpback = 1u << 6;
inline constexpr hw::u32 kModeRxinv = 1u << 4;
inline constexpr hw::u32 kModeBrgh = 1u << 3;
inline constexpr hw::u32 kModePdsel = 3u << 1;
inline constexpr hw::u32 kModeStsel = 1u << 0;
inline constexpr hw::u32 kStaUtxisel = 3u << 14;
inline constexpr hw::u32 kStaUtxinv = 1u << 13;
inline constexpr hw::u32 kStaUrxen = 1u << 12;
inline constexpr hw::u32 kStaUtxen = 1u << 10;
inline constexpr hw::u32 kStaUtxbf = 1u << 9;
inline constexpr hw::u32 kStaTrmt = 1u << 8;
inline constexpr hw::u32 kStaUrxisel = 3u << 6;
}  // namespace uartbits

// UARTConfigure flags (0 = two-wire, standard-speed clock, nothing inverted).
enum : std::uint32_t {
    UART_ENABLE_PINS_TX_RX_ONLY = 0,
    UART_ENABLE_PINS_CTS_RTS = 2u << 8,
    UART_ENABLE_PINS_RTS = 1u << 8,
    UART_ENABLE_PINS_BIT_CLOCK = 3u << 8,
    UART_RTS_WHEN_TX_NOT_EMPTY = uartbits::kModeRtsmd,
    UART_ENABLE_IRDA = uartbits::kModeIren,
    UART_ENABLE_LOOPBACK = uartbits::kModeLpback,
    UART_INVERT_RECEIVE_POLARITY = uartbits::kModeRxinv,
    UART_ENABLE_HIGH_SPEED = uartbits::kModeBrgh,
    UART_INVERT_TRANSMIT_POLARITY = 1u << 31,  // lives in the status word
};

// UARTSetFifoMode flags (0 = receive interrupt while not empty, transmit
// interrupt condition "not full").
enum : std::uint32_t {
    UART_INTERRUPT_ON_TX_NOT_FULL = 0,
    UART_INTERRUPT_ON_TX_DONE = 1u << 14,
    UART_INTERRUPT_ON_TX_BUFFER_EMPTY = 2u << 14,
    UART_INTERRUPT_ON_RX_NOT_EMPTY = 0,
    UART_INTERRUPT_ON_RX_HALF_FULL = 1u << 6,
    UART_INTERRUPT_ON_RX_3_QUARTER_FULL = 2u << 6,
};

// UARTSetLineControl flags (0 = 8N1).
enum : std::uint32_t {
    UART_DATA_SIZE_8_BITS = 0,
    UART_DATA_SIZE_9_BITS = 3u << 1,
    UART_PARITY_NONE = 0,
    UART_PARITY_EVEN = 1u << 1,
    UART_PARITY_ODD = 2u << 1,
    UART_STOP_BITS_1 = 0,
    UART_STOP_BITS_2 = 1u << 0,
};

// UARTEnable flags: UART_ENABLE with the parts to switch on, or the parts
// alone to switch them off.
enum : std::uint32_t {
    UART_PERIPHERAL = 1u << 0,
    UART_RX = 1u << 1,
    UART_TX = 1u << 2,
    UART_ENABLE = 1u << 7,
};

void UARTConfigure(UART_MODULE id, std::uint32_t flags);
void UARTSetFifoMode(UART_MODULE id, std::uint32_t flags);
void UARTSetLineControl(UART_MODULE id, std::uint32_t flags);
// Divisor for the standard-speed (16x) or high-speed (4x) clock, whichever
// UARTConfigure selected, rounded to the nearest; returns the rate actually
// reached. A rate of 0 is refused: nothing is written and 0 is returned.
std::uint32_t UARTSetDataRate(UART_MODULE id, std::uint32_t sourceClock, std::uint32_t dataRate);
void UARTEnable(UART_MODULE id, std::uint32_t flags);

[[gnu::always_inline]] inline bool UARTTransmitterIsReady(UART_MODULE id) {
    return id < UART_NUMBER_OF_MODULES && (uartReg[id].sta.Read() & uartbits::kStaUtxbf) == 0;
}
[[gnu::always_inline]] inline void UARTSendDataByte(UART_MODULE id, std::uint8_t data) {
    if (id < UART_NUMBER_OF_MODULES) uartReg[id].tx.Write(data);
}
[[gnu::always_inline]] inline bool UARTTransmissionHasCompleted(UART_MODULE id) {
    return id < UART_NUMBER_OF_MODULES && (uartReg[id].sta.Read() & uartbits::kStaTrmt) != 0;
}
