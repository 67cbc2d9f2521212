// kalderix-sim's run loop pieces: the pacer that follows the wall clock, the
// flat-out slicer, and the signal options as the board's sources.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "kalderix_sim/options.h"
#include "kalderix_sim/program.h"

namespace {

using kxprog::Wave;

// Pacing works on the time points it is given, so it is checked here with
// made-up ones: simulated time follows the wall clock from where it started,
// a lag beyond kMaxLag is forgiven rather than caught up in a burst.
// Nanoseconds between two time points.
long long Apart(kxprog::Pacer::Clock::time_point a, kxprog::Pacer::Clock::time_point b) {
    return std::llabs(std::chrono::duration_cast<std::chrono::nanoseconds>(a - b).count());
}

TEST(KalderixSimPacer, FollowsTheWallClockAndForgivesALargeLag) {
    using kxprog::Pacer;
    using std::chrono::milliseconds;
    const auto w0 = Pacer::Clock::time_point{} + std::chrono::hours(1);
    const kxsim::Tick s0 = 123456;
    Pacer p(s0, w0);
    EXPECT_EQ(p.Target(s0, w0), s0);
    EXPECT_EQ(p.Target(s0, w0 + milliseconds(10)), s0 + kxsim::Milliseconds(10));
    // Ahead of the wall clock: the target stays where the wall clock is.
    EXPECT_EQ(p.Target(s0 + kxsim::Milliseconds(50), w0 + milliseconds(20)), s0 + kxsim::Milliseconds(20));
    EXPECT_LE(Apart(p.WallAt(s0 + kxsim::Milliseconds(30)), w0 + milliseconds(30)), 1000);
    EXPECT_EQ(p.Rebases(), 0u);

    // Half a second behind (a stopped process): go on from here instead.
    const kxsim::Tick behind = s0 + kxsim::Milliseconds(100);
    const auto late = w0 + milliseconds(600);
    EXPECT_EQ(p.Target(behind, late), behind);
    EXPECT_EQ(p.Rebases(), 1u);
    EXPECT_EQ(p.Target(behind, late + milliseconds(5)), behind + kxsim::Milliseconds(5));
    EXPECT_LE(Apart(p.WallAt(behind + kxsim::Milliseconds(5)), late + milliseconds(5)), 1000);
}

// Flat-out slices follow the wall time the last one took: a fast run grows
// them at most twofold a slice up to the longest, a slow one (an idle
// device) shrinks them at once to what fits the wall time, and no slice is
// shorter than the shortest.
TEST(KalderixSimFastSlicer, SlicesFitTheWallTimeAndGrowByAtMostTwice) {
    using kxprog::FastSlicer;
    using std::chrono::nanoseconds;
    const nanoseconds target = FastSlicer::kWall;
    FastSlicer s;
    EXPECT_EQ(s.Next(), FastSlicer::kMin);
    // 1000x real time: fitting would give kWall * 1000, far beyond twice.
    for (kxsim::Tick want : {2 * FastSlicer::kMin, 4 * FastSlicer::kMin, 8 * FastSlicer::kMin}) {
        const kxsim::Tick ran = s.Next();
        s.Ran(ran, nanoseconds(static_cast<long long>(kxsim::TicksToSeconds(ran) * 1e9 / 1000.0)));
        EXPECT_EQ(s.Next(), want);
    }
    for (int i = 0; i < 20; ++i) s.Ran(s.Next(), nanoseconds(1));
    EXPECT_EQ(s.Next(), FastSlicer::kMax);
    // 2x real time: the slice is what 2 x kWall simulates.
    s.Ran(s.Next(), nanoseconds(static_cast<long long>(kxsim::TicksToSeconds(s.Next()) * 1e9 / 2.0)));
    EXPECT_NEAR(static_cast<double>(s.Next()), 2.0 * kxsim::kTicksPerSecond * target.count() / 1e9, 2.0);
    // Far slower than real time: down to the shortest, not below.
    s.Ran(s.Next(), std::chrono::seconds(10));
    EXPECT_EQ(s.Next(), FastSlicer::kMin);
    // A slice that took no measurable time doubles.
    s.Ran(s.Next(), nanoseconds(0));
    EXPECT_EQ(s.Next(), 2 * FastSlicer::kMin);
}

TEST(KalderixSimSignals, EachSignalOptionBecomesTheBoardSource) {
    using kxprog::SignalOf;
    const auto sine = SignalOf({Wave::Sine, 1000, 1.0}, 0);
    EXPECT_EQ(sine.wave, kxsim::Wave::Sine);
    EXPECT_DOUBLE_EQ(sine.frequencyHz, 1000);
    EXPECT_DOUBLE_EQ(sine.amplitude, 1.0);
    const auto dc = SignalOf({Wave::Dc, 0, -0.4}, 1);
    EXPECT_NEAR(dc.Value(0), -0.4, 1e-12);
    EXPECT_NEAR(dc.Value(kxsim::kTicksPerSecond), -0.4, 1e-12);
    // Noise differs from channel to channel.
    const auto n0 = SignalOf({Wave::Noise, 50000, 0.5}, 0), n1 = SignalOf({Wave::Noise, 50000, 0.5}, 1);
    int same = 0;
    for (kxsim::Tick t = 0; t < 100 * 800; t += 800) same += n0.Value(t) == n1.Value(t);
    EXPECT_LT(same, 5);
    EXPECT_EQ(SignalOf({Wave::Square, 10, 0.5}, 2).wave, kxsim::Wave::Square);
    EXPECT_EQ(SignalOf({Wave::Triangle, 10, 0.5}, 2).wave, kxsim::Wave::Triangle);
}

}  // namespace
