// What the core counts without running it ends where running it ends: the
// repeats of a stretch between two writes of a special function register
// (SetPeriodSkip), with the skip on and off, to limits that stop them at
// different points, leave the same cycles, instructions, registers, RAM,
// Count and register contents; a stretch that is not a repeat (its state in
// RAM or in a register of the chip moved on, a write that is not plain, a
// read that may change, Count read) is run, not counted.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mips_asm.h"

using namespace mips;

namespace {

constexpr u32 kCode = 0x9D001000;
constexpr u32 kSfr = 0xBF886130;  // any address in the SFR window
constexpr u32 kSfrPhys = kSfr & 0x1FFFFFFF;
constexpr u32 kRamWord = 0x40;  // a RAM word the programs keep state in
constexpr u32 kERL = 1u << 2;   // the null page reaches RAM

struct PeriodCase {
    const char* name;
    std::vector<u32> body;  // at kCode, after t0 = kSfr; loops for ever
    bool skips;
    u32 plainExcept = 0;           // a register whose writes are not plain
    std::uint64_t stable = ~0ull;  // reads of the register are stable until then (0: never)
};

std::vector<u32> Program(const std::vector<u32>& body) {
    std::vector<u32> p;
    Li(p, t0, kSfr);
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

TEST(PeriodSkip, RepeatsEndWhereRunningThemEnds) {
    const std::vector<PeriodCase> cases = {
        // xori t1 ^= 1, the latch gets t1: back to the start every two writes.
        {"a latch toggled", {I(0xE, t1, t1, 1), sw(t1, 0, t0), beq(zero, zero, -3), nop}, true},
        // The state is the RAM word alone: the registers are the same after
        // every write, RAM only every other one.
        {"state in RAM",
         {lw(t1, kRamWord, zero), I(0xE, t1, t1, 1), sw(t1, kRamWord, zero), addu(t1, zero, zero), sw(zero, 0, t0),
          beq(zero, zero, -6), nop},
         true},
        // The state is the register of the chip alone: the latch alternates
        // between two values, read back each time, and the registers are the
        // same after every second write (of zero to the next register).
        {"state in the register of the chip",
         {lw(t2, 0, t0), I(0xE, t2, t2, 1), sw(t2, 0, t0), addu(t2, zero, zero), sw(zero, 8, t0), beq(zero, zero, -6),
          nop},
         true},
        {"a counter that never comes back", {addiu(t1, t1, 1), sw(t1, 0, t0), beq(zero, zero, -3), nop}, false},
        {"a write that is not plain", {I(0xE, t1, t1, 1), sw(t1, 0, t0), beq(zero, zero, -3), nop}, false, kSfrPhys},
        {"a read that may change at any time",
         {lw(t2, 0, t0), I(0xE, t1, t1, 1), sw(t1, 0, t0), beq(zero, zero, -4), nop},
         false,
         0,
         0},
        {"a read stable until a cycle of its own",
         {lw(t2, 4, t0), I(0xE, t1, t1, 1), sw(t1, 0, t0), beq(zero, zero, -4), nop},
         true,
         0,
         12345},
        {"Count read", {mfc0(t2, 9), I(0xE, t1, t1, 1), sw(t1, 0, t0), beq(zero, zero, -4), nop}, false},
        {"interrupts enabled and disabled",
         {di(t2), I(0xE, t1, t1, 1), sw(t1, 0, t0), ei(t2), beq(zero, zero, -5), nop},
         false},
    };
    for (const PeriodCase& c : cases) {
        for (std::uint64_t limit : {20000ull, 20001ull, 30007ull, 41111ull}) {
            SCOPED_TRACE(std::string(c.name) + ", limit " + std::to_string(limit));
            struct Result {
                std::uint64_t cycles, instructions, skipped;
                u32 pc, count, ram, sfr;
                std::array<u32, 32> regs;
            };
            auto run = [&](bool skip) {
                Rig rig;
                rig.Place(kCode, Program(c.body));
                rig.core.SetPeriodSkip(skip);
                rig.core.SetCp0(12, 0, kERL);
                rig.host.plainWrites = true;
                rig.host.plainExcept = c.plainExcept;
                rig.host.onRead = [&rig, &c](u32 pa) -> kxcpu::SfrAccess {
                    return {true, rig.host.regs[pa], 0, c.stable};
                };
                rig.core.SetPc(kCode);
                rig.core.Run(limit);
                Result r{rig.core.Cycles(),
                         rig.core.Instructions(),
                         rig.core.PeriodSkippedCycles(),
                         rig.core.Pc(),
                         rig.core.Cp0(9, 0),
                         0,
                         rig.host.regs[kSfrPhys],
                         {}};
                std::memcpy(&r.ram, rig.core.Ram() + kRamWord, 4);
                for (unsigned i = 0; i < 32; ++i) r.regs[i] = rig.core.Reg(i);
                return r;
            };
            const Result ran = run(false), counted = run(true);
            EXPECT_EQ(counted.cycles, ran.cycles);
            EXPECT_EQ(counted.instructions, ran.instructions);
            EXPECT_EQ(counted.pc, ran.pc);
            EXPECT_EQ(counted.count, ran.count);
            EXPECT_EQ(counted.regs, ran.regs);
            EXPECT_EQ(counted.ram, ran.ram);
            EXPECT_EQ(counted.sfr, ran.sfr);
            EXPECT_EQ(ran.skipped, 0u);
            if (!c.skips)
                EXPECT_EQ(counted.skipped, 0u);
            else if (c.stable == ~0ull)
                EXPECT_GT(counted.skipped, limit / 2);
            else
                EXPECT_GT(counted.skipped, c.stable / 2);
        }
    }
}

}  // namespace
