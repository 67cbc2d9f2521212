// The acquisition cycle on the simulated board, with the firmware's own main:
// frames and their trailer, channel round robin, hold, the trigger position
// for every sweep row, both polarities and each trigger channel, time-outs,
// the trigger-threshold duty and the timing of the cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "acquisition.h"
#include "capture.h"
#include "settings.h"
#include "sim.h"

using namespace kxsim;

namespace {

constexpr size_t kFrameBytes = 267;

struct Frame {
    std::vector<std::uint8_t> b;
    Tick start = 0, end = 0;  // first start bit, last stop bit
    int Channel() const { return b[258]; }
    int Ground() const { return b[259]; }
    int Top() const { return b[256] | b[257] << 8; }
};

// Sample period of a sweep row, in ticks.
constexpr Tick SampleTicks(int row) { return 32 << row; }

// The firmware's data back to its reset state: each test starts as the chip
// does after its start-up code (only needed when several tests share one
// process).
void ClearFirmwareRam() {
    for (volatile t_Setting* s : {&Setting, &NextSetting}) {
        s->Sweep = 0;
        s->TrgChn = 0;
        s->DspEnsmall = 0;
        s->DspTopIdx = 0;
        s->TriggerLevel = 0;
        s->GndLevel = 0;
        s->TriggerPolarity = 0;
        s->DataHold = 0;
        for (auto& e : s->ChnEnable) e = 0;
    }
    for (auto& c : CapSys) {
        for (auto& v : c.CapBuf) v = 0;
        c.TrgIdx = 0;
    }
    CrntCapSys = &CapSys[0];
    CapIdx = 0;
    CapCnt = 0;
    CrtSwpCtl = &SwpCtlBuf[0];
    CrtMsrChn = &MsrChnBuf[0];
    CrtTrgChn = &TrgChnBuf[0];
    MesuredGndLevel = 0;
}

class Acquisition : public ::testing::Test {
protected:
    Machine& m = Machine::Get();

    void SetUp() override {
        m.Reset();
        ClearFirmwareRam();
        InstallFirmware(m);
    }
    void TearDown() override { m.Reset(); }

    void Start() {
        m.StartFirmware();
        m.RunFor(Microseconds(200));  // start-up is done well within this
    }
    void Cmd(std::uint8_t code, std::uint16_t val) {
        m.Send({code, static_cast<std::uint8_t>(val & 0xFF), static_cast<std::uint8_t>(val >> 8), 255});
    }
    // Runs until n complete frames (counted from the first byte the device
    // ever sent) are out, or the limit passes.
    std::vector<Frame> Frames(size_t n, Tick limit) {
        m.RunUntil([&] { return m.Transmitted().size() >= n * kFrameBytes; }, limit);
        std::vector<Frame> out;
        const auto& tx = m.Transmitted();
        for (size_t f = 0; (f + 1) * kFrameBytes <= tx.size(); ++f) {
            Frame fr;
            for (size_t i = 0; i < kFrameBytes; ++i) fr.b.push_back(tx[f * kFrameBytes + i].value);
            fr.start = tx[f * kFrameBytes].start;
            fr.end = tx[(f + 1) * kFrameBytes - 1].end;
            out.push_back(fr);
        }
        return out;
    }
    std::uint32_t Reg32(Reg r) { return m.chip().Peek(r, m.Now()); }
};

// ---- frame format ----------------------------------------------------------

TEST_F(Acquisition, TrailerCarriesWindowStartChannelGroundAndMarker) {
    Start();
    for (const int top : {0, 896, 4096}) {
        Cmd(kCmdDspTopIdx, static_cast<std::uint16_t>(top));
        Cmd(kCmdChnOn, 1);
        const size_t before = m.Transmitted().size() / kFrameBytes;
        // The frame after the one in progress carries the new window start.
        const auto f = Frames(before + 2, Milliseconds(400));
        ASSERT_GE(f.size(), before + 2) << "window start " << top;
        const Frame& fr = f.back();
        EXPECT_EQ(fr.b[256], top & 0xFF) << "window start " << top;
        EXPECT_EQ(fr.b[257], top >> 8) << "window start " << top;
        EXPECT_EQ(fr.Channel(), 1);
        // The bias output runs at duty 128 of 256: half the supply on AN9.
        EXPECT_GE(fr.Ground(), 127);
        EXPECT_LE(fr.Ground(), 128);
        for (int i = 260; i <= 265; ++i) EXPECT_EQ(fr.b[i], 0) << "byte " << i;
        EXPECT_EQ(fr.b[266], kEndOfFrame);
    }
}

TEST_F(Acquisition, GroundByteFollowsTheBiasOutput) {
    Start();
    Cmd(kCmdGndLevel, 200);
    Cmd(kCmdChnOn, 0);
    const auto f = Frames(2, Milliseconds(400));
    ASSERT_EQ(f.size(), 2u);
    // 200 of 256 of the supply, read back on AN9 as the top 8 of 10 bits.
    EXPECT_GE(f[1].Ground(), 199);
    EXPECT_LE(f[1].Ground(), 200);
    EXPECT_EQ(Reg32(Reg::OC3RS), 200u);
}

// ---- start of operation, round robin ------------------------------------------

TEST_F(Acquisition, NothingIsSentUntilAChannelIsSwitchedOn) {
    m.EnableTrace(true);
    Start();
    m.RunFor(Milliseconds(120));
    EXPECT_TRUE(m.Transmitted().empty());
    // The loop keeps probing: RB5 toggles, the converter stays off.
    size_t toggles = 0;
    for (const auto& t : m.Trace())
        if (t.reg == Reg::LATB && t.kind == AccessKind::Inv && t.value == 0x20) ++toggles;
    EXPECT_GT(toggles, 100u);
    EXPECT_EQ(Reg32(Reg::AD1CON1) & 0x8000u, 0u);
    // Both PWM outputs keep what start-up gave them.
    EXPECT_EQ(Reg32(Reg::OC3RS), 128u);
    EXPECT_EQ(Reg32(Reg::OC4RS), 10u);
    m.EnableTrace(false);

    Cmd(kCmdChnOn, 0);
    const auto f = Frames(1, Milliseconds(200));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].Channel(), 0);
}

TEST_F(Acquisition, EnabledChannelsTakeTurnsFrameByFrame) {
    const std::vector<std::vector<int>> sets{{2}, {0, 2}, {1, 2}, {0, 1, 2}};
    // Signals that cross the level, so no cycle waits for a time-out.
    for (int ch = 0; ch < 3; ++ch) m.SetChannel(ch, Signal::Sine(5000 + 1000 * ch, 1.0));
    Start();
    for (const auto& set : sets) {
        for (int c = 0; c < 3; ++c) Cmd(std::find(set.begin(), set.end(), c) != set.end() ? kCmdChnOn : kCmdChnOff, c);
        const size_t skip = m.Transmitted().size() / kFrameBytes + 1;  // the frame in progress may be of the old set
        const auto f = Frames(skip + 6, Milliseconds(800));
        ASSERT_EQ(f.size(), skip + 6);
        std::string seq;
        for (size_t i = skip; i < f.size(); ++i) seq += std::to_string(f[i].Channel());
        for (size_t i = skip + 1; i < f.size(); ++i) {
            // The next enabled channel after the one served last, cyclically.
            const int prev = f[i - 1].Channel();
            int want = -1;
            for (int d = 1; d <= 3 && want < 0; ++d)
                if (std::find(set.begin(), set.end(), (prev + d) % 3) != set.end()) want = (prev + d) % 3;
            EXPECT_EQ(f[i].Channel(), want) << "frames " << seq;
        }
    }
}

// ---- hold ------------------------------------------------------------------------

TEST_F(Acquisition, HoldResendsTheStoredCapturesThroughTheCurrentWindow) {
    m.SetChannel(0, Signal::Sine(2000, 1.0));
    m.SetChannel(1, Signal::Triangle(700, 0.8));
    Start();
    Cmd(kCmdChnOn, 0);
    Cmd(kCmdChnOn, 1);
    auto f = Frames(4, Milliseconds(500));
    ASSERT_EQ(f.size(), 4u);
    const int lastGround = f.back().Ground();

    Cmd(kCmdDataHold, 1);
    size_t n = f.size() + 1;  // the frame in progress was acquired
    f = Frames(n + 4, Milliseconds(500));
    ASSERT_EQ(f.size(), n + 4);
    const std::uint64_t adcAfterFirst = m.HandlerEntries(23);
    // Held frames: the channels still alternate, each repeats itself exactly,
    // the ground byte keeps the last measured value, and nothing is recorded.
    EXPECT_NE(f[n].Channel(), f[n + 1].Channel());
    EXPECT_EQ(f[n].b, f[n + 2].b);
    EXPECT_EQ(f[n + 1].b, f[n + 3].b);
    for (size_t i = n; i < f.size(); ++i) EXPECT_EQ(f[i].Ground(), lastGround);
    const Frame held0 = f[n].Channel() == 0 ? f[n] : f[n + 1];

    // A new window over the held capture: every sample, no decimation, and
    // the start moved by 10 ring entries.
    Cmd(kCmdDspEnsmall, 1);
    Cmd(kCmdDspTopIdx, 896 + 10);
    n = f.size() + 1;
    f = Frames(n + 2, Milliseconds(500));
    ASSERT_EQ(f.size(), n + 2);
    const Frame& now0 = f[n].Channel() == 0 ? f[n] : f[n + 1];
    ASSERT_EQ(now0.Channel(), 0);
    // Before: sample k was ring entry T - 128 + 2k; now sample j is T - 118 + j.
    for (int k = 5; k < 128; ++k) ASSERT_EQ(now0.b[2 * k - 10], held0.b[k]) << "held sample " << k;
    EXPECT_EQ(now0.Top(), 906);
    EXPECT_EQ(m.HandlerEntries(23), adcAfterFirst) << "the converter recorded during hold";
    EXPECT_EQ(Reg32(Reg::AD1CON1) & 0x8000u, 0u);
}

TEST_F(Acquisition, HoldOnAChannelNeverAcquiredSendsZeros) {
    m.SetChannel(2, Signal::Sine(3000, 1.0));
    Start();
    const std::uint64_t adc = m.HandlerEntries(23);
    Cmd(kCmdDataHold, 1);
    Cmd(kCmdChnOn, 2);
    const auto f = Frames(2, Milliseconds(300));
    ASSERT_EQ(f.size(), 2u);
    for (const auto& fr : f) {
        EXPECT_EQ(fr.Channel(), 2);
        EXPECT_TRUE(std::all_of(fr.b.begin(), fr.b.begin() + 256, [](std::uint8_t v) { return v == 0; }));
        EXPECT_EQ(fr.b[266], kEndOfFrame);
    }
    EXPECT_EQ(m.HandlerEntries(23), adc) << "a hold cycle recorded";
}

// ---- trigger position ----------------------------------------------------------------

struct TriggerCase {
    int row, polarity, channel;
};

void PrintTo(const TriggerCase& c, std::ostream* os) {
    *os << "row " << c.row << ", polarity " << c.polarity << ", trigger channel " << c.channel;
}

std::string Name(const ::testing::TestParamInfo<TriggerCase>& i) {
    return "row" + std::to_string(i.param.row) + "_pol" + std::to_string(i.param.polarity) + "_ch" +
           std::to_string(i.param.channel + 1);
}

class TriggerPosition : public Acquisition, public ::testing::WithParamInterface<TriggerCase> {};

// A sine of 400 samples per period on the trigger channel, centred on the
// bias; the other channels carry the same sine in opposite phase, so a
// comparator on the wrong input would trigger on the wrong slope. With every
// ring sample in the window and the trigger point 64 samples in, sample 64
// must be where the sine crosses the level (the measured ground) on the
// chosen slope, frame after frame.
TEST_P(TriggerPosition, TriggerSampleSitsOnTheCrossing) {
    const TriggerCase c = GetParam();
    const double hz = 40e6 / (400.0 * SampleTicks(c.row));
    for (int ch = 0; ch < 3; ++ch) m.SetChannel(ch, Signal::Sine(hz, 1.0, ch == c.channel ? 0.1 : 0.6));
    Start();
    Cmd(kCmdSweep, c.row);
    Cmd(kCmdTriggerPolarity, c.polarity);
    Cmd(kCmdTrgChn, c.channel);
    Cmd(kCmdDspEnsmall, 1);
    Cmd(kCmdDspTopIdx, 1024 - 64);
    Cmd(kCmdChnOn, c.channel);
    // The first frame runs with no ground measured yet (threshold at 0 V: a
    // time-out); every later one triggers, each right after a ground measurement.
    const auto f = Frames(4, Milliseconds(1500));
    ASSERT_EQ(f.size(), 4u);
    const bool rising = c.polarity == 0;
    for (size_t i = 1; i < f.size(); ++i) {
        const auto& s = f[i].b;
        const int level = f[i - 1].Ground();
        ASSERT_EQ(f[i].Channel(), c.channel);
        int beforeMax = 0, beforeMin = 255, afterMax = 0, afterMin = 255;
        for (int k = 40; k <= 62; ++k) beforeMax = std::max<int>(beforeMax, s[k]), beforeMin = std::min<int>(beforeMin, s[k]);
        for (int k = 66; k <= 88; ++k) afterMax = std::max<int>(afterMax, s[k]), afterMin = std::min<int>(afterMin, s[k]);
        if (rising) {
            EXPECT_LE(beforeMax, level) << "frame " << i << ": samples before the trigger point reach the level";
            EXPECT_GE(afterMin, level - 1) << "frame " << i << ": samples after the trigger point are below the level";
            EXPECT_GT(s[88] - s[40], 20) << "frame " << i << ": not a rising slope";
        } else {
            EXPECT_GE(beforeMin, level - 1) << "frame " << i << ": samples before the trigger point are below the level";
            EXPECT_LE(afterMax, level) << "frame " << i << ": samples after the trigger point reach the level";
            EXPECT_GT(s[40] - s[88], 20) << "frame " << i << ": not a falling slope";
        }
    }
    // The trace stands still.
    for (int k = 0; k < 256; ++k) ASSERT_NEAR(f[2].b[k], f[3].b[k], 2) << "sample " << k;
}

std::vector<TriggerCase> TriggerCases() {
    std::vector<TriggerCase> v;
    for (int row = 0; row < 6; ++row)
        for (int pol = 0; pol < 2; ++pol) v.push_back({row, pol, 0});
    for (int ch = 1; ch < 3; ++ch)
        for (int pol = 0; pol < 2; ++pol) v.push_back({2, pol, ch});
    return v;
}

INSTANTIATE_TEST_SUITE_P(EveryRowPolarityAndChannel, TriggerPosition, ::testing::ValuesIn(TriggerCases()), Name);

// ---- time-out, threshold duty, timing -----------------------------------------------

TEST_F(Acquisition, WithoutACrossingTheWaitTimesOutAndFramesKeepComing) {
    m.SetChannel(0, Signal::Dc(1.0));  // well above the level, never crosses
    Start();
    Cmd(kCmdChnOn, 0);
    const auto f = Frames(3, Milliseconds(1500));
    ASSERT_EQ(f.size(), 3u);
    for (const auto& fr : f) {
        EXPECT_EQ(fr.Channel(), 0);
        EXPECT_EQ(fr.b[266], kEndOfFrame);
    }
    // A steady input: every sample the same level, bias plus 1 V.
    EXPECT_NEAR(f[2].b[0], 128 + 1.0 / 3.3 * 256, 2);
}

TEST_F(Acquisition, TriggerDutyIsLimitedToThePwmRange) {
    Start();
    struct Case {
        int level, bias;
        std::uint32_t want;
    };
    // Bias 128 is measured as 127 or 128 on AN9; 255 as 254 or 255.
    for (const Case& c : {Case{0, 128, 0}, Case{255, 255, 256}, Case{130, 128, 0}}) {
        Cmd(kCmdTriggerLevel, c.level);
        Cmd(kCmdGndLevel, c.bias);
        Cmd(kCmdChnOn, 0);
        const size_t n = m.Transmitted().size() / kFrameBytes;
        Frames(n + 3, Milliseconds(1500));
        const std::uint32_t duty = Reg32(Reg::OC4RS);
        if (c.level == 130) {
            EXPECT_GE(duty, 129u);
            EXPECT_LE(duty, 130u);
        } else {
            EXPECT_EQ(duty, c.want) << "level " << c.level << ", bias " << c.bias;
        }
    }
}

TEST_F(Acquisition, BytesFollowBackToBackAndCyclesAddOnlyTheRecording) {
    for (const int row : {0, 5}) {
        const double hz = 40e6 / (400.0 * SampleTicks(row));
        m.SetChannel(0, Signal::Sine(hz, 1.0));
        Start();
        Cmd(kCmdSweep, row);
        Cmd(kCmdChnOn, 0);
        const auto f = Frames(4, Milliseconds(1500));
        ASSERT_EQ(f.size(), 4u);
        const auto& tx = m.Transmitted();
        const Tick byteTicks = 10 * 16 * 43;  // U1BRG 42
        for (size_t i = kFrameBytes + 1; i < 4 * kFrameBytes; ++i) {
            if (i % kFrameBytes == 0) continue;
            // Inside a frame the next start bit follows the last stop bit at once.
            ASSERT_EQ(tx[i].end - tx[i].start, byteTicks);
            ASSERT_LT(tx[i].start - tx[i - 1].end, Microseconds(10)) << "row " << row << ", byte " << i;
        }
        for (size_t i = 2; i < f.size(); ++i) {
            // Between frames: the 2024 samples recorded, the wait for the
            // crossing (at most one period, 400 samples) and the first block.
            const Tick gap = f[i].start - f[i - 1].end;
            EXPECT_GE(gap, 2024 * SampleTicks(row)) << "row " << row;
            EXPECT_LE(gap, (2024 + 400 + 16) * SampleTicks(row) + Microseconds(50)) << "row " << row;
            const double line = static_cast<double>(kFrameBytes * byteTicks);
            RecordProperty("row" + std::to_string(row) + "_frame_period_over_line_time",
                           std::to_string((f[i].end - f[i - 1].end) / line));
        }
        m.Reset();
        ClearFirmwareRam();
    }
}

}  // namespace
