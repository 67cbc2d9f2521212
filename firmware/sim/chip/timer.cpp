#include "chip/timer.h"

namespace kxsim {

std::uint32_t Timer::CountAt(Tick t) const {
    if (!Counting() || t <= baseTime_) return base_;
    const std::uint64_t n = static_cast<std::uint64_t>((t - baseTime_) / Prescale());
    std::uint64_t c = base_;
    const std::uint64_t pr = pr_;
    if (c > pr) {
        // Above the period: counts on to 0xFFFF, rolls over to 0, then runs
        // on the period as usual.
        const std::uint64_t toWrap = 0x10000u - c;
        if (n < toWrap) return static_cast<std::uint32_t>(c + n);
        const std::uint64_t rest = n - toWrap;
        return static_cast<std::uint32_t>(rest % (pr + 1));
    }
    // Counts c, c+1, ..., PR, then 0: the match with PR resets it.
    const std::uint64_t toReset = pr + 1 - c;
    if (n < toReset) return static_cast<std::uint32_t>(c + n);
    return static_cast<std::uint32_t>((n - toReset) % (pr + 1));
}

void Timer::WriteCon(std::uint32_t v, Tick now) {
    base_ = CountAt(now);
    con_ = v & kConMask;
    // A write to the control register clears the prescaler.
    baseTime_ = now;
}

void Timer::WriteCount(std::uint32_t v, Tick now) {
    base_ = v & 0xFFFFu;
    // A write to the count clears the prescaler.
    baseTime_ = now;
}

void Timer::WritePeriod(std::uint32_t v, Tick now) {
    // Keep the prescaler phase: rebase on the start of the running count.
    if (Counting() && now > baseTime_) {
        const Tick p = Prescale();
        const Tick whole = (now - baseTime_) / p * p;
        base_ = CountAt(baseTime_ + whole);
        baseTime_ += whole;
    }
    pr_ = v & 0xFFFFu;
}

}  // namespace kxsim
