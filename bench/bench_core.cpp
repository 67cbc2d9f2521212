// The M4K core's raw rate: instructions a wall-clock second on a plain loop
// (arithmetic, a RAM load and store, a counted branch back), in blocks as it
// runs by default and one instruction at a time as it ran before blocks
// (the goal: blocks at least twice as fast), beside libunicorn's on the same
// code, all in the same run.
//
// The loop stores every round, so no loop skip applies: every instruction is
// run. The core's figure counts instructions as the core does (the
// instructions it ran); unicorn's is the same loop's instructions over its
// wall time, run from its entry to its end without a per-instruction hook.
//
// Optional first argument: millions of loop rounds a run (default 20).
#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "mips_asm.h"

using namespace mips;

namespace {

using Clock = std::chrono::steady_clock;

constexpr u32 kCode = 0x9D000000;
constexpr u32 kData = 0x80000400;  // RAM through KSEG0
constexpr int kRuns = 5;
constexpr double kGoal = 2.0;  // blocks against one instruction at a time

// The loop's body: 12 instructions a round, s1 rounds.
constexpr unsigned kRoundInstructions = 12;
std::vector<u32> Program(u32& loopAt, u32& endAt) {
    std::vector<u32> p;
    Li(p, s0, kData);
    loopAt = kCode + 4 * static_cast<u32>(p.size());
    p.push_back(I(0xC, t0, t1, 0xFC));  // andi: a word of a 256-byte buffer
    p.push_back(addu(t2, s0, t0));
    p.push_back(lw(t3, 0, t2));
    p.push_back(addiu(t1, t1, 4));
    p.push_back(R(0x26, t4, t4, t3));     // xor t4, t4, t3
    p.push_back(R(0x00, t5, 0, t4, 1));   // sll t5, t4, 1
    p.push_back(R(0x02, t6, 0, t4, 31));  // srl t6, t4, 31
    p.push_back(R(0x25, t4, t5, t6));     // or t4, t5, t6
    p.push_back(sw(t4, 0, t2));
    p.push_back(addiu(s1, s1, -1));
    p.push_back(bne(s1, zero, -11));
    p.push_back(nop);
    endAt = kCode + 4 * static_cast<u32>(p.size());
    p.push_back(wait);
    return p;
}

double CoreRate(const std::vector<u32>& prog, u32 rounds, u32& checksum, bool blocks = true) {
    Rig rig;
    rig.Place(kCode, prog);
    rig.core.SetBlockRun(blocks);
    rig.core.SetPc(kCode);
    rig.core.SetReg(s1, rounds);
    const auto w0 = Clock::now();
    const kxcpu::StopReason s = rig.core.Run(~0ull >> 1);
    const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
    checksum = rig.core.Reg(t4);
    if (s != kxcpu::StopReason::Wait) return -1.0;
    return static_cast<double>(rig.core.Instructions()) / wall;
}

double UnicornRate(const std::vector<u32>& prog, u32 endAt, u32 rounds, u32& checksum) {
    uc_engine* uc = nullptr;
    if (uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN), &uc) != UC_ERR_OK)
        return -1.0;
    uc_ctl_set_cpu_model(uc, UC_CPU_MIPS32_4KEC);
    uc_mem_map(uc, kCode, 0x8000, UC_PROT_ALL);
    uc_mem_map(uc, 0x80000000, 0x2000, UC_PROT_ALL);
    uc_mem_write(uc, kCode, prog.data(), prog.size() * 4);
    uc_reg_write(uc, UC_MIPS_REG_S1, &rounds);
    const auto w0 = Clock::now();
    const uc_err e = uc_emu_start(uc, kCode, endAt, 0, 0);
    const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
    uc_reg_read(uc, UC_MIPS_REG_T4, &checksum);
    uc_close(uc);
    if (e != UC_ERR_OK) return -1.0;
    const double instructions = 2.0 + static_cast<double>(rounds) * kRoundInstructions;
    return instructions / wall;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    double millions = argc > 1 ? std::atof(argv[1]) : 20.0;
    if (!(millions >= 0.1) || millions > 1000.0) millions = 20.0;
    const u32 rounds = static_cast<u32>(millions * 1e6);
    u32 loopAt = 0, endAt = 0;
    const std::vector<u32> prog = Program(loopAt, endAt);

    std::vector<double> core, single, uni;
    u32 sumCore = 0, sumSingle = 0, sumUni = 0;
    for (int r = 0; r < kRuns; ++r) {
        core.push_back(CoreRate(prog, rounds, sumCore));
        single.push_back(CoreRate(prog, rounds, sumSingle, false));
        uni.push_back(UnicornRate(prog, endAt, rounds, sumUni));
    }
    if (*std::min_element(core.begin(), core.end()) < 0 || *std::min_element(uni.begin(), uni.end()) < 0) {
        std::printf("the plain loop did not run to its end\n");
        return 1;
    }
    if (sumCore != sumUni || sumSingle != sumUni) {
        std::printf("the plain loop's result differs: core %08x, unicorn %08x\n", sumCore, sumUni);
        return 1;
    }
    const double c = Median(core), one = Median(single), u = Median(uni);
    std::printf("plain loop (%u instructions a round, %.1f M rounds, median of %d runs):\n", kRoundInstructions,
                millions, kRuns);
    std::printf("  M4K core, in blocks   %7.1f M instructions a second\n", c / 1e6);
    std::printf("  one at a time         %7.1f M: blocks %.2f times as fast; goal %.0fx: %.2f of it\n", one / 1e6,
                c / one, kGoal, c / one / kGoal);
    std::printf("  unicorn               %7.1f M: the core in blocks %.2f times its rate\n", u / 1e6, c / u);
    return 0;
}
