// The core's integer instruction set against libunicorn's MIPS32 4KEc (a
// release-2 core without an FPU): the same program, registers and memory on
// both, then registers, HI/LO and memory compared. Nothing here touches
// coprocessor 0 or takes an exception; what the architecture leaves
// unpredictable (HI/LO after mul, division by zero, a branch in a delay
// slot) is kept out of the programs or out of the comparison.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <random>
#include <sstream>

#include "mips_asm.h"

using namespace mips;

namespace {

using mips::wait;  // before the C library's wait()

constexpr u32 kCode = 0x9D000000;
constexpr u32 kData = 0x80000400;  // RAM, seen through KSEG0
constexpr u32 kDataSize = 256;
constexpr unsigned kBase = s7;  // holds kData in every program, never written

struct State {
    u32 regs[32] = {};
    u32 hi = 0, lo = 0;
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(kDataSize);
};

class Oracle {
public:
    Oracle() {
        EXPECT_EQ(uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN), &uc_), UC_ERR_OK);
        EXPECT_EQ(uc_ctl_set_cpu_model(uc_, UC_CPU_MIPS32_4KEC), UC_ERR_OK);
        EXPECT_EQ(uc_mem_map(uc_, kCode, 0x8000, UC_PROT_ALL), UC_ERR_OK);
        EXPECT_EQ(uc_mem_map(uc_, 0x80000000, 0x2000, UC_PROT_ALL), UC_ERR_OK);
    }
    ~Oracle() { uc_close(uc_); }
    // Runs `prog` (ending at its last word, a wait) from `in`.
    bool Run(const std::vector<u32>& prog, const State& in, State& out) {
        uc_mem_write(uc_, kCode, prog.data(), prog.size() * 4);
        uc_mem_write(uc_, kData, in.data.data(), kDataSize);
        for (int r = 1; r < 32; ++r) uc_reg_write(uc_, UC_MIPS_REG_0 + r, &in.regs[r]);
        uc_reg_write(uc_, UC_MIPS_REG_HI, &in.hi);
        uc_reg_write(uc_, UC_MIPS_REG_LO, &in.lo);
        // The last word (the wait) is where the program ends: a hook there
        // stops the run and says it got that far (the PC unicorn reports
        // after a stop lags behind).
        const u32 end = kCode + 4 * static_cast<u32>(prog.size() - 1);
        reached_ = false;
        uc_hook hook;
        uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Oracle::AtEnd), this, end, end);
        const uc_err e = uc_emu_start(uc_, kCode, end + 4, 0, 100000);
        uc_hook_del(uc_, hook);
        for (int r = 0; r < 32; ++r) uc_reg_read(uc_, UC_MIPS_REG_0 + r, &out.regs[r]);
        uc_reg_read(uc_, UC_MIPS_REG_HI, &out.hi);
        uc_reg_read(uc_, UC_MIPS_REG_LO, &out.lo);
        uc_mem_read(uc_, kData, out.data.data(), kDataSize);
        return e == UC_ERR_OK && reached_;
    }

private:
    static void AtEnd(uc_engine* uc, std::uint64_t, std::uint32_t, void* self) {
        static_cast<Oracle*>(self)->reached_ = true;
        uc_emu_stop(uc);
    }
    uc_engine* uc_ = nullptr;
    bool reached_ = false;
};

bool RunCore(const std::vector<u32>& prog, const State& in, State& out, std::string& why) {
    Rig rig;
    rig.Place(kCode, prog);
    rig.core.SetPc(kCode);
    for (unsigned r = 1; r < 32; ++r) rig.core.SetReg(r, in.regs[r]);
    rig.core.SetHiLo(in.hi, in.lo);
    std::memcpy(rig.core.Ram() + (kData & 0x1FFF), in.data.data(), kDataSize);
    const kxcpu::StopReason s = rig.core.Run(1'000'000);
    for (unsigned r = 0; r < 32; ++r) out.regs[r] = rig.core.Reg(r);
    out.hi = rig.core.Hi();
    out.lo = rig.core.Lo();
    std::memcpy(out.data.data(), rig.core.Ram() + (kData & 0x1FFF), kDataSize);
    const u32 end = kCode + 4 * static_cast<u32>(prog.size());  // just past the wait
    if (s != kxcpu::StopReason::Wait || rig.core.Pc() != end) {
        why = "core stopped at " + std::to_string(rig.core.Pc()) + "\n" + rig.core.Dump();
        return false;
    }
    return true;
}

std::string Listing(const std::vector<u32>& prog) {
    std::ostringstream s;
    for (std::size_t i = 0; i < prog.size(); ++i) s << std::hex << (kCode + 4 * i) << ": " << prog[i] << "\n";
    return s.str();
}

// Runs on both and compares; hiLo false leaves HI/LO out (after a mul).
void Compare(const std::vector<u32>& body, const State& in, bool hiLo, const std::string& what) {
    std::vector<u32> prog;
    Li(prog, kBase, kData);
    prog.insert(prog.end(), body.begin(), body.end());
    prog.push_back(wait);
    Oracle oracle;
    State ref, got;
    ASSERT_TRUE(oracle.Run(prog, in, ref)) << what << " did not run to its end on the reference\n" << Listing(prog);
    std::string why;
    ASSERT_TRUE(RunCore(prog, in, got, why)) << what << ": " << why << Listing(prog);
    for (int r = 1; r < 32; ++r)
        EXPECT_EQ(got.regs[r], ref.regs[r]) << what << ": register " << r << "\n" << Listing(prog);
    if (hiLo) {
        EXPECT_EQ(got.hi, ref.hi) << what << ": HI\n" << Listing(prog);
        EXPECT_EQ(got.lo, ref.lo) << what << ": LO\n" << Listing(prog);
    }
    EXPECT_EQ(got.data, ref.data) << what << ": memory\n" << Listing(prog);
}

State RandomState(std::mt19937& rng) {
    State s;
    for (int r = 1; r < 32; ++r) {
        // A mix of small, sign-edge and arbitrary values.
        switch (rng() % 4) {
            case 0: s.regs[r] = rng() % 64; break;
            case 1: s.regs[r] = 0x80000000u - 2 + rng() % 4; break;
            case 2: s.regs[r] = static_cast<u32>(-static_cast<int>(rng() % 300)); break;
            default: s.regs[r] = rng(); break;
        }
    }
    s.hi = rng();
    s.lo = rng();
    for (auto& b : s.data) b = static_cast<std::uint8_t>(rng());
    return s;
}

// ---- random sequences -------------------------------------------------------

class Generator {
public:
    explicit Generator(std::uint32_t seed, bool withMul) : rng_(seed), withMul_(withMul) {}

    std::vector<u32> Sequence(unsigned n) {
        std::vector<u32> p;
        while (p.size() < n) {
            const unsigned left = n - static_cast<unsigned>(p.size());
            if (left > 6 && rng_() % 8 == 0)
                Branch(p, left);
            else
                Plain(p);
        }
        return p;
    }

private:
    unsigned Dst() {
        unsigned r;
        do r = 1 + rng_() % 31;
        while (r == kBase);
        return r;
    }
    unsigned Src() { return rng_() % 32; }
    u32 Imm() { return rng_() & 0xFFFF; }

    // One instruction (two for a divide) that is not a branch.
    void Plain(std::vector<u32>& p) {
        const unsigned d = Dst(), s = Src(), t = Src(), sa = rng_() % 32;
        switch (rng_() % 44) {
            case 0: p.push_back(R(0x21, d, s, t)); break;       // addu
            case 1: p.push_back(R(0x23, d, s, t)); break;       // subu
            case 2: p.push_back(R(0x24, d, s, t)); break;       // and
            case 3: p.push_back(R(0x25, d, s, t)); break;       // or
            case 4: p.push_back(R(0x26, d, s, t)); break;       // xor
            case 5: p.push_back(R(0x27, d, s, t)); break;       // nor
            case 6: p.push_back(R(0x2A, d, s, t)); break;       // slt
            case 7: p.push_back(R(0x2B, d, s, t)); break;       // sltu
            case 8: p.push_back(R(0x00, d, 0, t, sa)); break;   // sll
            case 9: p.push_back(R(0x02, d, 0, t, sa)); break;   // srl
            case 10: p.push_back(R(0x03, d, 0, t, sa)); break;  // sra
            case 11: p.push_back(R(0x02, d, 1, t, sa)); break;  // rotr
            case 12: p.push_back(R(0x04, d, s, t)); break;      // sllv
            case 13: p.push_back(R(0x06, d, s, t)); break;      // srlv
            case 14: p.push_back(R(0x07, d, s, t)); break;      // srav
            case 15: p.push_back(R(0x06, d, s, t, 1)); break;   // rotrv
            case 16: p.push_back(R(0x0A, d, s, t)); break;      // movz
            case 17: p.push_back(R(0x0B, d, s, t)); break;      // movn
            case 18: p.push_back(I(0x09, d, s, Imm())); break;  // addiu
            case 19: p.push_back(I(0x0A, d, s, Imm())); break;  // slti
            case 20: p.push_back(I(0x0B, d, s, Imm())); break;  // sltiu
            case 21: p.push_back(I(0x0C, d, s, Imm())); break;  // andi
            case 22: p.push_back(I(0x0D, d, s, Imm())); break;  // ori
            case 23: p.push_back(I(0x0E, d, s, Imm())); break;  // xori
            case 24: p.push_back(lui(d, Imm())); break;
            case 25: p.push_back(Special2(0x20, d, s, d)); break;                 // clz
            case 26: p.push_back(Special2(0x21, d, s, d)); break;                 // clo
            case 27: p.push_back((0x1Fu << 26) | R(0x20, d, 0, t, 0x10)); break;  // seb
            case 28: p.push_back((0x1Fu << 26) | R(0x20, d, 0, t, 0x18)); break;  // seh
            case 29: p.push_back((0x1Fu << 26) | R(0x20, d, 0, t, 0x02)); break;  // wsbh
            case 30: {
                const unsigned pos = rng_() % 32, size = 1 + rng_() % (32 - pos);
                p.push_back(rng_() % 2 ? ext(d, s, pos, size) : ins(d, s, pos, size));
                break;
            }
            case 31: {  // multiply unit
                static const unsigned kFn[] = {0x18, 0x19};
                p.push_back(R(kFn[rng_() % 2], 0, s, t));
                break;
            }
            case 32:
                if (withMul_)
                    p.push_back(Special2(0x02, d, s, t));  // mul: HI/LO unpredictable afterwards
                else
                    p.push_back(Special2(rng_() % 2 ? 0x00 : 0x01, 0, s, t));  // madd(u)
                break;
            case 33:
                if (!withMul_) p.push_back(Special2(rng_() % 2 ? 0x04 : 0x05, 0, s, t));  // msub(u)
                break;
            case 34:
                if (!withMul_) p.push_back(R(rng_() % 2 ? 0x10 : 0x12, d, 0, 0));  // mfhi/mflo
                break;
            case 35: p.push_back(R(rng_() % 2 ? 0x11 : 0x13, 0, s, 0)); break;  // mthi/mtlo
            case 36: {  // div(u) by a register made non-zero first
                const unsigned q = Dst();
                p.push_back(ori(q, q, 1));
                p.push_back(R(rng_() % 2 ? 0x1A : 0x1B, 0, s, q));
                break;
            }
            // Loads and stores inside the data area, aligned for their size,
            // and the unaligned pairs at any byte.
            case 37:
            case 38: {
                static const unsigned kOp[] = {0x20, 0x24, 0x21, 0x25, 0x23};
                static const unsigned kSize[] = {1, 1, 2, 2, 4};
                const unsigned k = rng_() % 5;
                const unsigned off = (rng_() % kDataSize) & ~(kSize[k] - 1);
                p.push_back(I(kOp[k], d, kBase, off));
                break;
            }
            case 39:
            case 40: {
                static const unsigned kOp[] = {0x28, 0x29, 0x2B};
                static const unsigned kSize[] = {1, 2, 4};
                const unsigned k = rng_() % 3;
                const unsigned off = (rng_() % kDataSize) & ~(kSize[k] - 1);
                p.push_back(I(kOp[k], t, kBase, off));
                break;
            }
            case 41: p.push_back(I(rng_() % 2 ? 0x22 : 0x26, d, kBase, rng_() % (kDataSize - 4))); break;
            case 42: p.push_back(I(rng_() % 2 ? 0x2A : 0x2E, t, kBase, rng_() % (kDataSize - 4))); break;
            default: p.push_back(nop); break;
        }
    }

    // A forward branch or jump over a few instructions, its delay slot a
    // plain instruction.
    void Branch(std::vector<u32>& p, unsigned left) {
        const unsigned s = Src(), t = Src();
        const int skip = 1 + static_cast<int>(rng_() % std::min(4u, left - 4));
        const u32 here = kCode + 8 + 4 * static_cast<u32>(p.size());  // after the two-word prologue
        switch (rng_() % 12) {
            case 0: p.push_back(beq(s, t, skip)); break;
            case 1: p.push_back(bne(s, t, skip)); break;
            case 2: p.push_back(I(6, 0, s, static_cast<u32>(skip))); break;                       // blez
            case 3: p.push_back(I(7, 0, s, static_cast<u32>(skip))); break;                       // bgtz
            case 4: p.push_back(Regimm(0, s, skip)); break;                                       // bltz
            case 5: p.push_back(Regimm(1, s, skip)); break;                                       // bgez
            case 6: p.push_back(Regimm(rng_() % 2 ? 0x10 : 0x11, s == ra ? 0 : s, skip)); break;  // bltzal/bgezal
            case 7: p.push_back(beql(s, t, skip)); break;
            case 8: p.push_back(I(0x15, t, s, static_cast<u32>(skip))); break;  // bnel
            case 9: p.push_back(Regimm(rng_() % 2 ? 2 : 3, s, skip)); break;    // bltzl/bgezl
            case 10: p.push_back(j(here + 4 + 4 * static_cast<u32>(skip))); break;
            default: p.push_back(jal(here + 4 + 4 * static_cast<u32>(skip))); break;
        }
        const std::size_t slot = p.size();
        while (p.size() == slot) Plain(p);
        // The slot's filler may be two words (a divide); keep the target
        // inside the program by padding.
        while (p.size() < slot + static_cast<std::size_t>(skip)) Plain(p);
    }

    std::mt19937 rng_;
    bool withMul_;
};

TEST(IsaOracle, RandomSequencesMatchTheReference) {
    for (std::uint32_t seed = 1; seed <= 600; ++seed) {
        const bool withMul = seed % 3 == 0;
        Generator g(seed, withMul);
        std::mt19937 rng(seed * 7919u);
        const std::vector<u32> body = g.Sequence(48);
        Compare(body, RandomState(rng), !withMul, "seed " + std::to_string(seed));
        if (HasFailure()) return;
    }
}

// ---- directed cases -----------------------------------------------------------

struct Directed {
    const char* name;
    std::vector<u32> body;
    bool hiLo = true;
};

std::vector<Directed> DirectedCases() {
    std::vector<Directed> c;
    // Delay slots: the slot runs for taken and not-taken branches, and is
    // nullified for a not-taken branch-likely; links point past the slot.
    c.push_back({"branch taken runs its slot",
                 {addiu(t0, zero, 1), beq(zero, zero, 2), addiu(t0, t0, 10), addiu(t0, t0, 100), addiu(t1, t0, 0)}});
    c.push_back({"branch not taken runs its slot",
                 {addiu(t0, zero, 1), bne(zero, zero, 2), addiu(t0, t0, 10), addiu(t0, t0, 100), addiu(t1, t0, 0)}});
    c.push_back({"likely not taken nullifies its slot",
                 {addiu(t0, zero, 1), beql(zero, t0, 2), addiu(t0, t0, 10), addiu(t0, t0, 100)}});
    c.push_back(
        {"likely taken runs its slot", {addiu(t0, zero, 1), beql(t0, t0, 2), addiu(t0, t0, 10), addiu(t0, t0, 100)}});
    c.push_back(
        {"jal links past the slot", {jal(kCode + 8 + 12), addiu(t0, zero, 5), addiu(t0, t0, 1), addiu(t1, ra, 0)}});
    c.push_back({"jalr links past the slot",
                 {lui(t2, kCode >> 16), ori(t2, t2, 8 + 20), jalr(t3, t2), addiu(t0, zero, 7), addiu(t0, t0, 1),
                  addiu(t1, t0, 1)}});
    c.push_back(
        {"jr with a store in the slot",
         {lui(t2, kCode >> 16), ori(t2, t2, 8 + 16), jr(t2), sw(t2, 0, kBase), sw(zero, 0, kBase), lw(t4, 0, kBase)}});
    c.push_back({"bltzal links even when not taken", {Regimm(0x10, zero, 2), nop, nop, addiu(t0, ra, 0)}});
    // The unaligned pairs at every byte offset.
    for (int off = 0; off < 4; ++off) {
        c.push_back({"lwl/lwr word at offset",
                     {I(0x22, t0, kBase, 8 + off + 3), I(0x26, t0, kBase, 8 + off), I(0x22, t1, kBase, 16 + off),
                      I(0x26, t2, kBase, 16 + off)}});
        c.push_back({"swl/swr word at offset",
                     {I(0x2A, a0, kBase, 8 + off + 3), I(0x2E, a0, kBase, 8 + off), I(0x2A, a1, kBase, 20 + off),
                      I(0x2E, a2, kBase, 28 + off), lw(t0, 8, kBase), lw(t1, 12, kBase)}});
    }
    // Multiply-accumulate with signs and carries through LO.
    c.push_back({"madd carries from LO into HI",
                 {R(0x13, 0, a0, 0), R(0x11, 0, a1, 0), Special2(0, 0, a2, a3), Special2(0, 0, a2, a3),
                  R(0x10, t0, 0, 0), R(0x12, t1, 0, 0)}});
    c.push_back({"maddu and msubu round trip",
                 {Special2(1, 0, a0, a1), Special2(5, 0, a2, a3), Special2(5, 0, a0, a1), R(0x10, t0, 0, 0),
                  R(0x12, t1, 0, 0)}});
    c.push_back({"msub of negative operands",
                 {addiu(t2, zero, -3), addiu(t3, zero, -5), Special2(4, 0, t2, t3), Special2(4, 0, t2, a0)}});
    c.push_back({"mult/multu of sign edges",
                 {lui(t2, 0x8000), addiu(t3, zero, -1), R(0x18, 0, t2, t3), R(0x10, t0, 0, 0), R(0x12, t1, 0, 0),
                  R(0x19, 0, t2, t3)}});
    c.push_back({"div/divu signs",
                 {addiu(t2, zero, -7), addiu(t3, zero, 2), R(0x1A, 0, t2, t3), R(0x10, t0, 0, 0), R(0x12, t1, 0, 0),
                  R(0x1B, 0, t2, t3)}});
    c.push_back({"mul of large values",
                 {lui(t2, 0x1234), ori(t2, t2, 0x5678), Special2(2, t0, t2, t2), Special2(2, t1, t2, a0)},
                 false});
    // ext/ins at their edge widths.
    c.push_back({"ext full word", {ext(t0, a0, 0, 32), ext(t1, a0, 31, 1), ext(t2, a0, 0, 1), ext(t3, a0, 16, 16)}});
    c.push_back({"ins full word and single bits",
                 {ins(t0, a0, 0, 32), addiu(t1, a1, 0), ins(t1, a0, 31, 1), addiu(t2, a2, 0), ins(t2, a0, 0, 1),
                  addiu(t3, a3, 0), ins(t3, a0, 8, 24)}});
    c.push_back(
        {"clz/clo at the edges",
         {Special2(0x20, t0, zero, t0), addiu(t1, zero, -1), Special2(0x21, t2, t1, t2), Special2(0x20, t3, t1, t3),
          Special2(0x21, t4, zero, t4), lui(t5, 0x8000), Special2(0x20, t6, t5, t6)}});
    c.push_back(
        {"shifts by 0 and 31",
         {R(0, t0, 0, a0, 0), R(2, t1, 0, a0, 31), R(3, t2, 0, a0, 31), R(2, t3, 1, a0, 0), R(2, t4, 1, a0, 31)}});
    c.push_back({"sltiu compares with the sign-extended immediate",
                 {I(0xB, t0, a0, 0xFFFF), I(0xB, t1, zero, 0x8000), I(0xA, t2, a0, 0x8000)}});
    c.push_back({"writes to r0 are lost",
                 {addiu(zero, zero, 5), addu(t0, zero, zero), lw(zero, 0, kBase), addu(t1, zero, zero)}});
    // rdhwr in kernel mode: CPUNum is EBASE's (the reference's differs from
    // the chip's 0, so the two are compared with each other), and the
    // resolution of Count, which steps every other clock.
    c.push_back({"rdhwr of CPUNum and of Count's resolution",
                 {rdhwr(t0, 0), mfc0(t1, 15, 1), I(0xC, t1, t1, 0x3FF), R(0x26, t0, t0, t1), addu(t1, zero, zero),
                  rdhwr(t2, 3)}});
    c.push_back({"load-use in the next instruction",
                 {sw(a0, 4, kBase), lw(t0, 4, kBase), addu(t1, t0, t0), I(0x20, t2, kBase, 5), addu(t3, t2, t2)}});
    return c;
}

TEST(IsaOracle, DirectedCasesMatchTheReference) {
    std::mt19937 rng(99);
    for (const Directed& d : DirectedCases()) {
        State in = RandomState(rng);
        in.regs[a0] = 0x89ABCDEF;
        in.regs[a1] = 0x7FFFFFFF;
        in.regs[a2] = 0xFFFFFFFF;
        in.regs[a3] = 0xFFFFFFFF;
        Compare(d.body, in, d.hiLo, d.name);
    }
}

}  // namespace
