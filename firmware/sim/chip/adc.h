// The 10-bit converter in auto-sample, auto-convert mode: one sample every
// SAMC + 13 TAD (TAD = 2 * (ADCS + 1) ticks; 16 TAD at the firmware's
// SAMC = 3), the input taken at the end of the sample time, results into
// ADC1BUF0..F (two halves of 8 with BUFM, BUFS telling which half the
// converter fills), the interrupt flag every SMPI+1 conversions.
//
// Conversions are not events of their own: the converter's state is a
// function of the time since it was last brought up to date, and Settle()
// works it out when something looks at it (a register read, an interrupt
// flag read) or is about to change what it converts (any register write, a
// board change). Of a long run of conversions only the last ones that fill
// each buffer slot are computed. While its interrupt is enabled, the
// conversion that completes a group is an event, so the flag rises on its tick.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "chip/analog.h"
#include "chip/intc.h"
#include "chip/register_file.h"
#include "chip/scheduler.h"

namespace kxsim {

class Adc {
public:
    Adc(Scheduler& sched, InterruptController& intc, const AnalogInputs& inputs)
        : sched_(sched),
          intc_(intc),
          inputs_(inputs),
          groupDone_(sched.Add(*this, [](Adc& a, Tick t) { a.OnGroupDone(t); })) {
        intc_.AnswerFor(Irq::Adc, *this, [](const Adc& a) { return a.Running(); });
    }
    void Reset();
    // AD1CON1..3, AD1CHS, AD1CSSL and ADC1BUF0..F (read only).
    void Map(RegisterFile& regs);

    // Conversions run on their own: on, auto-sample, auto-convert.
    bool Running() const { return (con1_ & kOn) && (con1_ & kAsam) && ((con1_ >> 5) & 7u) == 7u; }
    // TAD of the conversion proper, after the sample time. Assumed (see the
    // README): the larger sibling families publish 12.
    static constexpr Tick kConversionTad = 13;
    // Ticks per conversion: the sample time and the conversion.
    Tick Period() const { return (SampleTad() + kConversionTad) * Tad(); }
    Tick Tad() const { return 2 * static_cast<Tick>((con3_ & 0xFFu) + 1); }
    // The sample time in TAD: SAMC, at least 1.
    Tick SampleTad() const {
        const Tick samc = (con3_ >> 8) & 0x1Fu;
        return samc == 0 ? 1 : samc;
    }
    // Which analog input the converter samples (CH0SA).
    int Input() const { return static_cast<int>((chs_ >> 16) & 0xFu); }
    // Quantises a pin's level into a 10-bit result.
    static std::uint32_t Quantise(const PinLevel& level);
    static std::uint32_t Quantise(double volts) { return Quantise(PinLevel{{}, volts}); }

    std::uint32_t ReadCon1(Tick now) const {
        Settle(now);
        return con1_;
    }
    std::uint32_t ReadCon2(Tick now) const {
        Settle(now);
        return con2_;
    }
    std::uint32_t ReadCon3() const { return con3_; }
    std::uint32_t ReadChs() const { return chs_; }
    std::uint32_t ReadCssl() const { return cssl_; }
    std::uint32_t ReadBuf(int i, Tick now) const {
        Settle(now);
        return buf_[i];
    }

    // The writes expect the converter settled to `now` (Chip::Write does it).
    void WriteCon1(std::uint32_t v, Tick now);
    void WriteCon2(std::uint32_t v, Tick now);
    void WriteCon3(std::uint32_t v, Tick now);
    void WriteChs(std::uint32_t v, Tick now);
    void WriteCssl(std::uint32_t v) { cssl_ = v & 0xFFFFu; }

    // Works out every conversion completed by `now`: results, DONE, BUFS,
    // the sequence and the interrupt flag. Changes nothing that a read at
    // `now` would not show, so reads may call it.
    void Settle(Tick now) const;
    // The first tick after `now` at which a conversion completes (kNever
    // when the converter is stopped).
    Tick NextCompletion(Tick now) const {
        if (!Running()) return kNever;
        const Tick period = Period();
        if (now < sampleStart_ + period) return sampleStart_ + period;
        return sampleStart_ + ((now - sampleStart_) / period + 1) * period;
    }
    // The board's levels are about to change at `now`: the conversions
    // completed by then are worked out, and the one in progress keeps what
    // its input held if the hold came before the change.
    void InputsChanging(Tick now);
    // The converter's interrupt enable may have changed.
    void InterruptEnableChanged() { Reschedule(); }
    // A register write may have changed what a pin carries (a PWM duty, a
    // pin driven or let go): a result kept for a steady input is worked out
    // again.
    void LevelsMayChange() { steadyInput_ = -1; }
    // The event: a conversion that completes a group, with the interrupt enabled.
    void OnGroupDone(Tick t);

    template <int... I>
    void MapBuffers(RegisterFile& regs, std::integer_sequence<int, I...>) {
        (regs.Map(
             static_cast<Reg>(static_cast<int>(Reg::ADC1BUF0) + I), *this,
             [](const Adc& a, Tick now) { return a.ReadBuf(I, now); }, RegisterFile::ReadOnly{}),
         ...);
    }

    // The start of a conversion's sample time: the one in progress or one
    // before it (they follow one another every Period() while Running()).
    Tick SampleGridStart() const { return sampleStart_; }

    // Conversions since the converter was last switched on, as far as they
    // have been settled (the machine settles the converter when a run ends).
    std::uint64_t Conversions() const { return conversions_; }

private:
    static constexpr std::uint32_t kOn = 1u << 15;
    static constexpr std::uint32_t kAsam = 1u << 2;
    static constexpr std::uint32_t kSamp = 1u << 1;
    static constexpr std::uint32_t kDone = 1u << 0;
    static constexpr std::uint32_t kBufs = 1u << 7;
    static constexpr std::uint32_t kBufm = 1u << 1;

    void Restart(Tick now);
    void Reschedule();
    // One conversion, the one in progress, completing at t.
    void Convert(Tick t) const;
    // The result of the conversion in progress from its input at its hold instant.
    std::uint32_t Sample() const;
    unsigned PerInterrupt() const { return ((con2_ >> 2) & 0xFu) + 1; }

    Scheduler& sched_;
    InterruptController& intc_;
    const AnalogInputs& inputs_;
    // The conversion that completes a group, while the interrupt is enabled.
    const EventSlot groupDone_;

    // DONE and BUFS of the control registers, the results, the sequence and
    // the count move on with time; Settle() brings them up to date.
    mutable std::uint32_t con1_ = 0, con2_ = 0;
    std::uint32_t con3_ = 0, chs_ = 0, cssl_ = 0;
    mutable std::array<std::uint32_t, 16> buf_{};
    mutable unsigned seq_ = 0;        // conversions in the current interrupt group
    mutable bool upperHalf_ = false;  // BUFM: the converter fills ADC1BUF8..F
    mutable Tick sampleStart_ = 0;    // start of the sample time of the conversion in progress
    // AD1CHS as it stood at the hold instant of the conversion that started
    // at chsHeldFor_, kept by the first write after that hold: the
    // conversion reads that input whatever is written before it completes.
    std::uint32_t chsAtHold_ = 0;
    Tick chsHeldFor_ = -1;
    // The result of the conversion that started at heldFor_, taken when its
    // input was already held and the board's levels then changed.
    std::uint32_t heldResult_ = 0;
    Tick heldFor_ = -1;
    // The result of the last input sampled while its level held still in
    // time (a DC signal, the bias or threshold level, a driven pin), and
    // which input it was (-1: none); good until the levels or the chip's
    // registers change.
    mutable int steadyInput_ = -1;
    mutable std::uint32_t steadyResult_ = 0;
    mutable std::uint64_t conversions_ = 0;
};

}  // namespace kxsim
