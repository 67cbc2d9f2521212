// The core's integer instruction set against libunicorn's MIPS32 4KEc (a
// release-2 core without an FPU): the same program, registers and memory on
// both, then the registers, HI and LO, memory, the exceptions taken and the
// PC where the program ended compared.
//
// The programs are random but fixed: a program's number is its generator's
// value. They hold straight code; forward branches and jumps (the likely
// branches, jr and jalr to computed addresses); loops closed by backward
// branches, counted ones whose rounds the core's loop skip may count and
// free ones it may not; loads and stores with negative offsets; ll/sc
// pairs, sync, pref and cache; multiplies and divides (divisors of either
// sign) with HI and LO read after each; and instructions that raise
// exceptions: overflow of add, sub and addi, traps, misaligned loads and
// stores, syscall, break, reserved encodings, coprocessor 1. Both sides go
// on after a faulting instruction (the reference reports the exception
// and is sent on; the core takes it by the architecture's rules, checked
// here, and this test returns to the next instruction as a handler that
// skips it would), so a program may take several.
//
// Kept out of the programs or out of the comparison: what the architecture
// leaves unpredictable (HI/LO after mul, division by zero, a branch or a
// fault in a delay slot, an sc whose ll is not just before it), and where
// the reference models another chip (coprocessor 2 is a reserved
// instruction there, it has caches and a Count of its own):
// test_cp0_exceptions.cpp checks those on the core by the rules.
//
// Every program runs on the core in each of its modes (kModes): the loop
// skip off and on, one instruction at a time or program flash in blocks
// (with the period skip as well), the run in one piece or cut into many
// short limits. A mode other than the plain one must also spend exactly the
// plain core's cycles and instructions. A faster core (a decode cache, more
// skips) adds its switches to CoreMode and its settings to kModes, and every
// program guards each of them.
//
// ./run test runs kDefaultPrograms programs per mode. A longer run:
//   KX_ORACLE_PROGRAMS=200000 [KX_ORACLE_FIRST=1000] build-test/tests/cpu/cpu_test_isa_oracle
// (programs KX_ORACLE_FIRST .. KX_ORACLE_FIRST + KX_ORACLE_PROGRAMS - 1).
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdlib>
#include <iomanip>
#include <optional>
#include <random>
#include <sstream>

#include "mips_asm.h"

using namespace mips;

namespace {

using mips::brk;  // before the C library's functions of the same names
using mips::syscall;
using mips::wait;

constexpr u32 kCode = 0x9D000000;
constexpr u32 kData = 0x80000400;  // RAM, seen through KSEG0
constexpr u32 kDataSize = 256;
// Registers that the programs' own instructions never write: the data
// area's middle (loads and stores reach it with offsets of either sign),
// and a loop's counter and bound (written only where a loop is set up).
constexpr unsigned kBase = s7, kCounter = s5, kBound = s6;
constexpr u32 kMid = kData + kDataSize / 2;
// Where the core takes exceptions: Status.BEV is set, as at reset.
constexpr u32 kBootGeneral = 0xBFC00380;
constexpr std::uint64_t kMaxInstructions = 5'000'000;
constexpr unsigned kDefaultPrograms = 250;

struct State {
    u32 regs[32] = {};
    u32 hi = 0, lo = 0;
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(kDataSize);
};

// An exception a program took: its cause (ExcCode) and the faulting
// instruction.
struct Trap {
    u32 code, pc;
    bool operator==(const Trap& o) const { return code == o.code && pc == o.pc; }
};

struct Outcome {
    State state;
    std::vector<Trap> traps;
    u32 endPc = 0;  // the wait the program stopped at
};

struct Program {
    std::vector<u32> words;  // from kCode; the last one is the wait
    // Addresses of the instructions that may raise an exception (empty:
    // any may).
    std::vector<u32> faulting;
    // Whether HI and LO hold what the architecture defines at the end.
    bool hiKnown = true, loKnown = true;
};

std::string Hex(u32 v) {
    std::ostringstream s;
    s << std::hex << v;
    return s.str();
}

std::string Listing(const Program& prog) {
    std::ostringstream s;
    for (std::size_t i = 0; i < prog.words.size(); ++i)
        s << std::hex << (kCode + 4 * i) << ": " << std::setw(8) << std::setfill('0') << prog.words[i] << "\n";
    return s.str();
}

// ---- the reference -------------------------------------------------------------

class Reference {
public:
    Reference() {
        EXPECT_EQ(uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN), &uc_), UC_ERR_OK);
        EXPECT_EQ(uc_ctl_set_cpu_model(uc_, UC_CPU_MIPS32_4KEC), UC_ERR_OK);
        EXPECT_EQ(uc_mem_map(uc_, kCode, 0x8000, UC_PROT_ALL), UC_ERR_OK);
        EXPECT_EQ(uc_mem_map(uc_, 0x80000000, 0x2000, UC_PROT_ALL), UC_ERR_OK);
    }
    ~Reference() { uc_close(uc_); }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    bool Run(const Program& prog, const State& in, Outcome& out, std::string& why) {
        const u32 end = kCode + 4 * static_cast<u32>(prog.words.size() - 1);
        uc_mem_write(uc_, kCode, prog.words.data(), prog.words.size() * 4);
        uc_ctl_remove_cache(uc_, kCode, kCode + 0x8000);
        uc_mem_write(uc_, kData, in.data.data(), kDataSize);
        for (int r = 1; r < 32; ++r) uc_reg_write(uc_, UC_MIPS_REG_0 + r, &in.regs[r]);
        uc_reg_write(uc_, UC_MIPS_REG_HI, &in.hi);
        uc_reg_write(uc_, UC_MIPS_REG_LO, &in.lo);
        traps_ = &out.traps;
        reached_ = false;
        last_ = 0;
        // The wait at the end stops the run (the PC the reference reports
        // after a stop lags behind). An exception is reported, with the PC
        // of no use: the hooks on the instructions that may fault say which
        // one ran last.
        std::vector<uc_hook> hooks(2);
        uc_hook_add(uc_, &hooks[0], UC_HOOK_CODE, reinterpret_cast<void*>(&Reference::AtEnd), this, end, end);
        uc_hook_add(uc_, &hooks[1], UC_HOOK_INTR, reinterpret_cast<void*>(&Reference::OnException), this, 1, 0);
        if (prog.faulting.empty()) {
            hooks.emplace_back();
            uc_hook_add(uc_, &hooks.back(), UC_HOOK_CODE, reinterpret_cast<void*>(&Reference::Before), this, kCode,
                        end - 4);
        }
        for (u32 a : prog.faulting) {
            hooks.emplace_back();
            uc_hook_add(uc_, &hooks.back(), UC_HOOK_CODE, reinterpret_cast<void*>(&Reference::Before), this, a, a);
        }
        const uc_err e = uc_emu_start(uc_, kCode, end + 4, 0, kMaxInstructions);
        for (uc_hook h : hooks) uc_hook_del(uc_, h);
        for (int r = 0; r < 32; ++r) uc_reg_read(uc_, UC_MIPS_REG_0 + r, &out.state.regs[r]);
        uc_reg_read(uc_, UC_MIPS_REG_HI, &out.state.hi);
        uc_reg_read(uc_, UC_MIPS_REG_LO, &out.state.lo);
        uc_mem_read(uc_, kData, out.state.data.data(), kDataSize);
        out.endPc = end;
        if (e != UC_ERR_OK || !reached_) {
            why = std::string("the reference did not reach the end: ") + uc_strerror(e);
            return false;
        }
        return true;
    }

private:
    static void AtEnd(uc_engine* uc, std::uint64_t, std::uint32_t, void* self) {
        static_cast<Reference*>(self)->reached_ = true;
        uc_emu_stop(uc);
    }
    static void Before(uc_engine*, std::uint64_t addr, std::uint32_t, void* self) {
        static_cast<Reference*>(self)->last_ = static_cast<u32>(addr);
    }
    static void OnException(uc_engine* uc, std::uint32_t intno, void* self) {
        auto* me = static_cast<Reference*>(self);
        // The reference's exception numbers, as ExcCode.
        u32 code;
        switch (intno) {
            case 12: code = 4; break;   // address error, load or fetch
            case 13: code = 5; break;   // address error, store
            case 17: code = 8; break;   // syscall
            case 18: code = 9; break;   // break
            case 19: code = 11; break;  // coprocessor unusable
            case 20: code = 10; break;  // reserved instruction
            case 21: code = 12; break;  // overflow
            case 22: code = 13; break;  // trap
            default: code = 100 + intno; break;
        }
        me->traps_->push_back({code, me->last_});
        if (me->traps_->size() > 1000) {
            uc_emu_stop(uc);
            return;
        }
        const u32 next = me->last_ + 4;
        uc_reg_write(uc, UC_MIPS_REG_PC, &next);
    }

    uc_engine* uc_ = nullptr;
    bool reached_ = false;
    u32 last_ = 0;
    std::vector<Trap>* traps_ = nullptr;
};

// ---- the core, in its modes ----------------------------------------------------

// How the core runs a program.
struct CoreMode {
    const char* name;
    bool loopSkip;
    // The run cut into limits at most this many cycles apart (0: one run).
    unsigned cutSpan;
    bool blocks = false;      // program flash in blocks (SetBlockRun)
    bool periodSkip = false;  // the repeats of a stretch between register writes counted
    bool Plain() const { return !loopSkip && cutSpan == 0 && !blocks && !periodSkip; }
};
const CoreMode kPlain = {"plain", false, 0};
const CoreMode kModes[] = {
    kPlain,
    {"loop_skip", true, 0},
    {"loop_skip_cut", true, 700},
    {"cut", false, 700},
    {"blocks", false, 0, true},
    {"blocks_cut", false, 700, true},
    {"all_skips_blocks", true, 0, true, true},
    {"all_skips_blocks_cut", true, 700, true, true},
};

void PrintTo(const CoreMode& m, std::ostream* os) { *os << m.name; }

struct Cost {
    std::uint64_t cycles = 0, instructions = 0, skipped = 0, exceptions = 0;
};

bool RunCore(const Program& prog, const State& in, const CoreMode& mode, std::uint32_t cutSeed, Outcome& out,
             Cost& cost, std::string& why) {
    Rig rig;
    rig.Place(kCode, prog.words);
    rig.core.SetPc(kCode);
    for (unsigned r = 1; r < 32; ++r) rig.core.SetReg(r, in.regs[r]);
    rig.core.SetHiLo(in.hi, in.lo);
    std::memcpy(rig.core.Ram() + (kData & 0x1FFF), in.data.data(), kDataSize);
    rig.core.SetLoopSkip(mode.loopSkip);
    rig.core.SetBlockRun(mode.blocks);
    rig.core.SetPeriodSkip(mode.periodSkip);
    rig.core.StopOnException(true);
    std::mt19937 cuts(cutSeed);
    const std::uint64_t kMaxCycles = 4 * kMaxInstructions;
    for (;;) {
        std::uint64_t limit = kMaxCycles;
        if (mode.cutSpan != 0) limit = std::min(kMaxCycles, rig.core.Cycles() + 1 + cuts() % mode.cutSpan);
        const kxcpu::StopReason s = rig.core.Run(limit);
        // A run ends at its limit, past it by no more than the last
        // instruction's own clocks (a divide's wait is the longest).
        if (rig.core.Cycles() > limit + 64) {
            why = "the run to cycle " + std::to_string(limit) + " ended at " + std::to_string(rig.core.Cycles());
            return false;
        }
        if (s == kxcpu::StopReason::Limit && rig.core.Cycles() < kMaxCycles) continue;
        if (s == kxcpu::StopReason::Exception) {
            const auto& e = rig.core.LastException();
            const u32 cause = rig.core.Cause();
            // Taken as the architecture says: the general vector (BEV is
            // set), EPC at the instruction, not in a delay slot.
            if (rig.core.Pc() != kBootGeneral || rig.core.Cp0(14, 0) != e.pc || (cause >> 31) != 0 ||
                ((cause >> 2) & 0x1F) != static_cast<u32>(e.code) || !(rig.core.Status() & 2u)) {
                why = "the exception at " + Hex(e.pc) + " was not taken by the rules\n" + rig.core.Dump();
                return false;
            }
            out.traps.push_back({static_cast<u32>(e.code), e.pc});
            if (out.traps.size() > 1000) {
                why = "too many exceptions";
                return false;
            }
            // Back to the instruction after it.
            rig.core.SetCp0(12, 0, rig.core.Status() & ~2u);
            rig.core.SetPc(e.pc + 4);
            continue;
        }
        if (s == kxcpu::StopReason::Wait) break;
        why = "the core stopped at " + Hex(rig.core.Pc()) + " (stop " + std::to_string(static_cast<int>(s)) + ")\n" +
              rig.core.Dump();
        return false;
    }
    for (unsigned r = 0; r < 32; ++r) out.state.regs[r] = rig.core.Reg(r);
    out.state.hi = rig.core.Hi();
    out.state.lo = rig.core.Lo();
    std::memcpy(out.state.data.data(), rig.core.Ram() + (kData & 0x1FFF), kDataSize);
    out.endPc = rig.core.Pc() - 4;
    cost = {rig.core.Cycles(), rig.core.Instructions(), rig.core.SkippedCycles(), out.traps.size()};
    return true;
}

std::string TrapList(const std::vector<Trap>& traps) {
    std::string s;
    for (const Trap& t : traps) s += " " + std::to_string(t.code) + "@" + Hex(t.pc);
    return s.empty() ? " none" : s;
}

// Runs `prog` on the reference and on the core in `mode` and compares; the
// core's cost goes to `cost`.
void Compare(Reference& ref, const Program& prog, const State& in, const CoreMode& mode, std::uint32_t seed,
             const std::string& what, Cost& cost) {
    Outcome want, got;
    std::string why;
    ASSERT_TRUE(ref.Run(prog, in, want, why)) << what << ": " << why << "\n" << Listing(prog);
    ASSERT_TRUE(RunCore(prog, in, mode, seed, got, cost, why)) << what << ": " << why << Listing(prog);
    for (int r = 1; r < 32; ++r)
        EXPECT_EQ(got.state.regs[r], want.state.regs[r]) << what << ": register " << r << "\n" << Listing(prog);
    if (prog.hiKnown) {
        EXPECT_EQ(got.state.hi, want.state.hi) << what << ": HI\n" << Listing(prog);
    }
    if (prog.loKnown) {
        EXPECT_EQ(got.state.lo, want.state.lo) << what << ": LO\n" << Listing(prog);
    }
    EXPECT_EQ(got.state.data, want.state.data) << what << ": memory\n" << Listing(prog);
    EXPECT_EQ(got.traps, want.traps) << what << ": exceptions, core" << TrapList(got.traps) << ", reference"
                                     << TrapList(want.traps) << "\n"
                                     << Listing(prog);
    EXPECT_EQ(got.endPc, want.endPc) << what << ": where it ended\n" << Listing(prog);
    if (!mode.Plain()) {
        // Whatever the mode, the same time.
        Outcome plain;
        Cost base;
        ASSERT_TRUE(RunCore(prog, in, kPlain, seed, plain, base, why)) << what << ": " << why;
        EXPECT_EQ(cost.cycles, base.cycles) << what << ": cycles against the plain core\n" << Listing(prog);
        EXPECT_EQ(cost.instructions, base.instructions) << what << ": instructions against the plain core\n"
                                                        << Listing(prog);
    }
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
    s.regs[kBase] = kMid;
    s.hi = rng();
    s.lo = rng();
    for (auto& b : s.data) b = static_cast<std::uint8_t>(rng());
    return s;
}

// ---- random programs -------------------------------------------------------------

// Encodings that no instruction of this core has, nor of the reference:
// reserved instructions on both (MIPS64 operations among them). Left out:
// encodings that the reference runs although this architecture reserves
// them (SPECIAL function 0x05, SPECIAL3 functions 0x10 and 0x38, bshfl with
// an unknown shift field), and jalx, which the reference refuses and the
// M4K has (it enters MIPS16e).
const u32 kReserved[] = {
    0x60000000,  // opcode 0x18 (daddi)
    0x64000000,  // 0x19 (daddiu)
    0x68000000,  // 0x1A (ldl)
    0x6C000000,  // 0x1B (ldr)
    0x78000000,  // 0x1E
    0x9C000000,  // 0x27 (lwu)
    0xB0000000,  // 0x2C (sdl)
    0xB4000000,  // 0x2D (sdr)
    0xD0000000,  // 0x34 (lld)
    0xDC000000,  // 0x37 (ld)
    0xEC000000,  // 0x3B
    0xF0000000,  // 0x3C (scd)
    0xFC000000,  // 0x3F (sd)
    0x0000000E,  // SPECIAL function 0x0E
    0x00000014,  // SPECIAL function 0x14 (dsllv)
    0x0000001C,  // SPECIAL function 0x1C (dmult)
    0x00000028,  // SPECIAL function 0x28
    0x0000002C,  // SPECIAL function 0x2C (dadd)
    0x00000035,  // SPECIAL function 0x35
    0x0000003C,  // SPECIAL function 0x3C (dsll32)
    0x04040000,  // REGIMM rt 0x04
    0x040D0000,  // REGIMM rt 0x0D
    0x04140000,  // REGIMM rt 0x14
    0x041E0000,  // REGIMM rt 0x1E
    0x70000003,  // SPECIAL2 function 0x03
    0x70000010,  // SPECIAL2 function 0x10
    0x70000024,  // SPECIAL2 function 0x24 (dclz)
    0x7C000001,  // SPECIAL3 function 0x01 (dextm)
    0x7C000006,  // SPECIAL3 function 0x06 (dinsu)
    0x7C000020,  // SPECIAL3 bshfl with shift field 0
};

// Coprocessor 1 (there is no floating-point unit): coprocessor unusable.
const u32 kCop1[] = {
    0x44000000,  // mfc1
    0x44800000,  // mtc1
    0x46000000,  // add.s
    0xC4000000,  // lwc1
    0xE4000000,  // swc1
    0xD4000000,  // ldc1
    0x00000001,  // movf
};

class Generator {
public:
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    Program Make() {
        p_.clear();
        faulting_.clear();
        hiKnown_ = loKnown_ = true;
        // kBase, kCounter and kBound are the programs' own; every other
        // register is the generator's to write.
        dstMask_ = ~((1u << 0) | (1u << kBase) | (1u << kCounter) | (1u << kBound));
        srcMask_ = ~0u;
        const unsigned n = 40 + rng_() % 50;
        const Ctx top;
        while (p_.size() < n) {
            switch (rng_() % 12) {
                case 0:
                case 1: Branch(top); break;
                case 2: Jump(top); break;
                case 3: Loop(); break;
                default: Plain(top); break;
            }
        }
        p_.push_back(wait);
        Program prog;
        prog.words = p_;
        prog.faulting = faulting_;
        prog.hiKnown = hiKnown_;
        prog.loKnown = loKnown_;
        return prog;
    }

private:
    // Where an instruction goes.
    struct Ctx {
        bool definite = true;     // it runs whenever the program gets this far (not skipped by a branch)
        bool mayFault = true;     // not in a delay slot, nor in a loop
        bool loop = false;        // in a loop's body
        bool idempotent = false;  // in a loop body whose rounds compute the same
        bool slot = false;        // a delay slot: one word
    };

    u32 Here() const { return kCode + 4 * static_cast<u32>(p_.size()); }
    unsigned Pick(u32 mask) {
        unsigned r;
        do r = rng_() % 32;
        while (!((mask >> r) & 1));
        return r;
    }
    unsigned Dst() { return Pick(dstMask_); }
    unsigned Src() { return Pick(srcMask_); }
    u32 Imm() { return rng_() & 0xFFFF; }
    void Emit(u32 w) { p_.push_back(w); }
    void EmitFaulting(u32 w) {
        faulting_.push_back(Here());
        p_.push_back(w);
    }
    // An offset from kBase inside the data area, aligned to `size`.
    int Offset(unsigned size) {
        const int o = static_cast<int>(rng_() % kDataSize) - static_cast<int>(kDataSize / 2);
        return o & ~static_cast<int>(size - 1);
    }

    // HI and LO after a multiply or divide: read at once when defined.
    void AfterMdu(const Ctx& c, bool defines) {
        if (defines && c.definite) hiKnown_ = loKnown_ = true;
        if (c.slot) return;                        // read later
        if (hiKnown_) Emit(R(0x10, Dst(), 0, 0));  // mfhi
        if (loKnown_) Emit(R(0x12, Dst(), 0, 0));  // mflo
    }

    // One instruction that is not a branch, or a few that belong together
    // (a divide and its divisor, a multiply and the reads of HI and LO, an
    // ll/sc pair).
    void Plain(const Ctx& c) {
        const unsigned d = Dst(), s = Src(), t = Src(), sa = rng_() % 32;
        switch (rng_() % 56) {
            case 0: Emit(R(0x21, d, s, t)); break;       // addu
            case 1: Emit(R(0x23, d, s, t)); break;       // subu
            case 2: Emit(R(0x24, d, s, t)); break;       // and
            case 3: Emit(R(0x25, d, s, t)); break;       // or
            case 4: Emit(R(0x26, d, s, t)); break;       // xor
            case 5: Emit(R(0x27, d, s, t)); break;       // nor
            case 6: Emit(R(0x2A, d, s, t)); break;       // slt
            case 7: Emit(R(0x2B, d, s, t)); break;       // sltu
            case 8: Emit(R(0x00, d, 0, t, sa)); break;   // sll
            case 9: Emit(R(0x02, d, 0, t, sa)); break;   // srl
            case 10: Emit(R(0x03, d, 0, t, sa)); break;  // sra
            case 11: Emit(R(0x02, d, 1, t, sa)); break;  // rotr
            case 12: Emit(R(0x04, d, s, t)); break;      // sllv
            case 13: Emit(R(0x06, d, s, t)); break;      // srlv
            case 14: Emit(R(0x07, d, s, t)); break;      // srav
            case 15: Emit(R(0x06, d, s, t, 1)); break;   // rotrv
            case 16: Emit(R(0x0A, d, s, t)); break;      // movz
            case 17: Emit(R(0x0B, d, s, t)); break;      // movn
            case 18: Emit(I(0x09, d, s, Imm())); break;  // addiu
            case 19: Emit(I(0x0A, d, s, Imm())); break;  // slti
            case 20: Emit(I(0x0B, d, s, Imm())); break;  // sltiu
            case 21: Emit(I(0x0C, d, s, Imm())); break;  // andi
            case 22: Emit(I(0x0D, d, s, Imm())); break;  // ori
            case 23: Emit(I(0x0E, d, s, Imm())); break;  // xori
            case 24: Emit(lui(d, Imm())); break;
            case 25: Emit(Special2(0x20, d, s, d)); break;                 // clz
            case 26: Emit(Special2(0x21, d, s, d)); break;                 // clo
            case 27: Emit((0x1Fu << 26) | R(0x20, d, 0, t, 0x10)); break;  // seb
            case 28: Emit((0x1Fu << 26) | R(0x20, d, 0, t, 0x18)); break;  // seh
            case 29: Emit((0x1Fu << 26) | R(0x20, d, 0, t, 0x02)); break;  // wsbh
            case 30: {
                const unsigned pos = rng_() % 32, size = 1 + rng_() % (32 - pos);
                Emit(rng_() % 2 ? ext(d, s, pos, size) : ins(d, s, pos, size));
                break;
            }
            case 31:  // mult, multu
                Emit(R(rng_() % 2 ? 0x18 : 0x19, 0, s, t));
                AfterMdu(c, true);
                break;
            case 32:  // madd(u), msub(u): on what HI and LO hold
                if (!hiKnown_ || !loKnown_ || c.idempotent) break;
                static constexpr unsigned kAcc[] = {0x00, 0x01, 0x04, 0x05};
                Emit(Special2(kAcc[rng_() % 4], 0, s, t));
                AfterMdu(c, false);
                break;
            case 33:  // mul: HI and LO unpredictable afterwards
                if (c.loop) break;
                Emit(Special2(0x02, d, s, t));
                hiKnown_ = loKnown_ = false;
                break;
            case 34:  // mthi, mtlo
                if (rng_() % 2) {
                    Emit(R(0x11, 0, s, 0));
                    if (c.definite) hiKnown_ = true;
                } else {
                    Emit(R(0x13, 0, s, 0));
                    if (c.definite) loKnown_ = true;
                }
                break;
            case 35:
            case 36: {  // div(u) by a divisor of either sign, never 0
                if (c.slot) {
                    Emit(R(0x21, d, s, t));
                    break;
                }
                const unsigned q = Dst();
                if (rng_() % 2)
                    Emit(ori(q, s, 1));
                else
                    Emit(addiu(q, zero, (rng_() % 2 ? -1 : 1) * static_cast<int>(1 + rng_() % 300)));
                Emit(R(rng_() % 2 ? 0x1A : 0x1B, 0, t, q));
                AfterMdu(c, true);
                break;
            }
            // Loads and stores inside the data area, aligned for their size,
            // and the unaligned pairs at any byte.
            case 37:
            case 38:
            case 39: {
                static constexpr unsigned kOp[] = {0x20, 0x24, 0x21, 0x25, 0x23};
                static constexpr unsigned kSize[] = {1, 1, 2, 2, 4};
                const unsigned k = rng_() % 5;
                Emit(I(kOp[k], d, kBase, static_cast<u32>(Offset(kSize[k]))));
                break;
            }
            case 40:
            case 41: {
                if (c.idempotent) break;
                static constexpr unsigned kOp[] = {0x28, 0x29, 0x2B};
                static constexpr unsigned kSize[] = {1, 2, 4};
                const unsigned k = rng_() % 3;
                Emit(I(kOp[k], t, kBase, static_cast<u32>(Offset(kSize[k]))));
                break;
            }
            case 42: Emit(I(rng_() % 2 ? 0x22 : 0x26, d, kBase, static_cast<u32>(Offset(1)))); break;  // lwl, lwr
            case 43:                                                                                   // swl, swr
                if (c.idempotent) break;
                Emit(I(rng_() % 2 ? 0x2A : 0x2E, t, kBase, static_cast<u32>(Offset(1))));
                break;
            case 44: {  // ll, a few plain instructions, sc of the same word
                if (!c.definite || c.idempotent || c.slot) {
                    Emit(R(0x21, d, s, t));
                    break;
                }
                const int off = Offset(4);
                Emit(ll(d, off, kBase));
                for (unsigned k = rng_() % 3; k > 0; --k) Emit(addu(Dst(), Src(), Src()));
                Emit(sc(Dst(), off, kBase));
                break;
            }
            case 45: Emit(R(0x0F, 0, 0, 0, sa)); break;                             // sync
            case 46: Emit(I(0x33, sa, kBase, static_cast<u32>(Offset(1)))); break;  // pref
            case 47: Emit(I(0x2F, sa, kBase, static_cast<u32>(Offset(1)))); break;  // cache
            case 48: Emit(nop); break;
            default:
                if (c.mayFault)
                    Faulting();
                else
                    Emit(R(0x21, d, s, t));
                break;
        }
    }

    // A delay slot's one word.
    void Slot(const Ctx& c) {
        const std::size_t at = p_.size();
        while (p_.size() == at) Plain(c);
    }

    // An instruction that may raise an exception (or may not: an add that
    // does not overflow, a trap not taken).
    void Faulting() {
        const unsigned d = Dst(), s = Src(), t = Src();
        switch (rng_() % 11) {
            case 0: EmitFaulting(add(d, s, t)); break;
            case 1: EmitFaulting(R(0x22, d, s, t)); break;      // sub
            case 2: EmitFaulting(I(0x08, d, s, Imm())); break;  // addi
            case 3: {                                           // teq, tne, tge, tgeu, tlt, tltu
                static constexpr unsigned kFn[] = {0x34, 0x36, 0x30, 0x31, 0x32, 0x33};
                EmitFaulting(R(kFn[rng_() % 6], 0, s, t) | ((rng_() & 0x3FF) << 6));
                break;
            }
            case 4: {  // teqi, tnei, tgei, tgeiu, tlti, tltiu
                static constexpr unsigned kRt[] = {0x0C, 0x0E, 0x08, 0x09, 0x0A, 0x0B};
                const int imm = rng_() % 2 ? static_cast<int>(rng_() % 5) - 2 : static_cast<int>(Imm());
                EmitFaulting(Regimm(kRt[rng_() % 6], s, imm));
                break;
            }
            case 5: {  // a load or store at an address not aligned to its size
                static constexpr unsigned kOp[] = {0x21, 0x25, 0x23, 0x29, 0x2B};
                static constexpr unsigned kSize[] = {2, 2, 4, 2, 4};
                const unsigned k = rng_() % 5;
                const int off = Offset(kSize[k]) + 1 + static_cast<int>(rng_() % (kSize[k] - 1));
                EmitFaulting(I(kOp[k], kOp[k] >= 0x28 ? t : d, kBase, static_cast<u32>(off)));
                break;
            }
            case 6: EmitFaulting(syscall | ((rng_() & 0xFFFFF) << 6)); break;
            case 7: EmitFaulting(brk | ((rng_() & 0xFFFFF) << 6)); break;
            case 8: EmitFaulting(kReserved[rng_() % std::size(kReserved)]); break;
            case 9: {
                const u32 w = kCop1[rng_() % std::size(kCop1)];
                // Register fields at random (movf's function stays).
                EmitFaulting(w | (rng_() & (w == 0x00000001 ? 0x03E0F800u : 0x001FFFC0u)));
                break;
            }
            default: EmitFaulting(add(d, s, t)); break;
        }
    }

    // A forward branch over a few instructions; its delay slot a plain
    // instruction that runs with it (or, for a likely branch, only when it
    // is taken).
    void Branch(const Ctx& c) {
        const unsigned s = Src(), t = Src();
        const unsigned kind = rng_() % 18;
        // The linking ones write ra, and must not test it.
        const bool link = (dstMask_ >> ra) & 1;
        if ((kind == 6 || kind == 7 || kind == 9) && !link) return;
        const unsigned sl = s == ra ? 0 : s;
        bool likely = kind >= 10;
        u32 w = 0;
        switch (kind) {
            case 0: w = beq(s, t, 0); break;
            case 1: w = bne(s, t, 0); break;
            case 2: w = I(6, 0, s, 0); break;                     // blez
            case 3: w = I(7, 0, s, 0); break;                     // bgtz
            case 4: w = Regimm(0, s, 0); break;                   // bltz
            case 5: w = Regimm(1, s, 0); break;                   // bgez
            case 6: w = Regimm(0x10 + rng_() % 2, sl, 0); break;  // bltzal, bgezal
            case 7:                                               // bltzall, bgezall
                w = Regimm(0x12 + rng_() % 2, sl, 0);
                likely = true;
                break;
            case 8: w = j(0); break;
            case 9: w = jal(0); break;
            case 10:
            case 11: w = beql(s, t, 0); break;
            case 12: w = I(0x15, t, s, 0); break;                  // bnel
            case 13: w = I(0x16, 0, s, 0); break;                  // blezl
            case 14: w = I(0x17, 0, s, 0); break;                  // bgtzl
            default: w = Regimm(rng_() % 2 ? 2 : 3, s, 0); break;  // bltzl, bgezl
        }
        const std::size_t br = p_.size();
        Emit(w);
        Shadow(c, likely);
        Target(br);
    }

    // The delay slot, one word, and up to four words after it that a taken
    // branch jumps over.
    void Shadow(const Ctx& c, bool likely) {
        Ctx slot = c;
        slot.slot = true;
        slot.mayFault = false;
        slot.definite = c.definite && !likely;
        Slot(slot);
        Ctx over = c;
        over.definite = false;
        const std::size_t until = p_.size() + rng_() % 5;
        while (p_.size() < until) Plain(over);
    }

    // Points the branch or jump at `br` to the next word to be generated.
    void Target(std::size_t br) {
        const u32 w = p_[br];
        const std::size_t to = p_.size();
        if ((w >> 26) == 2 || (w >> 26) == 3)
            p_[br] = (w & 0xFC000000u) | (((kCode + 4 * static_cast<u32>(to)) >> 2) & 0x03FFFFFF);
        else
            p_[br] = (w & 0xFFFF0000u) | (static_cast<u32>(to - br - 1) & 0xFFFF);
    }

    // jr or jalr forward, to an address computed in a register.
    void Jump(const Ctx& c) {
        const unsigned x = Dst();
        const std::size_t li = p_.size();
        Li(p_, x, 0);  // the target, filled in below
        if (rng_() % 2) {
            Emit(jr(x));
        } else {
            unsigned d;
            do d = Dst();
            while (d == x);
            Emit(jalr(d, x));
        }
        Shadow(c, false);
        const u32 to = Here();
        p_[li] = lui(x, to >> 16);
        p_[li + 1] = ori(x, x, to & 0xFFFF);
    }

    // A loop closed by a backward branch: its counter and bound set up
    // first, then a body of plain instructions and forward branches that
    // leave the counter alone. An idempotent body reads only registers
    // that it does not write (and memory, which it does not store to), so
    // its rounds compute the same: only the counter differs, and the core
    // may count them.
    void Loop() {
        const unsigned rounds = rng_() % 20 == 0  ? 600 + rng_() % 2400
                                : rng_() % 4 == 0 ? 50 + rng_() % 550
                                                  : 1 + rng_() % 50;
        const unsigned form = rng_() % 8;
        // Set-up: the counter and the bound.
        switch (form) {
            case 1:  // counting up to the bound, increment in the slot
                Emit(addiu(kCounter, zero, 0));
                Li(p_, kBound, rounds);
                break;
            case 2:  // counting up by 3 onto the bound
                Emit(addiu(kCounter, zero, 0));
                Li(p_, kBound, 3 * rounds);
                break;
            case 6:  // counting down by 2
                Li(p_, kCounter, 2 * rounds);
                break;
            default: Li(p_, kCounter, rounds); break;
        }
        const u32 savedDst = dstMask_, savedSrc = srcMask_;
        const bool idem = rng_() % 2;
        if (idem) {
            // Each register the body may write, it may not read.
            u32 out = 0;
            for (unsigned r = 1; r < 32; ++r)
                if (((dstMask_ >> r) & 1) && rng_() % 3 == 0) out |= 1u << r;
            if (out == 0) out = 1u << t0;
            dstMask_ = out;
            srcMask_ = ~out & ~(1u << kCounter);
        }
        Ctx body;
        body.mayFault = false;
        body.loop = true;
        body.idempotent = idem;
        const std::size_t head = p_.size();
        const unsigned len = 1 + rng_() % (rng_() % 4 == 0 ? 20 : 8);
        while (p_.size() < head + len) {
            if (rng_() % 6 == 0)
                Branch(body);
            else
                Plain(body);
        }
        auto back = [&]() { return static_cast<int>(head) - static_cast<int>(p_.size()) - 1; };
        Ctx slot = body;
        slot.slot = true;
        switch (form) {
            case 0:  // countdown, bne
            case 6:
                Emit(addiu(kCounter, kCounter, form == 6 ? -2 : -1));
                Emit(bne(kCounter, zero, back()));
                Slot(slot);
                break;
            case 1:
                Emit(bne(kCounter, kBound, back()));
                Emit(addiu(kCounter, kCounter, 1));
                break;
            case 2:
                Emit(addiu(kCounter, kCounter, 3));
                Emit(bne(kCounter, kBound, back()));
                Slot(slot);
                break;
            case 3:  // countdown, bgtz
                Emit(addiu(kCounter, kCounter, -1));
                Emit(I(7, 0, kCounter, static_cast<u32>(back())));
                Slot(slot);
                break;
            case 4:  // countdown, bgtzl: the slot runs only when it goes back
                Emit(addiu(kCounter, kCounter, -1));
                Emit(I(0x17, 0, kCounter, static_cast<u32>(back())));
                slot.definite = false;
                Slot(slot);
                break;
            case 5:  // countdown, bnel
                Emit(addiu(kCounter, kCounter, -1));
                Emit(I(0x15, zero, kCounter, static_cast<u32>(back())));
                slot.definite = false;
                Slot(slot);
                break;
            default: {  // countdown, beq out of the loop, j back
                Emit(addiu(kCounter, kCounter, -1));
                const std::size_t out = p_.size();
                Emit(beq(kCounter, zero, 0));
                Slot(slot);
                Emit(j(kCode + 4 * static_cast<u32>(head)));
                Slot(slot);
                p_[out] = beq(kCounter, zero, static_cast<int>(p_.size() - out - 1));
                break;
            }
        }
        dstMask_ = savedDst;
        srcMask_ = savedSrc;
    }

    std::mt19937 rng_;
    std::vector<u32> p_, faulting_;
    u32 dstMask_ = 0, srcMask_ = 0;
    bool hiKnown_ = true, loKnown_ = true;
};

unsigned EnvCount(const char* name, unsigned fallback) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return fallback;
    char* end = nullptr;
    const unsigned long n = std::strtoul(v, &end, 10);
    return *end == '\0' ? static_cast<unsigned>(n) : fallback;
}

class IsaOracle : public ::testing::TestWithParam<CoreMode> {};

TEST_P(IsaOracle, RandomProgramsMatchTheReference) {
    const CoreMode& mode = GetParam();
    const unsigned first = EnvCount("KX_ORACLE_FIRST", 1);
    const unsigned count = EnvCount("KX_ORACLE_PROGRAMS", kDefaultPrograms);
    Reference ref;
    std::uint64_t skipped = 0, exceptions = 0;
    for (std::uint32_t n = first; n < first + count; ++n) {
        Generator g(n);
        const Program prog = g.Make();
        std::mt19937 rng(n * 7919u);
        Cost cost;
        Compare(ref, prog, RandomState(rng), mode, n, "program " + std::to_string(n), cost);
        if (HasFailure()) return;
        skipped += cost.skipped;
        exceptions += cost.exceptions;
    }
    // The programs hold loops whose rounds the skip counts.
    if (mode.loopSkip)
        EXPECT_GT(skipped, 0u);
    else
        EXPECT_EQ(skipped, 0u);
    EXPECT_GT(exceptions, count) << "exceptions taken";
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
    c.push_back({"jal links past the slot", {jal(kCode + 12), addiu(t0, zero, 5), addiu(t0, t0, 1), addiu(t1, ra, 0)}});
    c.push_back({"jalr links past the slot",
                 {lui(t2, kCode >> 16), ori(t2, t2, 20), jalr(t3, t2), addiu(t0, zero, 7), addiu(t0, t0, 1),
                  addiu(t1, t0, 1)}});
    c.push_back(
        {"jr with a store in the slot",
         {lui(t2, kCode >> 16), ori(t2, t2, 16), jr(t2), sw(t2, 0, kBase), sw(zero, 0, kBase), lw(t4, 0, kBase)}});
    c.push_back({"bltzal links even when not taken", {Regimm(0x10, zero, 2), nop, nop, addiu(t0, ra, 0)}});
    c.push_back({"bgezall links and nullifies its slot when not taken",
                 {addiu(t1, zero, -1), Regimm(0x13, t1, 2), addiu(t0, zero, 9), nop, addiu(t2, ra, 0)}});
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
    c.push_back({"div by a negative divisor, both signs of the dividend",
                 {addiu(t2, zero, 7), addiu(t3, zero, -2), R(0x1A, 0, t2, t3), R(0x10, t0, 0, 0), R(0x12, t1, 0, 0),
                  addiu(t2, zero, -7), R(0x1A, 0, t2, t3), R(0x10, t4, 0, 0), R(0x12, t5, 0, 0)}});
    c.push_back({"div of the most negative value by -1", {lui(t2, 0x8000), addiu(t3, zero, -1), R(0x1A, 0, t2, t3)}});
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
    c.push_back({"load-use in the next instruction",
                 {sw(a0, 4, kBase), lw(t0, 4, kBase), addu(t1, t0, t0), I(0x20, t2, kBase, 5), addu(t3, t2, t2)}});
    c.push_back({"negative offsets reach below the base",
                 {sw(a0, -128, kBase), lw(t0, -128, kBase), I(0x21, t1, kBase, static_cast<u32>(-2)),
                  I(0x20, t2, kBase, static_cast<u32>(-1)), I(0x28, a1, kBase, static_cast<u32>(-3))}});
    c.push_back({"ll/sc succeeds with nothing between, a second sc fails",
                 {ll(t0, 16, kBase), addiu(t1, t0, 1), sc(t1, 16, kBase), lw(t2, 16, kBase), addiu(t3, zero, 5),
                  sc(t3, 16, kBase), lw(t4, 16, kBase)}});
    c.push_back({"sync, pref and cache change nothing",
                 {R(0x0F, 0, 0, 0, 0), I(0x33, 0, kBase, 4), I(0x33, 30, kBase, static_cast<u32>(-8)),
                  I(0x2F, 0x15, kBase, 0), addiu(t0, zero, 3)}});
    // rdhwr in kernel mode: CPUNum is EBASE's (the reference's differs from
    // the chip's 0, so the two are compared with each other), and the
    // resolution of Count, which steps every other clock.
    c.push_back({"rdhwr of CPUNum and of Count's resolution",
                 {rdhwr(t0, 0), mfc0(t1, 15, 1), I(0xC, t1, t1, 0x3FF), R(0x26, t0, t0, t1), addu(t1, zero, zero),
                  rdhwr(t2, 3)}});
    // Exceptions, and the program going on after each.
    c.push_back(
        {"add and sub overflow, the destination kept",
         {lui(t0, 0x7FFF), ori(t0, t0, 0xFFFF), addiu(t1, zero, 1), add(t2, t0, t1), R(0x22, t3, t1, t0),
          lui(t4, 0x8000), R(0x22, t5, t4, t1), I(0x08, t6, t0, 1), I(0x08, t7, t4, 0xFFFF), add(s0, t0, zero)}});
    c.push_back({"traps taken and not",
                 {teq(zero, zero), R(0x36, 0, zero, zero), R(0x30, 0, a1, a0), R(0x31, 0, a1, a0), R(0x32, 0, a0, a1),
                  R(0x33, 0, a0, a1), Regimm(0x0C, zero, 0), Regimm(0x0E, zero, 0), Regimm(0x08, a0, -1),
                  Regimm(0x09, a0, -1), Regimm(0x0A, a0, 0), Regimm(0x0B, a0, 0)}});
    c.push_back({"misaligned loads and stores",
                 {I(0x21, t0, kBase, 1), I(0x25, t1, kBase, 3), lw(t2, 2, kBase), lw(t3, -1, kBase),
                  I(0x29, a0, kBase, 5), sw(a0, 6, kBase), sw(a0, -3, kBase), ll(t4, 1, kBase), lw(t5, 4, kBase)}});
    c.push_back({"syscall and break with their codes",
                 {syscall | (0x12345u << 6), addiu(t0, zero, 1), brk | (0xFFFFFu << 6), addiu(t1, zero, 2)}});
    {
        Directed d{"reserved encodings", {}};
        for (u32 w : kReserved) d.body.push_back(w);
        d.body.push_back(addiu(t0, zero, 1));
        c.push_back(d);
        Directed f{"coprocessor 1 without a floating-point unit", {}};
        for (u32 w : kCop1) f.body.push_back(w);
        f.body.push_back(addiu(t0, zero, 1));
        c.push_back(f);
    }
    return c;
}

TEST_P(IsaOracle, DirectedCasesMatchTheReference) {
    std::mt19937 rng(99);
    Reference ref;
    for (const Directed& d : DirectedCases()) {
        State in = RandomState(rng);
        in.regs[a0] = 0x89ABCDEF;
        in.regs[a1] = 0x7FFFFFFF;
        in.regs[a2] = 0xFFFFFFFF;
        in.regs[a3] = 0xFFFFFFFF;
        Program prog;
        prog.words = d.body;
        prog.words.push_back(wait);
        prog.hiKnown = prog.loKnown = d.hiLo;
        Cost cost;
        Compare(ref, prog, in, GetParam(), 1, d.name, cost);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, IsaOracle, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<CoreMode>& info) { return std::string(info.param.name); });

}  // namespace
