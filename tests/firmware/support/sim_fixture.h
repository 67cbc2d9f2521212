// Test fixture for the firmware on the simulated chip: a clean machine per
// test (a firmware thread left blocked by the previous test is stopped), the
// firmware's handlers installed, and the board bring-up pieces of main for
// tests that call firmware functions directly.
//
// The firmware's own static data (rings, settings, the decoder's packet
// state) is not reset by the machine: CTest runs every test case in its own
// process, so each case starts from fresh statics.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "machine/machine.h"

namespace kxtest {

class SimTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // What main does before SioInit: data-RAM wait state off, JTAG off, pin
    // directions, multi-vector mode with interrupts on.
    void CoreBringUp();
    // CoreBringUp, SioInit, T2Init (bias 128, threshold 10 out of 256).
    void SerialBringUp();
    // SerialBringUp, then T3Init, C1Init, IC2Init(0) and AdcInit: the
    // converter runs on AN4 with its interrupt enabled.
    void FullBringUp();

    // Starts an acquisition as the acquisition cycle does: converter off,
    // CapIdx 0, ring of `channel`, sweep row, comparator and capture set,
    // Timer3 cleared, converter on, stale flag cleared, interrupt enabled.
    // Returns the tick at which Timer3 was cleared.
    kxsim::Tick StartAcquisition(int channel, int row, int polarity);
    // Converter interrupt off, converter off.
    void StopAcquisition();

    // Voltage for a 10-bit converter result (the middle of its step).
    static double VoltsForCode(unsigned code) { return (code + 0.5) * kxsim::kSupplyVolts / 1024.0; }
    // Voltage of a PWM duty out of 256.
    static double VoltsForDuty(unsigned duty) { return duty / 256.0 * kxsim::kSupplyVolts; }

    kxsim::Machine& m = kxsim::Machine::Get();
};

}  // namespace kxtest
