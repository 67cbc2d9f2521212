// The simulated Timer3: its count by the prescaler, the restart after the
// period, the count held while the timer is off, and the count at the first
// period match after a write of the count or the period.
#include <gtest/gtest.h>

#include "chip/timer.h"
#include "hw.h"
#include "machine/machine.h"
#include "sim_fixture.h"

namespace {

using kxsim::Tick;

class SimTimer : public kxtest::SimTest {};

TEST_F(SimTimer, Timer3CountsByItsPrescalerAndRestartsAfterThePeriod) {
    PR3.Write(0x7FF);
    T3CON.Write(0x8050);  // 1:32
    TMR3.Write(0);
    const Tick t0 = m.Now();
    m.RunFor(32 * 1000 - (m.Now() - t0));
    // The read itself costs an access: count at the read's tick.
    const std::uint32_t c = TMR3.Read();
    EXPECT_EQ(c, static_cast<std::uint32_t>((m.Now() - t0) / 32));
    m.RunFor(32 * 2048);
    EXPECT_EQ(TMR3.Read(), static_cast<std::uint32_t>(((m.Now() - t0) / 32) % 2048));
    T3CON.Write(0x0050);  // off: the count holds
    const std::uint32_t held = TMR3.Read();
    m.RunFor(100000);
    EXPECT_EQ(TMR3.Read(), held);
}

// The first period match after a write of TMR or PR: the count runs up to
// PR, and the count after PR is 0, never PR + 1. Counts are read at the tick
// each one begins, at the timer alone. A write of TMR clears the prescaler
// (the first count lasts a whole prescaler cycle from the write); a write of
// PR keeps its phase. A PR written below the running count is passed: the
// count runs on to 0xFFFF and wraps to 0.
TEST(SimTimerMatch, TheCountAfterTheFirstMatchIsZero) {
    struct Case {
        const char* what;
        Tick prescale;            // 1, 8 or 256
        std::uint32_t tckps;      // T3CON's prescaler field for it
        Tick writeAt;             // ticks from the timer's start
        bool writesPeriod;        // PR (else TMR)
        std::uint32_t value;      // written
        std::uint32_t period;     // PR from the start
        std::uint32_t lastCount;  // the count just before the wrap
    };
    const Case cases[] = {
        {"TMR 97 below PR 100", 1, 0, 40, false, 97, 100, 100},
        {"TMR 100 at PR 100", 1, 0, 40, false, 100, 100, 100},
        {"TMR 95 below PR 100 at 1:8, mid-cycle", 8, 3, 43, false, 95, 100, 100},
        {"TMR 2045 below PR 2047 at 1:256", 256, 7, 1000, false, 2045, 2047, 2047},
        {"PR 30 above the count", 1, 0, 20, true, 30, 0xFFFF, 30},
        {"PR 20 at the count", 1, 0, 20, true, 20, 0xFFFF, 20},
        {"PR 12 above the count at 1:8, mid-cycle", 8, 3, 77, true, 12, 0xFFFF, 12},
        {"PR 5 below the count", 1, 0, 20, true, 5, 0xFFFF, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kxsim::Timer t;
        t.WritePeriod(c.period, 0);
        t.WriteCon(0x8000u | (c.tckps << 4), 0);
        if (c.writesPeriod)
            t.WritePeriod(c.value, c.writeAt);
        else
            t.WriteCount(c.value, c.writeAt);
        // The tick at which the count first reads lastCount: counted from the
        // write (TMR) or from the start's prescaler phase (PR).
        const auto at = c.writesPeriod ? static_cast<std::uint32_t>(c.writeAt / c.prescale) : c.value;
        const Tick phase = c.writesPeriod ? c.writeAt / c.prescale * c.prescale : c.writeAt;
        const Tick next = c.writesPeriod ? phase + c.prescale : c.writeAt + c.prescale;
        const Tick last = next + static_cast<Tick>(c.lastCount - at - 1) * c.prescale;
        if (c.lastCount == at) {
            // Already there: the wrap comes at the next count.
            EXPECT_EQ(t.CountAt(next - 1), c.lastCount);
            EXPECT_EQ(t.CountAt(next), 0u);
            continue;
        }
        EXPECT_EQ(t.CountAt(last - 1), c.lastCount - 1);
        EXPECT_EQ(t.CountAt(last), c.lastCount);
        EXPECT_EQ(t.CountAt(last + c.prescale - 1), c.lastCount);
        EXPECT_EQ(t.CountAt(last + c.prescale), 0u) << "the count after the match";
        EXPECT_EQ(t.CountAt(last + 2 * c.prescale), 1u);
        const Tick period = static_cast<Tick>(t.Period()) + 1;
        EXPECT_EQ(t.CountAt(last + (period + 1) * c.prescale - 1), t.Period());
        EXPECT_EQ(t.CountAt(last + (period + 1) * c.prescale), 0u) << "and every period after it";
    }
}

}  // namespace
