// The acquisition loop's order of service and its hold mode, seen in the
// frames: enabled channels take turns one frame each; hold resends the
// stored captures windowed by the current settings and leaves the outputs
// alone. Also the probe pulses on RB5 and the length of the post-trigger
// fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "capture.h"
#include "chip/adc.h"
#include "chip/intc.h"
#include "harness/device.h"

namespace {

using kxharness::Device;
using kxharness::Frame;
using kxsim::kTicksPerSecond;
using kxsim::Signal;

const std::array<Signal, 3> kSignals{Signal::Sine(3000, 1.0), Signal::Triangle(1700, 0.9), Signal::Square(900, 0.6)};

std::vector<int> Channels(const std::vector<Frame>& frames) {
    std::vector<int> c;
    for (const Frame& f : frames) c.push_back(f.Channel());
    return c;
}

// Runs until the command's last byte is in, then finishes the cycle in
// progress, so the frames that follow all work with the command applied.
// Returns that cycle's frame.
Frame Apply(Device& dev, int code, int value) {
    const kxsim::Tick in = dev.Command(code, value);
    auto before = dev.RunFor(in - dev.machine().Now() + kxsim::Microseconds(50));
    auto rest = dev.TakeFrames(1, 2 * kTicksPerSecond);
    before.insert(before.end(), rest.begin(), rest.end());
    return before.empty() ? Frame{} : before.back();
}

struct RoundRobinCase {
    std::vector<int> enable;    // in this order
    std::vector<int> expected;  // channels of the frames that follow
};

class RoundRobin : public ::testing::TestWithParam<RoundRobinCase> {};

TEST_P(RoundRobin, EnabledChannelsTakeTurns) {
    const auto& c = GetParam();
    Device dev;
    dev.PowerOn(kSignals);
    for (int ch : c.enable) dev.Command(20, ch);
    const auto frames = dev.TakeFrames(c.expected.size(), 3 * kTicksPerSecond);
    EXPECT_EQ(Channels(frames), c.expected);
    for (const Frame& f : frames) EXPECT_TRUE(f.TrailerOk());
}

INSTANTIATE_TEST_SUITE_P(Orders, RoundRobin,
                         ::testing::Values(RoundRobinCase{{2}, {2, 2, 2, 2}},
                                           RoundRobinCase{{0, 2}, {0, 2, 0, 2, 0, 2}}, RoundRobinCase{{1}, {1, 1, 1}},
                                           RoundRobinCase{{0, 1, 2}, {0, 1, 2, 0, 1, 2}},
                                           // The value is clamped: 7 means channel 2.
                                           RoundRobinCase{{7}, {2, 2, 2}}));

TEST(RoundRobin, SwitchingAChannelOffTakesItOutOfTurn) {
    Device dev;
    dev.PowerOn(kSignals);
    dev.Command(20, 0);
    dev.Command(20, 1);
    dev.TakeFrames(3, 2 * kTicksPerSecond);
    Apply(dev, 21, 0);
    EXPECT_EQ(Channels(dev.TakeFrames(3, 2 * kTicksPerSecond)), (std::vector<int>{1, 1, 1}));
    // All channels off: the loop keeps probing and sends nothing more.
    Apply(dev, 21, 1);
    EXPECT_TRUE(dev.RunFor(kTicksPerSecond / 4).empty());
    EXPECT_EQ(dev.BytesSent() % kxharness::kFrameBytes, 0u) << "no frame is cut short";
}

// A stored capture: a channel's ring and trigger index.
struct Stored {
    std::array<std::uint8_t, kRingSize> ring{};
    std::uint32_t trgIdx = 0;
    bool operator==(const Stored&) const = default;
};

Stored Snapshot(int ch) {
    Stored s;
    for (std::size_t i = 0; i < kRingSize; ++i) s.ring[i] = CapSys[ch].CapBuf[i];
    s.trgIdx = CapSys[ch].TrgIdx;
    return s;
}

std::array<std::uint8_t, 256> Window(const Stored& s, int top, int ensmall) {
    std::array<std::uint8_t, 256> w{};
    for (std::size_t k = 0; k < w.size(); ++k)
        w[k] = s.ring[(s.trgIdx + 2048u * 4 - 1024u + static_cast<std::uint32_t>(top) + k * ensmall) % 2048u];
    return w;
}

std::array<std::uint8_t, 256> Samples(const Frame& f) {
    std::array<std::uint8_t, 256> s{};
    std::copy(f.bytes.begin(), f.bytes.begin() + 256, s.begin());
    return s;
}

TEST(Hold, ResendsTheStoredCapturesWithTheCurrentWindow) {
    Device dev;
    dev.PowerOn(kSignals);
    dev.Command(20, 0);
    dev.Command(20, 1);
    dev.TakeFrames(4, 2 * kTicksPerSecond);
    // The cycle under way when hold comes in still acquires.
    const int lastGround = Apply(dev, 32, 1).Ground();
    const Stored held[2] = {Snapshot(0), Snapshot(1)};

    // Every held frame carries the last measured ground level, even when the
    // ground input changes meanwhile: nothing is measured.
    dev.machine().SetPinSource(kxsim::Pin::RB15, Signal::Dc(0.5));

    auto frames = dev.TakeFrames(4, 2 * kTicksPerSecond);
    ASSERT_EQ(frames.size(), 4u);
    const auto order = Channels(frames);
    EXPECT_TRUE(order == (std::vector<int>{0, 1, 0, 1}) || order == (std::vector<int>{1, 0, 1, 0}))
        << "held channels take turns";
    for (const Frame& f : frames) {
        EXPECT_EQ(Samples(f), Window(held[f.Channel()], 896, 2)) << "channel " << f.Channel();
        EXPECT_EQ(f.Ground(), lastGround);
        EXPECT_TRUE(f.TrailerOk());
    }

    // Moving and rescaling the window over the held captures.
    dev.Command(5, 1);
    Apply(dev, 15, 100);
    frames = dev.TakeFrames(2, 2 * kTicksPerSecond);
    ASSERT_EQ(frames.size(), 2u);
    for (const Frame& f : frames) {
        EXPECT_EQ(f.TopIdx(), 100);
        EXPECT_EQ(Samples(f), Window(held[f.Channel()], 100, 1)) << "channel " << f.Channel();
        EXPECT_EQ(f.Ground(), lastGround);
    }
    // Nothing was recorded while held.
    EXPECT_EQ(Snapshot(0), held[0]);
    EXPECT_EQ(Snapshot(1), held[1]);

    // Released: acquiring again, and the ground is measured anew.
    Apply(dev, 32, 0);
    frames = dev.TakeFrames(2, 2 * kTicksPerSecond);
    ASSERT_EQ(frames.size(), 2u);
    const int newGround = static_cast<int>(kxsim::Adc::Quantise(0.5) >> 2);
    for (const Frame& f : frames) EXPECT_EQ(f.Ground(), newGround);
    EXPECT_NE(Snapshot(frames.back().Channel()), held[frames.back().Channel()]);
}

TEST(Hold, BiasAndThresholdOutputsWaitForTheFirstAcquiringCycleAfterRelease) {
    Device dev;
    dev.PowerOn(kSignals);
    dev.Command(20, 0);
    dev.TakeFrames(2, 2 * kTicksPerSecond);  // the ground is measured
    Apply(dev, 32, 1);
    const kxsim::Board& board = dev.machine().board();
    const double bias = board.BiasVolts();
    const double threshold = board.ThresholdVolts();

    // Moved while held: over three held cycles neither output changes, at
    // any access of the firmware.
    dev.Command(40, 60);
    dev.Command(30, 200);
    const kxsim::Tick held = 3 * (kxharness::kFrameBytes * 10 * dev.machine().chip().uart.BitTicks());
    EXPECT_FALSE(
        dev.machine().RunUntil([&] { return board.BiasVolts() != bias || board.ThresholdVolts() != threshold; }, held));
    // Frames sent meanwhile are collected here too.
    const auto heldFrames = dev.TakeFrames(1, 2 * kTicksPerSecond);
    ASSERT_FALSE(heldFrames.empty());
    const int ground = heldFrames.back().Ground();  // the ground that the next acquisition offsets by

    // Released: both follow in the first cycle that starts after the
    // release has arrived, before that cycle's frame.
    const kxsim::Tick in = dev.Command(32, 0);
    const double wantBias = 60.0 / 256.0 * kxsim::kSupplyVolts;
    const double wantThreshold = std::clamp(200 + ground - 128, 0, 256) / 256.0 * kxsim::kSupplyVolts;
    kxsim::Tick biasAt = -1, thresholdAt = -1;
    kxsim::Machine& m = dev.machine();
    ASSERT_TRUE(m.RunUntil(
        [&] {
            if (biasAt < 0 && std::abs(board.BiasVolts() - wantBias) < 1e-9) biasAt = m.Now();
            if (thresholdAt < 0 && std::abs(board.ThresholdVolts() - wantThreshold) < 1e-9) thresholdAt = m.Now();
            return biasAt >= 0 && thresholdAt >= 0;
        },
        2 * kTicksPerSecond));
    // The frames taken here may begin with some that ended before the
    // release: the cycle in progress at the release is the first that ends
    // after it, and it was a held one; the next one acquires.
    const auto frames = dev.TakeFrames(3, 2 * kTicksPerSecond);
    const auto last = std::find_if(frames.begin(), frames.end(), [in](const Frame& f) { return f.end > in; });
    ASSERT_TRUE(last != frames.end() && last + 1 != frames.end());
    for (const kxsim::Tick at : {biasAt, thresholdAt}) {
        EXPECT_GT(at, in);
        EXPECT_GT(at, last->end);
        EXPECT_LT(at, (last + 1)->start);
    }
}

TEST(Hold, ChannelNeverAcquiredSendsZeros) {
    Device dev;
    dev.PowerOn(kSignals);
    dev.Command(32, 1);
    dev.Command(20, 2);
    const auto frames = dev.TakeFrames(3, 2 * kTicksPerSecond);
    ASSERT_EQ(frames.size(), 3u);
    for (const Frame& f : frames) {
        EXPECT_EQ(f.Channel(), 2);
        EXPECT_TRUE(f.TrailerOk());
        EXPECT_TRUE(std::all_of(f.bytes.begin(), f.bytes.begin() + 256, [](std::uint8_t b) { return b == 0; }));
    }
}

// Output RB5 toggles once at every channel probe, of an enabled channel or
// not: counted from the register writes between two frames.
struct ProbeCase {
    std::vector<int> enable;
    std::array<int, 3> togglesBefore;  // by the channel of the frame that follows
};

class ProbePulses : public ::testing::TestWithParam<ProbeCase> {};

// RB5 toggles in (from, to), and whether anything else wrote LATB.
int Toggles(const std::vector<kxsim::TraceEntry>& trace, kxsim::Tick from, kxsim::Tick to, bool& otherWrites) {
    int n = 0;
    for (const kxsim::TraceEntry& e : trace) {
        if (e.reg != kxsim::Reg::LATB || e.tick <= from || e.tick >= to) continue;
        if (e.kind == kxsim::AccessKind::Inv && e.value == 0x20)
            ++n;
        else
            otherWrites = true;
    }
    return n;
}

TEST_P(ProbePulses, OneTogglePerChannelProbedBeforeEachFrame) {
    const auto& c = GetParam();
    Device dev;
    dev.PowerOn(kSignals);
    for (int ch : c.enable) dev.Command(20, ch);
    dev.TakeFrames(1, 3 * kTicksPerSecond);
    dev.machine().EnableTrace(true);
    const auto frames = dev.TakeFrames(5, 3 * kTicksPerSecond);
    ASSERT_EQ(frames.size(), 5u);
    bool other = false;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i << " of CH" << frames[i].Channel() + 1);
        EXPECT_EQ(Toggles(dev.machine().Trace(), frames[i - 1].end, frames[i].start, other),
                  c.togglesBefore[static_cast<std::size_t>(frames[i].Channel())]);
        // None while a cycle records or sends.
        EXPECT_EQ(Toggles(dev.machine().Trace(), frames[i].start - 1, frames[i].end + 1, other), 0);
    }
    EXPECT_FALSE(other) << "only the toggle touches RB5's latch";
}

INSTANTIATE_TEST_SUITE_P(Channels, ProbePulses,
                         ::testing::Values(ProbeCase{{2}, {0, 0, 3}}, ProbeCase{{0, 2}, {1, 0, 2}},
                                           ProbeCase{{1}, {0, 3, 0}}, ProbeCase{{0, 1, 2}, {1, 1, 1}}));

TEST(ProbePulses, WithEveryChannelOffTheProbesGoOnUntilOneIsSwitchedOn) {
    Device dev;
    dev.PowerOn(kSignals);
    dev.Command(20, 0);
    dev.TakeFrames(2, 2 * kTicksPerSecond);
    Apply(dev, 21, 0);
    kxsim::Machine& m = dev.machine();
    m.EnableTrace(true);
    bool other = false;
    // Two stretches of a millisecond each: the toggling never stops.
    for (int n = 0; n < 2; ++n) {
        m.ClearTrace();
        const kxsim::Tick from = m.Now();
        EXPECT_TRUE(dev.RunFor(kxsim::Microseconds(1000)).empty());
        EXPECT_GT(Toggles(m.Trace(), from - 1, m.Now() + 1, other), 10) << "stretch " << n;
    }
    EXPECT_FALSE(other);
    // A channel switched on meanwhile is found by the next probe.
    m.ClearTrace();
    const kxsim::Tick in = dev.Command(20, 1);
    const auto frames = dev.TakeFrames(3, 2 * kTicksPerSecond);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(Channels(frames), (std::vector<int>{1, 1, 1}));
    // The probes stop once it is found: only the cycle's own ones follow.
    EXPECT_EQ(Toggles(m.Trace(), frames[0].end, frames[1].start, other), 3);
    EXPECT_EQ(Toggles(m.Trace(), frames[1].end, frames[2].start, other), 3);
    EXPECT_EQ(Toggles(m.Trace(), in + kxsim::Microseconds(100), frames[0].start, other), 0);
}

// The post-trigger fill: 126 blocks of 8 samples, counted from the block in
// progress when the trigger wait ended, whether an edge or the time-out
// ended it. Watched in the firmware's own capture state: the fill begins
// where CapCnt starts again from 0 after the pre-trigger fill, and ends
// where the converter's interrupt is switched off.
struct PostFillCase {
    int row;
    bool edge;  // a crossing ends the wait; otherwise it times out
    // Shown by Google Test and in CTest's names (not the record's bytes).
    friend void PrintTo(const PostFillCase& c, std::ostream* os) {
        *os << "row " << c.row << (c.edge ? ", an edge" : ", the time-out");
    }
};

class PostTriggerFill : public ::testing::TestWithParam<PostFillCase> {};

TEST_P(PostTriggerFill, ExactlyTheFillAfterTheBlockInProgress) {
    const PostFillCase c = GetParam();
    const double hz = 1.0 / (300.0 * 0.8e-6 * (1 << c.row));
    Device dev;
    dev.PowerOn({c.edge ? Signal::Sine(hz, 1.0, 0.37) : Signal::Dc(0.5), Signal::Dc(0.0), Signal::Dc(0.0)});
    dev.Command(1, c.row);
    dev.Command(20, 0);
    dev.TakeFrames(1, 5 * kTicksPerSecond);  // the ground is measured: the threshold sits at the bias

    kxsim::Machine& m = dev.machine();
    const auto adcOn = [&m] { return (m.chip().Peek(kxsim::Reg::IEC0, m.Now()) & (1u << 28)) != 0; };
    const unsigned vector = kxsim::InfoOf(kxsim::Irq::Adc).vector;
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE("cycle " + std::to_string(n));
        CapSys[0].TrgIdx = 0xFFFFFFFFu;  // no index a wait can return
        ASSERT_TRUE(m.RunUntil([&] { return adcOn() && CapCnt >= 127; }, 5 * kTicksPerSecond)) << "pre-trigger fill";
        ASSERT_TRUE(m.RunUntil([&] { return CapCnt < 127; }, 5 * kTicksPerSecond)) << "trigger wait";
        const std::uint32_t waitEnd = CapIdx;
        const std::uint32_t trgIdx = CapSys[0].TrgIdx;
        const std::uint64_t entries = m.HandlerEntries(vector);
        ASSERT_TRUE(m.RunUntil([&] { return !adcOn(); }, 5 * kTicksPerSecond)) << "post-trigger fill";
        EXPECT_EQ(m.HandlerEntries(vector) - entries, 126u);
        EXPECT_EQ((CapIdx - waitEnd) & kRingMask, 1008u)
            << "write index " << CapIdx << ", at the wait's end " << waitEnd;
        if (c.edge) {
            // The edge falls in the block before the one in progress or in
            // that one.
            EXPECT_LT((waitEnd + 8u - trgIdx) & kRingMask, 16u) << "trigger index " << trgIdx;
        } else {
            EXPECT_EQ(trgIdx, waitEnd) << "a time-out stands the write index in for the trigger";
        }
        ASSERT_EQ(dev.TakeFrames(1, 5 * kTicksPerSecond).size(), 1u);
    }
}

// Every sweep row ends its wait on an edge (each row has its own fill in
// its table); the fastest and the slowest also on the time-out.
INSTANTIATE_TEST_SUITE_P(EdgeAndTimeOut, PostTriggerFill,
                         ::testing::Values(PostFillCase{0, true}, PostFillCase{1, true}, PostFillCase{2, true},
                                           PostFillCase{3, true}, PostFillCase{4, true}, PostFillCase{5, true},
                                           PostFillCase{0, false}, PostFillCase{5, false}),
                         [](const ::testing::TestParamInfo<PostFillCase>& i) {
                             return "row" + std::to_string(i.param.row) + (i.param.edge ? "_edge" : "_timeout");
                         });

}  // namespace
