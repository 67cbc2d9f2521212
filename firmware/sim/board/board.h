// The board around the chip: the analog front end that the firmware expects.
//   OC3 (RB14) -> filter -> bias level, read back on AN9 (RB15)
//   OC4 (RA2)  -> filter -> threshold level on C1INA (RB3)
//   channel i input = bias + channel i's signal, clipped to 0..3.3 V, on
//   AN4 (RB2), AN3 (RB1), AN2 (RB0); the same pins are C1INB, C1INC, C1IND.
// The filtered PWM is taken as its DC level at once (no settling). A pin that
// the firmware drives as a digital output shows its output level instead.
// A test may put a source of its own straight on any pin.
#pragma once

#include <array>
#include <optional>

#include "board/signal.h"
#include "chip/analog.h"

namespace kxsim {

class Chip;

class Board : public AnalogInputs {
public:
    void Attach(const Chip* chip) { chip_ = chip; }
    void Reset();

    // Channel 0..2's signal (added to the bias), from tick `now` on.
    void SetChannel(int channel, const Signal& s, Tick now);
    const Signal& Channel(int channel) const { return channel_[channel]; }
    // A source straight on a pin, replacing what the board puts there.
    void SetPinSource(Pin pin, const Signal& s, Tick now);
    void ClearPinSource(Pin pin, Tick now);

    // The filtered PWM levels, exact fractions of the supply.
    PinLevel BiasLevel() const;
    PinLevel ThresholdLevel() const;
    double BiasVolts() const { return BiasLevel().Volts(); }
    double ThresholdVolts() const { return ThresholdLevel().Volts(); }

    PinLevel Level(Pin pin, Tick t) const override;
    Tick NextBreak(Pin pin, Tick t) const override;

private:
    // Refuses a signal that cannot be evaluated (not finite, or faster than
    // the clock can show).
    static void Check(const Signal& s);
    // Channel whose input is on this pin, or -1.
    static int ChannelOf(Pin pin);

    const Chip* chip_ = nullptr;
    std::array<Signal, 3> channel_{};
    std::array<std::optional<Signal>, kPinCount> pinSource_{};
};

}  // namespace kxsim
