// The trigger wait on the simulated chip: the drain of old captures, the
// edge direction per polarity, the time-out and its result, the rejection by
// comparator 2's output and the bound on a wait whose every capture is
// rejected while edges keep coming.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "capture.h"
#include "glue/image_costs.h"
#include "hw.h"
#include "sim_fixture.h"
#include "trigger.h"

namespace {

using kxsim::Signal;
using kxsim::Tick;

// Empty polls of the time-out, each a round of the image's poll loop.
constexpr Tick kTimeOutTicks = static_cast<Tick>(kIC2TimeOut) * kxsim::kImageTriggerPollCycles;

class TriggerWait : public kxtest::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        FullBringUp();
        OC3RS.Write(128);  // bias 1.65 V
        OC4RS.Write(128);  // threshold 1.65 V
    }
    // A 1 Hz square of 1 V around the bias on channel 0 whose next edge
    // comes at tick `at`, rising or falling; the one after is half a
    // second later, long after any wait has ended.
    void OneEdgeAt(Tick at, bool rising) {
        const double period = static_cast<double>(kxsim::kTicksPerSecond);
        const double edgePhase = rising ? 0.0 : 0.5;
        m.SetChannel(0, Signal::Square(1.0, 1.0, edgePhase - static_cast<double>(at) / period));
    }
};

TEST_F(TriggerWait, OnlyAnInputEdgeInTheChosenDirectionEndsTheWait) {
    struct Case {
        int polarity;
        bool risingInput;
        bool ends;
    };
    for (const Case c : {Case{0, true, true}, Case{0, false, false}, Case{1, false, true}, Case{1, true, false}}) {
        m.Reset();
        kxsim::InstallFirmware(m);
        SetUp();
        // The input stands still on the other side of the threshold first.
        const Tick edge = kxsim::Milliseconds(10);
        OneEdgeAt(edge, c.risingInput);
        const Tick cleared = StartAcquisition(0, 0, c.polarity);
        WaitCap(1016);
        const Tick start = m.Now();
        const std::int32_t got = IC2Wait();
        const Tick took = m.Now() - start;
        const std::string what = "polarity " + std::to_string(c.polarity) + (c.risingInput ? " rising" : " falling");
        if (c.ends) {
            // Row 0: Timer3 at 1:32 on a period of 2048, shift 0.
            EXPECT_EQ(got, static_cast<std::int32_t>(((edge - cleared) / 32) % 2048)) << what;
            EXPECT_LT(m.Now(), edge + kxsim::Microseconds(50)) << what;
            EXPECT_GE(m.Now(), edge) << what;
        } else {
            EXPECT_GE(took, kTimeOutTicks) << what;
            EXPECT_EQ(got, static_cast<std::int32_t>(CapIdx)) << what << ": a time-out returns the write index";
        }
        StopAcquisition();
    }
}

TEST_F(TriggerWait, EdgesBeforeTheWaitAreDrainedAndTheWaitTimesOutOnTheWriteIndex) {
    // The only edge in reach comes during the pre-trigger fill.
    OneEdgeAt(kxsim::Microseconds(300), true);
    StartAcquisition(0, 0, 0);
    WaitCap(1016);
    ASSERT_NE(IC2CONbits::ICBNE.Get(), 0u) << "the edge during the fill was captured";
    const Tick start = m.Now();
    const std::int32_t got = IC2Wait();
    const Tick took = m.Now() - start;
    EXPECT_EQ(got, static_cast<std::int32_t>(CapIdx));
    EXPECT_GE(took, kTimeOutTicks) << "500000 empty polls";
    EXPECT_LT(took, 3 * kTimeOutTicks);
    EXPECT_EQ(got % 8, 0);
    StopAcquisition();
}

// Edges in the pre-trigger fill leave two captures in the buffer, fill it
// (four) or overflow it. The wait drains them all: the fresh edge that
// comes after its start is the one it returns.
TEST_F(TriggerWait, EveryCaptureHeldFromTheFillIsDrainedAndTheFreshEdgeIsReturned) {
    struct Case {
        double hz;          // a square during the fill: a rising input at 1/4 period, then every period
        unsigned captured;  // captures the fill leaves, the buffer holding at most 4
        bool overflowed;    // more edges came than it holds
    };
    // The fill lasts about 815 us.
    for (const Case c : {Case{2000.0, 2, false}, Case{5000.0, 4, false}, Case{12000.0, 4, true}}) {
        SCOPED_TRACE(testing::Message() << "a square of " << c.hz << " Hz in the fill");
        m.Reset();
        kxsim::InstallFirmware(m);
        SetUp();
        m.SetChannel(0, Signal::Square(c.hz, 1.0, 0.75));
        const Tick cleared = StartAcquisition(0, 0, 0);
        WaitCap(1016);
        ASSERT_EQ(m.chip().ic2.Captures, c.captured);
        ASSERT_EQ(m.chip().ic2.Overflows != 0, c.overflowed);
        // From here the input stays low (a falling input is no capture at
        // this polarity) until one rising edge 300 us on.
        const Tick edge = m.Now() + kxsim::Microseconds(300);
        OneEdgeAt(edge, true);
        const std::int32_t got = IC2Wait();
        EXPECT_EQ(got, static_cast<std::int32_t>(((edge - cleared) / 32) % 2048));
        EXPECT_GE(m.Now(), edge);
        EXPECT_LT(m.Now(), edge + kxsim::Microseconds(50));
        StopAcquisition();
    }
}

// ---- rejection, run on the firmware thread so the test can act mid-wait ----------

std::int32_t g_result = -1;
bool g_done = false;

void TriggerWaitThenIdle() {
    g_result = IC2Wait();
    g_done = true;
    for (;;) LATBINV.Write(0x20);
}

TEST_F(TriggerWait, ARejectedCaptureRestartsTheTimeOutCount) {
    // A whole time-out as it lasts here, with the converter's handler
    // taking its share (the input's next edge far out of reach).
    OneEdgeAt(kxsim::kTicksPerSecond / 2, true);
    StartAcquisition(0, 0, 0);
    WaitCap(1016);
    const Tick before = m.Now();
    (void)IC2Wait();
    const Tick timeOut = m.Now() - before;
    StopAcquisition();
    ASSERT_GE(timeOut, kTimeOutTicks);

    g_done = false;
    // Edges 30 ms from now (the one to reject) and none after it within reach.
    OneEdgeAt(m.Now() + kxsim::Milliseconds(30), true);
    StartAcquisition(0, 0, 0);
    WaitCap(1016);
    const Tick start = m.Now();
    const std::uint64_t capturesBefore = m.chip().ic2.Captures;
    m.SetFirmwareEntry(&TriggerWaitThenIdle);
    m.StartFirmware();
    ASSERT_TRUE(m.RunUntil([&] { return m.chip().ic2.Captures > capturesBefore; }, kxsim::Milliseconds(40)));
    m.ForceComparator2(true);
    const Tick captured = m.Now();
    m.RunFor(kxsim::Microseconds(20));  // read, busy-wait, test: rejected
    m.ForceComparator2(std::nullopt);
    ASSERT_TRUE(m.RunUntil([] { return g_done; }, kxsim::Milliseconds(500)));
    EXPECT_EQ(g_result, static_cast<std::int32_t>(CapIdx));
    // Without the restart the wait would have ended 500000 polls after its
    // start, about 29 ms before the capture plus a time-out.
    EXPECT_GE(m.Now() - captured, timeOut - kxsim::Milliseconds(1));
    EXPECT_GT(m.Now() - start, kxsim::Milliseconds(29) + timeOut - kxsim::Milliseconds(1));
}

TEST_F(TriggerWait, AWaitWhoseEveryCaptureIsRejectedStillEnds) {
    Signal fast = Signal::Square(10000.0, 1.0);  // a rising input every 100 us
    m.SetChannel(0, fast);
    m.ForceComparator2(true);
    StartAcquisition(0, 0, 0);
    WaitCap(1016);
    const std::uint64_t capturesBefore = m.chip().ic2.Captures;
    const Tick start = m.Now();
    m.SetCallBudget(kxsim::kTicksPerSecond);  // a wait that never ended would throw here
    const std::int32_t got = IC2Wait();
    const Tick took = m.Now() - start;
    EXPECT_EQ(got, static_cast<std::int32_t>(CapIdx)) << "ends like a time-out, on the write index";
    EXPECT_GE(m.chip().ic2.Captures - capturesBefore, static_cast<std::uint64_t>(kIC2RejectLimit));
    EXPECT_LT(took, static_cast<Tick>(kIC2RejectLimit + 2) * kxsim::Microseconds(100) + kTimeOutTicks);
    StopAcquisition();

    // The same signal with comparator 2 back at 0 triggers on the first edge.
    m.ForceComparator2(std::nullopt);
    StartAcquisition(0, 0, 0);
    WaitCap(1016);
    const Tick start2 = m.Now();
    const std::uint64_t capturesBefore2 = m.chip().ic2.Captures;
    const std::int32_t hit = IC2Wait();
    EXPECT_LT(m.Now() - start2, kxsim::Microseconds(110));
    // Ended by a capture of the wait's own, on its index (Timer3 keeps
    // step with the ring, so it may fall on the write index itself).
    EXPECT_GT(m.chip().ic2.Captures, capturesBefore2);
    EXPECT_GE(hit, 0);
    EXPECT_LT(hit, 2048);
    StopAcquisition();
}

TEST_F(TriggerWait, CaptureIsShiftedByTheCurrentRow) {
    for (int row = 0; row < kSwpRows; ++row) {
        m.Reset();
        kxsim::InstallFirmware(m);
        SetUp();
        const Tick cleared = StartAcquisition(0, row, 0);
        WaitCap(1016);
        const Tick edge = m.Now() + kxsim::Microseconds(300);
        OneEdgeAt(edge, true);
        const std::int32_t got = IC2Wait();
        const t_SwpCtl& sw = SwpCtlBuf[row];
        const Tick prescale = 32 * (sw.ADPreScale + 1) >> sw.TimerCountShift;
        const Tick count = ((edge - cleared) / prescale) % (sw.TimerPreset + 1);
        EXPECT_EQ(got, static_cast<std::int32_t>(count >> sw.TimerCountShift)) << "row " << row;
        StopAcquisition();
    }
}

}  // namespace
