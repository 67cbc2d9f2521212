// Instruction encoders for hand-written MIPS32 test programs, and a rig that
// runs them on the core with a register window the test controls.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "m4k_core.h"

namespace mips {

using u32 = std::uint32_t;

enum Reg : unsigned {
    zero,
    at,
    v0,
    v1,
    a0,
    a1,
    a2,
    a3,
    t0,
    t1,
    t2,
    t3,
    t4,
    t5,
    t6,
    t7,
    s0,
    s1,
    s2,
    s3,
    s4,
    s5,
    s6,
    s7,
    t8,
    t9,
    k0,
    k1,
    gp,
    sp,
    fp,
    ra
};

constexpr u32 R(unsigned fn, unsigned rd, unsigned rs, unsigned rt, unsigned sa = 0) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | fn;
}
constexpr u32 I(unsigned op, unsigned rt, unsigned rs, std::uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
constexpr u32 Special2(unsigned fn, unsigned rd, unsigned rs, unsigned rt) { return (0x1Cu << 26) | R(fn, rd, rs, rt); }
constexpr u32 Regimm(unsigned rtCode, unsigned rs, int off) { return I(1, rtCode, rs, static_cast<u32>(off)); }

constexpr u32 nop = 0;
constexpr u32 ehb = 0x000000C0;
constexpr u32 eret = 0x42000018;
constexpr u32 wait = 0x42000020;
constexpr u32 syscall = 0x0000000C;
constexpr u32 brk = 0x0000000D;
constexpr u32 sdbbp = 0x7000003F;
constexpr u32 addu(unsigned rd, unsigned rs, unsigned rt) { return R(0x21, rd, rs, rt); }
constexpr u32 add(unsigned rd, unsigned rs, unsigned rt) { return R(0x20, rd, rs, rt); }
constexpr u32 addiu(unsigned rt, unsigned rs, int imm) { return I(9, rt, rs, static_cast<u32>(imm)); }
constexpr u32 ori(unsigned rt, unsigned rs, u32 imm) { return I(0xD, rt, rs, imm); }
constexpr u32 lui(unsigned rt, u32 imm) { return I(0xF, rt, 0, imm); }
constexpr u32 lw(unsigned rt, int off, unsigned base) { return I(0x23, rt, base, static_cast<u32>(off)); }
constexpr u32 sw(unsigned rt, int off, unsigned base) { return I(0x2B, rt, base, static_cast<u32>(off)); }
constexpr u32 ll(unsigned rt, int off, unsigned base) { return I(0x30, rt, base, static_cast<u32>(off)); }
constexpr u32 sc(unsigned rt, int off, unsigned base) { return I(0x38, rt, base, static_cast<u32>(off)); }
constexpr u32 beq(unsigned rs, unsigned rt, int off) { return I(4, rt, rs, static_cast<u32>(off)); }
constexpr u32 bne(unsigned rs, unsigned rt, int off) { return I(5, rt, rs, static_cast<u32>(off)); }
constexpr u32 beql(unsigned rs, unsigned rt, int off) { return I(0x14, rt, rs, static_cast<u32>(off)); }
constexpr u32 j(u32 target) { return (2u << 26) | ((target >> 2) & 0x03FFFFFF); }
constexpr u32 jal(u32 target) { return (3u << 26) | ((target >> 2) & 0x03FFFFFF); }
constexpr u32 jr(unsigned rs) { return R(8, 0, rs, 0); }
constexpr u32 jalr(unsigned rd, unsigned rs) { return R(9, rd, rs, 0); }
constexpr u32 mtc0(unsigned rt, unsigned rd, unsigned sel = 0) {
    return (0x10u << 26) | (4u << 21) | (rt << 16) | (rd << 11) | sel;
}
constexpr u32 mfc0(unsigned rt, unsigned rd, unsigned sel = 0) { return (0x10u << 26) | (rt << 16) | (rd << 11) | sel; }
constexpr u32 di(unsigned rt) { return 0x41606000u | (rt << 16); }
constexpr u32 ei(unsigned rt) { return 0x41606020u | (rt << 16); }
constexpr u32 rdpgpr(unsigned rd, unsigned rt) { return (0x10u << 26) | (0x0Au << 21) | (rt << 16) | (rd << 11); }
constexpr u32 wrpgpr(unsigned rd, unsigned rt) { return (0x10u << 26) | (0x0Eu << 21) | (rt << 16) | (rd << 11); }
constexpr u32 ext(unsigned rt, unsigned rs, unsigned pos, unsigned size) {
    return (0x1Fu << 26) | (rs << 21) | (rt << 16) | ((size - 1) << 11) | (pos << 6);
}
constexpr u32 ins(unsigned rt, unsigned rs, unsigned pos, unsigned size) {
    return (0x1Fu << 26) | (rs << 21) | (rt << 16) | ((pos + size - 1) << 11) | (pos << 6) | 4;
}
constexpr u32 teq(unsigned rs, unsigned rt) { return R(0x34, 0, rs, rt); }
constexpr u32 rdhwr(unsigned rt, unsigned hwr) { return (0x1Fu << 26) | (rt << 16) | (hwr << 11) | 0x3B; }

// Loads a 32-bit constant in two instructions.
inline void Li(std::vector<u32>& p, unsigned r, u32 v) {
    p.push_back(lui(r, v >> 16));
    p.push_back(ori(r, r, v & 0xFFFF));
}

// A register window at the start of the SFR space: the test decides what a
// read returns and sees every write; a chosen address answers with a bus
// error.
class TestHost : public kxcpu::CoreHost {
public:
    std::map<u32, u32> regs;
    std::vector<std::pair<u32, u32>> writes;
    u32 faultAddr = 0;
    unsigned timerRequests = 0;
    std::function<void(u32)> onWrite;
    // When set, answers reads in place of `regs`.
    std::function<kxcpu::SfrAccess(u32)> onRead;
    kxcpu::SfrAccess SfrRead(u32 pa, unsigned) override {
        if (pa == faultAddr) return {false, 0, 0};
        if (onRead) return onRead(pa);
        return {true, regs[pa], 0};
    }
    // With plainWrites, every write but one to plainExcept says it only
    // stored (the core may then leave it out of a stretch it repeats).
    bool plainWrites = false;
    u32 plainExcept = 0;
    kxcpu::SfrAccess SfrWrite(u32 pa, unsigned, u32 v) override {
        if (pa == faultAddr) return {false, 0, 0};
        const u32 before = regs[pa];
        regs[pa] = v;
        writes.emplace_back(pa, v);
        if (onWrite) onWrite(pa);
        kxcpu::SfrAccess a;
        if (plainWrites && pa != plainExcept) {
            a.plain = true;
            a.before = before;
            a.after = v;
        }
        return a;
    }
    void CoreTimerRequest() override { ++timerRequests; }
    // What the host answers when the core finds a loop only an interrupt
    // could end.
    bool loopCanEnd = true;
    unsigned loopQuestions = 0;
    bool LoopCanEnd(u32, std::uint64_t) override {
        ++loopQuestions;
        return loopCanEnd;
    }
};

// A core with programs placed in flash by virtual address.
struct Rig {
    TestHost host;
    kxcpu::M4kCore core{host};
    void Place(u32 va, const std::vector<u32>& words) {
        for (std::size_t i = 0; i < words.size(); ++i) {
            std::uint8_t* p = core.Flash().At((va + 4 * static_cast<u32>(i)) & 0x1FFFFFFFu, 4);
            std::memcpy(p, &words[i], 4);
        }
        core.FlashChanged();
    }
    // Runs one instruction (or an exception entry and the first instruction).
    kxcpu::StopReason Step() { return core.Run(core.Cycles() + 1); }
    // Steps until the PC reaches `pc` or `limit` instructions have run.
    bool RunTo(u32 pc, unsigned limit = 10000) {
        for (unsigned i = 0; i < limit; ++i) {
            if (core.Pc() == pc) return true;
            if (Step() != kxcpu::StopReason::Limit) return core.Pc() == pc;
        }
        return core.Pc() == pc;
    }
};

}  // namespace mips
