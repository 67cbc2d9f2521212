// The simulated input capture 2 on comparator 1's output (the trigger
// path RPA3 -> IC2): the four-deep buffer and its overflow, counted polls
// with the poll hook, every edge of a jumping wave, the exact tick of an
// edge, a threshold moved across a steady input, and the interrupt count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "glue/image_costs.h"
#include "hw.h"
#include "machine/machine.h"
#include "peripheral_setup.h"
#include "sim_fixture.h"

namespace {

using kxsim::Pin;
using kxsim::Signal;
using kxsim::Tick;

class SimInputCapture : public kxtest::SimTest {};

using kxtest::ConverterOn;

// Timer3 at 1:1 (a count is a tick), comparator 1 on C1INA against C1INB
// (RB2) out on RPA3, input capture 2 on RPA3 in `mode` (1: every edge).
// Returns the tick at which Timer3 was cleared.
Tick CaptureEdges(std::uint32_t mode) {
    PR3.Write(0xFFFF);
    T3CON.Write(0x8000);
    TMR3.Write(0);
    const Tick cleared = kxsim::Machine::Get().Now();
    CM1CON.Write(0xC000);
    RPA3R.Write(7);
    IC2R.Write(0);
    IC2CON.Write(0x8000u | mode);
    return cleared;
}

TEST_F(SimInputCapture, CaptureBufferHoldsFourInOrderAndFlagsTheOverflow) {
    m.SetPinSource(Pin::RB3, Signal::Dc(1.65));
    // 1000 ticks a period, edges every 500 ticks.
    Signal sq = Signal::Square(40000.0, 1.0, 0.0);
    sq.offset = 1.65;
    m.SetPinSource(Pin::RB2, sq);
    CaptureEdges(1);
    m.RunFor(3200);  // edges at 500, 1000, ..., 3000 after tick 0: six of them
    EXPECT_NE(IC2CON.Read() & (1u << 3), 0u) << "ICBNE";
    EXPECT_NE(IC2CON.Read() & (1u << 4), 0u) << "ICOV: the fifth and sixth edge found it full";
    EXPECT_EQ(m.chip().ic2.Captures, 4u);
    std::vector<std::uint32_t> got;
    while (IC2CONbits::ICBNE.Get() != 0) got.push_back(IC2BUF.Read());
    ASSERT_EQ(got.size(), 4u);
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i] - got[i - 1], 500u);
    EXPECT_EQ(IC2CON.Read() & (1u << 4), 0u) << "ICOV ends with the buffer read empty";
    m.RunFor(600);
    EXPECT_EQ(IC2CONbits::ICBNE.Get(), 1u) << "captures go on after the buffer was read";
}

// After an overflow the module captures nothing until its buffer has been
// read empty; one free slot is not enough.
TEST_F(SimInputCapture, CaptureStaysStoppedAfterAnOverflowUntilTheBufferIsEmpty) {
    m.SetPinSource(Pin::RB3, Signal::Dc(1.65));
    Signal sq = Signal::Square(40000.0, 1.0, 0.0);  // edges every 500 ticks
    sq.offset = 1.65;
    m.SetPinSource(Pin::RB2, sq);
    CaptureEdges(1);
    m.RunFor(2700);  // five edges: four captured, the fifth overflows
    ASSERT_NE(IC2CON.Read() & (1u << 4), 0u);
    const std::uint32_t first = IC2BUF.Read();
    m.RunFor(1000);  // two more edges with a slot free
    EXPECT_EQ(m.chip().ic2.Captures, 4u) << "no capture while the overflow stands";
    EXPECT_NE(IC2CON.Read() & (1u << 4), 0u) << "ICOV stays until the buffer is empty";
    std::vector<std::uint32_t> rest;
    while (IC2CONbits::ICBNE.Get() != 0) rest.push_back(IC2BUF.Read());
    ASSERT_EQ(rest.size(), 3u) << "the three older captures, nothing newer";
    EXPECT_EQ(rest[0] - first, 500u);
    EXPECT_EQ(rest[2] - rest[1], 500u);
    EXPECT_EQ(IC2CON.Read() & (1u << 4), 0u);
    const std::uint32_t emptiedAt = TMR3.Read();
    m.RunFor(600);
    ASSERT_EQ(IC2CONbits::ICBNE.Get(), 1u) << "capturing again once empty";
    EXPECT_LT(IC2BUF.Read() - emptiedAt, 600u) << "the first edge after the buffer was emptied";
}

// A wait for a capture that counts its empty polls and gives up after a
// limit, with its rounds made one by one and counted by the poll hook: the
// hook's reads count as polls, so the wait ends at the same tick with the
// same count either way, whether an edge ends it or the limit does, also
// with the converter's group events falling inside the wait, and whether a
// round costs the read alone or the image's round of the trigger wait.
TEST_F(SimInputCapture, CountedPollsOfTheCaptureStatusEndAtTheSameTickWithTheHook) {
    struct Case {
        double hz;  // a sine on C1INB against 1.65 V: the first rising edge
        std::int32_t limit;
        bool converter;  // the converter runs with its interrupt enabled
    };
    struct End {
        Tick tick;
        std::int32_t polls;
        bool captured;
        std::uint64_t accesses;
        bool operator==(const End&) const = default;
    };
    auto wait = [this](const Case& c, bool hook, Tick round) {
        m.Reset();
        m.host().SetPollRoundCycles(kxsim::Reg::IC2CON, round);
        m.SetPinSource(Pin::RB3, Signal::Dc(1.65));
        Signal sine = Signal::Sine(c.hz, 1.0, 3.1);
        sine.offset = 1.65;
        m.SetPinSource(Pin::RB2, sine);
        if (c.converter) {
            IEC0SET.Write(hwbits::kAdcIrq);
            ConverterOn(0);
        }
        CaptureEdges(3);
        const std::uint64_t a0 = m.Accesses();
        std::int32_t polls = 0;
        bool captured = false;
        for (;;) {
            if (IC2CONbits::ICBNE.Get() != 0) {
                captured = true;
                break;
            }
            if (++polls >= c.limit) break;
            // Without counting, the hook charges the round and makes no read.
            polls +=
                static_cast<std::int32_t>(hw::PollHook(hook ? static_cast<std::uint32_t>(c.limit - 1 - polls) : 0));
        }
        return End{m.Now(), polls, captured, m.Accesses() - a0};
    };
    for (const Case c :
         {Case{1000.0, 500000, false}, Case{1000.0, 500000, true}, Case{1000.0, 3000, false}, Case{1000.0, 3000, true},
          Case{25000.0, 1, false}, Case{25000.0, 2, true}, Case{3.0, 500000, true}}) {
        for (Tick round : {kxsim::kAccessCycles, kxsim::kImageTriggerPollCycles}) {
            const End plain = wait(c, false, round);
            const End hooked = wait(c, true, round);
            EXPECT_EQ(hooked, plain) << c.hz << " Hz, limit " << c.limit << (c.converter ? ", converter on" : "")
                                     << ", a round of " << round << " ticks";
            // Which cases reach the edge, with a round of the read alone.
            if (round == kxsim::kAccessCycles) {
                EXPECT_EQ(plain.captured, c.limit > 100000 && c.hz > 100.0) << c.hz << " Hz, limit " << c.limit;
            }
        }
    }
}

// Every crossing of a wave that jumps is an edge, also when the jump lands
// exactly on a tick (a whole number of ticks a period): a sawtooth's rise
// through the level and its fall back must not be taken for no change.
TEST_F(SimInputCapture, EveryEdgeOfAJumpingWaveIsCaptured) {
    struct Case {
        kxsim::Wave wave;
        double hz;  // 40 MHz / hz ticks a period
    };
    for (const Case c : {Case{kxsim::Wave::Sawtooth, 1000.0}, Case{kxsim::Wave::Sawtooth, 20000.0},
                         Case{kxsim::Wave::Sawtooth, 10400.0}, Case{kxsim::Wave::Square, 5000.0},
                         Case{kxsim::Wave::Square, 10400.0}}) {
        m.Reset();
        Signal in{c.wave, c.hz, 1.0, 1.65, 0.0, 1};
        m.SetPinSource(Pin::RB2, in);
        m.SetPinSource(Pin::RB3, Signal::Dc(1.65));
        CaptureEdges(1);
        const Tick period = static_cast<Tick>(kxsim::kTicksPerSecond / c.hz);
        int edges = 0;
        for (int half = 0; half < 8; ++half) {  // four periods, read before the buffer fills
            m.RunFor(period / 2);
            while (IC2CONbits::ICBNE.Get() != 0) {
                (void)IC2BUF.Read();
                ++edges;
            }
        }
        EXPECT_EQ(edges, 8) << (c.wave == kxsim::Wave::Sawtooth ? "sawtooth " : "square ") << c.hz << " Hz";
    }
}

// The captured count is the first tick at which the comparator's output
// differs, found by looking at every tick of the inputs independently.
TEST_F(SimInputCapture, CaptureLatchesTheExactTickOfTheComparatorEdge) {
    struct Case {
        Signal in;
        double threshold;
        std::uint32_t mode;  // 2 falling, 3 rising
    };
    Signal s1 = Signal::Sine(3137.0, 1.2, 0.1);
    s1.offset = 1.65;
    Signal s2 = Signal::Triangle(1777.0, 0.9, 0.6);
    s2.offset = 1.5;
    Signal s3 = Signal::Sine(50000.0, 1.0, 0.0);
    s3.offset = 1.0;
    const Case cases[] = {{s1, 1.9, 2}, {s1, 1.9, 3}, {s2, 1.234, 2}, {s2, 2.3, 3}, {s3, 1.99, 3}};
    for (const Case& c : cases) {
        m.Reset();
        m.SetPinSource(Pin::RB3, Signal::Dc(c.threshold));
        m.SetPinSource(Pin::RB2, c.in);
        const Tick cleared = CaptureEdges(c.mode);
        const Tick from = m.Now();
        ASSERT_TRUE(m.RunUntil([] { return IC2CONbits::ICBNE.Get() != 0; }, 40000));
        const std::uint32_t cap = IC2BUF.Read();
        // Brute force: the comparator output is 1 while C1INA is above C1INB.
        auto out = [&](Tick t) { return c.threshold > std::min(std::max(c.in.Value(t), 0.0), 3.3); };
        Tick edge = -1;
        for (Tick t = from + 1; t < from + 40000; ++t) {
            const bool rising = out(t) && !out(t - 1);
            const bool falling = !out(t) && out(t - 1);
            if ((c.mode == 3 && rising) || (c.mode == 2 && falling)) {
                edge = t;
                break;
            }
        }
        ASSERT_GE(edge, 0);
        EXPECT_EQ(static_cast<Tick>(cap), edge - cleared) << "mode " << c.mode << " threshold " << c.threshold;
    }
}

// On the board: a steady channel input and the threshold from OC4. Moving
// the threshold across the input flips the comparator at the write itself,
// and input capture latches that tick.
TEST_F(SimInputCapture, ThresholdMovedAcrossASteadyInputIsAnEdgeAtTheWrite) {
    DDPCONbits::JTAGEN.Put(0);
    PR2.Write(255);
    T2CON.Write(0x8000);
    OC3RS.Write(128);
    OC3CON.Write(0x8006);
    RPB14R.Write(5);  // bias 1.65 V
    OC4RS.Write(100);
    OC4CON.Write(0x8006);
    RPA2R.Write(5);                    // threshold 1.29 V
    m.SetChannel(0, Signal::Dc(0.2));  // input 1.85 V, above the threshold
    EXPECT_NEAR(m.board().PinVolts(Pin::RB2, m.Now()), 1.85, 1e-9);
    EXPECT_NEAR(m.board().PinVolts(Pin::RB3, m.Now()), 100.0 / 256.0 * 3.3, 1e-9);
    const Tick cleared = CaptureEdges(3);  // rising comparator output
    EXPECT_EQ(CM1CON.Read() & (1u << 8), 0u);
    m.RunFor(1000);
    EXPECT_EQ(IC2CONbits::ICBNE.Get(), 0u) << "nothing moves, nothing is captured";
    OC4RS.Write(200);  // threshold 2.58 V: now above the input
    const Tick written = m.Now();
    EXPECT_NE(CM1CON.Read() & (1u << 8), 0u);
    ASSERT_EQ(IC2CONbits::ICBNE.Get(), 1u);
    EXPECT_EQ(static_cast<Tick>(IC2BUF.Read()), written - cleared);
    // Without the bias output on its pin the channel sits at its own level.
    RPB14R.Write(0);
    EXPECT_NEAR(m.board().PinVolts(Pin::RB2, m.Now()), 0.2, 1e-9);
}

// Input capture's interrupt comes after every (ICI + 1)-th capture, counted
// from when the module was switched on: switching it off starts the count
// again. ICI 1 here: every second capture.
TEST_F(SimInputCapture, SwitchingCaptureOffRestartsItsInterruptCount) {
    constexpr std::uint32_t kIc2Irq = 1u << 11;  // IFS0
    m.SetPinSource(Pin::RB3, Signal::Dc(1.65));
    Signal sq = Signal::Square(40000.0, 1.0, 0.0);  // edges every 500 ticks, rising every 1000
    sq.offset = 1.65;
    m.SetPinSource(Pin::RB2, sq);
    CaptureEdges(3);
    IC2CON.Write(0x8000u | (1u << 5) | 3u);
    const auto captures = [] {
        int n = 0;
        while (IC2CONbits::ICBNE.Get() != 0) {
            (void)IC2BUF.Read();
            ++n;
        }
        return n;
    };
    m.RunFor(1000);
    ASSERT_EQ(captures(), 1);
    EXPECT_EQ(IFS0.Read() & kIc2Irq, 0u) << "one capture of two";
    IC2CON.Write(0);
    IC2CON.Write(0x8000u | (1u << 5) | 3u);
    m.RunFor(1000);
    ASSERT_EQ(captures(), 1);
    EXPECT_EQ(IFS0.Read() & kIc2Irq, 0u) << "the first capture since the module came on";
    m.RunFor(1000);
    ASSERT_EQ(captures(), 1);
    EXPECT_NE(IFS0.Read() & kIc2Irq, 0u) << "the second";
}

}  // namespace
