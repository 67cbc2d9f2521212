// The flashed image's timing on the simulated core: what the chip around
// the core charges (RAM's wait state, which BMXCON switches, through its
// companions too), and the image's timing as a whole, pinned as numbers as
// the golden digest pins the stream: the first frame's start after reset
// and the frame period on every sweep row.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness/device.h"
#include "image/image_processor.h"
#include "image_bench_fixture.h"
#include "mips_asm.h"

namespace {

using namespace mips;
using kxharness::Frame;
using kximage::Bench;
using kximage::kStartUp;
using kxsim::Signal;
using kxsim::Tick;

constexpr u32 kMain = 0x9D000CCC;  // main in the build's image (checked below)

TEST(ImageTiming, RamWaitStateFollowsBmxconWrittenThroughItsCompanions) {
    // main's first instructions replaced: the case's writes to BMXCON
    // (0xBF882000) or its CLR, SET and INV companions, then 16 loads from
    // RAM between two reads of Count, then a breakpoint. A load takes one
    // clock, two with the wait state (BMXWSDRM, bit 6, set at reset): 17 or
    // 33 clocks between the reads, 8 or 9 counts, or 16 or 17.
    struct Write {
        u32 offset, value;
    };
    struct Case {
        const char* name;
        std::vector<Write> writes;
        bool waits;
    };
    const std::vector<Case> cases = {
        {"the reset value", {}, true},
        {"BMXCONCLR of BMXWSDRM, as the start-up does", {{4, 0x40}}, false},
        {"BMXCONCLR, then BMXCONSET", {{4, 0x40}, {8, 0x40}}, true},
        {"BMXCONINV of the set bit", {{0xC, 0x40}}, false},
        {"BMXCONINV twice", {{0xC, 0x40}, {0xC, 0x40}}, true},
        {"BMXCON written without it", {{0, 0x001F0001}}, false},
        {"BMXCON written with it, after a clear", {{4, 0x40}, {0, 0x001F0041}}, true},
        {"BMXCONCLR of another bit", {{4, 0x01}}, true},
        {"BMXCONSET of another bit, after a clear", {{4, 0x40}, {8, 0x01}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(true);
        ASSERT_EQ(b.img->symbols().Find("main"), kMain) << "the address below is main's";
        std::vector<u32> code = {lui(t0, 0xBF88)};
        for (const Write& w : c.writes) {
            Li(code, t1, w.value);
            code.push_back(sw(t1, static_cast<int>(0x2000 + w.offset), t0));
        }
        code.insert(code.end(), {lui(t4, 0x8000), mfc0(t2, 9)});
        for (int k = 0; k < 16; ++k) code.push_back(lw(t5, 0x100, t4));
        code.insert(code.end(), {mfc0(t3, 9), sdbbp});
        b.Patch(kMain, code);
        b.dev.PowerOn({Signal::Dc(0), Signal::Dc(0), Signal::Dc(0)});
        const std::string what = b.RunToFailure(kxsim::Milliseconds(5));
        ASSERT_NE(what.find("debug breakpoint"), std::string::npos) << what;
        const u32 counts = b.img->core().Reg(t3) - b.img->core().Reg(t2);
        if (c.waits) {
            EXPECT_TRUE(counts == 16 || counts == 17) << counts << " counts";
        } else {
            EXPECT_TRUE(counts == 8 || counts == 9) << counts << " counts";
        }
    }
}

// ---- the image's timing as a whole ------------------------------------------------

// A sine that triggers soon after the pre-trigger fill (8 periods a
// capture), as the timing benchmark runs it.
Signal TriggeringSine(int row) { return Signal::Sine(8.0 / (2048.0 * 0.8e-6 * (1 << row)), 1.0); }

struct Timing {
    Tick first;   // the first frame's start bit, from reset
    Tick period;  // from the third frame's start to the fourth's
};

// Power-on, start-up, then the row and CH1 on (both packets as the viewer
// sends them); the first four frames.
Timing Measure(const Signal& ch1, int row) {
    Bench b(true);
    b.dev.PowerOn({ch1, Signal::Dc(0.0), Signal::Dc(0.0)});
    b.m.RunFor(kStartUp);
    b.dev.Command(1, row);  // sweep row
    b.dev.Command(20, 0);   // CH1 on
    const std::vector<Frame> f = b.dev.TakeFrames(4, 10 * kxsim::kTicksPerSecond);
    EXPECT_EQ(f.size(), 4u) << b.img->Failure();
    if (f.size() < 4) return {};
    return {f[0].start, f[3].start - f[2].start};
}

struct Pin {
    int row;
    bool sine;  // the triggering sine, else a DC input (the trigger's time-out)
    Tick first, period;
};

// The image's timing, in ticks of 25 ns (in ms beside). A change to the core's or the
// chip's timing model, or to the firmware, that moves one of these numbers
// updates them in a commit of its own that says why and gives the old and
// the new figures. KX_PRINT_TIMING=1 prints the measured table.
// clang-format off
const Pin kPins[] = {
    {0, true,  6600442, 1908641},   // 165.0 ms, 47.7 ms
    {1, true,  5188089, 1982624},   // 129.7 ms, 49.6 ms
    {2, true,  4808185, 2129566},   // 120.2 ms, 53.2 ms
    {3, true,  4850169, 2423456},   // 121.3 ms, 60.6 ms
    {4, true,  5267962, 2884257},   // 131.7 ms, 72.1 ms
    {5, true,  6255098, 3932830},   // 156.4 ms, 98.3 ms
    {0, false, 6600442, 8308641},   // 165.0 ms, 207.7 ms (the trigger's time-out)
    {5, false, 6255098, 7963297},   // 156.4 ms, 199.1 ms
};
// clang-format on

TEST(ImageTiming, FirstFrameAndFramePeriodOnEveryRowArePinned) {
    const bool print = std::getenv("KX_PRINT_TIMING") != nullptr;
    for (const Pin& p : kPins) {
        SCOPED_TRACE("row " + std::to_string(p.row) + (p.sine ? ", sine" : ", DC"));
        const Timing t = Measure(p.sine ? TriggeringSine(p.row) : Signal::Dc(0.3), p.row);
        if (print) {
            std::printf("    {%d, %s, %lld, %lld},\n", p.row, p.sine ? "true" : "false",
                        static_cast<long long>(t.first), static_cast<long long>(t.period));
            continue;
        }
        EXPECT_EQ(t.first, p.first) << "the first frame's start";
        EXPECT_EQ(t.period, p.period) << "the frame period";
    }
}

}  // namespace
