#include "chip/adc.h"

#include <cmath>

namespace kxsim {

void Adc::Reset() {
    con1_ = con2_ = con3_ = chs_ = cssl_ = 0;
    buf_.fill(0);
    seq_ = 0;
    upperHalf_ = false;
    sampleStart_ = 0;
    chsAtHold_ = 0;
    chsHeldFor_ = -1;
    heldResult_ = 0;
    heldFor_ = -1;
    steadyInput_ = -1;
    conversions_ = 0;
    sched_.Cancel(groupDone_);
}

std::uint32_t Adc::Quantise(const PinLevel& level) {
    // The code is floor(1024 * (num / den + volts / supply)), clipped to ten
    // bits. The supply fraction's whole steps are counted in integers, so a
    // PWM level of d / 256 reads 4d exactly; only its remainder (below one
    // step) and the signal go through floating point.
    const SupplyFraction& f = level.supply;
    const std::int64_t scaled = f.num * 1024;
    const std::int64_t below = scaled % f.den;
    double rest = level.volts / kSupplyVolts * 1024.0;
    if (below != 0) rest += static_cast<double>(below) / static_cast<double>(f.den);
    if (!(rest > -2048.0)) return 0;
    if (rest >= 2048.0) return 1023u;
    const std::int64_t code = scaled / f.den + static_cast<std::int64_t>(std::floor(rest));
    return code <= 0 ? 0u : (code >= 1023 ? 1023u : static_cast<std::uint32_t>(code));
}

void Adc::Restart(Tick now) {
    sampleStart_ = now;
    Reschedule();
}

void Adc::Reschedule() {
    // Only the flag of a completed group can start anything (a handler), and
    // only while the interrupt is enabled; everything else waits for Settle.
    if (Running() && intc_.Enabled(Irq::Adc)) {
        // A group cut short by a smaller SMPI ends with the next conversion.
        const unsigned left = seq_ < PerInterrupt() ? PerInterrupt() - seq_ : 1u;
        sched_.Schedule(groupDone_, sampleStart_ + static_cast<Tick>(left) * Period());
    } else
        sched_.Cancel(groupDone_);
}

void Adc::WriteCon1(std::uint32_t v, Tick now) {
    const bool wasOn = (con1_ & kOn) != 0;
    const bool wasRunning = Running();
    // SAMP follows the converter. DONE is set by a finished conversion only;
    // software can clear it (a write with DONE 0) but not set it. The rest
    // is as written.
    con1_ = (v & 0xA7F6u) | (con1_ & kSamp) | (con1_ & v & kDone);
    const bool on = (con1_ & kOn) != 0;
    if (on && !wasOn) {
        // Switching on starts a fresh sequence into the first buffer half.
        seq_ = 0;
        upperHalf_ = false;
        con2_ &= ~kBufs;
        conversions_ = 0;
    }
    if (!on) con1_ &= ~kSamp;
    if (Running() != wasRunning || (on && !wasOn)) Restart(now);
    if (Running()) con1_ |= kSamp;
}

void Adc::WriteCon2(std::uint32_t v, Tick now) {
    (void)now;
    con2_ = (v & 0xF7FFu & ~kBufs) | (con2_ & kBufs);
    Reschedule();  // SMPI sets which conversion completes the group
}

void Adc::WriteCon3(std::uint32_t v, Tick now) {
    const std::uint32_t before = con3_;
    con3_ = v & 0x9FFFu;
    // A new conversion clock takes effect with a new sample.
    if (Running() && before != con3_) Restart(now);
}

void Adc::WriteChs(std::uint32_t v, Tick now) {
    // The conversion in progress has held its input already: the first
    // write after the hold keeps the choice it was held with.
    if (Running() && chsHeldFor_ != sampleStart_ && sampleStart_ + SampleTad() * Tad() < now) {
        chsAtHold_ = chs_;
        chsHeldFor_ = sampleStart_;
    }
    chs_ = v & 0x8F8F0000u;
}

void Adc::Settle(Tick now) const {
    if (!Running()) return;
    const Tick period = Period();
    if (now < sampleStart_ + period) return;
    auto n = static_cast<std::uint64_t>((now - sampleStart_) / period);
    const unsigned group = PerInterrupt();
    if (seq_ >= group) {
        // A group cut short by a smaller SMPI ends with the next conversion.
        Convert(sampleStart_ + period);
        --n;
    }
    // Every slot that a conversion writes is written again one sequence
    // (two with the split buffer) later: of a longer run, the ones before
    // the last sequence only move the count, the group and the half on.
    const bool split = (con2_ & kBufm) != 0;
    const std::uint64_t cycle = split ? 2u * group : group;
    if (n > cycle) {
        const std::uint64_t skip = n - cycle;
        const std::uint64_t groups = (seq_ + skip) / group;
        seq_ = static_cast<unsigned>((seq_ + skip) % group);
        if (groups > 0) {
            intc_.Raise(Irq::Adc);
            if (split && (groups & 1u) != 0) {
                upperHalf_ = !upperHalf_;
                if (upperHalf_)
                    con2_ |= kBufs;
                else
                    con2_ &= ~kBufs;
            }
        }
        conversions_ += skip;
        con1_ |= kDone;
        sampleStart_ += static_cast<Tick>(skip) * period;
        n = cycle;
    }
    for (std::uint64_t i = 0; i < n; ++i) Convert(sampleStart_ + period);
}

std::uint32_t Adc::Sample() const {
    // The input is held at the end of the sample time.
    const Tick hold = sampleStart_ + SampleTad() * Tad();
    const std::uint32_t chs = chsHeldFor_ == sampleStart_ ? chsAtHold_ : chs_;
    const int an = static_cast<int>((chs >> 16) & 0xFu);
    if (!AnalogInputBonded(an)) return 0u;
    if (an == steadyInput_) return steadyResult_;
    const Pin pin = kAnalogPin[an];
    const std::uint32_t result = Quantise(inputs_.Level(pin, hold));
    if (inputs_.NextBreak(pin, hold) == kNever) {
        steadyInput_ = an;
        steadyResult_ = result;
    }
    return result;
}

void Adc::InputsChanging(Tick now) {
    Settle(now);
    if (!Running() || heldFor_ == sampleStart_) return;
    if (sampleStart_ + SampleTad() * Tad() < now) {
        heldResult_ = Sample();
        heldFor_ = sampleStart_;
    }
}

void Adc::Convert(Tick t) const {
    const std::uint32_t result = heldFor_ == sampleStart_ ? heldResult_ : Sample();

    const unsigned slot = ((con2_ & kBufm) && upperHalf_ ? 8u : 0u) + seq_;
    buf_[slot & 15u] = result;
    ++conversions_;
    con1_ |= kDone;
    if (++seq_ >= PerInterrupt()) {
        seq_ = 0;
        intc_.Raise(Irq::Adc);
        if (con2_ & kBufm) {
            // The finished half is handed over; the converter fills the other.
            upperHalf_ = !upperHalf_;
            if (upperHalf_)
                con2_ |= kBufs;
            else
                con2_ &= ~kBufs;
        }
    }
    sampleStart_ = t;
}

void Adc::OnGroupDone(Tick t) {
    Settle(t);
    Reschedule();
}

void Adc::Map(RegisterFile& regs) {
    regs.Map(
        Reg::AD1CON1, *this, [](const Adc& a, Tick now) { return a.ReadCon1(now); },
        [](Adc& a, std::uint32_t v, Tick now) { a.WriteCon1(v, now); });
    regs.Map(
        Reg::AD1CON2, *this, [](const Adc& a, Tick now) { return a.ReadCon2(now); },
        [](Adc& a, std::uint32_t v, Tick now) { a.WriteCon2(v, now); });
    regs.Map(
        Reg::AD1CON3, *this, [](const Adc& a, Tick) { return a.ReadCon3(); },
        [](Adc& a, std::uint32_t v, Tick now) { a.WriteCon3(v, now); });
    regs.Map(
        Reg::AD1CHS, *this, [](const Adc& a, Tick) { return a.ReadChs(); },
        [](Adc& a, std::uint32_t v, Tick now) { a.WriteChs(v, now); });
    regs.Map(
        Reg::AD1CSSL, *this, [](const Adc& a, Tick) { return a.ReadCssl(); },
        [](Adc& a, std::uint32_t v, Tick) { a.WriteCssl(v); });
    MapBuffers(regs, std::make_integer_sequence<int, 16>{});
}

}  // namespace kxsim
