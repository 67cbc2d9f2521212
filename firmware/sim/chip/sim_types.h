// Basic quantities of the simulated machine.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace kxsim {

// Time is a count of peripheral-bus clock ticks: 25 ns at 40 MHz. The
// processor runs at the same clock, so one processor cycle is one tick.
using Tick = std::int64_t;

inline constexpr Tick kTicksPerSecond = 40'000'000;
inline constexpr Tick kNever = INT64_MAX;

// A 32-bit word as messages show addresses and register contents: 0x%08X.
inline std::string HexWord(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// Processor cycles charged for one register access through the hardware
// layer: the load or store itself plus the address set-up and loop overhead
// that surround it in compiled code.
inline constexpr Tick kAccessCycles = 4;
// Cycles charged for di / ei.
inline constexpr Tick kCpuOpCycles = 2;
// Cycles charged at a MayInterrupt() point when the test mode that takes
// interrupts there is on: a word's load and store.
inline constexpr Tick kRamWordCycles = 2;
// Interrupt entry (vector, prologue saving the context) and exit (epilogue,
// eret) of a handler compiled for this interrupt controller.
inline constexpr Tick kInterruptEntryCycles = 20;
inline constexpr Tick kInterruptExitCycles = 14;

// Supply and converter reference.
inline constexpr double kSupplyVolts = 3.3;

inline constexpr double TicksToSeconds(Tick t) { return static_cast<double>(t) / kTicksPerSecond; }
inline constexpr Tick Microseconds(double us) { return static_cast<Tick>(us * 40.0 + 0.5); }
inline constexpr Tick Milliseconds(double ms) { return static_cast<Tick>(ms * 40000.0 + 0.5); }

// Every misuse of the simulated chip and every run that can never make
// progress ends in this error, with a message that says what happened.
class SimError : public std::runtime_error {
public:
    explicit SimError(const std::string& what) : std::runtime_error("kxsim: " + what) {}
};

// Digital pins of ports A and B, numbered port * 16 + bit.
enum class Pin : std::uint8_t {
    RA0 = 0,
    RA1,
    RA2,
    RA3,
    RA4,
    RB0 = 16,
    RB1,
    RB2,
    RB3,
    RB4,
    RB5,
    RB6,
    RB7,
    RB8,
    RB9,
    RB10,
    RB11,
    RB12,
    RB13,
    RB14,
    RB15,
};
inline constexpr int kPinCount = 32;
inline constexpr unsigned PinPort(Pin p) { return static_cast<unsigned>(p) >> 4; }
inline constexpr unsigned PinBit(Pin p) { return static_cast<unsigned>(p) & 15u; }

// Pins of the analog inputs AN0..AN12 (the 28-pin package).
inline constexpr int kAnalogInputs = 13;
inline constexpr Pin kAnalogPin[kAnalogInputs] = {Pin::RA0,
                                                  Pin::RA1,
                                                  Pin::RB0,
                                                  Pin::RB1,
                                                  Pin::RB2,
                                                  Pin::RB3,
                                                  Pin::RB3 /* AN6: not bonded */,
                                                  Pin::RB3 /* AN7: not bonded */,
                                                  Pin::RB3 /* AN8: not bonded */,
                                                  Pin::RB15,
                                                  Pin::RB14,
                                                  Pin::RB13,
                                                  Pin::RB12};
inline constexpr bool AnalogInputBonded(int an) { return an >= 0 && an < kAnalogInputs && (an < 6 || an > 8); }

}  // namespace kxsim
