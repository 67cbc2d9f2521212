// Output compares 3 and 4. In PWM mode (OCM 6 or 7) the output is high for
// OCxRS counts of every period of its timer; through the board's filter that
// is a DC level of duty / period of the supply. A duty at or above the period
// keeps the output high; the register holds 16 bits (OC32 0), so a negative
// number written to it is a large duty.
#pragma once

#include <cstdint>

#include "chip/analog.h"
#include "chip/register_file.h"
#include "chip/timer.h"

namespace kxsim {

class OutputCompare {
public:
    // OCxCON, OCxR and OCxRS of this module.
    void Map(RegisterFile& regs, Reg con, Reg r, Reg rs) {
        regs.Map(
            con, *this, [](const OutputCompare& o, Tick) { return o.Con(); },
            [](OutputCompare& o, std::uint32_t v, Tick) { o.WriteCon(v); });
        regs.Map(
            r, *this, [](const OutputCompare& o, Tick) { return o.R(); },
            [](OutputCompare& o, std::uint32_t v, Tick) { o.WriteR(v); });
        regs.Map(
            rs, *this, [](const OutputCompare& o, Tick) { return o.Rs(); },
            [](OutputCompare& o, std::uint32_t v, Tick) { o.WriteRs(v); });
    }
    void Reset() { con_ = r_ = rs_ = 0; }
    std::uint32_t Con() const { return con_; }
    std::uint32_t R() const { return r_; }
    std::uint32_t Rs() const { return rs_; }
    void WriteCon(std::uint32_t v) { con_ = v & 0xA02Fu; }
    void WriteR(std::uint32_t v) { r_ = (con_ & (1u << 5)) ? v : (v & 0xFFFFu); }
    void WriteRs(std::uint32_t v) { rs_ = (con_ & (1u << 5)) ? v : (v & 0xFFFFu); }

    bool Pwm() const { return (con_ & (1u << 15)) && ((con_ & 7u) == 6 || (con_ & 7u) == 7); }
    bool UsesTimer3() const { return (con_ & (1u << 3)) != 0; }

    // Fraction of each period the output is high, exact (0..1).
    SupplyFraction HighFraction(const Timer& timer) const {
        if (!Pwm() || !timer.On()) return {};
        const std::int64_t period = static_cast<std::int64_t>(timer.Period()) + 1;
        const auto duty = static_cast<std::int64_t>(rs_);
        return {duty >= period ? period : duty, period};
    }

private:
    std::uint32_t con_ = 0, r_ = 0, rs_ = 0;
};

}  // namespace kxsim
