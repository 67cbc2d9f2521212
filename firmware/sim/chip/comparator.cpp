#include "chip/comparator.h"

#include <algorithm>

namespace kxsim {
namespace {
constexpr double kInternalReference = 1.2;  // IVREF
// Longest stretch walked in one step: both inputs may move at once (a test
// can drive C1INA), and their difference need not be monotonic then.
constexpr Tick kMaxStretch = 4096;
}  // namespace

double Comparator::Plus(Tick t) const {
    if (con_ & (1u << 4)) {
        // CREF: the CVREF output: CVRR 1: CVR/24 of the supply; 0: 1/4 + CVR/32.
        const double cvr = static_cast<double>(cvrcon_ & 0xFu);
        return (cvrcon_ & (1u << 5)) ? cvr / 24.0 * kSupplyVolts : (0.25 + cvr / 32.0) * kSupplyVolts;
    }
    // Comparator 1: C1INA on RB3. Comparator 2's inputs are not wired.
    return number_ == 1 ? inputs_.PinVolts(Pin::RB3, t) : 0.0;
}

double Comparator::Minus(Tick t) const {
    if (number_ != 1) return 0.0;
    switch (con_ & 3u) {
        case 0: return inputs_.PinVolts(Pin::RB2, t);  // C1INB
        case 1: return inputs_.PinVolts(Pin::RB1, t);  // C1INC
        case 2: return inputs_.PinVolts(Pin::RB0, t);  // C1IND
        default: return kInternalReference;
    }
}

bool Comparator::Out(Tick t) const {
    if (forced_) return *forced_;
    if (!On() || number_ != 1) return false;
    const bool above = Plus(t) > Minus(t);
    return above != ((con_ & (1u << 13)) != 0);  // CPOL inverts
}

Tick Comparator::NextBreak(Tick t) const {
    if (number_ != 1) return kNever;
    Tick b = kNever;
    if (!(con_ & (1u << 4))) b = std::min(b, inputs_.NextBreak(Pin::RB3, t));
    switch (con_ & 3u) {
        case 0: b = std::min(b, inputs_.NextBreak(Pin::RB2, t)); break;
        case 1: b = std::min(b, inputs_.NextBreak(Pin::RB1, t)); break;
        case 2: b = std::min(b, inputs_.NextBreak(Pin::RB0, t)); break;
        default: break;
    }
    return b;
}

bool Comparator::PlusMoves(Tick t) const {
    return number_ == 1 && !(con_ & (1u << 4)) && inputs_.NextBreak(Pin::RB3, t) != kNever;
}

bool Comparator::MinusMoves(Tick t) const {
    if (number_ != 1) return false;
    switch (con_ & 3u) {
        case 0: return inputs_.NextBreak(Pin::RB2, t) != kNever;
        case 1: return inputs_.NextBreak(Pin::RB1, t) != kNever;
        case 2: return inputs_.NextBreak(Pin::RB0, t) != kNever;
        default: return false;
    }
}

bool Comparator::InputsSteady(Tick t) const { return forced_.has_value() || !On() || NextBreak(t) == kNever; }

Tick Comparator::NextChange(Tick from, bool current, Tick until) const {
    if (InputsSteady(from)) return kNever;
    // With one input steady (the threshold, as on this board) the output
    // changes at most once between two turns of the other.
    const bool bothMove = PlusMoves(from) && MinusMoves(from);
    Tick lo = from;
    while (lo < until) {
        Tick hi = NextBreak(lo);
        if (hi <= lo) hi = lo + 1;
        hi = std::min({hi, bothMove ? lo + kMaxStretch : kNever, until});
        // Both inputs are monotonic on [lo, hi]: the output changes at most
        // once there, and only if it differs at the ends.
        if (Out(hi) != current) {
            Tick a = lo, b = hi;  // Out(a) == current, Out(b) != current
            while (b - a > 1) {
                const Tick m = a + (b - a) / 2;
                if (Out(m) == current)
                    a = m;
                else
                    b = m;
            }
            return b;
        }
        lo = hi;
    }
    return kNever;
}

}  // namespace kxsim
