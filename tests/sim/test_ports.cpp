// The simulated ports: what PORTA reads back. A pin set as an input reads
// its level, whatever its latch holds; a pin set as an output reads its
// latch. RA3's level is comparator 1's output when C1OUT is mapped there
// (the firmware's trigger path), here against its internal 1.2 V reference
// with C1INA (RB3) above or below it.
#include <gtest/gtest.h>

#include <cstdint>

#include "hw.h"
#include "machine/machine.h"
#include "sim_fixture.h"

namespace {

using kxsim::Pin;
using kxsim::Signal;

class SimPorts : public kxtest::SimTest {};

TEST_F(SimPorts, PortAReadsThePinsOfInputsAndTheLatchesOfOutputs) {
    struct Case {
        const char* what;
        std::uint32_t tris;  // 1: input (RA0..RA4)
        std::uint32_t lat;
        bool c1OutOnRa3;
        bool comparatorHigh;
        std::uint32_t port;  // PORTA read back
    };
    const Case cases[] = {
        {"inputs, latches set, RA3 low", 0x1F, 0x1F, true, false, 0x00},
        {"inputs, latches set, RA3 high", 0x1F, 0x1F, true, true, 0x08},
        {"inputs, latches clear, RA3 high", 0x1F, 0x00, true, true, 0x08},
        {"outputs 0x15", 0x00, 0x15, false, true, 0x15},
        {"outputs 0x0A", 0x00, 0x0A, false, false, 0x0A},
        {"RA3 an input, the rest outputs set, RA3 high", 0x08, 0x17, true, true, 0x1F},
        {"RA3 an input, the rest outputs set, RA3 low", 0x08, 0x17, true, false, 0x17},
        {"RA3 an input with its latch set, RA3 low", 0x08, 0x08, true, false, 0x00},
        {"RA2 and RA4 outputs as the firmware sets them", 0x0B, 0x10, true, true, 0x18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ANSELA.Write(0);
        TRISA.Write(c.tris);
        LATA.Write(c.lat);
        RPA3R.Write(c.c1OutOnRa3 ? 7 : 0);
        m.SetPinSource(Pin::RB3, Signal::Dc(c.comparatorHigh ? 1.5 : 0.9));
        CM1CON.Write(0xC003);  // on, output enabled, C1INA against IVREF
        EXPECT_EQ(PORTA.Read() & 0x1Fu, c.port);
        EXPECT_EQ(LATA.Read() & 0x1Fu, c.lat) << "the latch reads back as written";
    }
}

}  // namespace
