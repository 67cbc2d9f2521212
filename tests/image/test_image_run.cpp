// The flashed image on the simulated chip, end to end: from reset through
// its start-up into the acquisition loop, and frame for frame against the
// firmware compiled for the PC with the same signals and commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>

#include "image/image_processor.h"
#include "harness/device.h"
#include "image_bench_fixture.h"
#include "mips_asm.h"

namespace {

using kxharness::Device;
using kxharness::Frame;
using kximage::Bench;
using kximage::kStartUp;
using kxsim::ImageProcessor;
using kxsim::kTicksPerSecond;
using kxsim::Machine;
using kxsim::Signal;

double SamplePeriod(int row) { return 0.8e-6 * (1 << row); }

TEST(ImageRun, FromResetIntoTheAcquisitionLoop) {
    Bench b(true);
    b.dev.PowerOn({Signal::Sine(1000, 1.0, 0.0), Signal::Dc(0.5), Signal::Dc(-0.5)});
    // Bytes that arrive before main has set up the UART are lost, on the
    // chip as here: the line stays quiet through start-up.
    b.m.RunFor(kStartUp);
    b.dev.Command(20, 0);  // CH1 on: the device sends frames from then on
    const auto frames = b.dev.TakeFrames(2, 2 * kTicksPerSecond);
    ASSERT_EQ(frames.size(), 2u) << b.img->Failure() << b.img->Where(b.img->core().Pc()) << "\n"
                                 << b.img->core().Dump() << " adc " << b.img->HandlerEntries(23) << " uart "
                                 << b.img->HandlerEntries(32) << " instr " << b.img->core().Instructions() << " sent "
                                 << b.dev.BytesSent() << " now " << b.m.Now() << " " << b.m.run().Describe();
    for (const Frame& f : frames) EXPECT_TRUE(f.TrailerOk());
    EXPECT_GT(b.img->HandlerEntries(23), 2000u) << "the converter's handler ran for every block";
    EXPECT_EQ(b.img->core().Cp0(15, 1) & 0xFFFFF000u, 0x9D000000u);
    EXPECT_EQ(b.img->core().Status() & ((1u << 22) | 4u | 2u), 0u) << "BEV, ERL, EXL clear in the loop";
    EXPECT_TRUE(b.img->Failure().empty());
}

// Runs the same commands on the PC build and on the image; returns the
// frames after the first (which times out before the ground is measured).
std::vector<Frame> FramesOf(bool image, const std::array<Signal, 3>& sig, int row, int polarity, int trgChn,
                            std::size_t count) {
    Bench b(image);
    b.dev.PowerOn(sig);
    b.m.RunFor(kStartUp);
    b.dev.Command(1, row);
    b.dev.Command(31, polarity);
    b.dev.Command(60, trgChn);
    b.dev.Command(20, trgChn);
    b.dev.TakeFrames(1, 5 * kTicksPerSecond);
    auto frames = b.dev.TakeFrames(count, 5 * kTicksPerSecond);
    EXPECT_EQ(frames.size(), count) << (b.img ? b.img->Failure() : std::string());
    return frames;
}

// Where the trace first crosses the frame's ground level in the trigger's
// direction (polarity 0 rising), or -1.
int FirstCrossing(const Frame& f, int polarity) {
    const int g = f.Ground();
    for (std::size_t k = 1; k < kxharness::kFrameSampleCount; ++k) {
        const int a = f.Sample(k - 1), b = f.Sample(k);
        if (polarity == 0 ? (a < g && b >= g) : (a > g && b <= g)) return static_cast<int>(k);
    }
    return -1;
}

using Case = std::tuple<int /*row*/, int /*polarity*/>;
class FramesMatchThePcBuild : public ::testing::TestWithParam<Case> {};

TEST_P(FramesMatchThePcBuild, TriggeredSine) {
    const auto [row, polarity] = GetParam();
    // 300 samples a period, 1 V peak: at most 77 * 2 * pi / 300 = 1.6 steps
    // between neighbouring samples.
    const double hz = 1.0 / (300.0 * SamplePeriod(row));
    const std::array<Signal, 3> sig{Signal::Sine(hz, 1.0, 0.37), Signal::Dc(0.6), Signal::Dc(0.6)};
    const auto pc = FramesOf(false, sig, row, polarity, 0, 2);
    const auto chip = FramesOf(true, sig, row, polarity, 0, 2);
    ASSERT_EQ(pc.size(), 2u);
    ASSERT_EQ(chip.size(), 2u);
    const double maxStep = 77.0 * 2.0 * M_PI / 300.0;
    for (std::size_t n = 0; n < 2; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        for (std::size_t i = 256; i < kxharness::kFrameBytes; ++i)
            EXPECT_EQ(chip[n].bytes[i], pc[n].bytes[i]) << "trailer byte " << i;
        int worst = 0;
        for (std::size_t k = 0; k < kxharness::kFrameSampleCount; ++k)
            worst = std::max(worst, std::abs(chip[n].Sample(k) - pc[n].Sample(k)));
        EXPECT_LE(worst, static_cast<int>(std::ceil(maxStep)) + 1);
        // The trigger sample: with the device's default window (ensmall 2)
        // it is (1024 - topIdx) / 2. Where exactly the sampled trace passes
        // the threshold can move by one sample between the back ends, which
        // start acquiring at different instants.
        const int j = (1024 - pc[n].TopIdx()) / 2;
        const int atPc = FirstCrossing(pc[n], polarity), atChip = FirstCrossing(chip[n], polarity);
        EXPECT_LE(std::abs(atPc - j), 1) << "PC build crosses at " << atPc;
        EXPECT_LE(std::abs(atChip - j), 1) << "image crosses at " << atChip;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, FramesMatchThePcBuild,
                         ::testing::Combine(::testing::Range(0, 6), ::testing::Values(0, 1)), [](const auto& info) {
                             return "row" + std::to_string(std::get<0>(info.param)) + "_polarity" +
                                    std::to_string(std::get<1>(info.param));
                         });

TEST(ImageRun, DcInputsGiveTheSameFramesAsThePcBuild) {
    const std::array<Signal, 3> sig{Signal::Dc(0.8), Signal::Dc(-0.4), Signal::Dc(0.1)};
    for (int ch = 0; ch < 3; ++ch) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        const auto pc = FramesOf(false, sig, 0, 0, ch, 1);
        const auto chip = FramesOf(true, sig, 0, 0, ch, 1);
        ASSERT_EQ(pc.size(), 1u);
        ASSERT_EQ(chip.size(), 1u);
        EXPECT_EQ(chip[0].bytes, pc[0].bytes);
    }
}

TEST(ImageRun, AFaultEndsTheRunWithCausePcSymbolAndRegisters) {
    Bench b(true);
    // main's first instructions become a load from an address where nothing
    // answers.
    const std::uint32_t mainAt = b.img->symbols().Find("main");
    ASSERT_NE(mainAt, 0u);
    const std::uint32_t words[2] = {0x3C08BF00u, 0x8D080000u};  // lui t0, 0xBF00; lw t0, 0(t0)
    std::uint8_t* p = b.img->core().Flash().At(mainAt & 0x1FFFFFFFu, 8);
    ASSERT_NE(p, nullptr);
    std::memcpy(p, words, 8);
    b.img->core().FlashChanged();
    b.dev.PowerOn({Signal::Dc(0), Signal::Dc(0), Signal::Dc(0)});
    try {
        b.m.RunFor(kxsim::Milliseconds(5));
        FAIL() << "the run went on";
    } catch (const kxsim::SimError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("bus error"), std::string::npos) << what;
        EXPECT_NE(what.find("(main+0x4)"), std::string::npos) << what;
        EXPECT_NE(what.find("sp "), std::string::npos) << what;
    }
    EXPECT_TRUE(b.img->Faulted());
}

TEST(ImageRun, CountedLoopsSendEveryByteAtTheSameTickAsRunLoops) {
    // The trigger's time-out (a DC input: 500000 empty polls, a counted
    // loop) and the polls of the line and of the capture ring, run
    // instruction by instruction and counted.
    struct Run {
        std::vector<Frame> frames;
        std::uint64_t skipped;
    };
    auto run = [](bool skip) {
        Bench b(true);
        b.img->core().SetLoopSkip(skip);
        b.dev.PowerOn({Signal::Dc(0.3), Signal::Dc(0.0), Signal::Dc(0.0)});
        b.m.RunFor(kStartUp);
        b.dev.Command(20, 0);
        Run r{b.dev.TakeFrames(2, 2 * kTicksPerSecond), b.img->core().SkippedCycles()};
        EXPECT_TRUE(b.img->Failure().empty()) << b.img->Failure();
        return r;
    };
    const Run ran = run(false), counted = run(true);
    ASSERT_EQ(ran.frames.size(), 2u);
    ASSERT_EQ(counted.frames.size(), 2u);
    for (std::size_t n = 0; n < 2; ++n) {
        EXPECT_EQ(counted.frames[n].bytes, ran.frames[n].bytes) << "frame " << n;
        EXPECT_EQ(counted.frames[n].start, ran.frames[n].start) << "frame " << n;
        EXPECT_EQ(counted.frames[n].end, ran.frames[n].end) << "frame " << n;
    }
    EXPECT_EQ(ran.skipped, 0u);
    // Most of the time-out's 4 million cycles a frame are counted.
    EXPECT_GT(counted.skipped, 6'000'000u);
}

// ---- runaways and the core timer ---------------------------------------------

using namespace mips;
using mips::wait;  // before the C library's wait()

TEST(ImageRun, ARunawayEndsTheRunWithWhereItSpinsAndWhy) {
    // main's first instructions replaced (interrupts are still off there, as
    // the start-up leaves them); `span` is the quiet time allowed.
    struct Case {
        const char* name;
        std::vector<u32> main;
        kxsim::Tick span;
        std::vector<std::string> says;  // all in the message
    };
    const kxsim::Tick kLong = kxsim::Milliseconds(20);
    const std::vector<Case> cases = {
        {"main returns into the start-up's last loop",
         {jr(ra), nop},
         kLong,
         {"has run away", "spins in the branch to itself at 0x9D0006", "(_startup+0x", "2 instructions",
          "interrupts disabled"}},
        {"a RAM spin with interrupts off",
         {lui(t0, 0x8000), lw(t1, 0x40, t0), beq(t1, zero, -2), nop},
         kLong,
         {"spins in the loop from 0x9D000CD0 (main+0x4) to the branch at 0x9D000CD4 (main+0x8)", "3 instructions"}},
        {"a RAM spin with interrupts on and no source enabled",
         {ei(zero), ehb, lui(t0, 0x8000), lw(t1, 0x40, t0), beq(t1, zero, -2), nop},
         kLong,
         {"(main+0xc)", "interrupts enabled", "IEC0 0x00000000"}},
        {"a wait with interrupts off", {wait, nop}, kLong, {"waits for an interrupt at 0x9D000CCC (main)"}},
        {"a count that never ends",
         {addiu(t0, t0, 1), beq(zero, zero, -2), nop},
         kxsim::Milliseconds(2),
         {"ran for 0.002 s without touching a register of the chip or taking an interrupt", "(main+0x"}},
        // 65536 rounds of 3 cycles, 4.9 ms, then a breakpoint: a long
        // computation shorter than the span is left alone.
        {"a count that ends within the span",
         {lui(t0, 1), addiu(t0, t0, -1), bne(t0, zero, -2), nop, sdbbp},
         kxsim::Milliseconds(10),
         {"debug breakpoint (sdbbp) at 0x9D000CDC (main+0x10)"}},
        {"the same count with a shorter span",
         {lui(t0, 1), addiu(t0, t0, -1), bne(t0, zero, -2), nop, sdbbp},
         kxsim::Milliseconds(2),
         {"ran for 0.002 s"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(true);
        ASSERT_EQ(b.img->symbols().Find("main"), 0x9D000CCCu) << "the addresses below are main's";
        b.Patch(0x9D000CCC, c.main);
        b.img->SetRunawaySpan(c.span);
        b.dev.PowerOn({Signal::Dc(0), Signal::Dc(0), Signal::Dc(0)});
        const std::string what = b.RunToFailure(kxsim::Milliseconds(50));
        for (const std::string& s : c.says) EXPECT_NE(what.find(s), std::string::npos) << s << " in: " << what;
        EXPECT_NE(what.find("sp "), std::string::npos) << "the registers";
        EXPECT_TRUE(b.img->Faulted());
        // Found at once, or after the span.
        EXPECT_LT(b.m.Now(), c.span + kxsim::Milliseconds(3));
    }
}

TEST(ImageRun, MainReturningAfterItsSetUpIsReportedWhileTheHandlersGoOn) {
    // main sets everything up (interrupts on, the converter's and the UART's
    // receive interrupts enabled) and returns in place of entering the
    // acquisition loop: its epilogue, placed in free flash, in place of the
    // call. The handlers go on; the program has stopped.
    Bench b(true);
    ASSERT_EQ(b.img->symbols().Find("_Z7AcqLoopv"), 0x9D000990u) << "the addresses below are this image's";
    ASSERT_EQ(b.img->core().Flash().At(0x1D000D68, 4)[3] >> 2, 3u) << "jal AcqLoop at main+0x9c";
    b.Patch(0x9D000D68, {j(0x9D000300), nop});
    b.Patch(0x9D000300, {lw(ra, 28, sp), lw(s1, 24, sp), lw(s0, 20, sp), jr(ra), addiu(sp, sp, 32)});
    b.img->SetRunawaySpan(kxsim::Milliseconds(5));
    b.dev.PowerOn({Signal::Dc(0), Signal::Dc(0), Signal::Dc(0)});
    // Commands on the line meanwhile: the receive handler takes them.
    for (int n = 0; n < 12; ++n) b.dev.Command(40, 128);
    const std::string what = b.RunToFailure(kxsim::Milliseconds(50));
    EXPECT_NE(what.find("has stood for 0.005 s in the branch to itself at 0x9D0006F4 (_startup+0xec)"),
              std::string::npos)
        << what;
    EXPECT_NE(what.find("only its interrupt handlers run (interrupts enabled"), std::string::npos) << what;
    EXPECT_GT(b.img->HandlerEntries(23), 100u) << "the converter's handler went on";
    EXPECT_GT(b.img->HandlerEntries(32), 0u) << "the receive handler went on";
    EXPECT_GE(b.m.Now(), kxsim::Milliseconds(5));
    EXPECT_LT(b.m.Now(), kxsim::Milliseconds(8));
}

// main's first instructions in place of its own: multi-vector mode, the
// core timer at priority 2 in IPC0 and enabled in IEC0, Compare `ahead`
// counts after Count, then Status as `status` (IE and what the case sets).
std::vector<u32> CoreTimerSetUp(u32 ahead, u32 status) {
    return {lui(t0, 0xBF88),
            ori(t1, zero, 1u << 12),
            sw(t1, 0x1000, t0),  // INTCON: MVEC
            ori(t1, zero, 2u << 2),
            sw(t1, 0x1090, t0),  // IPC0
            ori(t1, zero, 1),
            sw(t1, 0x1068, t0),  // IEC0SET
            mfc0(t2, 9),
            addiu(t2, t2, static_cast<int>(ahead)),
            mtc0(t2, 11),
            ori(t1, zero, status),
            mtc0(t1, 12),
            ehb};
}

TEST(ImageRun, AnInterruptCanComeOnlyWithIeAndNeitherExlNorErl) {
    // The core timer's match comes 2000 counts on, its handler stops at a
    // breakpoint. With EXL or ERL set no interrupt is taken, whatever IE
    // says: a wait, or a loop only an interrupt could end, is a runaway at
    // once.
    struct Case {
        const char* name;
        u32 status;
        bool waits;  // `wait`, else a RAM poll
        const char* says;
    };
    const Case cases[] = {
        {"IE, waiting", 1, true, "debug breakpoint (sdbbp) at 0x9D000204"},
        {"IE, polling RAM", 1, false, "debug breakpoint (sdbbp) at 0x9D000204"},
        {"IE and EXL, waiting", 1 | 2, true, "waits for an interrupt"},
        {"IE and ERL, waiting", 1 | 4, true, "waits for an interrupt"},
        {"IE and EXL, polling RAM", 1 | 2, false, "spins in the loop"},
        {"IE and ERL, polling RAM", 1 | 4, false, "spins in the loop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(true);
        const u32 mainAt = b.img->symbols().Find("main");
        ASSERT_NE(mainAt, 0u);
        std::vector<u32> code = CoreTimerSetUp(2000, c.status);
        if (c.waits)
            code.insert(code.end(), {wait, beq(zero, zero, -2), nop});
        else
            code.insert(code.end(), {lui(t4, 0x8000), lw(t3, 0x40, t4), beq(t3, zero, -2), nop});
        b.Patch(mainAt, code);
        b.Patch(0x9D000200, {mfc0(k0, 9), sdbbp});
        b.dev.PowerOn({Signal::Dc(0), Signal::Dc(0), Signal::Dc(0)});
        std::memset(b.img->core().Ram() + 0x40, 0, 4);
        const std::string what = b.RunToFailure(kxsim::Milliseconds(20));
        EXPECT_NE(what.find(c.says), std::string::npos) << what;
        if (c.status != 1) {
            EXPECT_NE(what.find("interrupts disabled"), std::string::npos) << what;
            EXPECT_EQ(b.img->HandlerEntries(0), 0u);
            EXPECT_LT(b.m.Now(), kStartUp) << "found at once";
        }
    }
}

TEST(ImageRun, AWaitWithTheCoreTimerDisabledSleepsToTheNextSourceNotToTheMatch) {
    // main sends one character on UART1 with its interrupt at transmission's
    // end enabled (priority 4, vector 32), sets the core timer's match
    // `ahead` counts on (enabled or not, priority 2, vector 0), and waits.
    // The character takes 10 bits of 16 * 43 clocks: 3440 counts. The wait
    // ends at whichever enabled source comes first, a few clocks after it;
    // a match of a disabled core timer ends nothing.
    struct Case {
        const char* name;
        bool timerOn;
        u32 ahead;
        u32 vector;  // the handler that stops at its breakpoint
    };
    const Case cases[] = {
        {"core timer disabled, its match long after the character", false, 20000, 32},
        {"core timer disabled, its match before the character's end", false, 500, 32},
        {"core timer enabled, its match before the character's end", true, 500, 0},
        {"core timer enabled, its match long after the character", true, 20000, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(true);
        const u32 mainAt = b.img->symbols().Find("main");
        ASSERT_NE(mainAt, 0u);
        // clang-format off
        std::vector<u32> code = {
            lui(t0, 0xBF88), ori(t1, zero, 1u << 12), sw(t1, 0x1000, t0),     // INTCON: MVEC
            ori(t1, zero, 2u << 2), sw(t1, 0x1090, t0),                        // IPC0: core timer 2
            ori(t1, zero, c.timerOn ? 1 : 0), sw(t1, 0x1068, t0),              // IEC0SET
            ori(t1, zero, 4u << 2), sw(t1, 0x1110, t0),                        // IPC8: UART1 4
            ori(t1, zero, 1u << 9), sw(t1, 0x1078, t0),                        // IEC1SET: U1TX
            lui(t3, 0xBF81), sw(zero, 0xF200 - 0x10000, t3),                   // CFGCON: JTAG off
            ori(t1, zero, 1), sw(t1, 0xFB48 - 0x10000, t3),                    // RPB7R: U1TX
            lui(t3, 0xBF80),
            ori(t1, zero, 42), sw(t1, 0x6040, t3),                             // U1BRG
            ori(t1, zero, 0x8000), sw(t1, 0x6000, t3),                         // U1MODE: ON
            ori(t1, zero, (1u << 14) | (1u << 10)), sw(t1, 0x6010, t3),        // U1STA: UTXISEL 1, UTXEN
            ori(t1, zero, 0x55), sw(t1, 0x6020, t3),                           // U1TXREG
            ori(t1, zero, 1u << 9), sw(t1, 0x1044, t0),                        // IFS1CLR: U1TX, set while idle
            mfc0(t2, 9), addiu(t2, t2, static_cast<int>(c.ahead)), mtc0(t2, 11),
            ori(t1, zero, 1), mtc0(t1, 12), ehb,                               // Status: IE
            wait, beq(zero, zero, -2), nop};
        // clang-format on
        b.Patch(mainAt, code);
        b.Patch(0x9D000200, {sdbbp});
        b.Patch(0x9D000600, {sdbbp});
        b.dev.PowerOn({Signal::Dc(0), Signal::Dc(0), Signal::Dc(0)});
        const std::string what = b.RunToFailure(kxsim::Milliseconds(5));
        ASSERT_NE(what.find("debug breakpoint (sdbbp) at " + kxsim::HexWord(0x9D000200 + 32 * c.vector)),
                  std::string::npos)
            << what;
        const auto& sent = b.m.Transmitted();
        ASSERT_EQ(sent.size(), c.vector == 32 ? 1u : 0u);
        const auto stop = static_cast<kxsim::Tick>(b.img->core().Cycles());
        if (c.vector == 32) {
            EXPECT_GE(stop, sent[0].end);
            EXPECT_LE(stop, sent[0].end + 12) << "woken at the character's end";
        } else {
            // The match that came (the next one is once round after it).
            const auto match = static_cast<kxsim::Tick>(b.img->core().TimerMatch() - (2ull << 32));
            EXPECT_GE(stop, match);
            EXPECT_LE(stop, match + 12) << "woken at the match";
        }
    }
}

TEST(ImageRun, ALoopStandingStillWhileHandlersRunIsReportedAtTheSpan) {
    // main polls a RAM flag in a loop that stands still (the same registers
    // every round) while the core timer's handler runs every 2 * kPeriod
    // clocks; the handler's kRounds-th entry sets the flag, and main goes on
    // to a breakpoint. The last round that stands is seen after entry
    // kRounds - 1, about (kRounds - 1) * 2 * kPeriod clocks after the loop
    // began: a span half a period shorter reports it, half a period longer
    // lets it go on.
    constexpr u32 kPeriod = 2000;  // counts
    constexpr int kRounds = 5;
    constexpr kxsim::Tick kStood = (kRounds - 1) * 2 * kPeriod;
    // clang-format off
    const std::vector<u32> handler = {
        lui(k0, 0x8000), lw(k1, 0x100, k0), addiu(k1, k1, 1), sw(k1, 0x100, k0),  // count the entry
        addiu(k1, k1, -kRounds), bne(k1, zero, 2), nop, sw(k0, 0x104, k0),        // the flag at the last
        lui(k0, 0xBF88), ori(k1, zero, 1), sw(k1, 0x1034, k0),                    // IFS0CLR: the request
        mfc0(k0, 11), addiu(k0, k0, kPeriod), mtc0(k0, 11), ehb, eret};          // the next match
    // clang-format on
    for (const kxsim::Tick span : {kStood - kPeriod, kStood + kPeriod}) {
        const bool reported = span < kStood;
        SCOPED_TRACE("span " + std::to_string(span));
        Bench b(true);
        const u32 mainAt = b.img->symbols().Find("main");
        ASSERT_NE(mainAt, 0u);
        std::vector<u32> code = {lui(t4, 0x8000), sw(zero, 0x100, t4), sw(zero, 0x104, t4)};
        const std::vector<u32> setUp = CoreTimerSetUp(kPeriod, 1);
        code.insert(code.end(), setUp.begin(), setUp.end());
        code.insert(code.end(), {lw(t1, 0x104, t4), beq(t1, zero, -2), nop, sdbbp});
        b.Patch(mainAt, code);
        b.Patch(0x9D000200, handler);
        b.img->SetRunawaySpan(span);
        b.dev.PowerOn({Signal::Dc(0), Signal::Dc(0), Signal::Dc(0)});
        const std::string what = b.RunToFailure(kxsim::Milliseconds(20));
        if (reported) {
            EXPECT_NE(what.find("has stood for"), std::string::npos) << what;
            EXPECT_NE(what.find("only its interrupt handlers run"), std::string::npos) << what;
            EXPECT_LT(b.img->HandlerEntries(0), static_cast<std::uint64_t>(kRounds));
        } else {
            EXPECT_NE(what.find("debug breakpoint (sdbbp) at " + kxsim::HexWord(mainAt + 4 * (code.size() - 1))),
                      std::string::npos)
                << what;
            EXPECT_EQ(b.img->HandlerEntries(0), static_cast<std::uint64_t>(kRounds));
        }
    }
}

TEST(ImageRun, AQuietComputationIsARunawayOnlyPastTheSpan) {
    // With interrupts off, main writes a register and then counts down
    // 131072 rounds to a breakpoint: L clocks after the write, measured on a
    // run with a long span. A span of L lets it reach the breakpoint (its
    // last clock is the span's last); L - 1 reports it.
    auto run = [](kxsim::Tick span, kxsim::Tick& quiet) {
        Bench b(true);
        const u32 mainAt = b.img->symbols().Find("main");
        EXPECT_NE(mainAt, 0u);
        b.Patch(mainAt, {lui(t0, 0xBF88), sw(zero, 0x1068, t0),  // IEC0SET of nothing: a register access
                         lui(t1, 2), addiu(t1, t1, -1), bne(t1, zero, -2), nop, sdbbp});
        b.img->SetRunawaySpan(span);
        b.dev.PowerOn({Signal::Dc(0), Signal::Dc(0), Signal::Dc(0)});
        b.m.bus().EnableTrace(true);
        const std::string what = b.RunToFailure(kxsim::Milliseconds(50));
        const auto& trace = b.m.bus().Trace();
        EXPECT_FALSE(trace.empty());
        if (!trace.empty()) quiet = static_cast<kxsim::Tick>(b.img->core().Cycles()) - trace.back().tick;
        return what;
    };
    kxsim::Tick quiet = 0, ignored = 0;
    const std::string first = run(kxsim::Milliseconds(100), quiet);
    ASSERT_NE(first.find("debug breakpoint"), std::string::npos) << first;
    ASSERT_GT(quiet, 3 * 131072) << "the count's clocks";
    const std::string atSpan = run(quiet, ignored);
    EXPECT_NE(atSpan.find("debug breakpoint"), std::string::npos) << "span " << quiet << ": " << atSpan;
    const std::string past = run(quiet - 1, ignored);
    EXPECT_NE(past.find("without touching a register of the chip or taking an interrupt"), std::string::npos)
        << "span " << quiet - 1 << ": " << past;
}

TEST(ImageRun, TheCoreTimerInterruptsWithItsPriorityFromIpc0) {
    // main: multi-vector mode, the core timer's priority and subpriority in
    // IPC0, its enable in IEC0, Compare 2000 counts ahead, interrupts on at
    // priority `ipl`, then an idle loop. Vector 0's handler reads Count and
    // Cause and stops at a breakpoint.
    struct Case {
        const char* name;
        u32 ipc0, iec0, ipl;
        bool taken;
        bool waits = false;  // idles in `wait` in place of a branch to itself
    };
    const std::vector<Case> cases = {
        {"priority 3, subpriority 2", (3u << 2) | 2u, 1, 0, true},
        {"priority 1 above the core's 0", 1u << 2, 1, 0, true},
        {"priority 3 at the core's priority 3", 3u << 2, 1, 3, false},
        {"priority 0 never interrupts", 3u, 1, 0, false},
        {"not enabled", 3u << 2, 0, 0, false},
        {"priority 2, the core in wait", 2u << 2, 1, 0, true, true},
        {"not enabled, the core in wait", 2u << 2, 0, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(true);
        const u32 mainAt = b.img->symbols().Find("main");
        ASSERT_NE(mainAt, 0u);
        b.Patch(mainAt, {lui(t0, 0xBF88), ori(t1, zero, 1u << 12), sw(t1, 0x1000, t0),  // INTCON: MVEC
                         ori(t1, zero, c.ipc0), sw(t1, 0x1090, t0),                     // IPC0
                         ori(t1, zero, c.iec0), sw(t1, 0x1068, t0),                     // IEC0SET
                         mfc0(t2, 9), addiu(t2, t2, 2000), mtc0(t2, 11), ori(t1, zero, (c.ipl << 10) | 1u),
                         mtc0(t1, 12),  // Status: IE, IPL
                         ehb, c.waits ? wait : nop, beq(zero, zero, -2), nop});
        b.Patch(0x9D000200, {mfc0(k0, 9), mfc0(k1, 13), sdbbp});
        b.dev.PowerOn({Signal::Dc(0), Signal::Dc(0), Signal::Dc(0)});
        const std::string what = b.RunToFailure(kxsim::Milliseconds(20));
        if (c.taken) {
            ASSERT_NE(what.find("debug breakpoint (sdbbp) at 0x9D000208"), std::string::npos) << what;
            const u32 compare = b.img->core().Cp0(11, 0);
            // The match, the next instruction boundary, the 5-cycle entry:
            // Count has moved on by 2 or 3 when the handler reads it.
            EXPECT_GE(b.img->core().Reg(k0) - compare, 2u)
                << "Count " << b.img->core().Reg(k0) << " Compare " << compare;
            EXPECT_LE(b.img->core().Reg(k0) - compare, 3u)
                << "Count " << b.img->core().Reg(k0) << " Compare " << compare;
            EXPECT_EQ((b.img->core().Reg(k1) >> 10) & 0x3F, (c.ipc0 >> 2) & 7) << "Cause.RIPL";
            EXPECT_EQ(b.img->HandlerEntries(0), 1u);
            EXPECT_EQ(b.m.chip().intc.Ifs(0) & 1u, 1u) << "IFS0 bit 0";
            EXPECT_EQ(b.m.chip().intc.Intstat(), ((c.ipc0 >> 2) & 7) << 8) << "INTSTAT: vector 0 at its priority";
        } else {
            // The idle loop has nothing left that can end it.
            EXPECT_NE(what.find(c.waits ? "waits for an interrupt" : "spins in the loop"), std::string::npos) << what;
            EXPECT_EQ(b.img->HandlerEntries(0), 0u);
        }
    }
}

TEST(ImageRun, TheCoreTimerWakesAWaitThatItsMatchFallsIn) {
    // Compare a few counts ahead of `wait`, with and without a nop in front
    // of it (both phases of Count, which steps every other cycle): the match
    // falls before the wait, in the wait's own cycle or while it idles, and
    // the handler is entered a few cycles after it every time, not at the
    // next event of the machine (there is none here: the run's end).
    for (int pad : {0, 1}) {
        for (u32 ahead = 2; ahead <= 10; ++ahead) {
            SCOPED_TRACE(testing::Message() << "Compare " << ahead << " counts ahead, " << pad << " nop");
            Bench b(true);
            const u32 mainAt = b.img->symbols().Find("main");
            ASSERT_NE(mainAt, 0u);
            std::vector<u32> code = {lui(t0, 0xBF88),
                                     ori(t1, zero, 1u << 12),
                                     sw(t1, 0x1000, t0),  // INTCON
                                     ori(t1, zero, 2u << 2),
                                     sw(t1, 0x1090, t0),  // IPC0
                                     ori(t1, zero, 1),
                                     sw(t1, 0x1068, t0),  // IEC0SET
                                     mfc0(t2, 9),
                                     addiu(t2, t2, ahead),
                                     mtc0(t2, 11),
                                     ori(t1, zero, 1),
                                     mtc0(t1, 12),  // Status: IE
                                     ehb};
            if (pad) code.push_back(nop);
            code.insert(code.end(), {wait, beq(zero, zero, -2), nop});
            b.Patch(mainAt, code);
            b.Patch(0x9D000200, {mfc0(k0, 9), sdbbp});
            b.dev.PowerOn({Signal::Dc(0), Signal::Dc(0), Signal::Dc(0)});
            const std::string what = b.RunToFailure(kxsim::Milliseconds(20));
            ASSERT_NE(what.find("debug breakpoint (sdbbp) at 0x9D000204"), std::string::npos) << what;
            const u32 compare = b.img->core().Cp0(11, 0);
            EXPECT_LE(b.img->core().Reg(k0) - compare, 6u)
                << "Count " << b.img->core().Reg(k0) << " Compare " << compare;
        }
    }
}

}  // namespace
