// The core's side of the debugger: breakpoints that replace the decoded
// instruction, data watchpoints on RAM, and the single step. A stop comes
// before the instruction issues (or before its access), and a run's cycles
// are the same with and without the stop; the step runs a branch with its
// delay slot; and neither the decode cache nor the loop skip lets anything
// run past a breakpoint or a watched access.
#include <gtest/gtest.h>

#include <string>

#include "mips_asm.h"

using namespace mips;

namespace {

using kxcpu::DebugStop;
using kxcpu::StopReason;
using kxcpu::WatchKind;

constexpr u32 kCode = 0x9D001000;
constexpr u32 kData = 0x80000100;  // RAM, KSEG0
constexpr u32 kSfr = 0xBF880000;   // a register the test answers

u32 At(unsigned i) { return kCode + 4 * i; }

u32 RamWord(Rig& rig, u32 va) {
    u32 v;
    std::memcpy(&v, rig.core.Ram() + (va & 0x1FFFFFFFu), 4);
    return v;
}

// s0 = kData, s1 = kSfr, then the body.
std::vector<u32> Program(std::vector<u32> body) {
    std::vector<u32> p;
    Li(p, s0, kData);
    Li(p, s1, kSfr);
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

void Start(Rig& rig, const std::vector<u32>& program) {
    rig.Place(kCode, program);
    rig.core.SetPc(kCode);
}

TEST(CoreBreakpoint, StopsBeforeTheInstructionAndTheRunKeepsItsCycles) {
    // A load whose result the instruction at the breakpoint uses: the stall
    // is spent before the stop, as the pipeline waits before the issue, and
    // not again by the step.
    const auto prog = Program({lw(t1, 0, s0), addu(t2, t1, t1), addiu(t3, zero, 7), beq(zero, zero, -1), nop});
    const u32 bp = At(5);
    Rig plain;
    Start(plain, prog);
    std::memcpy(plain.core.Ram() + (kData & 0x1FFF), "\x05\0\0\0", 4);
    ASSERT_TRUE(plain.RunTo(bp));
    const std::uint64_t before = plain.core.Cycles();
    plain.Step();
    const std::uint64_t after = plain.core.Cycles();

    Rig rig;
    Start(rig, prog);
    std::memcpy(rig.core.Ram() + (kData & 0x1FFF), "\x05\0\0\0", 4);
    // The code runs once first, so its decode is the one in the cache.
    ASSERT_TRUE(rig.RunTo(At(6)));
    rig.core.SetPc(kCode);
    rig.core.SetReg(t2, 0);
    const std::uint64_t restart = rig.core.Cycles();
    ASSERT_TRUE(rig.core.SetBreakpoint(bp));
    EXPECT_EQ(rig.core.Run(restart + 1000), StopReason::Debug);
    EXPECT_EQ(rig.core.Pc(), bp);
    EXPECT_EQ(rig.core.LastDebugStop().kind, DebugStop::Kind::Breakpoint);
    EXPECT_EQ(rig.core.LastDebugStop().addr, bp);
    EXPECT_EQ(rig.core.Reg(t2), 0u) << "the instruction at the breakpoint has not run";
    EXPECT_EQ(rig.core.Cycles() - restart, before + 1) << "cycles up to the breakpoint and its load-use stall";
    // Run again: it stops at once, where it is (the debugger steps over).
    EXPECT_EQ(rig.core.Run(rig.core.Cycles() + 1000), StopReason::Debug);
    EXPECT_EQ(rig.core.Pc(), bp);
    EXPECT_EQ(rig.core.Step(), StopReason::Limit);
    EXPECT_EQ(rig.core.Reg(t2), 10u) << "the step ran the instruction the breakpoint covers";
    EXPECT_EQ(rig.core.Cycles() - restart, after);
    EXPECT_EQ(rig.core.Pc(), bp + 4);
}

TEST(CoreBreakpoint, KsegZeroAndOneAreOnePlaceAndOnlyCodeMemoryTakesOne) {
    Rig rig;
    Start(rig, Program({addiu(t0, zero, 1), addiu(t0, t0, 1), beq(zero, zero, -1), nop}));
    ASSERT_TRUE(rig.core.SetBreakpoint(At(5) | 0x20000000u));  // the KSEG1 alias
    EXPECT_TRUE(rig.core.HasBreakpoint(At(5)));
    EXPECT_EQ(rig.core.Run(1000), StopReason::Debug);
    EXPECT_EQ(rig.core.Pc(), At(5));
    EXPECT_EQ(rig.core.Reg(t0), 1u);
    EXPECT_FALSE(rig.core.SetBreakpoint(kSfr)) << "no code in the register window";
    EXPECT_FALSE(rig.core.SetBreakpoint(0x1D001000)) << "a physical address is not where the core fetches";
    EXPECT_FALSE(rig.core.SetBreakpoint(0xC0000000));
    ASSERT_TRUE(rig.core.ClearBreakpoint(At(5)));
    EXPECT_FALSE(rig.core.HasBreakpoint(At(5)));
    rig.core.Run(rig.core.Cycles() + 100);
    EXPECT_EQ(rig.core.Reg(t0), 2u) << "the original instruction is back in the cache";
}

TEST(CoreBreakpoint, ABreakpointInsideABlockAlreadyRunStopsThere) {
    // A straight run of instructions runs as one block; a breakpoint set in
    // its middle afterwards is seen, and once cleared the block runs the
    // instruction again.
    Rig rig;
    std::vector<u32> body;
    for (int i = 1; i <= 8; ++i) body.push_back(addiu(t0, t0, i));
    body.insert(body.end(), {beq(zero, zero, -1), nop});
    Start(rig, Program(body));
    rig.core.Run(1000);
    ASSERT_EQ(rig.core.Reg(t0), 36u);
    rig.core.SetReg(t0, 0);
    rig.core.SetPc(kCode);
    const std::uint64_t cycles = rig.core.Cycles(), instructions = rig.core.Instructions();
    ASSERT_TRUE(rig.core.SetBreakpoint(At(8)));  // the fifth addiu
    EXPECT_EQ(rig.core.Run(rig.core.Cycles() + 1000), StopReason::Debug);
    EXPECT_EQ(rig.core.Pc(), At(8));
    EXPECT_EQ(rig.core.Reg(t0), 10u);
    // Eight instructions ran, a clock each: the stop counts as the run did.
    EXPECT_EQ(rig.core.Instructions() - instructions, 8u);
    EXPECT_EQ(rig.core.Cycles() - cycles, 8u);
    ASSERT_TRUE(rig.core.ClearBreakpoint(At(8)));
    rig.core.Run(rig.core.Cycles() + 1000);
    EXPECT_EQ(rig.core.Reg(t0), 36u);
}

TEST(CoreBreakpoint, CodeInRamIsCaughtAtItsFetch) {
    Rig rig;
    const u32 ram = 0x80000400;
    const u32 words[] = {addiu(t0, zero, 3), addiu(t0, t0, 4), j(ram + 8), nop};
    for (unsigned i = 0; i < 4; ++i) std::memcpy(rig.core.Ram() + 0x400 + 4 * i, &words[i], 4);
    rig.core.SetPc(ram);
    ASSERT_TRUE(rig.core.SetBreakpoint(ram + 4));
    EXPECT_EQ(rig.core.Run(1000), StopReason::Debug);
    EXPECT_EQ(rig.core.Pc(), ram + 4);
    EXPECT_EQ(rig.core.Reg(t0), 3u);
    EXPECT_EQ(rig.core.Step(), StopReason::Limit);
    EXPECT_EQ(rig.core.Reg(t0), 7u);
}

TEST(CoreBreakpoint, ASkippedPollStopsAtItsFirstRoundOnceABreakpointIsSet) {
    // A poll of a register that stays the same until cycle 1000000: the core
    // counts its rounds instead of running them.
    Rig rig;
    rig.host.onRead = [&rig](u32) {
        return kxcpu::SfrAccess{true, rig.core.Cycles() >= 1000000 ? 1u : 0u, 0, 1000000};
    };
    const u32 poll = At(4);
    Start(rig, Program({lw(t1, 0, s1), beq(t1, zero, -2), nop, addiu(t0, zero, 9), beq(zero, zero, -1), nop}));
    EXPECT_EQ(rig.core.Run(200000), StopReason::Limit);
    ASSERT_GT(rig.core.SkippedCycles(), 100000u) << "the poll is skipped";
    const std::uint64_t at = rig.core.Cycles();
    ASSERT_TRUE(rig.core.SetBreakpoint(poll));
    EXPECT_EQ(rig.core.Run(2000000), StopReason::Debug);
    EXPECT_EQ(rig.core.Pc(), poll);
    EXPECT_LT(rig.core.Cycles() - at, 20u) << "the breakpoint comes in the next round, not after the skip";
}

TEST(CoreBreakpoint, ACountedLoopStopsAtTheNextRoundOnceABreakpointIsSet) {
    // 500000 rounds of a counter and nothing else: the core works out where
    // it leaves.
    Rig rig;
    std::vector<u32> body;
    Li(body, t1, 500000);
    body.insert(body.end(), {addiu(t0, t0, 1), bne(t0, t1, -2), nop, beq(zero, zero, -1), nop});
    Start(rig, Program(body));
    const u32 inc = At(6);
    EXPECT_EQ(rig.core.Run(100000), StopReason::Limit);
    ASSERT_GT(rig.core.SkippedCycles(), 10000u);
    const u32 count = rig.core.Reg(t0);
    ASSERT_LT(count, 500000u);
    ASSERT_TRUE(rig.core.SetBreakpoint(inc));
    EXPECT_EQ(rig.core.Run(10000000), StopReason::Debug);
    EXPECT_EQ(rig.core.Pc(), inc);
    EXPECT_LE(rig.core.Reg(t0) - count, 1u);
}

TEST(CoreBreakpoint, FlashWrittenUnderABreakpointKeepsItAndRunsTheNewCode) {
    Rig rig;
    Start(rig, Program({addiu(t0, zero, 1), beq(zero, zero, -1), nop}));
    ASSERT_TRUE(rig.core.SetBreakpoint(At(4)));
    const u32 other = addiu(t0, zero, 42);
    ASSERT_TRUE(rig.core.WriteFlash(At(4) & 0x1FFFFFFFu, reinterpret_cast<const std::uint8_t*>(&other), 4));
    EXPECT_EQ(rig.core.Run(100), StopReason::Debug);
    EXPECT_EQ(rig.core.Pc(), At(4));
    rig.core.Step();
    EXPECT_EQ(rig.core.Reg(t0), 42u);
    // Without a breakpoint the cache takes the new word at once, too.
    rig.core.ClearDebugPoints();
    const u32 third = addiu(t0, zero, 43);
    rig.core.WriteFlash(At(4) & 0x1FFFFFFFu, reinterpret_cast<const std::uint8_t*>(&third), 4);
    rig.core.SetPc(At(4));
    rig.core.Step();
    EXPECT_EQ(rig.core.Reg(t0), 43u);
    EXPECT_FALSE(rig.core.WriteFlash(kData & 0x1FFFFFFFu, reinterpret_cast<const std::uint8_t*>(&third), 4));
}

// ---- watchpoints ---------------------------------------------------------------

struct WatchCase {
    const char* name;
    u32 insn;  // one access with s0 = kData as its base
    u32 addr, len;
    WatchKind kind;
    bool hits;
};

TEST(CoreWatchpoint, StopsBeforeTheAccessesItCovers) {
    const WatchCase cases[] = {
        {"store into a write watch", sw(t0, 0, s0), kData, 4, WatchKind::Write, true},
        {"load from a write watch", lw(t1, 0, s0), kData, 4, WatchKind::Write, false},
        {"load from a read watch", lw(t1, 0, s0), kData, 4, WatchKind::Read, true},
        {"store into a read watch", sw(t0, 0, s0), kData, 4, WatchKind::Read, false},
        {"load from an access watch", lw(t1, 0, s0), kData, 4, WatchKind::Access, true},
        {"store into an access watch", sw(t0, 0, s0), kData, 4, WatchKind::Access, true},
        {"byte store into the watched word's last byte", I(0x28, t0, s0, 3), kData, 4, WatchKind::Write, true},
        {"store to the word after", sw(t0, 4, s0), kData, 4, WatchKind::Write, false},
        {"store to the word before", sw(t0, -4, s0), kData, 4, WatchKind::Write, false},
        {"word store over a watched byte", sw(t0, 0, s0), kData + 2, 1, WatchKind::Write, true},
        {"halfword store beside a watched byte", I(0x29, t0, s0, 0), kData + 2, 1, WatchKind::Write, false},
        {"sc into a write watch", sc(t0, 0, s0), kData, 4, WatchKind::Write, false},  // no ll: sc stores nothing
        {"swl into a write watch", I(0x2A, t0, s0, 1), kData, 4, WatchKind::Write, true},
    };
    for (const WatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        std::vector<u32> body;
        Li(body, t0, 0x11223344);
        body.push_back(c.insn);
        body.insert(body.end(), {addiu(t2, zero, 1), beq(zero, zero, -1), nop});
        Start(rig, Program(body));
        const u32 access = At(6);
        std::memcpy(rig.core.Ram() + (kData & 0x1FFF) - 4, "\xAA\xAA\xAA\xAA\x55\x55\x55\x55\xBB\xBB\xBB\xBB", 12);
        ASSERT_TRUE(rig.core.SetWatchpoint(c.addr, c.len, c.kind));
        const StopReason why = rig.core.Run(200);
        if (!c.hits) {
            EXPECT_EQ(why, StopReason::Limit);
            EXPECT_EQ(rig.core.Reg(t2), 1u);
            continue;
        }
        ASSERT_EQ(why, StopReason::Debug);
        EXPECT_EQ(rig.core.Pc(), access);
        EXPECT_EQ(rig.core.LastDebugStop().kind, DebugStop::Kind::Watch);
        EXPECT_EQ(rig.core.LastDebugStop().watch, c.kind);
        EXPECT_GE(rig.core.LastDebugStop().addr, c.addr);
        EXPECT_LT(rig.core.LastDebugStop().addr, c.addr + c.len);
        EXPECT_EQ(RamWord(rig, kData), 0x55555555u) << "stopped before the access";
        EXPECT_EQ(rig.core.Reg(t1), 0u);
        // The debugger steps the access with its watchpoint lifted.
        ASSERT_TRUE(rig.core.ClearWatchpoint(c.addr, c.len, c.kind));
        EXPECT_EQ(rig.core.Step(), StopReason::Limit);
        EXPECT_EQ(rig.core.Pc(), access + 4);
        EXPECT_TRUE(RamWord(rig, kData) != 0x55555555u || rig.core.Reg(t1) == 0x55555555u) << "the access ran";
    }
}

TEST(CoreWatchpoint, OnlyRamTakesOne) {
    Rig rig;
    EXPECT_FALSE(rig.core.SetWatchpoint(kSfr, 4, WatchKind::Write));
    EXPECT_FALSE(rig.core.SetWatchpoint(kCode, 4, WatchKind::Read));
    EXPECT_FALSE(rig.core.SetWatchpoint(0x80001FFE, 4, WatchKind::Write)) << "runs past the end of RAM";
    EXPECT_FALSE(rig.core.SetWatchpoint(kData, 0, WatchKind::Write));
    EXPECT_TRUE(rig.core.SetWatchpoint(0xA0001FFC, 4, WatchKind::Write));
}

TEST(CoreWatchpoint, ASkippedPollOfRamStopsAtItsFirstReadOnceWatched) {
    // A loop that reads RAM only: it repeats itself exactly, so its rounds
    // are counted up to the run's limit.
    Rig rig;
    Start(rig, Program({lw(t1, 0, s0), beq(t1, zero, -2), nop, beq(zero, zero, -1), nop}));
    const u32 poll = At(4);
    EXPECT_EQ(rig.core.Run(300000), StopReason::Limit);
    ASSERT_GT(rig.core.SkippedCycles(), 100000u);
    const std::uint64_t at = rig.core.Cycles();
    ASSERT_TRUE(rig.core.SetWatchpoint(kData, 4, WatchKind::Read));
    EXPECT_EQ(rig.core.Run(3000000), StopReason::Debug);
    EXPECT_EQ(rig.core.Pc(), poll);
    EXPECT_LT(rig.core.Cycles() - at, 20u);
}

// ---- the step ----------------------------------------------------------------------

TEST(CoreStep, ABranchGoesWithItsDelaySlot) {
    struct Case {
        const char* name;
        std::vector<u32> code;  // at At(4); t0 = 1 before
        u32 pc;                 // after the step
        u32 t3;                 // what the delay slot left in t3
    };
    const Case cases[] = {
        {"taken beq", {beq(t0, t0, 3), addiu(t3, zero, 5)}, At(8), 5},
        {"not taken bne", {bne(t0, t0, 3), addiu(t3, zero, 5)}, At(6), 5},
        {"taken beql", {beql(t0, t0, 3), addiu(t3, zero, 5)}, At(8), 5},
        {"not taken beql: the slot is nullified", {beql(t0, zero, 3), addiu(t3, zero, 5)}, At(6), 0},
        {"jal", {jal(At(9)), addiu(t3, zero, 6)}, At(9), 6},
        {"a plain instruction", {addiu(t3, zero, 2), addiu(t3, zero, 5)}, At(5), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        std::vector<u32> p = Program({});
        p.insert(p.end(), c.code.begin(), c.code.end());
        p.resize(12, nop);
        Start(rig, p);
        rig.core.SetReg(t0, 1);
        rig.core.SetPc(At(4));
        EXPECT_EQ(rig.core.Step(), StopReason::Limit);
        EXPECT_EQ(rig.core.Pc(), c.pc);
        EXPECT_EQ(rig.core.Reg(t3), c.t3);
        if (c.code[0] == jal(At(9))) {
            EXPECT_EQ(rig.core.Reg(ra), At(6));
        }
    }
}

TEST(CoreStep, TakesNoInterruptAndTheNextRunDoes) {
    Rig rig;
    rig.Place(0x9D000200, {addiu(t5, zero, 1), beq(zero, zero, -1), nop});  // EBASE + 0x200: vector 0
    Start(rig, Program({addiu(t0, zero, 1), addiu(t0, t0, 1), beq(zero, zero, -1), nop}));
    rig.core.SetCp0(15, 1, 0x9D000000);
    rig.core.SetCp0(12, 1, 1u << 5);
    rig.core.SetCp0(13, 0, 1u << 23);
    rig.core.SetCp0(12, 0, 1u);  // IE, no BEV, no ERL
    rig.core.OfferInterrupt(3, 0);
    ASSERT_TRUE(rig.core.InterruptPending());
    rig.core.Step();
    EXPECT_EQ(rig.core.Pc(), kCode + 4);
    EXPECT_EQ(rig.core.InterruptsTaken(), 0u);
    rig.core.Run(rig.core.Cycles() + 50);
    EXPECT_EQ(rig.core.InterruptsTaken(), 1u);
    EXPECT_EQ(rig.core.Reg(t5), 1u);
}

}  // namespace
