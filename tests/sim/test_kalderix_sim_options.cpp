// kalderix-sim's own pieces without the simulation: the command line and the
// line noise on the device-to-viewer direction.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "kalderix_sim/adapter_packets.h"
#include "kalderix_sim/line_noise.h"
#include "kalderix_sim/options.h"
#include "kalderix_sim/program.h"

namespace {

using kxprog::NoiseKind;
using kxprog::ParseArgs;
using kxprog::Wave;

TEST(SimProgramArgs, DefaultsGiveThreeSignals) {
    const auto r = ParseArgs({});
    ASSERT_TRUE(r.ok) << r.error;
    const auto& o = r.options;
    EXPECT_EQ(o.channel[0].wave, Wave::Sine);
    EXPECT_DOUBLE_EQ(o.channel[0].frequencyHz, 1000.0);
    EXPECT_DOUBLE_EQ(o.channel[0].amplitudeV, 1.0);
    EXPECT_EQ(o.channel[1].wave, Wave::Square);
    EXPECT_DOUBLE_EQ(o.channel[1].frequencyHz, 2500.0);
    EXPECT_DOUBLE_EQ(o.channel[1].amplitudeV, 0.5);
    EXPECT_EQ(o.channel[2].wave, Wave::Triangle);
    EXPECT_DOUBLE_EQ(o.channel[2].frequencyHz, 400.0);
    EXPECT_DOUBLE_EQ(o.channel[2].amplitudeV, 0.8);
    EXPECT_FALSE(o.fast);
    EXPECT_FALSE(o.seconds.has_value());
    EXPECT_TRUE(o.link.empty());
    EXPECT_EQ(o.lineNoiseRate, 0.0);
    EXPECT_EQ(o.noiseKind, NoiseKind::Mixed);
}

TEST(SimProgramArgs, EveryOptionInBothSpellings) {
    const auto a = ParseArgs({"--ch2", "noise:20000:0.3", "--ch3=dc:0:-0.4", "--ch1", "Triangle:50:2", "--link",
                              "/tmp/x", "--fast", "--seconds", "2.5", "--line-noise=0.01", "--noise-kind", "drop",
                              "--noise-seed=18446744073709551615"});
    ASSERT_TRUE(a.ok) << a.error;
    const auto& o = a.options;
    EXPECT_EQ(o.channel[0].wave, Wave::Triangle);
    EXPECT_DOUBLE_EQ(o.channel[0].frequencyHz, 50.0);
    EXPECT_DOUBLE_EQ(o.channel[0].amplitudeV, 2.0);
    EXPECT_EQ(o.channel[1].wave, Wave::Noise);
    EXPECT_EQ(o.channel[2].wave, Wave::Dc);
    EXPECT_DOUBLE_EQ(o.channel[2].amplitudeV, -0.4);
    EXPECT_EQ(o.link, "/tmp/x");
    EXPECT_TRUE(o.fast);
    ASSERT_TRUE(o.seconds.has_value());
    EXPECT_DOUBLE_EQ(*o.seconds, 2.5);
    EXPECT_DOUBLE_EQ(o.lineNoiseRate, 0.01);
    EXPECT_EQ(o.noiseKind, NoiseKind::Drop);
    EXPECT_EQ(o.noiseSeed, 18446744073709551615ull);
}

TEST(SimProgramArgs, NumbersAreDecimalInEveryForm) {
    const std::pair<const char*, double> cases[] = {{"2", 2.0},     {"+2", 2.0},     {"0.25", 0.25},
                                                    {".5", 0.5},    {"3.", 3.0},     {"1e1", 10.0},
                                                    {"25E-1", 2.5}, {"1.5e+0", 1.5}, {"007", 7.0}};
    for (const auto& [text, value] : cases) {
        const auto r = ParseArgs({"--seconds", text});
        ASSERT_TRUE(r.ok) << text << ": " << r.error;
        ASSERT_TRUE(r.options.seconds.has_value()) << text;
        EXPECT_DOUBLE_EQ(*r.options.seconds, value) << text;
    }
}

TEST(SimProgramArgs, LaterOptionWinsAndHelpIsSeen) {
    const auto r = ParseArgs({"--ch1", "sine:10:1", "--ch1", "square:20:0.5", "--help"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.channel[0].wave, Wave::Square);
    EXPECT_TRUE(r.options.help);
    EXPECT_NE(kxprog::Usage().find("--line-noise"), std::string::npos);
}

struct BadArgs {
    std::vector<std::string> args;
    const char* mentions;  // the message names what is wrong
};

TEST(SimProgramArgs, BadArgumentsAreRefusedWithAReason) {
    const BadArgs cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"stray"}, "stray"},
        {{"--ch1"}, "needs a value"},
        {{"--ch4", "sine:1:1"}, "--ch4"},
        {{"--ch1", "sine"}, "WAVE:FREQUENCY_HZ:AMPLITUDE_V"},
        {{"--ch1", "sine:1000"}, "WAVE:FREQUENCY_HZ:AMPLITUDE_V"},
        {{"--ch1", "sine:1000:1:2"}, "WAVE:FREQUENCY_HZ:AMPLITUDE_V"},
        {{"--ch1", "saw:1000:1"}, "saw"},
        {{"--ch1", ":1000:1"}, "wave"},
        {{"--ch2", "sine:abc:1"}, "abc"},
        {{"--ch2", "sine::1"}, "frequency"},
        {{"--ch2", "sine:1000:"}, "amplitude"},
        {{"--ch2", "sine:1000:1V"}, "1V"},
        {{"--ch2", "sine:nan:1"}, "nan"},
        {{"--ch2", "sine:inf:1"}, "inf"},
        {{"--ch2", "sine:1e400:1"}, "1e400"},
        {{"--ch3", "sine:0:1"}, "frequency"},
        {{"--ch3", "square:-5:1"}, "frequency"},
        {{"--ch3", "triangle:2e6:1"}, "frequency"},
        {{"--ch3", "sine:1000:-1"}, "amplitude"},
        {{"--ch3", "sine:1000:3.4"}, "amplitude"},
        {{"--ch3", "dc:0:-3.5"}, "amplitude"},
        {{"--ch3", "dc:-1:1"}, "frequency"},
        {{"--link"}, "needs a value"},
        {{"--link="}, "--link"},
        {{"--seconds", "0"}, "--seconds"},
        {{"--seconds", "-1"}, "--seconds"},
        {{"--seconds", "ten"}, "ten"},
        {{"--seconds", " 5"}, "--seconds"},
        {{"--seconds", "2e6"}, "--seconds"},
        {{"--seconds", "1e300"}, "--seconds"},
        {{"--seconds=1000000.5"}, "--seconds"},
        {{"--line-noise", "1.5"}, "--line-noise"},
        {{"--line-noise", "-0.1"}, "--line-noise"},
        {{"--noise-kind", "flip"}, "flip"},
        {{"--noise-seed", "-1"}, "--noise-seed"},
        {{"--noise-seed", "12x"}, "12x"},
        {{"--noise-seed", "18446744073709551616"}, "--noise-seed"},
        {{"--ch2", "sine:0x10:1"}, "0x10"},
        {{"--ch2", "sine:1000:0x1p-2"}, "0x1p-2"},
        {{"--seconds", "0x1p3"}, "0x1p3"},
        {{"--seconds", "1e"}, "1e"},
        {{"--seconds", "."}, "--seconds"},
        {{"--seconds", "1,5"}, "1,5"},
        {{"--line-noise", "0x0"}, "--line-noise"},
        {{"--fast=1"}, "takes no value"},
        {{"--help=yes"}, "takes no value"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += "[" + a + "]";
        const auto r = ParseArgs(c.args);
        EXPECT_FALSE(r.ok) << joined;
        EXPECT_NE(r.error.find(c.mentions), std::string::npos) << joined << " -> " << r.error;
    }
}

std::vector<std::uint8_t> Stream(std::size_t n) {
    std::vector<std::uint8_t> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return s;
}

std::vector<std::uint8_t> Through(kxprog::LineNoise& noise, const std::vector<std::uint8_t>& in) {
    std::vector<std::uint8_t> out;
    for (auto b : in) noise.Pass(b, out);
    return out;
}

TEST(SimProgramLineNoise, RateZeroPassesEverythingUnchanged) {
    kxprog::LineNoise noise(0.0, NoiseKind::Mixed, 7);
    const auto in = Stream(5000);
    EXPECT_EQ(Through(noise, in), in);
}

TEST(SimProgramLineNoise, SameSeedSameDisturbancesOtherSeedOthers) {
    const auto in = Stream(20000);
    kxprog::LineNoise a(0.05, NoiseKind::Mixed, 42), b(0.05, NoiseKind::Mixed, 42), c(0.05, NoiseKind::Mixed, 43);
    const auto oa = Through(a, in), ob = Through(b, in), oc = Through(c, in);
    EXPECT_EQ(oa, ob);
    EXPECT_NE(oa, oc);
    EXPECT_NE(oa, in);
}

// Each kind does only its own damage, at about the asked rate.
TEST(SimProgramLineNoise, EachKindDoesItsOwnDamageAtTheRate) {
    const std::size_t n = 40000;
    const double rate = 0.02;
    const auto in = Stream(n);
    {
        kxprog::LineNoise noise(rate, NoiseKind::Corrupt, 1);
        const auto out = Through(noise, in);
        ASSERT_EQ(out.size(), n);
        std::size_t changed = 0;
        for (std::size_t i = 0; i < n; ++i) changed += out[i] != in[i];
        EXPECT_EQ(changed, noise.Corrupted());
        EXPECT_NEAR(static_cast<double>(changed) / n, rate, rate * 0.25);
    }
    {
        kxprog::LineNoise noise(rate, NoiseKind::Drop, 1);
        const auto out = Through(noise, in);
        EXPECT_EQ(out.size(), n - noise.Dropped());
        EXPECT_NEAR(static_cast<double>(noise.Dropped()) / n, rate, rate * 0.25);
        // What is left is the stream with bytes taken out, in order.
        std::size_t j = 0;
        for (std::size_t i = 0; i < n && j < out.size(); ++i)
            if (in[i] == out[j]) ++j;
        EXPECT_EQ(j, out.size());
    }
    {
        kxprog::LineNoise noise(rate, NoiseKind::Insert, 1);
        const auto out = Through(noise, in);
        EXPECT_EQ(out.size(), n + noise.Inserted());
        EXPECT_NEAR(static_cast<double>(noise.Inserted()) / n, rate, rate * 0.25);
        std::size_t j = 0;
        for (std::size_t i = 0; i < out.size() && j < n; ++i)
            if (out[i] == in[j]) ++j;
        EXPECT_EQ(j, n);
    }
    {
        kxprog::LineNoise noise(rate, NoiseKind::Mixed, 1);
        Through(noise, in);
        EXPECT_GT(noise.Corrupted(), 0u);
        EXPECT_GT(noise.Dropped(), 0u);
        EXPECT_GT(noise.Inserted(), 0u);
        const double total = static_cast<double>(noise.Corrupted() + noise.Dropped() + noise.Inserted());
        EXPECT_NEAR(total / n, rate, rate * 0.25);
    }
}

TEST(SimProgramLineNoise, RateOneDisturbsEveryByte) {
    kxprog::LineNoise noise(1.0, NoiseKind::Drop, 3);
    EXPECT_TRUE(Through(noise, Stream(100)).empty());
}

// Pacing works on the time points it is given, so it is checked here with
// made-up ones: simulated time follows the wall clock from where it started,
// a lag beyond kMaxLag is forgiven rather than caught up in a burst.
// Nanoseconds between two time points.
long long Apart(kxprog::Pacer::Clock::time_point a, kxprog::Pacer::Clock::time_point b) {
    return std::llabs(std::chrono::duration_cast<std::chrono::nanoseconds>(a - b).count());
}

TEST(SimProgramPacer, FollowsTheWallClockAndForgivesALargeLag) {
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
TEST(SimProgramFastSlicer, SlicesFitTheWallTimeAndGrowByAtMostTwice) {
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

// The adapter hands over whole packets as soon as they are full and a
// burst's tail once its oldest byte has waited the latency time; every
// byte comes out once, in order, and none is held much beyond the latency.
// Fed as the run loop feeds it: frames of 267 bytes at 57600 baud, 50 ms
// apart, looked at after every 1 ms slice.
TEST(SimProgramAdapterPackets, FullPacketsAtOnceTailsAfterTheLatency) {
    using kxprog::AdapterPackets;
    constexpr kxsim::Tick kByte = kxsim::kTicksPerSecond * 10 / 57600;
    constexpr kxsim::Tick kSlice = kxsim::Milliseconds(1);
    std::vector<std::pair<kxsim::Tick, std::uint8_t>> line;  // arrival, value
    for (int f = 0; f < 4; ++f)
        for (int i = 0; i < 267; ++i)
            line.emplace_back(kxsim::Milliseconds(50) * f + kByte * (i + 1), static_cast<std::uint8_t>(f * 31 + i));

    AdapterPackets a;
    std::vector<std::uint8_t> got;
    std::size_t next = 0, handovers = 0;
    for (kxsim::Tick now = kSlice; now <= kxsim::Milliseconds(250); now += kSlice) {
        for (; next < line.size() && line[next].first <= now; ++next) a.Add(line[next].second, line[next].first);
        std::vector<std::uint8_t> out;
        const std::size_t heldBefore = a.Held();
        a.TakeDue(now, out);
        EXPECT_EQ(a.Held() + out.size(), heldBefore);
        if (out.empty()) continue;
        ++handovers;
        const std::size_t first = got.size();
        got.insert(got.end(), out.begin(), out.end());
        const bool tail = a.Held() == 0 && out.size() % AdapterPackets::kPacketBytes != 0;
        if (!tail) {
            EXPECT_EQ(out.size() % AdapterPackets::kPacketBytes, 0u) << "at " << now;
        }
        const kxsim::Tick oldest = line[first].first;
        if (tail) {
            EXPECT_GE(now - oldest, AdapterPackets::kLatency) << "tail handed over early at " << now;
        }
        EXPECT_LT(now - oldest, AdapterPackets::kLatency + kSlice + AdapterPackets::kPacketBytes * kByte)
            << "held too long at " << now;
    }
    ASSERT_EQ(got.size(), line.size());
    for (std::size_t i = 0; i < line.size(); ++i) ASSERT_EQ(got[i], line[i].second) << "byte " << i;
    EXPECT_EQ(a.Held(), 0u);
    // Four packets and a tail a frame at most: a few hand-overs, not 267.
    EXPECT_LE(handovers, 4u * 5u);

    a.Add(7, 0);
    a.Add(8, 1);
    std::vector<std::uint8_t> rest;
    a.TakeDue(2, rest);
    EXPECT_TRUE(rest.empty());
    a.TakeAll(rest);
    EXPECT_EQ(rest, (std::vector<std::uint8_t>{7, 8}));
    EXPECT_EQ(a.Held(), 0u);
}

TEST(SimProgramSignals, EachSignalOptionBecomesTheBoardSource) {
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
