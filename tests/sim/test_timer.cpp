// The simulated Timer3: its count by the prescaler, the restart after the
// period, and the count held while the timer is off.
#include <gtest/gtest.h>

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

}  // namespace
