// What the image's back end leaves out or runs faster ends where running
// each instruction in turn ends: the flashed image with every channel off
// (the probe loop, whose repeats the core counts without running them) and
// then a channel switched on, run with the skip on and off, stands at the
// same tick with the same registers, RAM and pin latch, and sends the same
// bytes at the same ticks; and a varied run (every row, commands at odd
// moments, a DC input that waits out the trigger, the channels on and off,
// bytes while the handlers nest) gives the same bytes at the same ticks and
// ends in the same state with the core's blocks and skips as without.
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

// ---- blocks and skips against one instruction at a time -------------------------

struct Trail {
    std::vector<kxsim::TxByte> bytes;
    std::array<std::uint32_t, 32> regs{};
    std::uint32_t pc = 0;
    std::uint64_t cycles = 0, instructions = 0, interrupts = 0;
    std::vector<std::uint8_t> ram;
};

// The image through a script of commands; `fast` sets the core's blocks and
// its skips.
Trail Varied(bool fast) {
    ImageRig r;
    kxcpu::M4kCore& core = r.img->core();
    r.dev.PowerOn({Signal::Sine(900, 1.0), Signal::Dc(0.3), Signal::Triangle(3100, 0.8)});
    core.SetBlockRun(fast);
    core.SetLoopSkip(fast);
    core.SetPeriodSkip(fast);
    Trail t;
    auto run = [&](double ms) {
        r.m.RunFor(kxsim::Milliseconds(ms));
        const auto& sent = r.m.Transmitted();
        t.bytes.insert(t.bytes.end(), sent.begin(), sent.end());
        r.m.ClearTransmitted();
    };
    struct Cmd {
        double afterMs;
        int code, value;
    };
    const Cmd script[] = {
        {3.1, 20, 0},  {61.7, 1, 3},   {40.3, 31, 1}, {33.3, 20, 1},  {97.1, 5, 1},  {18.9, 21, 0},
        {77.7, 1, 0},  {25.2, 60, 2},  {11.1, 20, 2}, {55.5, 15, 0},  {44.4, 32, 1}, {30.0, 32, 0},
        {21.0, 21, 1}, {21.0, 21, 2},  {9.7, 21, 0},  {13.3, 1, 5},   {8.8, 20, 1},  {150.0, 40, 90},
        {0.4, 30, 60}, {0.4, 30, 200}, {0.4, 1, 2},   {120.0, 20, 0},
    };
    for (const Cmd& c : script) {
        run(c.afterMs);
        r.dev.Command(c.code, c.value);
    }
    run(180.0);
    EXPECT_TRUE(r.img->Failure().empty()) << r.img->Failure();
    for (unsigned i = 0; i < 32; ++i) t.regs[i] = core.Reg(i);
    t.pc = core.Pc();
    t.cycles = core.Cycles();
    t.instructions = core.Instructions();
    t.interrupts = core.InterruptsTaken();
    t.ram.assign(core.Ram(), core.Ram() + kxcpu::kRamSize);
    return t;
}

TEST(BlocksAndSkips, EndWhereOneInstructionAtATimeEnds) {
    const Trail slow = Varied(false), fast = Varied(true);
    EXPECT_GT(slow.bytes.size(), 2000u);
    ASSERT_EQ(fast.bytes.size(), slow.bytes.size());
    for (std::size_t i = 0; i < slow.bytes.size(); ++i) {
        ASSERT_EQ(fast.bytes[i].value, slow.bytes[i].value) << "byte " << i;
        ASSERT_EQ(fast.bytes[i].start, slow.bytes[i].start) << "byte " << i;
        ASSERT_EQ(fast.bytes[i].end, slow.bytes[i].end) << "byte " << i;
    }
    EXPECT_EQ(fast.cycles, slow.cycles);
    EXPECT_EQ(fast.instructions, slow.instructions);
    EXPECT_EQ(fast.interrupts, slow.interrupts);
    EXPECT_EQ(fast.pc, slow.pc);
    EXPECT_EQ(fast.regs, slow.regs);
    EXPECT_TRUE(fast.ram == slow.ram) << "RAM differs";
}

}  // namespace
