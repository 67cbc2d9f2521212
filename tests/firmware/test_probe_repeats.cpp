// The probe of the channels with none switched on, whose repeated rounds
// the PC back end makes at once (HostProcessor::RepeatHook), ends where
// running every round ends: with the skip on and off, after idle stretches
// that stop it at different points of its rounds, the same RB5, the same
// access count and settings, and then the same bytes at the same ticks once
// a channel is switched on. A trace of the bus's writes sees every toggle.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "harness/device.h"
#include "settings.h"

namespace {

using kxharness::Device;
using kxharness::Frame;
using kxsim::Signal;
using kxsim::Tick;

const std::array<Signal, 3> kSignals{Signal::Sine(1000, 1.0), Signal::Square(2500, 0.5), Signal::Triangle(400, 0.8)};

struct Outcome {
    bool rb5 = false;
    std::uint64_t accesses = 0;
    Tick skipped = 0;  // ticks of rounds made at once in the idle stretch
    std::size_t toggles = 0;
    std::vector<Frame> frames;
};

// Every channel off for `idle`, looked at, then CH3 switched on (and off
// again after a frame, and on once more) and three frames taken.
Outcome Go(bool skip, Tick idle, bool trace = false) {
    Device dev;
    dev.PowerOn(kSignals);
    kxsim::Machine& m = dev.machine();
    m.host().SetRepeatSkip(skip);
    m.EnableTrace(trace);
    EXPECT_TRUE(dev.RunFor(idle).empty());
    Outcome o;
    o.rb5 = m.chip().ports.LatLevel(kxsim::Pin::RB5);
    o.accesses = m.Accesses();
    o.skipped = m.host().RepeatSkippedTicks();
    for (const auto& e : m.Trace())
        if (e.reg == kxsim::Reg::LATB && e.kind == kxsim::AccessKind::Inv) ++o.toggles;
    m.EnableTrace(false);
    EXPECT_EQ(Setting.ChnEnable[2], 0);
    dev.Command(20, 2);
    o.frames = dev.TakeFrames(1, 2 * kxsim::kTicksPerSecond);
    dev.Command(21, 2);
    dev.RunFor(kxsim::Milliseconds(7.3));
    dev.Command(20, 2);
    const auto more = dev.TakeFrames(2, 2 * kxsim::kTicksPerSecond);
    o.frames.insert(o.frames.end(), more.begin(), more.end());
    return o;
}

void ExpectSame(const Outcome& ran, const Outcome& skipped) {
    EXPECT_EQ(skipped.rb5, ran.rb5);
    EXPECT_EQ(skipped.accesses, ran.accesses);
    ASSERT_EQ(ran.frames.size(), 3u);
    ASSERT_EQ(skipped.frames.size(), 3u);
    for (std::size_t n = 0; n < ran.frames.size(); ++n) {
        EXPECT_EQ(skipped.frames[n].bytes, ran.frames[n].bytes) << "frame " << n;
        EXPECT_EQ(skipped.frames[n].start, ran.frames[n].start) << "frame " << n;
        EXPECT_EQ(skipped.frames[n].end, ran.frames[n].end) << "frame " << n;
    }
}

class ProbeRepeats : public ::testing::TestWithParam<double> {};

TEST_P(ProbeRepeats, EndWhereRunningThemEnds) {
    const Tick idle = kxsim::Milliseconds(GetParam());
    const Outcome ran = Go(false, idle);
    const Outcome skipped = Go(true, idle);
    ExpectSame(ran, skipped);
    EXPECT_EQ(ran.skipped, 0);
    EXPECT_GT(skipped.skipped, idle / 2);
}

INSTANTIATE_TEST_SUITE_P(Idle, ProbeRepeats, ::testing::Values(2.0, 3.0001, 7.0013, 12.3457));

TEST(ProbeRepeats, AWriteTraceSeesEveryToggle) {
    const Tick idle = kxsim::Milliseconds(3);
    const Outcome ran = Go(false, idle, true);
    const Outcome traced = Go(true, idle, true);
    ExpectSame(ran, traced);
    EXPECT_EQ(traced.skipped, 0);
    EXPECT_EQ(traced.toggles, ran.toggles);
    EXPECT_GT(ran.toggles, 1000u);
}

}  // namespace
