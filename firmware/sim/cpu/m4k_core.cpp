#include "m4k_core.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "m4k_decode.h"
#include "timing.h"

namespace kxcpu {
namespace {

// Decoded::aux of the stand-in for a fetch that failed.
constexpr std::uint8_t kFetchBusError = 0xFF, kFetchAddressError = 0xFE;

std::uint32_t Le32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Clocks until a multiply's HI/LO are ready: the multiplier takes rt 16 bits
// at a time.
unsigned MultLatency(std::uint32_t rt, bool isSigned) {
    const bool fits16 =
        isSigned ? (static_cast<std::int32_t>(rt) >= -32768 && static_cast<std::int32_t>(rt) <= 32767) : rt <= 0xFFFF;
    return fits16 ? timing::kMultLatency16 : timing::kMultLatency32;
}

// Divide: early-in on how many bytes of the dividend carry information.
unsigned DivLatency(std::uint32_t rs, bool isSigned) {
    std::uint32_t mag = rs;
    if (isSigned && static_cast<std::int32_t>(rs) < 0) mag = ~rs;
    if (mag <= 0xFFu >> (isSigned ? 1 : 0)) return timing::kDivLatency8;
    if (mag <= 0xFFFFu >> (isSigned ? 1 : 0)) return timing::kDivLatency16;
    if (mag <= 0xFFFFFFu >> (isSigned ? 1 : 0)) return timing::kDivLatency24;
    return timing::kDivLatency32;
}

// The operations a block runs through Execute, as the one-at-a-time path
// does; every other one has code of its own there (RunBlock).
// clang-format off
#define KX_M4K_GENERIC_OPS(X) \
    X(Reserved) X(CpUnusable) X(Cache) X(Ehb) X(Rotr) X(Rotrv) X(Syscall) X(Break) X(Mfhi) X(Mthi) X(Mflo) \
    X(Mtlo) X(Mult) X(Multu) X(Div) X(Divu) X(Add) X(Sub) X(Tge) X(Tgeu) X(Tlt) X(Tltu) X(Teq) X(Tne) X(Tgei) \
    X(Tgeiu) X(Tlti) X(Tltiu) X(Teqi) X(Tnei) X(Addi) X(Mfc0) X(Mtc0) X(Rdpgpr) X(Wrpgpr) X(Di) X(Ei) X(Eret) \
    X(Wait) X(Deret) X(Madd) X(Maddu) X(Mul) X(Msub) X(Msubu) X(Clz) X(Clo) X(Sdbbp) X(Ins) X(Wsbh) X(Rdhwr) \
    X(Lwl) X(Lwr) X(Swl) X(Swr) X(Ll) X(Sc) X(DebugTrap) X(Watched)
// clang-format on

// Jumps and branches: the next instruction is their delay slot.
bool IsControl(Op op) {
    switch (op) {
        case Op::Jr:
        case Op::Jalr:
        case Op::J:
        case Op::Jal:
        case Op::Beq:
        case Op::Bne:
        case Op::Blez:
        case Op::Bgtz:
        case Op::Bltz:
        case Op::Bgez:
        case Op::Bltzal:
        case Op::Bgezal:
        case Op::Beql:
        case Op::Bnel:
        case Op::Blezl:
        case Op::Bgtzl:
        case Op::Bltzl:
        case Op::Bgezl:
        case Op::Bltzall:
        case Op::Bgezall: return true;
        default: return false;
    }
}

bool IsLikely(Op op) {
    switch (op) {
        case Op::Beql:
        case Op::Bnel:
        case Op::Blezl:
        case Op::Bgtzl:
        case Op::Bltzl:
        case Op::Bgezl:
        case Op::Bltzall:
        case Op::Bgezall: return true;
        default: return false;
    }
}

// Instructions that run one at a time, outside any block: what touches
// coprocessor 0 or the interrupt state, stops the run or always traps.
bool RunsAlone(Op op) {
    switch (op) {
        case Op::Reserved:
        case Op::CpUnusable:
        case Op::Mfc0:
        case Op::Rdhwr:
        case Op::Mtc0:
        case Op::Di:
        case Op::Ei:
        case Op::Eret:
        case Op::Wait:
        case Op::Deret:
        case Op::Sdbbp:
        case Op::Syscall:
        case Op::Break:
        case Op::Ll:
        case Op::Sc:
        case Op::DebugTrap:
        case Op::Watched: return true;
        default: return false;
    }
}

bool IsLoad(Op op) {
    switch (op) {
        case Op::Lb:
        case Op::Lbu:
        case Op::Lh:
        case Op::Lhu:
        case Op::Lw:
        case Op::Ll:
        case Op::Lwl:
        case Op::Lwr: return true;
        default: return false;
    }
}

bool IsStore(Op op) {
    switch (op) {
        case Op::Sb:
        case Op::Sh:
        case Op::Sw:
        case Op::Swl:
        case Op::Swr:
        case Op::Sc: return true;
        default: return false;
    }
}

// Cycles an instruction may add to its issue at the most, RAM wait states
// aside: waiting for the multiply/divide unit and mul's own stall, ehb, a
// branch-likely's nullified slot.
unsigned ExtraCycles(Op op) {
    switch (op) {
        case Op::Mfhi:
        case Op::Mflo:
        case Op::Mthi:
        case Op::Mtlo:
        case Op::Mult:
        case Op::Multu:
        case Op::Madd:
        case Op::Maddu:
        case Op::Msub:
        case Op::Msubu:
        case Op::Div:
        case Op::Divu: return timing::kDivLatency32;
        case Op::Mul: return timing::kDivLatency32 + timing::kMulStall32;
        case Op::Ehb: return timing::kEhb - timing::kIssue;
        default: return IsLikely(op) ? timing::kNullifiedSlot : 0;
    }
}

}  // namespace

const char* ExcName(ExcCode c) {
    switch (c) {
        case ExcCode::Int: return "interrupt";
        case ExcCode::AdEL: return "address error on a load or fetch";
        case ExcCode::AdES: return "address error on a store";
        case ExcCode::IBE: return "bus error on an instruction fetch";
        case ExcCode::DBE: return "bus error on a load or store";
        case ExcCode::Sys: return "syscall";
        case ExcCode::Bp: return "break";
        case ExcCode::RI: return "reserved instruction";
        case ExcCode::CpU: return "coprocessor unusable";
        case ExcCode::Ov: return "arithmetic overflow";
        case ExcCode::Tr: return "trap";
    }
    return "exception";
}

M4kCore::M4kCore(CoreHost& host) : host_(host), scratch_(std::make_unique<Decoded>()) {
    FlashChanged();
    Reset();
}

M4kCore::~M4kCore() = default;

void M4kCore::FlashChanged() {
    flashCode_.resize(kFlashSize / 4);
    bootCode_.resize(kBootSize / 4);
    for (std::uint32_t i = 0; i < kFlashSize / 4; ++i) flashCode_[i] = DecodeWord(Le32(&flash_.flash[i * 4]));
    for (std::uint32_t i = 0; i < kBootSize / 4; ++i) bootCode_[i] = DecodeWord(Le32(&flash_.boot[i * 4]));
    // The debugger's breakpoints and watchpoints stay, over the new code.
    if (!watchpoints_.empty()) WatchCode(true);
    for (auto& [pa, original] : breakpoints_) {
        if (Decoded* slot = CodeSlot(pa)) {
            original = *slot;
            *slot = Trap(original);
        }
    }
    headPc_ = 1;
    PeriodBreak();
    BlocksChanged();
}

void M4kCore::BlocksChanged() {
    const std::uint32_t words = kFlashSize / 4;
    blocks_.assign(words, Block{kUnbuilt, 0, 0});
    seqCost_.assign(words, 0);
    loopHeadAt_.assign(words, false);
    for (std::uint32_t i = 0; i < words; ++i) {
        const Decoded& d = flashCode_[i];
        // A short branch or jump back: its target starts a block, so that the
        // loop's head is where a block begins.
        std::uint32_t target = ~0u;
        if (d.op == Op::J || d.op == Op::Jal) {
            // The same 256 MB region as the jump: program flash is where the
            // low 28 bits say.
            const std::uint32_t fa = (d.imm & 0x0FFFFFFFu) - (kFlashBase & 0x0FFFFFFFu);
            if (fa < kFlashSize) target = fa >> 2;
        } else if (IsControl(d.op) && d.op != Op::Jr && d.op != Op::Jalr) {
            target = i + 1 + static_cast<std::uint32_t>(static_cast<std::int32_t>(d.imm) >> 2);
        }
        if (target < words && target <= i && (i - target) * 4 <= kMaxLoopBytes) loopHeadAt_[target] = true;
        // Behind the word before: its load's result, used at once, costs a clock.
        unsigned cost = timing::kIssue + flashWait_;
        if (i > 0) {
            const Decoded& p = flashCode_[i - 1];
            if ((IsLoad(p.op) || p.op == Op::Mfc0 || p.op == Op::Rdhwr) && p.dst != 32 &&
                (d.src1 == p.dst || d.src2 == p.dst))
                cost += timing::kLoadUse;
        }
        seqCost_[i] = static_cast<std::uint8_t>(cost);
    }
}

void M4kCore::BuildBlock(std::uint32_t idx) {
    const std::uint32_t words = kFlashSize / 4;
    unsigned n = 0;
    while (n < kMaxBlock && idx + n < words) {
        const Decoded& d = flashCode_[idx + n];
        if (RunsAlone(d.op) || (n > 0 && loopHeadAt_[idx + n])) break;
        if (IsControl(d.op)) {
            // With its delay slot, which must be an instruction of its own kind.
            if (n + 2 > kMaxBlock || idx + n + 1 >= words) break;
            const Op slot = flashCode_[idx + n + 1].op;
            if (RunsAlone(slot) || IsControl(slot)) break;
            n += 2;
            break;
        }
        ++n;
    }
    // The costliest course through all but the last instruction; the first
    // may also wait for a load before the block.
    unsigned bound = n > 1 ? timing::kLoadUse : 0, mem = 0;
    for (unsigned k = 0; k + 1 < n; ++k) {
        const Decoded& d = flashCode_[idx + k];
        bound += (k == 0 ? timing::kIssue + flashWait_ : seqCost_[idx + k]) + ExtraCycles(d.op);
        if (IsLoad(d.op) || IsStore(d.op)) ++mem;
    }
    blocks_[idx] =
        Block{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(mem), static_cast<std::uint16_t>(bound)};
}

void M4kCore::Reset() {
    regs_.fill(0);
    hi_ = lo_ = 0;
    SetPc(kResetVector);
    inSlot_ = false;
    loadDst_ = 0;
    llBit_ = false;
    cycles_ = mduReady_ = instructions_ = interrupts_ = 0;
    status_ = kBEV | kERL;
    cause_ = 0;
    epc_ = errorEpc_ = badVAddr_ = 0;
    ebase_ = 0x80000000;
    intCtl_ = 0;
    srsMap_ = 0;
    compare_ = 0;
    hwrEna_ = 0;
    config0K0_ = 2;
    userFlashFrom_ = 0;
    countAtBase_ = 0;
    countBaseCycle_ = 0;
    ScheduleTimer();
    lastExc_ = {};
    loopCand_ = headPc_ = 1;
    loopBranch_ = 0;
    loopClean_ = false;
    loopSfr_ = false;
    pathLen_ = 0;
    runaway_ = {};
    skipped_ = 0;
    depth_ = 0;
    sfrWrote_ = false;
    periodSkipped_ = 0;
    PeriodBreak();
    Rearm();
}

// ---- coprocessor 0 --------------------------------------------------------

std::uint32_t M4kCore::CountNow() const {
    return countAtBase_ + static_cast<std::uint32_t>((cycles_ - countBaseCycle_) / 2);
}

void M4kCore::ScheduleTimer() {
    // The cycle at which Count next equals Compare (Count steps every other
    // clock, from the phase of its last write).
    const std::uint32_t now = CountNow();
    std::uint64_t steps = static_cast<std::uint32_t>(compare_ - now);
    if (steps == 0) steps = 1ull << 32;
    const std::uint64_t base = countBaseCycle_ + 2ull * static_cast<std::uint32_t>(now - countAtBase_);
    timerAt_ = base + 2 * steps;
}

std::uint32_t M4kCore::VectorAddress(unsigned vector) const {
    const std::uint32_t vs = (intCtl_ >> 5) & 0x1F;
    return (ebase_ & 0xFFFFF000u) + 0x200 + vector * vs * 32;
}

std::uint32_t M4kCore::Cp0(unsigned reg, unsigned sel) const {
    switch (reg * 8 + sel) {
        case 7 * 8: return hwrEna_;
        case 8 * 8: return badVAddr_;
        case 9 * 8: return CountNow();
        case 11 * 8: return compare_;
        case 12 * 8: return status_;
        case 12 * 8 + 1: return intCtl_;
        case 12 * 8 + 2: return 0;  // SRSCtl: no shadow sets, every field 0
        case 12 * 8 + 3: return srsMap_;
        case 13 * 8: return cause_;
        case 14 * 8: return epc_;
        case 15 * 8: return 0x00018765;  // PRId: MIPS Technologies, M4K
        case 15 * 8 + 1: return ebase_;
        // Config: more registers follow, release 2, fixed mapping, little
        // endian, KSEG0 coherency as written.
        case 16 * 8: return 0x80000000u | (1u << 10) | (3u << 7) | config0K0_;
        case 16 * 8 + 1: return 0x80000004u;  // Config1: no caches, no TLB, MIPS16e present, no FPU
        case 16 * 8 + 2: return 0x80000000u;
        case 16 * 8 + 3: return (1u << 6) | (1u << 5);  // Config3: VEIC, VInt
        case 30 * 8: return errorEpc_;
        default: return 0;
    }
}

void M4kCore::SetCp0(unsigned reg, unsigned sel, std::uint32_t v) { WriteCp0(reg, sel, v); }

void M4kCore::WriteCp0(unsigned reg, unsigned sel, std::uint32_t v) {
    Dirty();
    PeriodBreak();
    switch (reg * 8 + sel) {
        case 7 * 8: hwrEna_ = v & 0xF; break;
        case 9 * 8:
            countAtBase_ = v;
            countBaseCycle_ = cycles_;
            ScheduleTimer();
            break;
        case 11 * 8:
            compare_ = v;
            cause_ &= ~(1u << 30);  // writing Compare clears the timer request
            ScheduleTimer();
            break;
        case 12 * 8: {
            // CU0, RP, RE, BEV, TS, SR, NMI, IPL, UM, ERL, EXL, IE are writable.
            const std::uint32_t mask = 0x1A780000u | (0x3Fu << 10) | 0x17u;
            status_ = (status_ & ~mask) | (v & mask);
            Rearm();
            break;
        }
        case 12 * 8 + 1: intCtl_ = (intCtl_ & ~(0x1Fu << 5)) | (v & (0x1Fu << 5)); break;
        case 12 * 8 + 3: srsMap_ = 0; break;  // no shadow sets to map
        case 13 * 8: {
            // IV, WP and the two software-interrupt bits.
            const std::uint32_t mask = (1u << 23) | (1u << 22) | (3u << 8);
            cause_ = (cause_ & ~mask) | (v & mask);
            break;
        }
        case 14 * 8: epc_ = v; break;
        case 15 * 8 + 1: ebase_ = 0x80000000u | (v & 0x3FFFF000u); break;
        case 16 * 8: config0K0_ = v & 7; break;
        case 30 * 8: errorEpc_ = v; break;
        default: break;  // read-only or absent here
    }
}

// ---- exceptions -------------------------------------------------------------

void M4kCore::EnterVector(std::uint32_t vector) {
    exitBlock_ = true;
    excTaken_ = true;
    ++depth_;
    PeriodBreak();
    pc_ = vector;
    npc_ = vector + 4;
    nextInSlot_ = false;
    loadDst_ = 0;
    cycles_ += timing::kExceptionEntry;
    Rearm();
}

void M4kCore::TakeException(ExcCode code, bool badVa, std::uint32_t va) {
    Dirty();
    if (!(status_ & kEXL)) {
        epc_ = inSlot_ ? curPc_ - 4 : curPc_;
        cause_ = inSlot_ ? (cause_ | 0x80000000u) : (cause_ & 0x7FFFFFFFu);
    }
    cause_ = (cause_ & ~(0x1Fu << 2)) | (static_cast<std::uint32_t>(code) << 2);
    if (badVa) badVAddr_ = va;
    status_ |= kEXL;
    lastExc_ = {code, curPc_, badVa ? va : 0, cycles_, true};
    EnterVector((status_ & kBEV) ? 0xBFC00380u : (ebase_ & 0xFFFFF000u) + 0x180);
    if (stopOnException_) {
        stop_ = StopReason::Exception;
        stopped_ = true;
    }
}

void M4kCore::TakeInterrupt() {
    // The next instruction to run is interrupted; in a delay slot, the branch
    // before it runs again on return.
    Dirty();
    epc_ = nextInSlot_ ? pc_ - 4 : pc_;
    cause_ = nextInSlot_ ? (cause_ | 0x80000000u) : (cause_ & 0x7FFFFFFFu);
    cause_ = (cause_ & ~((0x3Fu << 10) | (0x1Fu << 2))) | (offeredRipl_ << 10);
    status_ |= kEXL;
    ++interrupts_;
    lastExc_ = {ExcCode::Int, epc_, 0, cycles_, true};
    host_.InterruptTaken(offeredRipl_, offeredVector_);
    std::uint32_t vec;
    const bool iv = (cause_ >> 23) & 1;
    if (status_ & kBEV)
        vec = iv ? 0xBFC00400u : 0xBFC00380u;
    else if (!iv)
        vec = (ebase_ & 0xFFFFF000u) + 0x180;
    else
        vec = VectorAddress(offeredVector_);
    EnterVector(vec);
}

void M4kCore::Eret() {
    Dirty();
    if (depth_ > 0) --depth_;
    PeriodBreak();
    if (status_ & kERL) {
        pc_ = errorEpc_;
        status_ &= ~kERL;
    } else {
        pc_ = epc_;
        status_ &= ~kEXL;
    }
    npc_ = pc_ + 4;
    nextInSlot_ = false;
    llBit_ = false;
    cycles_ += timing::kEret;
    Rearm();
    host_.ExceptionReturned();
}

// ---- memory -----------------------------------------------------------------

bool M4kCore::Translate(std::uint32_t va, std::uint32_t& pa, bool store) {
    if (va >= 0x80000000u) {
        // Kernel segments are not reachable from user mode.
        if ((status_ & (kUM | kEXL | kERL)) == kUM) {
            TakeException(store ? ExcCode::AdES : ExcCode::AdEL, true, va);
            return false;
        }
        if (KernelToPhysical(va, pa)) return true;
        TakeException(ExcCode::DBE);
        return false;
    }
    // The user segment reaches physical memory one to one only while ERL is
    // set; otherwise it lands above 0x40000000, where this chip has only the
    // bus matrix's user partition.
    if (UserToPhysical(va, pa)) return true;
    TakeException(ExcCode::DBE);
    return false;
}

bool M4kCore::Load(std::uint32_t va, unsigned size, std::uint32_t& v) {
    if (va & (size - 1)) {
        TakeException(ExcCode::AdEL, true, va);
        return false;
    }
    std::uint32_t pa;
    if (!Translate(va, pa, false)) return false;
    if (pa < kRamSize) {
        cycles_ += ramWait_;
        const std::uint8_t* p = &ram_[pa];
        v = size == 4 ? Le32(p) : size == 2 ? static_cast<std::uint32_t>(p[0] | (p[1] << 8)) : p[0];
        return true;
    }
    switch (RegionOf(pa)) {
        case Region::Flash:
        case Region::Boot: {
            cycles_ += flashWait_;
            const std::uint8_t* p = flash_.At(pa, size);
            v = size == 4 ? Le32(p) : size == 2 ? static_cast<std::uint32_t>(p[0] | (p[1] << 8)) : p[0];
            return true;
        }
        case Region::Sfr: {
            const SfrAccess a = host_.SfrRead(pa, size);
            cycles_ += a.stall;
            exitBlock_ = true;
            loopSfr_ = true;
            if (a.stableUntil == 0) {
                Dirty();
                PeriodBreak();
            } else {
                if (a.stableUntil < loopStableUntil_) loopStableUntil_ = a.stableUntil;
                for (unsigned k = 0; k < snapCount_; ++k)
                    if (a.stableUntil < snaps_[k].stableUntil) snaps_[k].stableUntil = a.stableUntil;
            }
            if (a.ok) {
                v = a.value;
                return true;
            }
            break;
        }
        default: break;
    }
    TakeException(ExcCode::DBE);
    return false;
}

bool M4kCore::Store(std::uint32_t va, unsigned size, std::uint32_t v) {
    Dirty();
    if (va & (size - 1)) {
        TakeException(ExcCode::AdES, true, va);
        return false;
    }
    std::uint32_t pa;
    if (!Translate(va, pa, true)) return false;
    if (pa < kRamSize) {
        cycles_ += ramWait_;
        if (snapCount_ != 0) LogStore(pa & ~3u);
        std::uint8_t* p = &ram_[pa];
        if (size == 4)
            std::memcpy(p, &v, 4);
        else if (size == 2) {
            p[0] = static_cast<std::uint8_t>(v);
            p[1] = static_cast<std::uint8_t>(v >> 8);
        } else
            p[0] = static_cast<std::uint8_t>(v);
        return true;
    }
    if (RegionOf(pa) == Region::Sfr) {
        const SfrAccess a = host_.SfrWrite(pa, size, v);
        cycles_ += a.stall;
        exitBlock_ = true;
        if (a.ok) {
            if (a.plain && size == 4 && depth_ == 0 && periodSkip_ && sfrLen_ < kSfrLog) {
                sfrLog_[sfrLen_++] = {pa, a.before, a.after};
                sfrWrote_ = true;
            } else {
                PeriodBreak();
            }
            return true;
        }
    }
    // Flash is written only through the flash controller, which is not
    // modelled: a plain store there is a bus error.
    TakeException(ExcCode::DBE);
    return false;
}

bool M4kCore::Peek32(std::uint32_t va, std::uint32_t& v) {
    std::uint32_t pa = va;
    if (va >= 0x80000000u && !KernelToPhysical(va, pa)) return false;
    if (va < 0x80000000u && !UserToPhysical(va, pa)) return false;
    if ((pa & 3) != 0) return false;
    if (pa < kRamSize) {
        v = Le32(&ram_[pa]);
        return true;
    }
    if (const std::uint8_t* p = flash_.At(pa, 4)) {
        v = Le32(p);
        return true;
    }
    return false;
}

const Decoded& M4kCore::Fetch(std::uint32_t pc) {
    // Program flash through KSEG0 or KSEG1 first: where the image runs.
    const std::uint32_t fa = (pc & 0x1FFFFFFFu) - kFlashBase;
    if ((pc >> 30) == 2 && fa < kFlashSize && !user_) [[likely]] {
        cycles_ += flashWait_;
        return flashCode_[fa >> 2];
    }
    return FetchElsewhere(pc);
}

const Decoded& M4kCore::FetchElsewhere(std::uint32_t pc) {
    // The same mapping as a load's: a fetch reaches what a load of the same
    // address reaches (the SFR window aside, which holds no code).
    std::uint32_t pa = 0;
    if (pc >= 0x80000000u) {
        // User mode fetches from no kernel segment, as it loads from none.
        if (user_) return FetchFault(true);
        if (!KernelToPhysical(pc, pa)) return FetchFault(false);
    } else if (!UserToPhysical(pc, pa)) {
        return FetchFault(false);
    }
    switch (RegionOf(pa)) {
        case Region::Flash: cycles_ += flashWait_; return flashCode_[(pa - kFlashBase) >> 2];
        case Region::Boot: cycles_ += flashWait_; return bootCode_[(pa - kBootBase) >> 2];
        case Region::Ram:
            cycles_ += ramWait_;
            *scratch_ = DecodeWord(Le32(&ram_[pa]));
            // Code in RAM is decoded at every fetch: the debugger's marks
            // and breakpoints are put on it here.
            if (!watchpoints_.empty()) Watched(*scratch_, true);
            if (!breakpoints_.empty() && !stepping_ && breakpoints_.count(pa & ~3u) != 0) *scratch_ = Trap(*scratch_);
            return *scratch_;
        default: return FetchFault(false);
    }
}

const Decoded& M4kCore::FetchFault(bool addressError) {
    // Nothing to fetch: the instruction becomes the exception.
    scratch_->op = Op::Reserved;
    scratch_->word = 0xFFFFFFFFu;
    scratch_->src1 = scratch_->src2 = 0;
    scratch_->aux = addressError ? kFetchAddressError : kFetchBusError;
    return *scratch_;
}

// ---- run --------------------------------------------------------------------

void M4kCore::LoopHead() {
    if (headPc_ == pc_ && loopClean_ && loadDst_ == headLoadDst_ && hi_ == headHi_ && lo_ == headLo_ &&
        mduReady_ <= cycles_) {
        const std::uint64_t period = cycles_ - headCycles_;
        const std::uint64_t instr = instructions_ - headInstr_;
        const bool same = regs_ == headRegs_;
        // Rounds still to come that take the same path as the last one.
        std::uint64_t rounds = ~0ull;
        unsigned counter = 0;
        std::uint32_t step = 0;
        if (same) {
            // One whole iteration changed nothing the next one could see:
            // every iteration until something outside changes is the same.
            // Reading nothing but memory that only this core writes, the loop
            // goes on for ever unless an interrupt comes.
            if (!loopSfr_ && !host_.LoopCanEnd(pc_, StateDigest())) {
                runaway_ = {pc_, loopBranch_, instr, period};
                stop_ = StopReason::Runaway;
                stopped_ = true;
                return;
            }
        } else {
            rounds = loopSkip_ ? CountedRounds(counter, step) : 0;
        }
        std::uint64_t until = limit_ < timerAt_ ? limit_ : timerAt_;
        if (loopStableUntil_ < until) until = loopStableUntil_;
        if (loopSkip_ && rounds > 0 && period > 0 && until > cycles_ + period) {
            // Stop one iteration short of `until`: that one runs, and sees it.
            std::uint64_t n = (until - cycles_ - 1) / period;
            if (n > rounds) n = rounds;
            cycles_ += n * period;
            instructions_ += n * instr;
            skipped_ += n * period;
            if (!same) regs_[counter] += static_cast<std::uint32_t>(n) * step;
            if (n > 0) PeriodBreak();
        }
    }
    headPc_ = pc_;
    headRegs_ = regs_;
    headHi_ = hi_;
    headLo_ = lo_;
    headLoadDst_ = loadDst_;
    headCycles_ = cycles_;
    headInstr_ = instructions_;
    loopStableUntil_ = ~0ull;
    loopClean_ = true;
    loopSfr_ = false;
    pathLen_ = 0;
}

std::uint64_t M4kCore::StateDigest() const {
    std::uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a over the registers, HI and LO
    auto mix = [&h](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            h ^= (v >> (8 * i)) & 0xFFu;
            h *= 0x100000001B3ull;
        }
    };
    // k0 and k1 belong to the exception handlers, which leave in them what
    // they like; code outside them cannot count on either.
    for (unsigned i = 0; i < 32; ++i)
        if (i != 26 && i != 27) mix(regs_[i]);
    mix(hi_);
    mix(lo_);
    return h;
}

std::uint64_t M4kCore::CountedRounds(unsigned& counter, std::uint32_t& step) const {
    // One register, and only one, moved by an odd step since the head.
    unsigned r = 0;
    for (unsigned i = 1; i < 32; ++i) {
        if (regs_[i] == headRegs_[i]) continue;
        if (r != 0) return 0;
        r = i;
    }
    if (r == 0) return 0;
    const std::uint32_t d = regs_[r] - headRegs_[r];
    if ((d & 1) == 0) return 0;
    // The path of the last round, from flash, ending in the branch back and
    // its delay slot. The counter may be touched only by one `addiu r, r, d`
    // and by the branch back: every other value the round computes is then
    // the same in every round, and so is every branch but the one back.
    if (pathLen_ < 2 || pathLen_ >= kMaxPath) return 0;
    const std::size_t backAt = pathLen_ - 2;
    std::size_t incAt = kMaxPath;
    bool tested = false;
    for (std::size_t k = 0; k < pathLen_; ++k) {
        const Decoded* p = path_[k];
        if (p == scratch_.get()) return 0;
        if (p->rs != r && p->rt != r && p->dst != r) continue;
        if (k == backAt && p->op == Op::Bne && (p->rs == r) != (p->rt == r)) {
            tested = true;
            continue;
        }
        if (incAt != kMaxPath || p->op != Op::Addiu || p->rs != r || p->dst != r || p->imm != d) return 0;
        incAt = k;
    }
    if (incAt == kMaxPath) return 0;
    counter = r;
    step = d;
    if (!tested) return ~0ull;  // the count goes on as long as the loop does
    // The branch back compares the counter with a register that stays put:
    // it sees r + m * d in round m (m = 1 the next) when the increment comes
    // first, r + (m - 1) * d otherwise, and falls through when that equals it.
    const Decoded* back = path_[backAt];
    const std::uint32_t x = regs_[back->rs == r ? back->rt : back->rs];
    std::uint32_t inv = d;  // d * inv = 1 modulo 2^32 (Newton's iteration; d odd)
    for (int i = 0; i < 5; ++i) inv *= 2u - d * inv;
    const std::uint32_t q = (x - regs_[r]) * inv;  // rounds of d from here to x
    if (incAt < backAt) return q == 0 ? 0xFFFFFFFFull : q - 1ull;
    return q;
}

void M4kCore::PeriodPoint() {
    if (snapCount_ == 0) {
        // The stretch starts here: only what is logged from here on counts.
        storeLen_ = 0;
        sfrLen_ = 0;
    }
    auto sameRegs = [this](const Snap& s) { return std::memcmp(s.regs.data(), regs_.data(), 32 * 4) == 0; };
    // Every RAM word stored since holds what it held then (its first record
    // since has the old value).
    auto ramAsAt = [this](std::uint32_t from) {
        for (std::uint32_t i = from; i < storeLen_; ++i) {
            bool first = true;
            for (std::uint32_t k = from; k < i && first; ++k) first = storeLog_[k].pa != storeLog_[i].pa;
            if (!first) continue;
            std::uint32_t now;
            std::memcpy(&now, &ram_[storeLog_[i].pa], 4);
            if (now != storeLog_[i].old) return false;
        }
        return true;
    };
    // Every register written since holds what it held before its first write.
    auto sfrAsAt = [this](std::uint32_t from) {
        for (std::uint32_t i = from; i < sfrLen_; ++i) {
            bool first = true;
            for (std::uint32_t k = from; k < i && first; ++k) first = sfrLog_[k].pa != sfrLog_[i].pa;
            if (!first) continue;
            std::uint32_t last = i;
            for (std::uint32_t k = i + 1; k < sfrLen_; ++k)
                if (sfrLog_[k].pa == sfrLog_[i].pa) last = k;
            if (sfrLog_[last].after != sfrLog_[i].before) return false;
        }
        return true;
    };
    if (mduReady_ <= cycles_) {
        for (unsigned k = snapCount_; k-- > 0;) {
            const Snap& s = snaps_[k];
            if (s.pc != pc_ || s.npc != npc_ || s.hi != hi_ || s.lo != lo_ || s.loadDst != loadDst_ || !sameRegs(s))
                continue;
            if (!ramAsAt(s.storeAt) || !sfrAsAt(s.sfrAt)) continue;
            // Back where it was: every repeat goes the same way until
            // something outside changes. Stop one repeat short of that: the
            // last one runs and sees it.
            const std::uint64_t period = cycles_ - s.cycles;
            const std::uint64_t instr = instructions_ - s.instructions;
            std::uint64_t until = limit_ < timerAt_ ? limit_ : timerAt_;
            if (s.stableUntil < until) until = s.stableUntil;
            if (period > 0 && until > cycles_ + period) {
                const std::uint64_t n = (until - cycles_ - 1) / period;
                cycles_ += n * period;
                instructions_ += n * instr;
                periodSkipped_ += n * period;
            }
            PeriodBreak();
            storeLen_ = sfrLen_ = 0;
            break;
        }
    }
    if (snapCount_ == kSnaps) {
        // The oldest goes, and what was logged before the next one with it.
        const std::uint32_t stores = snaps_[1].storeAt, sfrs = snaps_[1].sfrAt;
        for (unsigned k = 1; k < kSnaps; ++k) {
            snaps_[k - 1] = snaps_[k];
            snaps_[k - 1].storeAt -= stores;
            snaps_[k - 1].sfrAt -= sfrs;
        }
        --snapCount_;
        std::memmove(storeLog_.data(), storeLog_.data() + stores, (storeLen_ - stores) * sizeof(StoreRec));
        std::memmove(sfrLog_.data(), sfrLog_.data() + sfrs, (sfrLen_ - sfrs) * sizeof(SfrRec));
        storeLen_ -= stores;
        sfrLen_ -= sfrs;
    }
    Snap& s = snaps_[snapCount_++];
    std::memcpy(s.regs.data(), regs_.data(), 32 * 4);
    s.pc = pc_;
    s.npc = npc_;
    s.hi = hi_;
    s.lo = lo_;
    s.loadDst = loadDst_;
    s.cycles = cycles_;
    s.instructions = instructions_;
    s.stableUntil = ~0ull;
    s.storeAt = storeLen_;
    s.sfrAt = sfrLen_;
}

StopReason M4kCore::Run(std::uint64_t limit) {
    limit_ = limit;
    // Memory may have changed from outside since the last run: a loop must
    // show again that it repeats itself.
    headPc_ = 1;
    PeriodBreak();
    stopped_ = false;
    stop_ = StopReason::Limit;
    while (cycles_ < limit_) {
        RaiseTimerIfDue();
        if (irqArmed_) TakeInterrupt();
        if ((pc_ & 3) != 0) {
            // A jump to an odd address enters MIPS16e, which is not modelled;
            // any other misaligned fetch is an address error.
            if ((pc_ & 1) != 0) {
                curPc_ = pc_;
                return StopReason::Unmodelled;
            }
            curPc_ = pc_;
            inSlot_ = nextInSlot_;
            TakeException(ExcCode::AdEL, true, pc_);
            if (stopped_) break;
            continue;
        }
        if (pc_ == loopCand_ && !nextInSlot_) {
            LoopHead();
            if (stopped_) break;
        }
        if (blockRun_ && !nextInSlot_) {
            const std::uint32_t fa = (pc_ & 0x1FFFFFFFu) - kFlashBase;
            if ((pc_ >> 30) == 2 && fa < kFlashSize && !user_) {
                const std::uint32_t idx = fa >> 2;
                if (blocks_[idx].n == kUnbuilt) BuildBlock(idx);
                const Block& b = blocks_[idx];
                // No loop head inside (its head must be seen), and neither the
                // limit nor the timer's match before its last instruction.
                const std::uint64_t stop = limit_ < timerAt_ ? limit_ : timerAt_;
                if (b.n > 0 && loopCand_ - pc_ - 4 >= 4u * (b.n - 1u) && cycles_ + b.bound + b.mem * ramWait_ < stop) {
                    RunBlock(idx, b.n);
                    if (stopped_) break;
                    if (sfrWrote_) {
                        sfrWrote_ = false;
                        PeriodPoint();
                    }
                    continue;
                }
            }
        }
        curPc_ = pc_;
        inSlot_ = nextInSlot_;
        nextInSlot_ = false;
        const Decoded& d = Fetch(pc_);
        path_[pathLen_] = &d;
        pathLen_ += pathLen_ < kMaxPath ? 1 : 0;
        pc_ = npc_;
        npc_ += 4;
        if (loadDst_ != 0) {
            if (d.src1 == loadDst_ || d.src2 == loadDst_) cycles_ += timing::kLoadUse;
            loadDst_ = 0;
        }
        cycles_ += timing::kIssue;
        ++instructions_;
        Execute(d);
        if (stopped_) break;
        if (sfrWrote_) {
            sfrWrote_ = false;
            PeriodPoint();
        }
    }
    return stop_;
}

void M4kCore::RunBlock(std::uint32_t idx, unsigned n) {
    // Direct-threaded: each instruction's code ends by jumping straight to
    // the next one's. Between them only the cycle count moves; the PC, the
    // delay-slot state and the load in flight are made what the one-at-a-time
    // path would have made them where the block is left, and before anything
    // that may look at them (a register access, an exception, an instruction
    // run by Execute).
    static const void* const kCode[] = {
#define KX_OP_LABEL(name) &&op_##name,
        KX_M4K_OPS(KX_OP_LABEL)
#undef KX_OP_LABEL
    };
    const Decoded* d = &flashCode_[idx];
    const Decoded* const first = d;
    const Decoded* const end = d + n;
    const std::uint8_t* c = &seqCost_[idx];
    std::uint32_t* const r = regs_.data();
    std::uint32_t here = pc_;  // the address of *d
    std::uint32_t next = 0;    // where the block goes after the delay slot
    bool slot = false;         // *d is a delay slot
    exitBlock_ = false;
    excTaken_ = false;

    cycles_ += flashWait_;
    if (loadDst_ != 0 && (d->src1 == loadDst_ || d->src2 == loadDst_)) cycles_ += timing::kLoadUse;
    cycles_ += timing::kIssue;
    goto* kCode[static_cast<unsigned>(d->op)];

// The instruction after *d: the block's end, or its code with its cycles.
#define KX_NEXT()                                  \
    do {                                           \
        ++d;                                       \
        here += 4;                                 \
        if (d == end) goto done;                   \
        cycles_ += *++c;                           \
        goto* kCode[static_cast<unsigned>(d->op)]; \
    } while (0)
// A jump or branch: `taken` to `target`, then its delay slot.
#define KX_BRANCH(taken, target)                                \
    do {                                                        \
        if (taken) {                                            \
            next = (target);                                    \
            if (next <= here && here - next <= kMaxLoopBytes) { \
                loopCand_ = next;                               \
                loopBranch_ = here;                             \
            }                                                   \
        } else {                                                \
            next = here + 8;                                    \
        }                                                       \
        slot = true;                                            \
        KX_NEXT();                                              \
    } while (0)
// A branch-likely: not taken, its slot is nullified and the block ends.
#define KX_LIKELY(taken, target)            \
    do {                                    \
        if (taken) KX_BRANCH(true, target); \
        cycles_ += timing::kNullifiedSlot;  \
        ++d;                                \
        next = here + 8;                    \
        goto leave;                         \
    } while (0)
#define KX_A r[d->rs]
#define KX_B r[d->rt]
#define KX_SA static_cast<std::int32_t>(r[d->rs])
#define KX_SB static_cast<std::int32_t>(r[d->rt])
#define KX_BTARGET (here + 4 + d->imm)

    // What the slower paths need to see: where this instruction is, whether
    // it is a slot, and where the program goes on after it.
#define KX_STATE()                    \
    do {                              \
        curPc_ = here;                \
        inSlot_ = slot;               \
        pc_ = slot ? next : here + 4; \
        npc_ = pc_ + 4;               \
        nextInSlot_ = false;          \
    } while (0)
// After a slower path: an exception or a register access ends the block
// here, with the PC as that path left it.
#define KX_AFTER()                            \
    do {                                      \
        if (stopped_ || exitBlock_) goto out; \
        KX_NEXT();                            \
    } while (0)
// Loads and stores of RAM through KSEG0/KSEG1 straight away (not in user
// mode, aligned); everything else through Load and Store.
#define KX_RAM(va, size) ((((va)&0xDFFFE000u) == 0x80000000u) && (((va) & ((size)-1u)) == 0) && !user_)
#define KX_LOAD(size, convert)                                      \
    do {                                                            \
        const std::uint32_t va = KX_A + d->imm;                     \
        std::uint32_t v;                                            \
        if (KX_RAM(va, size)) {                                     \
            cycles_ += ramWait_;                                    \
            const std::uint8_t* p = &ram_[va & 0x1FFFu];            \
            if constexpr ((size) == 4)                              \
                std::memcpy(&v, p, 4);                              \
            else if constexpr ((size) == 2)                         \
                v = static_cast<std::uint32_t>(p[0] | (p[1] << 8)); \
            else                                                    \
                v = p[0];                                           \
        } else {                                                    \
            KX_STATE();                                             \
            if (!Load(va, size, v)) goto out;                       \
        }                                                           \
        r[d->dst] = convert;                                        \
        if (exitBlock_) goto out;                                   \
        KX_NEXT();                                                  \
    } while (0)
#define KX_STORE(size)                                                                \
    do {                                                                              \
        const std::uint32_t va = KX_A + d->imm;                                       \
        const std::uint32_t v = KX_B;                                                 \
        if (KX_RAM(va, size)) {                                                       \
            Dirty();                                                                  \
            cycles_ += ramWait_;                                                      \
            const std::uint32_t pa = va & 0x1FFFu;                                    \
            if (snapCount_ != 0) LogStore(pa & ~3u);                                  \
            std::uint8_t* p = &ram_[pa];                                              \
            if constexpr ((size) == 4) {                                              \
                std::memcpy(p, &v, 4);                                                \
            } else if constexpr ((size) == 2) {                                       \
                p[0] = static_cast<std::uint8_t>(v);                                  \
                p[1] = static_cast<std::uint8_t>(v >> 8);                             \
            } else {                                                                  \
                p[0] = static_cast<std::uint8_t>(v);                                  \
            }                                                                         \
            KX_NEXT();                                                                \
        }                                                                             \
        KX_STATE();                                                                   \
        Store(va, size, (size) == 4 ? v : (size) == 2 ? (v & 0xFFFFu) : (v & 0xFFu)); \
        KX_AFTER();                                                                   \
    } while (0)

op_Nop:
    KX_NEXT();
op_Sll:
    r[d->dst] = KX_B << d->sa;
    KX_NEXT();
op_Srl:
    r[d->dst] = KX_B >> d->sa;
    KX_NEXT();
op_Sra:
    r[d->dst] = static_cast<std::uint32_t>(KX_SB >> d->sa);
    KX_NEXT();
op_Sllv:
    r[d->dst] = KX_B << (KX_A & 31);
    KX_NEXT();
op_Srlv:
    r[d->dst] = KX_B >> (KX_A & 31);
    KX_NEXT();
op_Srav:
    r[d->dst] = static_cast<std::uint32_t>(KX_SB >> (KX_A & 31));
    KX_NEXT();
op_Addu:
    r[d->dst] = KX_A + KX_B;
    KX_NEXT();
op_Subu:
    r[d->dst] = KX_A - KX_B;
    KX_NEXT();
op_And:
    r[d->dst] = KX_A & KX_B;
    KX_NEXT();
op_Or:
    r[d->dst] = KX_A | KX_B;
    KX_NEXT();
op_Xor:
    r[d->dst] = KX_A ^ KX_B;
    KX_NEXT();
op_Nor:
    r[d->dst] = ~(KX_A | KX_B);
    KX_NEXT();
op_Slt:
    r[d->dst] = KX_SA < KX_SB;
    KX_NEXT();
op_Sltu:
    r[d->dst] = KX_A < KX_B;
    KX_NEXT();
op_Movz:
    if (KX_B == 0) r[d->dst] = KX_A;
    KX_NEXT();
op_Movn:
    if (KX_B != 0) r[d->dst] = KX_A;
    KX_NEXT();
op_Addiu:
    r[d->dst] = KX_A + d->imm;
    KX_NEXT();
op_Slti:
    r[d->dst] = KX_SA < static_cast<std::int32_t>(d->imm);
    KX_NEXT();
op_Sltiu:
    r[d->dst] = KX_A < d->imm;
    KX_NEXT();
op_Andi:
    r[d->dst] = KX_A & d->imm;
    KX_NEXT();
op_Ori:
    r[d->dst] = KX_A | d->imm;
    KX_NEXT();
op_Xori:
    r[d->dst] = KX_A ^ d->imm;
    KX_NEXT();
op_Lui:
    r[d->dst] = d->imm;
    KX_NEXT();
op_Seb:
    r[d->dst] = static_cast<std::uint32_t>(static_cast<std::int8_t>(KX_B));
    KX_NEXT();
op_Seh:
    r[d->dst] = static_cast<std::uint32_t>(static_cast<std::int16_t>(KX_B));
    KX_NEXT();
op_Ext : {
    const unsigned size = d->aux;
    const std::uint32_t mask = size >= 32 ? ~0u : ((1u << size) - 1);
    r[d->dst] = (KX_A >> d->sa) & mask;
    KX_NEXT();
}
op_Lw:
    KX_LOAD(4, v);
op_Lbu:
    KX_LOAD(1, v);
op_Lb:
    KX_LOAD(1, static_cast<std::uint32_t>(static_cast<std::int8_t>(v)));
op_Lhu:
    KX_LOAD(2, v);
op_Lh:
    KX_LOAD(2, static_cast<std::uint32_t>(static_cast<std::int16_t>(v)));
op_Sw:
    KX_STORE(4);
op_Sh:
    KX_STORE(2);
op_Sb:
    KX_STORE(1);
op_J:
    KX_BRANCH(true, ((here + 4) & 0xF0000000u) | d->imm);
op_Jal:
    r[31] = here + 8;
    KX_BRANCH(true, ((here + 4) & 0xF0000000u) | d->imm);
op_Jr:
    KX_BRANCH(true, KX_A);
op_Jalr : {
    const std::uint32_t target = KX_A;  // before the link, which may be rs
    r[d->dst] = here + 8;
    KX_BRANCH(true, target);
}
op_Beq:
    KX_BRANCH(KX_A == KX_B, KX_BTARGET);
op_Bne:
    KX_BRANCH(KX_A != KX_B, KX_BTARGET);
op_Blez:
    KX_BRANCH(KX_SA <= 0, KX_BTARGET);
op_Bgtz:
    KX_BRANCH(KX_SA > 0, KX_BTARGET);
op_Bltz:
    KX_BRANCH(KX_SA < 0, KX_BTARGET);
op_Bgez:
    KX_BRANCH(KX_SA >= 0, KX_BTARGET);
op_Bltzal : {
    const bool taken = KX_SA < 0;
    r[31] = here + 8;
    KX_BRANCH(taken, KX_BTARGET);
}
op_Bgezal : {
    const bool taken = KX_SA >= 0;
    r[31] = here + 8;
    KX_BRANCH(taken, KX_BTARGET);
}
op_Beql:
    KX_LIKELY(KX_A == KX_B, KX_BTARGET);
op_Bnel:
    KX_LIKELY(KX_A != KX_B, KX_BTARGET);
op_Blezl:
    KX_LIKELY(KX_SA <= 0, KX_BTARGET);
op_Bgtzl:
    KX_LIKELY(KX_SA > 0, KX_BTARGET);
op_Bltzl:
    KX_LIKELY(KX_SA < 0, KX_BTARGET);
op_Bgezl:
    KX_LIKELY(KX_SA >= 0, KX_BTARGET);
op_Bltzall : {
    const bool taken = KX_SA < 0;
    r[31] = here + 8;
    KX_LIKELY(taken, KX_BTARGET);
}
op_Bgezall : {
    const bool taken = KX_SA >= 0;
    r[31] = here + 8;
    KX_LIKELY(taken, KX_BTARGET);
}

// Everything else as the one-at-a-time path runs it.
#define KX_GENERIC(name) op_##name:
    KX_M4K_GENERIC_OPS(KX_GENERIC)
#undef KX_GENERIC
    KX_STATE();
    Execute(*d);
    KX_AFTER();

done:
    // Past the last instruction: after a delay slot, at the branch's choice.
    pc_ = slot ? next : here;
    npc_ = pc_ + 4;
    nextInSlot_ = false;
    goto loaded;
leave:
    pc_ = next;
    npc_ = pc_ + 4;
    nextInSlot_ = false;
    loadDst_ = 0;
    goto count;
out:
    // Left after *d by a register access or an exception. After an
    // exception the vector's entry has set the PC and the load in flight;
    // after an access a completed load's result is still on its way.
    ++d;
    if (excTaken_) goto count;
loaded : {
    const Decoded& last = d[-1];
    loadDst_ = IsLoad(last.op) && last.dst != 32 ? last.dst : 0;
}
count:
    instructions_ += static_cast<std::uint64_t>(d - first);
    for (const Decoded* p = first; p < d && pathLen_ < kMaxPath; ++p) path_[pathLen_++] = p;
#undef KX_NEXT
#undef KX_BRANCH
#undef KX_LIKELY
#undef KX_A
#undef KX_B
#undef KX_SA
#undef KX_SB
#undef KX_BTARGET
#undef KX_STATE
#undef KX_AFTER
#undef KX_RAM
#undef KX_LOAD
#undef KX_STORE
}

// The debugger's side (m4k_debug.cpp) runs an instruction out of line: a
// watched load or store once it has looked at the watchpoints, a step.
void M4kCore::ExecuteCold(const Decoded& d) { Execute(d); }

void M4kCore::Likely(bool taken, std::uint32_t target) {
    if (taken) {
        Branch(target);
    } else {
        // The delay slot is nullified.
        pc_ = npc_;
        npc_ += 4;
        cycles_ += timing::kNullifiedSlot;
    }
}

void M4kCore::Execute(const Decoded& d) {
    std::uint32_t* const r = regs_.data();
    const std::uint32_t a = r[d.rs], b = r[d.rt];
    const std::int32_t sa_ = static_cast<std::int32_t>(a), sb = static_cast<std::int32_t>(b);
    const std::uint32_t here = curPc_;
    const std::uint32_t btarget = here + 4 + d.imm;
    std::uint32_t v = 0;
    switch (d.op) {
        case Op::Reserved:
            if (&d == scratch_.get() && d.aux == kFetchAddressError) {
                scratch_->aux = 0;
                TakeException(ExcCode::AdEL, true, here);
            } else if (&d == scratch_.get() && d.aux == kFetchBusError) {
                scratch_->aux = 0;
                TakeException(ExcCode::IBE);
            } else if ((d.word >> 26) != 0x10 || Cp0Usable()) {
                TakeException(ExcCode::RI);  // a coprocessor-0 encoding in user mode: CU0 first
            }
            return;
        case Op::DebugTrap: StopAtBreakpoint(); return;
        case Op::Watched: WatchedAccess(d); return;
        case Op::CpUnusable:
            TakeException(ExcCode::CpU);
            cause_ = (cause_ & ~(3u << 28)) | (static_cast<std::uint32_t>(d.sa) << 28);
            return;
        case Op::Nop: return;
        case Op::Cache: Cp0Usable(); return;
        case Op::Ehb: cycles_ += timing::kEhb - timing::kIssue; return;
        case Op::Sll: r[d.dst] = b << d.sa; return;
        case Op::Srl: r[d.dst] = b >> d.sa; return;
        case Op::Sra: r[d.dst] = static_cast<std::uint32_t>(sb >> d.sa); return;
        case Op::Rotr: r[d.dst] = std::rotr(b, d.sa); return;
        case Op::Sllv: r[d.dst] = b << (a & 31); return;
        case Op::Srlv: r[d.dst] = b >> (a & 31); return;
        case Op::Srav: r[d.dst] = static_cast<std::uint32_t>(sb >> (a & 31)); return;
        case Op::Rotrv: r[d.dst] = std::rotr(b, static_cast<int>(a & 31)); return;
        case Op::Jr: Branch(a); return;
        case Op::Jalr:
            r[d.dst] = here + 8;
            Branch(a);
            return;
        case Op::Movz:
            if (b == 0) r[d.dst] = a;
            return;
        case Op::Movn:
            if (b != 0) r[d.dst] = a;
            return;
        case Op::Syscall: TakeException(ExcCode::Sys); return;
        case Op::Break: TakeException(ExcCode::Bp); return;
        case Op::Mfhi:
            MduWait();
            r[d.dst] = hi_;
            return;
        case Op::Mflo:
            MduWait();
            r[d.dst] = lo_;
            return;
        case Op::Mthi:
            MduWait();
            hi_ = a;
            return;
        case Op::Mtlo:
            MduWait();
            lo_ = a;
            return;
        case Op::Mult:
        case Op::Multu:
        case Op::Madd:
        case Op::Maddu:
        case Op::Msub:
        case Op::Msubu: {
            MduWait();
            const bool s = d.op == Op::Mult || d.op == Op::Madd || d.op == Op::Msub;
            const std::uint64_t p =
                s ? static_cast<std::uint64_t>(static_cast<std::int64_t>(sa_) * sb) : static_cast<std::uint64_t>(a) * b;
            std::uint64_t acc = (static_cast<std::uint64_t>(hi_) << 32) | lo_;
            if (d.op == Op::Mult || d.op == Op::Multu)
                acc = p;
            else if (d.op == Op::Madd || d.op == Op::Maddu)
                acc += p;
            else
                acc -= p;
            hi_ = static_cast<std::uint32_t>(acc >> 32);
            lo_ = static_cast<std::uint32_t>(acc);
            mduReady_ = cycles_ + MultLatency(b, s);
            return;
        }
        case Op::Div:
            MduWait();
            if (sb != 0) {
                if (sa_ == INT32_MIN && sb == -1) {
                    lo_ = a;
                    hi_ = 0;
                } else {
                    lo_ = static_cast<std::uint32_t>(sa_ / sb);
                    hi_ = static_cast<std::uint32_t>(sa_ % sb);
                }
            }
            mduReady_ = cycles_ + DivLatency(a, true);
            return;
        case Op::Divu:
            MduWait();
            if (b != 0) {
                lo_ = a / b;
                hi_ = a % b;
            }
            mduReady_ = cycles_ + DivLatency(a, false);
            return;
        case Op::Mul: {
            MduWait();
            r[d.dst] = static_cast<std::uint32_t>(static_cast<std::int64_t>(sa_) * sb);
            const bool fits16 = sb >= -32768 && sb <= 32767;
            cycles_ += fits16 ? timing::kMulStall16 : timing::kMulStall32;
            return;
        }
        case Op::Add: {
            std::int32_t res;
            if (__builtin_add_overflow(sa_, sb, &res)) {
                TakeException(ExcCode::Ov);
                return;
            }
            r[d.dst] = static_cast<std::uint32_t>(res);
            return;
        }
        case Op::Sub: {
            std::int32_t res;
            if (__builtin_sub_overflow(sa_, sb, &res)) {
                TakeException(ExcCode::Ov);
                return;
            }
            r[d.dst] = static_cast<std::uint32_t>(res);
            return;
        }
        case Op::Addi: {
            std::int32_t res;
            if (__builtin_add_overflow(sa_, static_cast<std::int32_t>(d.imm), &res)) {
                TakeException(ExcCode::Ov);
                return;
            }
            r[d.dst] = static_cast<std::uint32_t>(res);
            return;
        }
        case Op::Addu: r[d.dst] = a + b; return;
        case Op::Subu: r[d.dst] = a - b; return;
        case Op::And: r[d.dst] = a & b; return;
        case Op::Or: r[d.dst] = a | b; return;
        case Op::Xor: r[d.dst] = a ^ b; return;
        case Op::Nor: r[d.dst] = ~(a | b); return;
        case Op::Slt: r[d.dst] = sa_ < sb; return;
        case Op::Sltu: r[d.dst] = a < b; return;
        case Op::Tge:
            if (sa_ >= sb) TakeException(ExcCode::Tr);
            return;
        case Op::Tgeu:
            if (a >= b) TakeException(ExcCode::Tr);
            return;
        case Op::Tlt:
            if (sa_ < sb) TakeException(ExcCode::Tr);
            return;
        case Op::Tltu:
            if (a < b) TakeException(ExcCode::Tr);
            return;
        case Op::Teq:
            if (a == b) TakeException(ExcCode::Tr);
            return;
        case Op::Tne:
            if (a != b) TakeException(ExcCode::Tr);
            return;
        case Op::Tgei:
            if (sa_ >= static_cast<std::int32_t>(d.imm)) TakeException(ExcCode::Tr);
            return;
        case Op::Tgeiu:
            if (a >= d.imm) TakeException(ExcCode::Tr);
            return;
        case Op::Tlti:
            if (sa_ < static_cast<std::int32_t>(d.imm)) TakeException(ExcCode::Tr);
            return;
        case Op::Tltiu:
            if (a < d.imm) TakeException(ExcCode::Tr);
            return;
        case Op::Teqi:
            if (a == d.imm) TakeException(ExcCode::Tr);
            return;
        case Op::Tnei:
            if (a != d.imm) TakeException(ExcCode::Tr);
            return;
        case Op::Bltz:
            if (sa_ < 0)
                Branch(btarget);
            else
                nextInSlot_ = true;
            return;
        case Op::Bgez:
            if (sa_ >= 0)
                Branch(btarget);
            else
                nextInSlot_ = true;
            return;
        case Op::Bltzal:
            r[31] = here + 8;
            if (sa_ < 0)
                Branch(btarget);
            else
                nextInSlot_ = true;
            return;
        case Op::Bgezal:
            r[31] = here + 8;
            if (sa_ >= 0)
                Branch(btarget);
            else
                nextInSlot_ = true;
            return;
        case Op::Bltzl: Likely(sa_ < 0, btarget); return;
        case Op::Bgezl: Likely(sa_ >= 0, btarget); return;
        case Op::Bltzall:
            r[31] = here + 8;
            Likely(sa_ < 0, btarget);
            return;
        case Op::Bgezall:
            r[31] = here + 8;
            Likely(sa_ >= 0, btarget);
            return;
        case Op::J: Branch(((here + 4) & 0xF0000000u) | d.imm); return;
        case Op::Jal:
            r[31] = here + 8;
            Branch(((here + 4) & 0xF0000000u) | d.imm);
            return;
        case Op::Beq:
            if (a == b)
                Branch(btarget);
            else
                nextInSlot_ = true;
            return;
        case Op::Bne:
            if (a != b)
                Branch(btarget);
            else
                nextInSlot_ = true;
            return;
        case Op::Blez:
            if (sa_ <= 0)
                Branch(btarget);
            else
                nextInSlot_ = true;
            return;
        case Op::Bgtz:
            if (sa_ > 0)
                Branch(btarget);
            else
                nextInSlot_ = true;
            return;
        case Op::Beql: Likely(a == b, btarget); return;
        case Op::Bnel: Likely(a != b, btarget); return;
        case Op::Blezl: Likely(sa_ <= 0, btarget); return;
        case Op::Bgtzl: Likely(sa_ > 0, btarget); return;
        case Op::Addiu: r[d.dst] = a + d.imm; return;
        case Op::Slti: r[d.dst] = sa_ < static_cast<std::int32_t>(d.imm); return;
        case Op::Sltiu: r[d.dst] = a < d.imm; return;
        case Op::Andi: r[d.dst] = a & d.imm; return;
        case Op::Ori: r[d.dst] = a | d.imm; return;
        case Op::Xori: r[d.dst] = a ^ d.imm; return;
        case Op::Lui: r[d.dst] = d.imm; return;
        case Op::Mfc0:
            if (!Cp0Usable()) return;
            if (d.aux == 9 || d.aux == 13) PeriodBreak();   // they move with time
            if (d.aux == 9) Dirty();                        // Count moves with time
            if (d.aux == 13 && d.sa == 0) loopSfr_ = true;  // Cause.TI comes with the core timer
            r[d.dst] = Cp0(d.aux, d.sa);
            loadDst_ = d.dst == 32 ? 0 : d.dst;
            return;
        case Op::Rdhwr: {
            // Registers 0 to 3, in kernel mode (or with CU0) or where HWREna
            // lets user mode read them.
            const unsigned hwr = d.aux;
            if (hwr > 3 || (user_ && !(status_ & kCU0) && !((hwrEna_ >> hwr) & 1))) {
                TakeException(ExcCode::RI);
                return;
            }
            std::uint32_t hv = 0;  // CPUNum (EBASE's, 0) and SYNCI_Step (no caches to synchronise): 0
            if (hwr == 2) {
                Dirty();  // Count moves with time
                PeriodBreak();
                hv = CountNow();
            } else if (hwr == 3) {
                hv = 2;  // Count steps every other clock
            } else if (hwr == 0) {
                hv = ebase_ & 0x3FF;
            }
            r[d.dst] = hv;
            loadDst_ = d.dst == 32 ? 0 : d.dst;  // read like mfc0
            return;
        }
        case Op::Mtc0:
            if (Cp0Usable()) WriteCp0(d.aux, d.sa, b);
            return;
        case Op::Rdpgpr:
            if (Cp0Usable()) r[d.dst] = b;  // one register set: the previous set is this one
            return;
        case Op::Wrpgpr:
            if (Cp0Usable()) r[d.aux == 0 ? 32 : d.aux] = b;
            return;
        case Op::Di:
            if (!Cp0Usable()) return;
            Dirty();
            PeriodBreak();
            r[d.dst] = status_;
            status_ &= ~kIE;
            Rearm();
            return;
        case Op::Ei:
            if (!Cp0Usable()) return;
            Dirty();
            PeriodBreak();
            r[d.dst] = status_;
            status_ |= kIE;
            Rearm();
            return;
        case Op::Eret:
            if (Cp0Usable()) Eret();
            return;
        case Op::Wait:
            if (!Cp0Usable()) return;
            Dirty();
            PeriodBreak();
            stop_ = StopReason::Wait;
            stopped_ = true;
            return;
        case Op::Deret:
            if (Cp0Usable()) TakeException(ExcCode::RI);  // not in debug mode
            return;
        case Op::Sdbbp:
            stop_ = StopReason::DebugBreak;
            stopped_ = true;
            return;
        case Op::Clz: r[d.dst] = static_cast<std::uint32_t>(std::countl_zero(a)); return;
        case Op::Clo: r[d.dst] = static_cast<std::uint32_t>(std::countl_one(a)); return;
        case Op::Ext: {
            const unsigned size = d.aux;
            const std::uint32_t mask = size >= 32 ? ~0u : ((1u << size) - 1);
            r[d.dst] = (a >> d.sa) & mask;
            return;
        }
        case Op::Ins: {
            if (d.aux < d.sa) return;  // unpredictable: leave rt alone
            const unsigned size = d.aux - d.sa + 1u;
            const std::uint32_t mask = (size >= 32 ? ~0u : ((1u << size) - 1)) << d.sa;
            r[d.dst] = (b & ~mask) | ((a << d.sa) & mask);
            return;
        }
        case Op::Seb: r[d.dst] = static_cast<std::uint32_t>(static_cast<std::int8_t>(b)); return;
        case Op::Seh: r[d.dst] = static_cast<std::uint32_t>(static_cast<std::int16_t>(b)); return;
        case Op::Wsbh: r[d.dst] = ((b & 0x00FF00FFu) << 8) | ((b >> 8) & 0x00FF00FFu); return;
        case Op::Lb:
            if (!Load(a + d.imm, 1, v)) return;
            r[d.dst] = static_cast<std::uint32_t>(static_cast<std::int8_t>(v));
            break;
        case Op::Lbu:
            if (!Load(a + d.imm, 1, v)) return;
            r[d.dst] = v;
            break;
        case Op::Lh:
            if (!Load(a + d.imm, 2, v)) return;
            r[d.dst] = static_cast<std::uint32_t>(static_cast<std::int16_t>(v));
            break;
        case Op::Lhu:
            if (!Load(a + d.imm, 2, v)) return;
            r[d.dst] = v;
            break;
        case Op::Lw:
            if (!Load(a + d.imm, 4, v)) return;
            r[d.dst] = v;
            break;
        case Op::Ll:
            Dirty();
            PeriodBreak();
            if (!Load(a + d.imm, 4, v)) return;
            r[d.dst] = v;
            llBit_ = true;
            break;
        case Op::Lwl:
        case Op::Lwr: {
            const std::uint32_t ea = a + d.imm;
            std::uint32_t pa;
            if (!Translate(ea, pa, false)) return;
            if (RegionOf(pa) == Region::Sfr) {
                // A partial-word access to a register is not meaningful.
                TakeException(ExcCode::DBE);
                return;
            }
            if (!Load(ea & ~3u, 4, v)) return;
            const unsigned byte = ea & 3;
            if (d.op == Op::Lwl) {
                const unsigned shift = (3 - byte) * 8;
                r[d.dst] = (v << shift) | (shift == 0 ? 0 : (b & ((1u << shift) - 1)));
            } else {
                const unsigned shift = byte * 8;
                r[d.dst] = (v >> shift) | (shift == 0 ? 0 : (b & ~(0xFFFFFFFFu >> shift)));
            }
            break;
        }
        case Op::Sb: Store(a + d.imm, 1, b & 0xFF); return;
        case Op::Sh: Store(a + d.imm, 2, b & 0xFFFF); return;
        case Op::Sw: Store(a + d.imm, 4, b); return;
        case Op::Sc:
            Dirty();
            PeriodBreak();
            if (llBit_) {
                if (!Store(a + d.imm, 4, b)) return;
            } else if ((a + d.imm) & 3) {
                TakeException(ExcCode::AdES, true, a + d.imm);
                return;
            }
            r[d.dst] = llBit_ ? 1 : 0;
            llBit_ = false;
            return;
        case Op::Swl:
        case Op::Swr: {
            const std::uint32_t ea = a + d.imm;
            std::uint32_t pa;
            if (!Translate(ea, pa, true)) return;
            if (RegionOf(pa) != Region::Ram) {
                TakeException(ExcCode::DBE);
                return;
            }
            std::uint32_t m = Le32(&ram_[pa & ~3u]);
            const unsigned byte = ea & 3;
            if (d.op == Op::Swl) {
                const unsigned shift = (3 - byte) * 8;
                m = (m & ~(0xFFFFFFFFu >> shift)) | (b >> shift);
            } else {
                const unsigned shift = byte * 8;
                m = (shift == 0 ? 0 : (m & ((1u << shift) - 1))) | (b << shift);
            }
            Store(ea & ~3u, 4, m);
            return;
        }
    }
    // Loads end here: the next instruction may have to wait for the value.
    loadDst_ = d.dst == 32 ? 0 : d.dst;
}

std::string M4kCore::Dump() const {
    static const char* const kNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                           "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                           "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
    std::string s;
    char buf[96];
    std::snprintf(buf, sizeof buf, "pc %08x  status %08x  cause %08x  epc %08x  badvaddr %08x\n", pc_, status_, cause_,
                  epc_, badVAddr_);
    s += buf;
    for (unsigned i = 0; i < 32; ++i) {
        std::snprintf(buf, sizeof buf, "%-4s %08x%s", kNames[i], regs_[i], (i % 4 == 3) ? "\n" : "  ");
        s += buf;
    }
    std::snprintf(buf, sizeof buf, "hi   %08x  lo   %08x  cycles %llu\n", hi_, lo_,
                  static_cast<unsigned long long>(cycles_));
    s += buf;
    return s;
}

}  // namespace kxcpu
