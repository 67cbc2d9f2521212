// The simulated comparators: comparator 1's input by CCH and its internal
// reference, the CVREF formula from CVRCON, comparator 2 reading 0 unless
// forced.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "hw.h"
#include "machine/machine.h"
#include "sim_fixture.h"

namespace {

using kxsim::Pin;
using kxsim::Signal;

class SimComparator : public kxtest::SimTest {};

// Which input comparator 1 compares with C1INA (RB3), by CCH: 0 C1INB (RB2),
// 1 C1INC (RB1), 2 C1IND (RB0), 3 the internal 1.2 V reference. The output
// is 1 while C1INA is above the chosen input. Only the chosen pin sits
// below C1INA, so any other choice reads 0.
TEST_F(SimComparator, ComparatorOneComparesTheInputItsChannelSelectNames) {
    const Pin pins[3] = {Pin::RB2, Pin::RB1, Pin::RB0};
    for (std::uint32_t cch = 0; cch < 3; ++cch) {
        for (std::uint32_t p = 0; p < 3; ++p) m.SetPinSource(pins[p], Signal::Dc(p == cch ? 1.0 : 2.0));
        m.SetPinSource(Pin::RB3, Signal::Dc(1.5));
        CM1CON.Write(0x8000u | cch);
        EXPECT_NE(CM1CON.Read() & (1u << 8), 0u) << "CCH " << cch;
    }
    for (const double ina : {1.15, 1.25}) {
        m.SetPinSource(Pin::RB3, Signal::Dc(ina));
        CM1CON.Write(0x8003u);
        EXPECT_EQ((CM1CON.Read() >> 8) & 1u, ina > 1.2 ? 1u : 0u) << "C1INA " << ina << " V against IVREF";
    }
}

// The comparator reference CVREF (CREF 1 in place of C1INA), from CVRCON:
// with CVRR 1, CVR/24 of the supply; with CVRR 0, 1/4 of it plus CVR/32.
// The input on C1INB sits 5 mV either side of the level the formula gives.
TEST_F(SimComparator, ComparatorReferenceFollowsItsFormula) {
    struct Case {
        std::uint32_t cvrr;
        std::uint32_t cvr;
    };
    for (const Case c : {Case{1, 1}, Case{1, 6}, Case{1, 15}, Case{0, 0}, Case{0, 8}, Case{0, 15}}) {
        const double ref = c.cvrr ? c.cvr / 24.0 * 3.3 : (0.25 + c.cvr / 32.0) * 3.3;
        CVRCON.Write(0x8000u | (c.cvrr << 5) | c.cvr);
        CM1CON.Write(0x8000u | (1u << 4));  // CREF, against C1INB
        for (const double delta : {-0.005, 0.005}) {
            m.SetPinSource(Pin::RB2, Signal::Dc(ref + delta));
            EXPECT_EQ((CM1CON.Read() >> 8) & 1u, delta < 0 ? 1u : 0u)
                << "CVRR " << c.cvrr << " CVR " << c.cvr << ": " << ref << " V against " << ref + delta;
        }
    }
}

TEST_F(SimComparator, ComparatorTwoReadsZeroUnlessForced) {
    EXPECT_EQ(CM2CONbits::COUT.Get(), 0u);
    m.ForceComparator2(true);
    EXPECT_EQ(CM2CONbits::COUT.Get(), 1u);
    EXPECT_EQ(CMSTAT.Read() & 2u, 2u);
    m.ForceComparator2(std::nullopt);
    EXPECT_EQ(CM2CONbits::COUT.Get(), 0u);
}

}  // namespace
