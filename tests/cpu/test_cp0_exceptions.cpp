// Coprocessor 0, exceptions and interrupts of the core, judged by the
// architecture's rules (the reference emulator stops on these instead of
// taking them): where each exception goes, what EPC, Cause and BadVAddr say,
// when an interrupt from the external controller is taken, how priorities
// nest, and the reset state.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mips_asm.h"

using namespace mips;

namespace {

// Before the C library's functions of the same names.
using mips::brk;
using mips::syscall;
using mips::wait;

constexpr u32 kEbase = 0x9D000000;
constexpr u32 kCode = 0x9D001000;
constexpr u32 kBootGeneral = 0xBFC00380;
constexpr u32 kSfr = 0xBF881000;  // any register in the SFR window

constexpr u32 kIE = 1u << 0, kEXL = 1u << 1, kERL = 1u << 2, kUM = 1u << 4, kBEV = 1u << 22;

u32 ExcCodeOf(u32 cause) { return (cause >> 2) & 0x1F; }
bool BranchDelay(u32 cause) { return (cause >> 31) != 0; }
u32 IplOf(u32 status) { return (status >> 10) & 0x3F; }

// A core set up as the image's start-up leaves it: EBASE at the start of
// program flash, 32-byte vector spacing, Cause.IV = 1, BEV = ERL = 0.
void MultiVector(Rig& rig, u32 status) {
    rig.core.SetCp0(15, 1, kEbase);
    rig.core.SetCp0(12, 1, 1u << 5);
    rig.core.SetCp0(13, 0, 1u << 23);
    rig.core.SetCp0(12, 0, status);
}

// An interrupt handler's entry as the compiler emits it for this
// controller: IPL from Cause.RIPL, EXL cleared, interrupts enabled again so
// higher priorities nest; then it spins.
std::vector<u32> NestingHandler() {
    return {mfc0(k0, 13),   ext(k0, k0, 10, 6), mfc0(k1, 12), ins(k1, k0, 10, 6),  ins(k1, zero, 1, 4),
            ori(k1, k1, 1), mtc0(k1, 12),       ehb,          beq(zero, zero, -1), nop};
}

// ---- exceptions -------------------------------------------------------------

struct ExcCase {
    const char* name;
    std::vector<u32> body;   // placed at kCode
    u32 code;                // expected Cause.ExcCode
    std::optional<u32> epc;  // expected EPC; default: the last word of the body
    std::optional<u32> badVAddr;
    std::optional<u32> ce;  // Cause.CE, for coprocessor unusable
    bool bd;
    u32 status;  // BEV/ERL as the case needs
    ExcCase(const char* n, std::vector<u32> b, u32 c) : name(n), body(std::move(b)), code(c), bd(false), status(0) {}
    ExcCase& Epc(u32 v) {
        epc = v;
        return *this;
    }
    ExcCase& Bad(u32 v) {
        badVAddr = v;
        return *this;
    }
    ExcCase& Ce(u32 v) {
        ce = v;
        return *this;
    }
    ExcCase& Slot() {
        bd = true;
        return *this;
    }
    ExcCase& With(u32 st) {
        status = st;
        return *this;
    }
};

std::vector<u32> WithLi(unsigned r, u32 v, std::vector<u32> rest) {
    std::vector<u32> p;
    Li(p, r, v);
    p.insert(p.end(), rest.begin(), rest.end());
    return p;
}

std::vector<ExcCase> ExceptionCases() {
    const u32 last2 = kCode + 8;  // the word after a Li
    return {
        ExcCase("load from an unmapped physical address", WithLi(t0, 0xBF000000, {lw(t1, 0, t0)}), 7),
        ExcCase("load through a null pointer", {lw(t1, 0, zero)}, 7),
        ExcCase("load from the user segment above RAM", WithLi(t0, 0x00001000, {lw(t1, 0, t0)}), 7),
        ExcCase("load from KSEG2", {lui(t0, 0xC000), lw(t1, 0, t0)}, 7),
        ExcCase("store into program flash", {lui(t0, 0x9D00), sw(zero, 0x100, t0)}, 7),
        ExcCase("store into boot flash", {lui(t0, 0xBFC0), I(0x28, zero, t0, 0x10)}, 7),
        ExcCase("register that answers with a bus error", WithLi(t0, kSfr + 0x40, {sw(zero, 0, t0)}), 7),
        ExcCase("misaligned word load", WithLi(t0, 0x80000101, {lw(t1, 0, t0)}), 4).Bad(0x80000101),
        ExcCase("misaligned halfword load", WithLi(t0, 0x80000103, {I(0x21, t1, t0, 0)}), 4).Bad(0x80000103),
        ExcCase("misaligned word store", WithLi(t0, 0x80000102, {sw(t1, 0, t0)}), 5).Bad(0x80000102),
        ExcCase("misaligned halfword store", WithLi(t0, 0x80000101, {I(0x29, t1, t0, 0)}), 5).Bad(0x80000101),
        ExcCase("misaligned store into flash is an address error first", {lui(t0, 0x9D00), sw(zero, 2, t0)}, 5)
            .Bad(0x9D000002),
        ExcCase("jump to a misaligned address", WithLi(t0, kCode + 0x102, {jr(t0), nop}), 4)
            .Epc(kCode + 0x102)
            .Bad(kCode + 0x102),
        ExcCase("fetch from an unmapped address", WithLi(t0, 0xBF000000, {jr(t0), nop}), 6).Epc(0xBF000000),
        ExcCase("syscall", {nop, syscall}, 8),
        ExcCase("break", {brk}, 9),
        ExcCase("trap taken", {teq(zero, zero)}, 13),
        ExcCase("trap immediate taken", {addiu(t0, zero, -5), Regimm(0x0A, t0, 0)}, 13),  // tlti t0, 0
        ExcCase("add overflow", WithLi(t0, 0x7FFFFFFF, {add(t1, t0, t0)}), 12),
        ExcCase("addi overflow", WithLi(t0, 0x80000000, {I(8, t1, t0, 0xFFFF)}), 12),
        ExcCase("reserved opcode", {0x60000000}, 10),
        ExcCase("reserved shift encoding", {R(0x03, t0, 1, t1, 2)}, 10),
        ExcCase("coprocessor 1 without a floating-point unit", {0x44000000}, 11).Ce(1),
        ExcCase("lwc1 without a floating-point unit", {0xC4000000}, 11).Ce(1),
        ExcCase("movf, a coprocessor-1 instruction", {R(0x01, t0, t1, 0)}, 11).Ce(1),
        // No coprocessor 2 either (the reference has these as reserved
        // instructions; the architecture makes them coprocessor unusable).
        ExcCase("coprocessor 2", {0x48000000}, 11).Ce(2),
        ExcCase("lwc2", {0xC8000000}, 11).Ce(2),
        ExcCase("exception in a delay slot returns to the branch", {beq(zero, zero, 3), syscall, nop}, 8)
            .Epc(kCode)
            .Slot(),
        ExcCase("load error in a delay slot", WithLi(t0, 0x80000102, {bne(zero, zero, 3), lw(t1, 0, t0)}), 4)
            .Epc(last2)
            .Bad(0x80000102)
            .Slot(),
        ExcCase("boot-exception vector while BEV is set", {syscall}, 8).With(kBEV),
        ExcCase("null pointer is RAM only while ERL is set", {lw(t1, 0x1FFC, zero), syscall}, 8).With(kERL | kBEV),
        // User mode reaches no kernel segment, for fetches as for data: the
        // first fetch faults, at the address it tried.
        ExcCase("user-mode fetch from KSEG0", {nop}, 4).With(kUM).Epc(kCode).Bad(kCode),
        ExcCase("eret into user mode at a KSEG1 address", WithLi(t0, 0xBD001100, {mtc0(t0, 14), ehb, eret}), 4)
            .With(kUM | kEXL)
            .Epc(0xBD001100)
            .Bad(0xBD001100),
    };
}

TEST(Exceptions, VectorEpcCauseAndBadVAddrFollowTheRules) {
    for (const ExcCase& c : ExceptionCases()) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.host.faultAddr = (kSfr + 0x40) & 0x1FFFFFFF;
        rig.Place(kCode, c.body);
        rig.Place(kEbase + 0x180, {wait});
        rig.Place(kBootGeneral, {wait});
        MultiVector(rig, c.status);
        rig.core.SetPc(kCode);
        ASSERT_EQ(rig.core.Run(100000), kxcpu::StopReason::Wait) << rig.core.Dump();
        const u32 vector = (c.status & kBEV) ? kBootGeneral : kEbase + 0x180;
        EXPECT_EQ(rig.core.Pc(), vector + 4) << rig.core.Dump();
        const u32 cause = rig.core.Cause();
        EXPECT_EQ(ExcCodeOf(cause), c.code);
        EXPECT_EQ(rig.core.Cp0(14, 0), c.epc.value_or(kCode + 4 * static_cast<u32>(c.body.size() - 1)));
        EXPECT_EQ(BranchDelay(cause), c.bd);
        EXPECT_EQ(rig.core.Cp0(8, 0), c.badVAddr.value_or(0u)) << "BadVAddr changes only on an address error";
        if (c.ce) {
            EXPECT_EQ((cause >> 28) & 3, *c.ce) << "Cause.CE";
        }
        EXPECT_TRUE(rig.core.Status() & kEXL);
    }
}

TEST(Exceptions, SecondExceptionWithExlSetKeepsEpcAndBranchDelay) {
    Rig rig;
    rig.Place(kCode, {beq(zero, zero, 3), syscall});
    rig.Place(kEbase + 0x180, {lw(t0, 0, zero), nop});  // faults again inside the handler
    MultiVector(rig, 0);
    rig.core.SetPc(kCode);
    rig.core.StopOnException(true);
    ASSERT_EQ(rig.core.Run(1000), kxcpu::StopReason::Exception);
    ASSERT_EQ(rig.core.Run(1000), kxcpu::StopReason::Exception);
    EXPECT_EQ(ExcCodeOf(rig.core.Cause()), 7u);
    EXPECT_EQ(rig.core.Cp0(14, 0), kCode);
    EXPECT_TRUE(BranchDelay(rig.core.Cause()));
    EXPECT_EQ(rig.core.Pc(), kEbase + 0x180);
}

TEST(Exceptions, EretClearsExlAndReturnsToEpcThenErlBeforeExl) {
    // Syscall handler: EPC += 4, eret.
    Rig rig;
    rig.Place(kCode, {syscall, addiu(t1, zero, 7), wait});
    rig.Place(kEbase + 0x180, {mfc0(k0, 14), addiu(k0, k0, 4), mtc0(k0, 14), ehb, eret});
    MultiVector(rig, 0);
    rig.core.SetPc(kCode);
    ASSERT_EQ(rig.core.Run(1000), kxcpu::StopReason::Wait);
    EXPECT_EQ(rig.core.Reg(t1), 7u);
    EXPECT_EQ(rig.core.Status() & (kEXL | kERL), 0u);

    // With ERL and EXL both set, eret takes ErrorEPC and clears ERL only.
    Rig r2;
    r2.Place(kCode, {eret});
    r2.Place(kCode + 0x40, {wait});
    r2.Place(kCode + 0x80, {wait});
    MultiVector(r2, kERL | kEXL);
    r2.core.SetCp0(30, 0, kCode + 0x40);
    r2.core.SetCp0(14, 0, kCode + 0x80);
    r2.core.SetPc(kCode);
    ASSERT_EQ(r2.core.Run(1000), kxcpu::StopReason::Wait);
    EXPECT_EQ(r2.core.Pc(), kCode + 0x44);
    EXPECT_EQ(r2.core.Status() & (kEXL | kERL), kEXL);
}

TEST(Exceptions, EretBreaksALoadLinkedPair) {
    Rig rig;
    // ll, a trip through the exception handler, then sc: the sc must fail.
    rig.Place(kCode, {lui(t0, 0x8000), ll(t1, 0x100, t0), syscall, addiu(t1, zero, 9), sc(t1, 0x100, t0),
                      ll(t2, 0x100, t0), addiu(t2, zero, 5), sc(t2, 0x100, t0), wait});
    rig.Place(kEbase + 0x180, {mfc0(k0, 14), addiu(k0, k0, 4), mtc0(k0, 14), ehb, eret});
    MultiVector(rig, 0);
    rig.core.SetPc(kCode);
    ASSERT_EQ(rig.core.Run(1000), kxcpu::StopReason::Wait);
    EXPECT_EQ(rig.core.Reg(t1), 0u) << "sc after eret must fail";
    EXPECT_EQ(rig.core.Reg(t2), 1u) << "sc right after ll must succeed";
    std::uint32_t m = 0;
    std::memcpy(&m, rig.core.Ram() + 0x100, 4);
    EXPECT_EQ(m, 5u);
}

// ---- interrupts ---------------------------------------------------------------

TEST(Interrupts, TakenInADelaySlotReturnsToTheBranch) {
    Rig rig;
    constexpr unsigned kVector = 5;
    rig.Place(kCode, {addiu(t1, zero, 0), beq(zero, zero, 2), addiu(t1, t1, 1), addiu(t1, t1, 100), wait});
    // The handler clears its source through a register write, then returns.
    rig.Place(kEbase + 0x200 + kVector * 32,
              {lui(k0, kSfr >> 16), sw(zero, kSfr & 0xFFFF, k0), addiu(t2, t2, 1), eret});
    rig.host.onWrite = [&](u32) { rig.core.OfferInterrupt(0, 0); };
    MultiVector(rig, kIE);
    rig.core.SetPc(kCode);
    rig.Step();
    rig.Step();  // the branch: its slot is next
    ASSERT_EQ(rig.core.Pc(), kCode + 8);
    rig.core.OfferInterrupt(3, kVector);
    ASSERT_EQ(rig.core.Run(rig.core.Cycles() + 1000), kxcpu::StopReason::Wait);
    EXPECT_EQ(rig.core.Cp0(14, 0), kCode + 4) << "EPC is the branch";
    EXPECT_TRUE(BranchDelay(rig.core.Cause()));
    EXPECT_EQ((rig.core.Cause() >> 10) & 0x3F, 3u) << "Cause.RIPL";
    EXPECT_EQ(rig.core.Reg(t2), 1u) << "one interrupt";
    EXPECT_EQ(rig.core.Reg(t1), 1u) << "the slot ran once and the branch was taken";
    EXPECT_EQ(rig.core.Pc(), kCode + 20);
}

struct NestCase {
    unsigned first, second;
    bool nests;
};

TEST(Interrupts, HigherPriorityNestsLowerOrEqualWaits) {
    const NestCase cases[] = {{2, 4, true}, {4, 2, false}, {3, 3, false}, {1, 7, true}, {6, 5, false}};
    for (const NestCase& c : cases) {
        SCOPED_TRACE("priority " + std::to_string(c.second) + " while in " + std::to_string(c.first));
        Rig rig;
        constexpr unsigned kA = 10, kB = 23;
        const u32 handlerA = kEbase + 0x200 + kA * 32, handlerB = kEbase + 0x200 + kB * 32;
        rig.Place(kCode, {beq(zero, zero, -1), nop});
        rig.Place(handlerA, NestingHandler());
        rig.Place(handlerB, NestingHandler());
        MultiVector(rig, kIE);
        rig.core.SetPc(kCode);
        rig.core.OfferInterrupt(c.first, kA);
        rig.core.Run(rig.core.Cycles() + 100);
        ASSERT_EQ(rig.core.InterruptsTaken(), 1u);
        ASSERT_EQ(IplOf(rig.core.Status()), c.first);
        const u32 spinA = handlerA + 8 * 4;
        ASSERT_TRUE(rig.core.Pc() == spinA || rig.core.Pc() == spinA + 4) << rig.core.Dump();
        rig.core.OfferInterrupt(c.second, kB);
        rig.core.Run(rig.core.Cycles() + 100);
        if (c.nests) {
            EXPECT_EQ(rig.core.InterruptsTaken(), 2u);
            EXPECT_EQ(IplOf(rig.core.Status()), c.second);
            const u32 epc = rig.core.Cp0(14, 0);
            EXPECT_TRUE(epc == spinA || epc == spinA + 4) << std::hex << epc;
            EXPECT_GE(rig.core.Pc(), handlerB);
            EXPECT_LT(rig.core.Pc(), handlerB + 40);
        } else {
            EXPECT_EQ(rig.core.InterruptsTaken(), 1u);
            EXPECT_GE(rig.core.Pc(), handlerA);
            EXPECT_LT(rig.core.Pc(), handlerA + 40);
        }
    }
}

TEST(Interrupts, EntryLeavesStatusIplAsItWasAndPutsTheRequestInCauseRipl) {
    // In EIC mode the entry sets EXL and Cause.RIPL; Status.IPL is the
    // handler's to raise (its prologue copies RIPL there). The handler here
    // is a bare wait, so what IPL holds is what the entry left.
    struct Case {
        unsigned ipl, ripl;
    };
    const Case cases[] = {{0, 1}, {0, 7}, {3, 4}, {2, 6}, {5, 6}, {0, 63}};
    for (const Case& c : cases) {
        SCOPED_TRACE("IPL " + std::to_string(c.ipl) + ", request " + std::to_string(c.ripl));
        Rig rig;
        rig.Place(kCode, {beq(zero, zero, -1), nop});
        rig.Place(kEbase + 0x200 + 7 * 32, {wait});
        MultiVector(rig, kIE | (c.ipl << 10));
        rig.core.SetPc(kCode);
        rig.core.OfferInterrupt(c.ripl, 7);
        ASSERT_EQ(rig.core.Run(100), kxcpu::StopReason::Wait) << rig.core.Dump();
        EXPECT_EQ(rig.core.Pc(), kEbase + 0x200 + 7 * 32 + 4);
        EXPECT_EQ(IplOf(rig.core.Status()), c.ipl) << "Status.IPL";
        EXPECT_EQ((rig.core.Cause() >> 10) & 0x3F, c.ripl) << "Cause.RIPL";
        EXPECT_TRUE(rig.core.Status() & kEXL);
        EXPECT_TRUE(rig.core.Status() & kIE) << "IE as it was";
        EXPECT_EQ(ExcCodeOf(rig.core.Cause()), 0u);
    }
}

struct MaskCase {
    const char* name;
    u32 status;
    unsigned ripl;
    bool taken;
};

TEST(Interrupts, TakenOnlyWithIeAndNeitherExlNorErlAndRiplAboveIpl) {
    const MaskCase cases[] = {
        {"IE set", kIE, 1, true},
        {"IE clear", 0, 7, false},
        {"EXL set", kIE | kEXL, 7, false},
        {"ERL set (the reset state)", kIE | kERL, 7, false},
        {"RIPL equal to IPL", kIE | (3u << 10), 3, false},
        {"RIPL above IPL", kIE | (3u << 10), 4, true},
        {"no request", kIE, 0, false},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.Place(kCode, {beq(zero, zero, -1), nop});
        rig.Place(kEbase + 0x200 + 9 * 32, {wait});
        MultiVector(rig, c.status);
        rig.core.SetPc(kCode);
        rig.core.OfferInterrupt(c.ripl, 9);
        const auto stop = rig.core.Run(200);
        EXPECT_EQ(stop == kxcpu::StopReason::Wait, c.taken);
        EXPECT_EQ(rig.core.InterruptsTaken(), c.taken ? 1u : 0u);
    }
}

TEST(Interrupts, DiAndEiWithEhb) {
    // di returns the old Status and masks a request raised after it; ei;
    // ehb: the pending request is taken no later than after the ehb, so the
    // instruction after it has not run.
    Rig r2;
    r2.Place(kCode, {di(t3), ehb, addiu(t0, zero, 1), ei(t4), ehb, addiu(t1, zero, 1), wait});
    r2.Place(kEbase + 0x200 + 4 * 32, {wait});
    MultiVector(r2, kIE | (1u << 10));
    r2.core.SetPc(kCode);
    r2.Step();  // di
    r2.core.OfferInterrupt(5, 4);
    r2.Step();
    r2.Step();  // ehb, addiu: masked
    EXPECT_EQ(r2.core.Reg(t3), kIE | (1u << 10));
    EXPECT_EQ(r2.core.Reg(t0), 1u);
    EXPECT_EQ(r2.core.InterruptsTaken(), 0u);
    EXPECT_EQ(r2.core.Status() & kIE, 0u);
    ASSERT_EQ(r2.core.Run(r2.core.Cycles() + 100), kxcpu::StopReason::Wait);
    EXPECT_EQ(r2.core.Reg(t4), 1u << 10) << "ei returns Status before it";
    EXPECT_EQ(r2.core.InterruptsTaken(), 1u);
    EXPECT_EQ(r2.core.Reg(t1), 0u) << "the interrupt comes before the instruction after ehb";
    EXPECT_EQ(r2.core.Pc(), kEbase + 0x200 + 4 * 32 + 4);
    const u32 epc = r2.core.Cp0(14, 0);
    EXPECT_TRUE(epc == kCode + 16 || epc == kCode + 20) << std::hex << epc;
}

struct VectorCase {
    const char* name;
    u32 status;
    bool iv;
    u32 intCtl;
    u32 ebase;
    unsigned vector;
    u32 expected;
};

TEST(Interrupts, VectorAddressFromEbaseSpacingIvAndBev) {
    const VectorCase cases[] = {
        {"32-byte spacing, ADC", kIE, true, 1u << 5, 0x9D000000, 23, 0x9D0004E0},
        {"32-byte spacing, UART", kIE, true, 1u << 5, 0x9D000000, 32, 0x9D000600},
        {"64-byte spacing", kIE, true, 2u << 5, 0x9D000000, 23, 0x9D000200 + 23 * 64},
        {"512-byte spacing", kIE, true, 0x10u << 5, 0x9D000000, 3, 0x9D000200 + 3 * 512},
        {"another EBASE", kIE, true, 1u << 5, 0x9D002000, 8, 0x9D002300},
        {"Cause.IV clear: general vector", kIE, false, 1u << 5, 0x9D000000, 23, 0x9D000180},
        {"BEV set with IV: boot interrupt vector", kIE | kBEV, true, 1u << 5, 0x9D000000, 23, 0xBFC00400},
        {"BEV set without IV", kIE | kBEV, false, 1u << 5, 0x9D000000, 23, 0xBFC00380},
    };
    for (const VectorCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.Place(kCode, {beq(zero, zero, -1), nop});
        rig.Place(c.expected, {wait});
        rig.core.SetCp0(15, 1, c.ebase);
        rig.core.SetCp0(12, 1, c.intCtl);
        rig.core.SetCp0(13, 0, c.iv ? 1u << 23 : 0);
        rig.core.SetCp0(12, 0, c.status);
        rig.core.SetPc(kCode);
        rig.core.OfferInterrupt(2, c.vector);
        ASSERT_EQ(rig.core.Run(100), kxcpu::StopReason::Wait) << rig.core.Dump();
        EXPECT_EQ(rig.core.Pc(), c.expected + 4);
        EXPECT_EQ(ExcCodeOf(rig.core.Cause()), 0u);
    }
}

// ---- reset, registers, memory ---------------------------------------------------

TEST(Cp0, ResetState) {
    Rig rig;
    rig.core.SetCp0(12, 0, kIE);
    rig.core.SetPc(kCode);
    rig.core.Reset();
    EXPECT_EQ(rig.core.Pc(), 0xBFC00000u);
    EXPECT_EQ(rig.core.Status() & (kBEV | kERL | kEXL | kIE), kBEV | kERL);
    const u32 cfg = rig.core.Cp0(16, 0);
    EXPECT_EQ(cfg >> 31, 1u) << "Config1 follows";
    EXPECT_EQ((cfg >> 15) & 1, 0u) << "little endian";
    EXPECT_EQ((cfg >> 10) & 7, 1u) << "release 2";
    EXPECT_EQ((cfg >> 7) & 7, 3u) << "fixed mapping";
    EXPECT_EQ((rig.core.Cp0(16, 3) >> 6) & 1, 1u) << "external interrupt controller present";
    EXPECT_EQ(rig.core.Cp0(16, 1) & 1, 0u) << "no FPU";
    EXPECT_EQ((rig.core.Cp0(15, 0) >> 16) & 0xFF, 1u) << "PRId: MIPS Technologies";
    EXPECT_EQ(rig.core.Cp0(15, 1) & 0xC0000000u, 0x80000000u);
    EXPECT_EQ(rig.core.Cp0(12, 2) & 0xF, 0u) << "SRSCtl: one register set";
}

TEST(Cp0, WritableFieldsOnly) {
    struct W {
        unsigned reg, sel;
        u32 written, read;
    };
    const W cases[] = {
        {15, 1, 0xFFFFFFFF, 0xBFFFF000},                           // EBASE: 31:30 are 10, CPUNum read-only
        {12, 1, 0xFFFFFFFF, 0x1F << 5},                            // IntCtl: only VS
        {13, 0, 0xFFFFFFFF, (1u << 23) | (1u << 22) | (3u << 8)},  // Cause: IV, WP, IP1..0
        {12, 3, 0xFFFFFFFF, 0},                                    // SRSMap: nothing to map
    };
    for (const W& w : cases) {
        SCOPED_TRACE(std::to_string(w.reg) + "," + std::to_string(w.sel));
        Rig rig;
        rig.core.SetCp0(w.reg, w.sel, w.written);
        EXPECT_EQ(rig.core.Cp0(w.reg, w.sel), w.read);
    }
}

TEST(Cp0, CountAtHalfTheClockAndCompareThroughTheController) {
    Rig rig;
    rig.Place(kCode, {beq(zero, zero, -1), nop});
    rig.Place(kEbase + 0x180, {wait});
    MultiVector(rig, kIE);
    rig.core.SetPc(kCode);
    rig.core.SetCp0(9, 0, 1000);
    rig.core.SetCp0(11, 0, 1100);
    const std::uint64_t start = rig.core.Cycles();
    rig.core.Run(start + 150);
    EXPECT_EQ(rig.core.Cp0(9, 0), 1000u + static_cast<u32>((rig.core.Cycles() - start) / 2));
    EXPECT_EQ(rig.host.timerRequests, 0u);
    rig.core.Run(start + 202);
    EXPECT_EQ(rig.host.timerRequests, 1u) << "Count reached Compare after 200 clocks";
    EXPECT_TRUE(rig.core.Cause() & (1u << 30)) << "Cause.TI";
    // The request goes to the interrupt controller, not through Cause.IP.
    EXPECT_EQ(rig.core.InterruptsTaken(), 0u);
    rig.core.SetCp0(11, 0, 5000);
    EXPECT_FALSE(rig.core.Cause() & (1u << 30)) << "writing Compare clears TI";
    rig.core.Run(start + 2000);
    EXPECT_EQ(rig.host.timerRequests, 1u);
}

TEST(Memory, ErasedFlashReadsOnesAndTheWindowReachesTheHost) {
    Rig rig;
    rig.host.regs[kSfr & 0x1FFFFFFF] = 0x12345678;
    std::vector<u32> prog;
    Li(prog, t0, 0xBD007FFC);
    prog.push_back(lw(t1, 0, t0));
    Li(prog, t0, 0x9FC00BFC);
    prog.push_back(lw(t2, 0, t0));  // DEVCFG0, erased
    Li(prog, t0, kSfr);
    prog.push_back(lw(t3, 0, t0));
    prog.push_back(sw(t1, 4, t0));
    Li(prog, t0, 0xA0001FF0);
    prog.push_back(sw(t3, 0, t0));
    prog.push_back(lui(t0, 0x8000));
    prog.push_back(lw(t4, 0x1FF0, t0));  // the same RAM word through KSEG0
    prog.push_back(wait);
    rig.Place(kCode, prog);
    rig.core.SetPc(kCode);
    ASSERT_EQ(rig.core.Run(1000), kxcpu::StopReason::Wait) << rig.core.Dump();
    EXPECT_EQ(rig.core.Reg(t1), 0xFFFFFFFFu);
    EXPECT_EQ(rig.core.Reg(t2), 0xFFFFFFFFu);
    EXPECT_EQ(rig.core.Reg(t3), 0x12345678u);
    EXPECT_EQ(rig.core.Reg(t4), 0x12345678u);
    ASSERT_EQ(rig.host.writes.size(), 1u);
    EXPECT_EQ(rig.host.writes[0].first, (kSfr + 4) & 0x1FFFFFFF);
    EXPECT_EQ(rig.host.writes[0].second, 0xFFFFFFFFu);
}

TEST(Memory, WithErlTheUserSegmentFetchesWhatItLoads) {
    // While ERL is set the user segment is physical memory one to one, for a
    // jump as for a load: a word placed there loads, and as code it runs
    // (`addiu t5, zero, 0x55; wait`). Where a load faults, so does the jump.
    struct Case {
        const char* name;
        u32 va;
        bool reaches;
    };
    const Case cases[] = {
        {"RAM", 0x00000100, true},
        {"program flash", 0x1D000800, true},
        {"boot flash", 0x1FC00100, true},
        {"the last word of program flash", 0x1D007FF8, true},
        {"past program flash", 0x1D008000, false},
        {"past RAM", 0x00002000, false},
    };
    const std::vector<u32> code = {addiu(t5, zero, 0x55), wait};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool jump : {false, true}) {
            SCOPED_TRACE(jump ? "jump" : "load");
            Rig rig;
            if (c.va < kxcpu::kRamSize)
                std::memcpy(rig.core.Ram() + c.va, code.data(), 8);
            else if (c.reaches)
                rig.Place(0x80000000u | c.va, code);
            std::vector<u32> prog;
            Li(prog, t0, c.va);
            prog.insert(prog.end(), {jump ? jr(t0) : lw(t4, 0, t0), nop, wait});
            rig.Place(kCode, prog);
            rig.Place(kBootGeneral, {wait});
            rig.core.SetCp0(12, 0, kERL | kBEV);
            rig.core.SetPc(kCode);
            ASSERT_EQ(rig.core.Run(1000), kxcpu::StopReason::Wait) << rig.core.Dump();
            if (!c.reaches) {
                EXPECT_EQ(rig.core.Pc(), kBootGeneral + 4);
                EXPECT_EQ(ExcCodeOf(rig.core.Cause()), jump ? 6u : 7u) << "bus error on the fetch or the load";
            } else if (jump) {
                EXPECT_EQ(rig.core.Pc(), c.va + 8) << rig.core.Dump();
                EXPECT_EQ(rig.core.Reg(t5), 0x55u);
            } else {
                EXPECT_EQ(rig.core.Pc(), kCode + 20);
                EXPECT_EQ(rig.core.Reg(t4), code[0]);
            }
        }
    }
}

TEST(Cp0, RdhwrReadsTheHardwareRegistersInKernelMode) {
    // CPUNum 0 (one core), SYNCI_Step 0 (no caches to synchronise), Count,
    // and Count's resolution 2 (it steps every other clock); any other
    // register is a reserved instruction. Count is read by mfc0 just before
    // and just after.
    Rig rig;
    rig.Place(kCode, {rdhwr(t0, 0), rdhwr(t1, 1), rdhwr(t3, 3), mfc0(t4, 9), rdhwr(t2, 2), mfc0(t5, 9), nop,
                      rdhwr(t6, 4), wait});
    rig.Place(kEbase + 0x180, {wait});
    MultiVector(rig, 0);
    rig.core.SetCp0(9, 0, 1000);
    rig.core.SetPc(kCode);
    ASSERT_EQ(rig.core.Run(1000), kxcpu::StopReason::Wait) << rig.core.Dump();
    EXPECT_EQ(rig.core.Reg(t0), 0u);
    EXPECT_EQ(rig.core.Reg(t1), 0u);
    EXPECT_EQ(rig.core.Reg(t3), 2u);
    EXPECT_GE(rig.core.Reg(t2), rig.core.Reg(t4));
    EXPECT_LE(rig.core.Reg(t2), rig.core.Reg(t5));
    EXPECT_EQ(rig.core.Reg(t5) - rig.core.Reg(t4), 1u) << "two clocks apart";
    EXPECT_GE(rig.core.Reg(t4), 1000u);
    EXPECT_EQ(rig.core.Pc(), kEbase + 0x184);
    EXPECT_EQ(ExcCodeOf(rig.core.Cause()), 10u) << "rdhwr of register 4";
    EXPECT_EQ(rig.core.Cp0(14, 0), kCode + 28);
    for (unsigned hwr : {5u, 29u, 31u}) {
        SCOPED_TRACE("register " + std::to_string(hwr));
        Rig r2;
        r2.Place(kCode, {rdhwr(t0, hwr), wait});
        r2.Place(kEbase + 0x180, {wait});
        MultiVector(r2, 0);
        r2.core.SetPc(kCode);
        ASSERT_EQ(r2.core.Run(1000), kxcpu::StopReason::Wait);
        EXPECT_EQ(r2.core.Pc(), kEbase + 0x184);
        EXPECT_EQ(ExcCodeOf(r2.core.Cause()), 10u);
    }
}

// ---- user mode ------------------------------------------------------------------

// User-mode code runs from program flash's user partition: flash from
// kUserFrom on, seen at kUserFlashVa + offset.
constexpr u32 kUserFrom = 0x4000;
constexpr u32 kUserCode = kxcpu::kUserFlashVa + kUserFrom;

// A core with the partition set, `body` at kUserCode entered in user mode
// (Status `status`, UM set unless the case clears it), exceptions to a
// wait at EBASE + 0x180.
void EnterUser(Rig& rig, const std::vector<u32>& body, u32 status = kUM) {
    rig.core.SetUserFlashPartition(kUserFrom);
    rig.Place(0x9D000000u + kUserFrom, body);
    rig.Place(kEbase + 0x180, {wait});
    MultiVector(rig, status);
    rig.core.SetPc(kUserCode);
}

TEST(UserMode, ReachesTheUserPartitionOfFlashAndNoKernelSegment) {
    // Each body ends in a syscall (ExcCode 8) unless an access faults first.
    struct Case {
        const char* name;
        std::vector<u32> body;
        u32 code;
        std::optional<u32> epc = {};  // default: the body's last word
        std::optional<u32> badVAddr = {};
        std::optional<u32> t4 = {};  // what the load read
        u32 partition = kUserFrom;
        u32 status = kUM;
    };
    const u32 word = kUserCode + 0x800;  // in the partition, holds 0x12345678
    const u32 last = kUserCode + 8;      // the word after a Li
    const std::vector<Case> cases = {
        {"load from the partition", WithLi(t0, word, {lw(t4, 0, t0), syscall}), 8, {}, {}, 0x12345678},
        {"load from the partition's first word",
         WithLi(t0, kUserCode, {lw(t4, 0, t0), syscall}),
         8,
         {},
         {},
         lui(t0, kUserCode >> 16)},
        {"load from flash below the partition", WithLi(t0, kUserCode - 4, {lw(t4, 0, t0), syscall}), 7, last},
        {"load past the end of flash", WithLi(t0, kxcpu::kUserFlashVa + 0x8000, {lw(t4, 0, t0), syscall}), 7, last},
        {"load through KSEG0", WithLi(t0, 0x9D000000u + kUserFrom, {lw(t4, 0, t0), syscall}), 4, last,
         0x9D000000u + kUserFrom},
        {"store into the partition", WithLi(t0, word, {sw(t0, 0, t0), syscall}), 7, last},
        {"jump below the partition", WithLi(t0, kUserCode - 8, {jr(t0), nop}), 6, kUserCode - 8},
        {"kernel mode with ERL clear reads the partition too",
         WithLi(t0, word, {lw(t4, 0, t0), syscall}),
         8,
         {},
         {},
         0x12345678,
         kUserFrom,
         kUM | kEXL},
        {"no partition (the reset state): the first fetch is a bus error", {syscall}, 6, kUserCode, {}, {}, 0},
        {"a partition at the end of flash is none", {syscall}, 6, kUserCode, {}, {}, 0x8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        EnterUser(rig, c.body, c.status);
        rig.core.SetUserFlashPartition(c.partition);
        rig.Place(0x9D000800u + kUserFrom, {0x12345678});
        ASSERT_EQ(rig.core.Run(1000), kxcpu::StopReason::Wait) << rig.core.Dump();
        EXPECT_EQ(rig.core.Pc(), kEbase + 0x184);
        EXPECT_EQ(ExcCodeOf(rig.core.Cause()), c.code) << rig.core.Dump();
        EXPECT_EQ(rig.core.Cp0(8, 0), c.badVAddr.value_or(0u)) << "BadVAddr";
        if (c.t4) {
            EXPECT_EQ(rig.core.Reg(t4), *c.t4);
        }
        // With EXL set already, an exception leaves EPC alone.
        if (!(c.status & kEXL)) {
            EXPECT_EQ(rig.core.Cp0(14, 0), c.epc.value_or(kUserCode + 4 * static_cast<u32>(c.body.size() - 1)));
        }
    }
}

TEST(UserMode, CoprocessorZeroNeedsKernelModeOrCu0) {
    // Each instruction at kUserCode, a syscall after it. In user mode
    // without Status.CU0 it raises coprocessor unusable (Cause.CE 0) and
    // runs not; with CU0 it runs (`code` is what follows: 8 the syscall,
    // 0 a stop in wait).
    struct Case {
        const char* name;
        u32 word;
        u32 code;
    };
    constexpr u32 kCu0 = 1u << 28;
    const Case cases[] = {
        {"mfc0 of Status", mfc0(t4, 12), 8},
        {"mtc0 to Compare", mtc0(t4, 11), 8},
        {"di", di(t4), 8},
        {"ei", ei(t4), 8},
        {"rdpgpr", rdpgpr(t4, t5), 8},
        {"wrpgpr", wrpgpr(t4, t5), 8},
        {"cache", I(0x2F, 0, t0, 0), 8},
        {"eret (EPC at the syscall)", eret, 8},
        {"wait", wait, 0},
        {"a coprocessor-0 encoding without an instruction (tlbwi)", 0x42000002, 10},
    };
    for (const Case& c : cases) {
        for (bool cu0 : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (cu0 ? ", CU0 set" : ", CU0 clear"));
            Rig rig;
            EnterUser(rig, {c.word, syscall, nop}, kUM | (cu0 ? kCu0 : 0));
            rig.core.SetCp0(14, 0, kUserCode + 4);
            const kxcpu::StopReason why = rig.core.Run(1000);
            if (cu0 && c.code == 0) {
                EXPECT_EQ(why, kxcpu::StopReason::Wait);
                EXPECT_EQ(rig.core.Pc(), kUserCode + 4);
                continue;
            }
            ASSERT_EQ(why, kxcpu::StopReason::Wait) << rig.core.Dump();
            EXPECT_EQ(rig.core.Pc(), kEbase + 0x184);
            const u32 cause = rig.core.Cause();
            EXPECT_EQ(ExcCodeOf(cause), cu0 ? c.code : 11u) << rig.core.Dump();
            EXPECT_EQ(rig.core.Cp0(14, 0), kUserCode + (cu0 && c.code == 8 ? 4u : 0u)) << "EPC";
            if (!cu0) {
                EXPECT_EQ((cause >> 28) & 3, 0u) << "Cause.CE: coprocessor 0";
            }
        }
    }
}

TEST(UserMode, RdhwrReadsOnlyWhatHwrEnaEnables) {
    // In user mode rdhwr of register n reads it when HWREna bit n is set
    // (or CU0 is), and is a reserved instruction otherwise.
    struct Case {
        const char* name;
        u32 hwrEna;
        unsigned reg;
        bool reads;
        u32 status = kUM;
    };
    const Case cases[] = {
        {"CPUNum enabled", 1u << 0, 0, true},
        {"SYNCI_Step enabled", 1u << 1, 1, true},
        {"Count enabled", 1u << 2, 2, true},
        {"Count's resolution enabled", 1u << 3, 3, true},
        {"all four enabled", 0xF, 3, true},
        {"none enabled", 0, 0, false},
        {"others enabled but not Count", 0xB, 2, false},
        {"others enabled but not the resolution", 0x7, 3, false},
        {"none enabled but CU0 set", 0, 3, true, kUM | (1u << 28)},
        {"all enabled, register 29 is none", 0xF, 29, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        EnterUser(rig, {rdhwr(t0, c.reg), syscall}, c.status);
        rig.core.SetCp0(7, 0, c.hwrEna);
        rig.core.SetCp0(9, 0, 5000);
        rig.core.SetReg(t0, 0xDEADBEEF);
        ASSERT_EQ(rig.core.Run(1000), kxcpu::StopReason::Wait) << rig.core.Dump();
        EXPECT_EQ(ExcCodeOf(rig.core.Cause()), c.reads ? 8u : 10u) << rig.core.Dump();
        EXPECT_EQ(rig.core.Cp0(14, 0), kUserCode + (c.reads ? 4u : 0u));
        if (c.reads) {
            const u32 expected = c.reg == 3 ? 2u : c.reg == 2 ? 5000u : 0u;
            EXPECT_EQ(rig.core.Reg(t0), expected);
        } else {
            EXPECT_EQ(rig.core.Reg(t0), 0xDEADBEEFu) << "rt untouched";
        }
    }
}

TEST(Memory, WaitStatesAndLoadUseCostClocks) {
    // The same straight-line program with and without wait states: each
    // fetch from flash and each RAM access adds its wait states.
    const std::vector<u32> prog = {lui(t0, 0x8000), lw(t1, 0, t0), addu(t2, t1, t1), sw(t2, 4, t0), wait};
    auto cycles = [&](unsigned flashWs, unsigned ramWs) {
        Rig rig;
        rig.Place(kCode, prog);
        rig.core.SetFlashWaitStates(flashWs);
        rig.core.SetRamWaitStates(ramWs);
        rig.core.SetPc(kCode);
        rig.core.Run(1000);
        return rig.core.Cycles();
    };
    const std::uint64_t base = cycles(0, 0);
    EXPECT_EQ(base, 5u + 1u) << "five instructions and one load-use stall";
    EXPECT_EQ(cycles(1, 0), base + 5) << "one flash wait state per fetch";
    EXPECT_EQ(cycles(0, 1), base + 2) << "one RAM wait state per access";
}

// ---- timing ---------------------------------------------------------------------

TEST(Timing, ALoadStallsTheNextInstructionThatReadsItByEitherSource) {
    // `lui t0, 0x8000`, the body, `wait`: one clock each, and one more where
    // the instruction after a load (or mfc0, rdhwr) reads what it loaded.
    // RAM 0x40 holds 0x80000040, so t1 can also be a load's base.
    struct Case {
        const char* name;
        std::vector<u32> body;
        unsigned stall;
    };
    const Case cases[] = {
        {"the loaded register as rs", {lw(t1, 0x40, t0), addu(t2, t1, zero)}, 1},
        {"the loaded register as rt", {lw(t1, 0x40, t0), addu(t2, zero, t1)}, 1},
        {"the data of a store", {lw(t1, 0x40, t0), sw(t1, 0x44, t0)}, 1},
        {"the base of the next load", {lw(t1, 0x40, t0), lw(t2, 0, t1)}, 1},
        {"a branch's rt", {lw(t1, 0x40, t0), beq(zero, t1, 1), nop}, 1},
        {"mult's rt", {lw(t1, 0x40, t0), R(0x18, 0, t3, t1)}, 1},
        {"lwr merging into it", {lw(t1, 0x40, t0), I(0x26, t1, t0, 0x49)}, 1},
        {"mfc0's result", {mfc0(t1, 12), addu(t2, zero, t1)}, 1},
        {"rdhwr's result", {rdhwr(t1, 3), addu(t2, t1, zero)}, 1},
        {"read one instruction later", {lw(t1, 0x40, t0), nop, addu(t2, t1, t1)}, 0},
        {"not read", {lw(t1, 0x40, t0), addu(t2, t3, t4)}, 0},
        {"overwritten, not read", {lw(t1, 0x40, t0), addiu(t1, zero, 1)}, 0},
        {"a load into r0", {lw(zero, 0x40, t0), addu(t2, zero, zero)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        std::vector<u32> prog = {lui(t0, 0x8000)};
        prog.insert(prog.end(), c.body.begin(), c.body.end());
        prog.push_back(wait);
        rig.Place(kCode, prog);
        const u32 ptr = 0x80000040;
        std::memcpy(rig.core.Ram() + 0x40, &ptr, 4);
        rig.core.SetPc(kCode);
        ASSERT_EQ(rig.core.Run(1000), kxcpu::StopReason::Wait) << rig.core.Dump();
        EXPECT_EQ(rig.core.Cycles(), prog.size() + c.stall);
    }
}

TEST(Timing, ExceptionEntryAndEretClocks) {
    // Entry: 5 clocks before the vector's first instruction; eret: 2 more
    // than its issue; then the wait's clock.
    struct Case {
        const char* name;
        u32 status;
        std::vector<u32> code;  // at kCode
        bool interrupt;         // an interrupt offered before the first instruction
        std::uint64_t cycles;
    };
    const Case cases[] = {
        {"eret to EPC", kEXL, {eret}, false, 3 + 1},
        {"eret to ErrorEPC", kERL, {eret}, false, 3 + 1},
        {"syscall and the exception's entry", 0, {syscall}, false, 1 + 5 + 1},
        {"an interrupt's entry", kIE, {nop}, true, 5 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.Place(kCode, c.code);
        rig.Place(kCode + 0x40, {wait});
        rig.Place(kEbase + 0x180, {wait});
        rig.Place(kEbase + 0x200 + 3 * 32, {wait});
        MultiVector(rig, c.status);
        rig.core.SetCp0(14, 0, kCode + 0x40);
        rig.core.SetCp0(30, 0, kCode + 0x40);
        rig.core.SetPc(kCode);
        if (c.interrupt) rig.core.OfferInterrupt(2, 3);
        ASSERT_EQ(rig.core.Run(1000), kxcpu::StopReason::Wait) << rig.core.Dump();
        EXPECT_EQ(rig.core.Cycles(), c.cycles);
    }
}

TEST(Cp0, AWriteOfCountMovesTheNextMatch) {
    // Compare 1100 and Count 1000 at cycle 0: the match is due at cycle 200.
    // Then mtc0 writes Count at cycle `at`: the match comes two clocks per
    // count from there to Compare, once round (2^32 counts) when Count is
    // Compare or past it; the old match does not come.
    struct Case {
        u32 count;
        std::uint64_t after;  // the match, clocks after the write
    };
    const Case cases[] = {
        {1090, 20}, {1099, 2}, {0, 2200}, {1100, 2ull << 32}, {1150, 2 * ((1ull << 32) - 50)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("Count written " + std::to_string(c.count));
        Rig rig;
        std::vector<u32> prog;
        for (int k = 0; k < 40; ++k) prog.push_back(nop);
        prog.insert(prog.end(), {mtc0(t1, 9), beq(zero, zero, -1), nop});
        rig.Place(kCode, prog);
        rig.core.SetCp0(9, 0, 1000);
        rig.core.SetCp0(11, 0, 1100);
        rig.core.SetReg(t1, c.count);
        rig.core.SetPc(kCode);
        ASSERT_EQ(rig.core.TimerMatch(), 200u);
        ASSERT_TRUE(rig.RunTo(kCode + 41 * 4));
        const std::uint64_t at = rig.core.Cycles();
        EXPECT_EQ(rig.core.Cp0(9, 0), c.count);
        EXPECT_EQ(rig.core.TimerMatch(), at + c.after);
        if (c.after > 1000) {
            rig.core.Run(at + 1000);
            EXPECT_EQ(rig.host.timerRequests, 0u) << "the match before the write";
        } else {
            rig.core.Run(at + c.after - 1);
            EXPECT_EQ(rig.host.timerRequests, 0u);
            rig.core.Run(at + c.after + 1);
            EXPECT_EQ(rig.host.timerRequests, 1u);
        }
    }
}

// ---- loops that cannot see a change --------------------------------------------

struct LoopCase {
    const char* name;
    std::vector<u32> body;  // at kCode; ends in wait
    bool skips;             // whether iterations may be counted without running them
};

TEST(LoopSkip, CountedIterationsEndWhereRunningThemEnds) {
    // A register in the SFR window that reads 0 until cycle 30000 and 1 from
    // then on, without an event: stable until then.
    constexpr std::uint64_t kFlips = 30000;
    const std::vector<LoopCase> cases = {
        {"RAM poll", {lui(t0, 0x8000), lw(t1, 0x40, t0), beq(t1, zero, -2), nop, wait}, true},
        {"RAM poll with the load in the slot", {lui(t0, 0x8000), beq(t1, zero, -1), lw(t1, 0x40, t0), wait}, true},
        {"register that changes without an event", WithLi(t0, kSfr, {lw(t1, 0, t0), beq(t1, zero, -2), nop, wait}),
         true},
        // Rounds that differ only in a counter that the branch back tests.
        {"countdown to zero", {lui(t1, 0x4), addiu(t1, t1, -1), bne(t1, zero, -2), nop, wait}, true},
        {"count up to a bound, the branch back in front of the increment",
         {lui(t2, 0x4), lw(t3, 0x40, zero), bne(t1, t2, -2), addiu(t1, t1, 1), wait},
         true},
        {"count by 3 onto the bound",
         {lui(t2, 0x1), ori(t2, t2, 2), addiu(t1, t1, 3), bne(t1, t2, -2), nop, wait},
         true},
        {"count up, left by a change of memory",
         {lw(t3, 0x40, zero), addiu(t1, t1, 1), beq(t3, zero, -3), nop, wait},
         true},
        {"counter read by another instruction",
         {lui(t1, 0x4), addiu(t1, t1, -1), addu(t2, t2, t1), bne(t1, zero, -3), nop, wait},
         false},
        {"two counters", {lui(t1, 0x4), addiu(t1, t1, -1), addiu(t2, t2, 1), bne(t1, zero, -3), nop, wait}, false},
        {"even step", {lui(t1, 0x4), addiu(t1, t1, -2), bne(t1, zero, -2), nop, wait}, false},
        {"loop with a store",
         {lui(t0, 0x8000), sw(t0, 0x80, t0), lw(t1, 0x40, t0), beq(t1, zero, -3), nop, wait},
         false},
        {"loop reading Count", {mfc0(t2, 9), lw(t1, 0x40, zero), beq(t1, zero, -3), nop, wait}, false},
        // Count's upper bits: rounds repeat exactly for thousands of clocks,
        // yet t1 moves on with time.
        {"loop reading Count's upper bits",
         {mfc0(t1, 9), R(2, t1, 0, t1, 12), lw(t3, 0x40, zero), beq(t3, zero, -4), nop, wait},
         false},
        {"loop reading Count's upper bits through rdhwr",
         {rdhwr(t1, 2), R(2, t1, 0, t1, 12), lw(t3, 0x40, zero), beq(t3, zero, -4), nop, wait},
         false},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        struct Result {
            std::uint64_t cycles, instructions, skipped;
            u32 pc, t1, count;
        };
        auto run = [&](bool skip) {
            Rig rig;
            rig.Place(kCode, c.body);
            rig.core.SetLoopSkip(skip);
            rig.core.SetCp0(12, 0, kERL);  // null pointer reaches RAM
            rig.host.onRead = [&rig](u32) -> kxcpu::SfrAccess {
                const std::uint64_t now = rig.core.Cycles();
                return {true, now >= kFlips ? 1u : 0u, 0, now >= kFlips ? ~0ull : kFlips};
            };
            rig.core.SetPc(kCode);
            // Memory changes at 50000 (an interrupt handler would do it).
            if (rig.core.Run(50000) != kxcpu::StopReason::Wait) {
                const u32 one = 1;
                std::memcpy(rig.core.Ram() + 0x40, &one, 4);
                rig.core.Run(200000);
            }
            return Result{rig.core.Cycles(), rig.core.Instructions(), rig.core.SkippedCycles(),
                          rig.core.Pc(),     rig.core.Reg(t1),        rig.core.Cp0(9, 0)};
        };
        const Result ran = run(false), counted = run(true);
        EXPECT_EQ(counted.cycles, ran.cycles);
        EXPECT_EQ(counted.instructions, ran.instructions);
        EXPECT_EQ(counted.pc, ran.pc);
        EXPECT_EQ(counted.t1, ran.t1);
        EXPECT_EQ(counted.count, ran.count);
        EXPECT_EQ(ran.skipped, 0u);
        if (c.skips)
            EXPECT_GT(counted.skipped, 20000u);
        else
            EXPECT_EQ(counted.skipped, 0u);
    }
}

TEST(LoopSkip, ALoopOnlyAnInterruptCouldEndStopsWhenTheHostSaysNoneCanCome) {
    // Loops at kCode + 4 (after one set-up word). `closed`: the loop repeats
    // itself exactly and reads nothing outside the core and its memory, so
    // the host is asked; `branch`: the offset of its branch back.
    struct Case {
        const char* name;
        std::vector<u32> body;
        bool closed;
        u32 branch;
        u32 instructions;
    };
    const std::vector<Case> cases = {
        {"branch to itself (main returned into the start-up's last loop)", {nop, beq(zero, zero, -1), nop}, true, 4, 2},
        {"RAM poll", {lui(t0, 0x8000), lw(t1, 0x40, t0), beq(t1, zero, -2), nop}, true, 8, 3},
        {"poll of a register that only an event changes",
         {lui(t0, kSfr >> 16), lw(t1, 0, t0), beq(t1, zero, -2), nop},
         false,
         0,
         0},
        {"poll of Cause, which the core timer changes", {nop, mfc0(t1, 13), beq(t1, zero, -2), nop}, false, 0, 0},
        {"countdown: the registers change", {lui(t1, 0x4), addiu(t1, t1, -1), bne(t1, zero, -2), nop}, false, 0, 0},
    };
    for (const Case& c : cases) {
        for (bool canEnd : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (canEnd ? ", an interrupt can come" : ", none can come"));
            Rig rig;
            rig.Place(kCode, c.body);
            rig.host.loopCanEnd = canEnd;
            // The register reads 0, stable until cycle 1000000.
            rig.host.onRead = [](u32) -> kxcpu::SfrAccess { return {true, 0, 0, 1000000}; };
            rig.core.SetPc(kCode);
            const kxcpu::StopReason why = rig.core.Run(20000);
            if (c.closed && !canEnd) {
                ASSERT_EQ(why, kxcpu::StopReason::Runaway);
                EXPECT_LT(rig.core.Cycles(), 40u) << "found on the second time round";
                EXPECT_EQ(rig.core.Pc(), kCode + 4);
                EXPECT_EQ(rig.core.RunawayLoop().head, kCode + 4);
                EXPECT_EQ(rig.core.RunawayLoop().branch, kCode + c.branch);
                EXPECT_EQ(rig.core.RunawayLoop().instructions, c.instructions);
            } else {
                EXPECT_EQ(why, kxcpu::StopReason::Limit);
                EXPECT_GE(rig.core.Cycles(), 20000u);
            }
            EXPECT_EQ(rig.host.loopQuestions > 0, c.closed);
        }
    }
}

}  // namespace
