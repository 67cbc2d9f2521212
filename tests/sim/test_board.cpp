// The simulated board's signal sources: a signal that cannot be evaluated
// exactly at every tick, or a channel that does not exist, is refused and
// changes nothing.
#include <gtest/gtest.h>

#include <cmath>

#include "machine/machine.h"
#include "sim_fixture.h"

namespace {

using kxsim::Pin;
using kxsim::Signal;
using kxsim::SimError;

class SimBoard : public kxtest::SimTest {};

TEST_F(SimBoard, SignalsThatCannotBeEvaluatedAreRefused) {
    const Signal good = Signal::Sine(1000.0, 1.0);
    m.SetChannel(2, good);
    EXPECT_THROW(m.SetChannel(3, good), SimError);
    EXPECT_THROW(m.SetChannel(-1, good), SimError);
    EXPECT_THROW(m.SetChannel(0, Signal::Sine(30e6, 1.0)), SimError);
    EXPECT_THROW(m.SetChannel(0, Signal::Sine(1000.0, std::nan(""))), SimError);
    EXPECT_THROW(m.SetPinSource(Pin::RB3, Signal::Dc(INFINITY)), SimError);
    EXPECT_EQ(m.board().Channel(2).frequencyHz, 1000.0) << "a refused signal changes nothing";
    EXPECT_EQ(m.board().Channel(0).wave, kxsim::Wave::Dc);
}

}  // namespace
