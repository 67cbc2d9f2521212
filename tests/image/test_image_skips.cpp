// What the image's back end leaves out ends where running it ends: the
// flashed image with every channel off (the probe loop, whose repeats the
// core counts without running them) and then a channel switched on, run with
// the skip on and off, stands at the same tick with the same registers, RAM
// and pin latch, and sends the same bytes at the same ticks.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "harness/device.h"
#include "image/image_processor.h"

namespace {

using kxharness::Device;
using kxharness::Frame;
using kxsim::ImageProcessor;
using kxsim::Machine;
using kxsim::Signal;
using kxsim::Tick;

const std::array<Signal, 3> kSignals{Signal::Sine(1000, 1.0), Signal::Square(2500, 0.5), Signal::Triangle(400, 0.8)};

struct Outcome {
    std::array<std::uint32_t, 32> regs{};
    std::uint32_t pc = 0;
    std::uint64_t cycles = 0, instructions = 0;
    std::uint64_t skipped = 0;  // cycles counted without being run in the idle stretch
    std::vector<std::uint8_t> ram;
    bool rb5 = false;
    std::vector<Frame> frames;
    std::size_t toggles = 0;  // RB5 toggles in the trace, when it was on
};

struct ImageRig {
    Machine& m = Machine::Get();
    std::unique_ptr<ImageProcessor> img = std::make_unique<ImageProcessor>(m.chip(), m.bus(), m.run());
    Device dev{m};
    ImageRig() {
        img->Load(KX_IMAGE_DIR "/main.hex");
        dev.UseImage(img.get());
    }
    ~ImageRig() { dev.UseImage(nullptr); }

    // Every channel off for `idle` (the probe loop), looked at, then CH2
    // switched on and two frames taken.
    Outcome Go(bool skip, Tick idle, bool trace = false) {
        dev.PowerOn(kSignals);
        img->core().SetPeriodSkip(skip);
        m.EnableTrace(trace);
        m.RunFor(idle);
        Outcome o;
        for (unsigned r = 0; r < 32; ++r) o.regs[r] = img->core().Reg(r);
        o.pc = img->core().Pc();
        o.cycles = img->core().Cycles();
        o.instructions = img->core().Instructions();
        o.ram.assign(img->core().Ram(), img->core().Ram() + kxcpu::kRamSize);
        o.rb5 = m.chip().ports.LatLevel(kxsim::Pin::RB5);
        o.skipped = img->core().PeriodSkippedCycles();
        for (const auto& e : m.Trace())
            if (e.reg == kxsim::Reg::LATB && e.kind == kxsim::AccessKind::Inv) ++o.toggles;
        m.EnableTrace(false);
        dev.Command(20, 1);
        o.frames = dev.TakeFrames(2, 2 * kxsim::kTicksPerSecond);
        EXPECT_TRUE(img->Failure().empty()) << img->Failure();
        return o;
    }
};

void ExpectSame(const Outcome& ran, const Outcome& skipped) {
    EXPECT_EQ(skipped.cycles, ran.cycles);
    EXPECT_EQ(skipped.instructions, ran.instructions);
    EXPECT_EQ(skipped.pc, ran.pc);
    EXPECT_EQ(skipped.regs, ran.regs);
    EXPECT_TRUE(skipped.ram == ran.ram) << "RAM differs";
    EXPECT_EQ(skipped.rb5, ran.rb5);
    ASSERT_EQ(skipped.frames.size(), 2u);
    ASSERT_EQ(ran.frames.size(), 2u);
    for (std::size_t n = 0; n < 2; ++n) {
        EXPECT_EQ(skipped.frames[n].bytes, ran.frames[n].bytes) << "frame " << n;
        EXPECT_EQ(skipped.frames[n].start, ran.frames[n].start) << "frame " << n;
        EXPECT_EQ(skipped.frames[n].end, ran.frames[n].end) << "frame " << n;
    }
}

// Idle stretches that stop the probe loop at different points of its six
// passes.
class ProbeRepeats : public ::testing::TestWithParam<double> {};

TEST_P(ProbeRepeats, EndWhereRunningThemEnds) {
    const Tick idle = kxsim::Milliseconds(GetParam());
    ImageRig r;
    const Outcome ran = r.Go(false, idle);
    const Outcome skipped = r.Go(true, idle);
    ExpectSame(ran, skipped);
    EXPECT_EQ(ran.skipped, 0u);
    // Nearly all of the idle stretch is counted, not run.
    EXPECT_GT(skipped.skipped, static_cast<std::uint64_t>(idle) / 2);
}

INSTANTIATE_TEST_SUITE_P(Idle, ProbeRepeats, ::testing::Values(3.0, 7.0013, 12.3457, 25.0));

TEST(ProbeRepeats, AWriteTraceSeesEveryToggle) {
    // While the bus's writes are traced, nothing is left out.
    const Tick idle = kxsim::Milliseconds(4);
    ImageRig r;
    const Outcome ran = r.Go(false, idle, true);
    const Outcome traced = r.Go(true, idle, true);
    ExpectSame(ran, traced);
    EXPECT_EQ(traced.skipped, 0u);
    EXPECT_EQ(traced.toggles, ran.toggles);
    EXPECT_GT(ran.toggles, 1000u);
}

}  // namespace
