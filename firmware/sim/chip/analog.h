// What the chip's analog peripherals see of the board: the voltage on a pin
// at an exact instant, and where that voltage may stop being monotonic.
#pragma once

#include "chip/sim_types.h"

namespace kxsim {

class AnalogInputs {
public:
    virtual ~AnalogInputs() = default;
    // Volts on the pin at tick t.
    virtual double PinVolts(Pin pin, Tick t) const = 0;
    // The first tick after t at which the pin's voltage may change direction
    // or jump; between t and that tick the voltage is monotonic. kNever for a
    // pin whose level holds still.
    virtual Tick NextBreak(Pin pin, Tick t) const = 0;
};

}  // namespace kxsim
