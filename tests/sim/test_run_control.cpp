// The machine's run control: a wait that no interrupt could end fails
// loudly, on the caller's thread and on the firmware's, how the caller
// slices simulated time changes nothing the firmware does, and a run for a
// time ends at its target, also while the firmware waits in its hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "capture.h"
#include "harness/device.h"
#include "hw.h"
#include "machine/machine.h"
#include "peripheral_setup.h"
#include "plib_system.h"
#include "settings.h"
#include "sim_fixture.h"

namespace {

using kxsim::Signal;
using kxsim::SimError;
using kxsim::Tick;

class SimRunControl : public kxtest::SimTest {};

TEST_F(SimRunControl, WaitingOnTheSampleCounterWithTheConverterOffFailsLoudly) {
    FullBringUp();
    AD1CON1CLR.Write(hwbits::kAdOn);
    try {
        WaitCap(16);
        FAIL() << "WaitCap returned with the converter off";
    } catch (const SimError& e) {
        EXPECT_NE(std::string(e.what()).find("no interrupt can come"), std::string::npos) << e.what();
    }
}

void SpinOnCounterWithConverterOff() {
    INTEnableSystemMultiVectoredInt();
    AdcInit();
    AD1CON1CLR.Write(hwbits::kAdOn);
    WaitCap(1016);
}

TEST_F(SimRunControl, AHopelessWaitOnTheFirmwareThreadEndsTheRunWithAnError) {
    m.SetFirmwareEntry(&SpinOnCounterWithConverterOff);
    m.StartFirmware();
    EXPECT_THROW(m.RunFor(kxsim::kTicksPerSecond), SimError);
    EXPECT_THROW(m.RunFor(10), SimError) << "the failure stays until reset";
}

// The firmware's main at the fastest and the slowest sweep row with CH1 on,
// run three ways: in one stretch; under a run condition that never holds,
// which is looked at after every access and so leaves no wait any room to
// skip ahead; and in slices of odd lengths, so the caller takes the clock
// back in the middle of every kind of wait. Every byte leaves the line at the
// same ticks, after as many converter interrupts, and the first two ways
// make the same register accesses. (A wait on memory that the caller stops
// wakes there as at an event, so slices may move the accesses of such a
// wait by a few ticks; the line never shows it.)
TEST_F(SimRunControl, HowTheCallerSlicesTimeChangesNothingTheFirmwareDoes) {
    struct Run {
        std::vector<kxsim::TxByte> sent;
        std::uint64_t accesses;
        std::uint64_t adcEntries;
    };
    enum class Way { OneStretch, Slices, Watched };
    auto run = [this](int row, Tick span, Way way) {
        kxharness::Device dev(m);
        dev.PowerOn({Signal::Sine(1000.0, 1.0), Signal::Dc(0.0), Signal::Dc(0.0)});
        m.RunFor(kxsim::Microseconds(300));  // start-up: defaults written
        dev.Command(kCmdSweep, row);
        dev.Command(kCmdChnOn, 0);
        const Tick end = m.Now() + span;
        switch (way) {
            case Way::OneStretch: m.RunFor(end - m.Now()); break;
            case Way::Slices:
                for (Tick step = 997; m.Now() < end; step = step * 7 % 100003 + 1)
                    m.RunFor(std::min(step, end - m.Now()));
                break;
            case Way::Watched: m.RunUntil([] { return false; }, end - m.Now()); break;
        }
        Run r{m.Transmitted(), m.Accesses(), m.HandlerEntries(23)};
        m.Reset();
        return r;
    };
    auto same = [](const Run& a, const Run& b, const char* what, bool accesses) {
        ASSERT_EQ(a.sent.size(), b.sent.size()) << what;
        for (std::size_t i = 0; i < a.sent.size(); ++i) {
            ASSERT_EQ(a.sent[i].value, b.sent[i].value) << what << ", byte " << i;
            ASSERT_EQ(a.sent[i].start, b.sent[i].start) << what << ", byte " << i;
            ASSERT_EQ(a.sent[i].end, b.sent[i].end) << what << ", byte " << i;
        }
        if (accesses) {
            EXPECT_EQ(a.accesses, b.accesses) << what;
        }
        EXPECT_EQ(a.adcEntries, b.adcEntries) << what;
    };
    for (const int row : {0, 5}) {
        SCOPED_TRACE(testing::Message() << "sweep row " << row);
        // The first frame (its trigger wait times out: no ground has been
        // measured yet, so the threshold is at its floor), and the second
        // one's triggered acquisition and part of its line time.
        const Tick span = kxsim::Milliseconds(row == 0 ? 250 : 300);
        const Run whole = run(row, span, Way::OneStretch);
        ASSERT_GT(whole.sent.size(), 267u) << "a whole frame and more";
        same(run(row, span, Way::Watched), whole, "watched", true);
        same(run(row, span, Way::Slices), whole, "in slices", false);
    }
}

// The firmware's loops that RunFor meets: register writes back to back, and
// the wait on the sample counter (the wait hook skips ahead to the next
// event) with a slow converter, a block of 8 every 8192 ticks.
void WritesForever() {
    for (;;) LATBINV.Write(0x20);
}

void WaitsOnTheCounterForever() {
    INTEnableSystemMultiVectoredInt();
    AdcInit();
    AD1CON3.WriteLowByte(31);
    WaitCap(1 << 30);
}

// RunFor(n) hands the clock back at the first point after its target where
// the processor can stop: never before it, and past it by less than one
// step of the processor (an access, or an interrupt's entry while the wait
// hook's handlers run); an idle processor stops on the tick. Targets of
// every size, from 1 tick to beyond the next converter block.
TEST_F(SimRunControl, RunForEndsAtItsTargetAlsoWhileTheFirmwareWaitsInItsHook) {
    struct Case {
        const char* what;
        void (*entry)();  // nullptr: no firmware, the converter running alone
        Tick within;      // ticks past the target at most
    };
    for (const Case c : {Case{"writes back to back", &WritesForever, kxsim::kAccessCycles - 1},
                         Case{"waiting in the wait hook", &WaitsOnTheCounterForever, kxsim::kInterruptEntryCycles - 1},
                         Case{"idle", nullptr, 0}}) {
        SCOPED_TRACE(c.what);
        m.Reset();
        kxsim::InstallFirmware(m);
        if (c.entry) {
            m.SetFirmwareEntry(c.entry);
            m.StartFirmware();
        } else {
            kxtest::ConverterOn(31);
        }
        m.RunFor(50000);
        const std::uint64_t blocks = m.HandlerEntries(23);
        for (Tick step = 1, i = 0; i < 60; ++i, step = step * 7 % 100003 + 1) {
            const Tick target = m.Now() + step;
            m.RunFor(step);
            ASSERT_GE(m.Now(), target) << "a run of " << step << " ticks";
            ASSERT_LE(m.Now() - target, c.within) << "a run of " << step << " ticks";
        }
        if (c.entry == &WaitsOnTheCounterForever) {
            EXPECT_GT(m.HandlerEntries(23), blocks + 100) << "the wait was woken by converter blocks throughout";
        }
    }
}

}  // namespace
