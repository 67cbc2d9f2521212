// What the chip's analog peripherals see of the board: the voltage on a pin
// at an exact instant, and where that voltage may stop being monotonic.
#pragma once

#include <cstdint>

#include "chip/sim_types.h"

namespace kxsim {

// A fraction of the supply, exact: a filtered PWM output is its duty in
// counts over its timer's period, a pin driven high is 1 / 1.
struct SupplyFraction {
    // Signed, so that the conversions to double stay single instructions.
    std::int64_t num = 0;
    std::int64_t den = 1;

    double Value() const { return static_cast<double>(num) / static_cast<double>(den); }
};

// A pin's level: an exact fraction of the supply (the bias or threshold
// from a PWM output, a driven pin) plus the volts of a signal on top. The
// sum is clipped to 0 .. the supply, as the input's protection does.
struct PinLevel {
    SupplyFraction supply;
    double volts = 0.0;

    double Volts() const {
        const double v = supply.Value() * kSupplyVolts + volts;
        return v < 0.0 ? 0.0 : (v > kSupplyVolts ? kSupplyVolts : v);
    }
};

// Told when the levels on the pins change other than with time: a signal
// put on a pin or taken away.
class AnalogListener {
public:
    virtual ~AnalogListener() = default;
    // Before the change: what was sampled up to `now` saw the old levels.
    virtual void LevelsChanging(Tick now) = 0;
    // After it: what depends on the levels looks again.
    virtual void LevelsChanged(Tick now) = 0;
};

class AnalogInputs {
public:
    virtual ~AnalogInputs() = default;
    // The one listener (the chip that reads these inputs).
    void Listen(AnalogListener* listener) { listener_ = listener; }
    // The level on the pin at tick t.
    virtual PinLevel Level(Pin pin, Tick t) const = 0;
    // Volts on the pin at tick t.
    double PinVolts(Pin pin, Tick t) const { return Level(pin, t).Volts(); }
    // The first tick after t at which the pin's voltage may change direction
    // or jump; between t and that tick the voltage is monotonic. kNever for a
    // pin whose level holds still.
    virtual Tick NextBreak(Pin pin, Tick t) const = 0;

protected:
    // Changes the levels at `now` through `apply`, with the listener told
    // before and after.
    template <class F>
    void Change(Tick now, F apply) {
        if (listener_) listener_->LevelsChanging(now);
        apply();
        if (listener_) listener_->LevelsChanged(now);
    }

private:
    AnalogListener* listener_ = nullptr;
};

}  // namespace kxsim
