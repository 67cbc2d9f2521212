// The core's side of the debugger (M4kCore's breakpoints, watchpoints, step
// and flash writes; see m4k_core.h). Apart from the interpreter, so that
// nothing here weighs on how the compiler builds the hot loop.
#include <cstring>

#include "m4k_core.h"
#include "m4k_decode.h"
#include "timing.h"

namespace kxcpu {
namespace {

std::uint32_t Le32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

void M4kCore::DebugPointsChanged() {
    blockRun_ = blockWanted_ && breakpoints_.empty() && watchpoints_.empty();
    BlocksChanged();
    headPc_ = 1;
    PeriodBreak();
}

Decoded* M4kCore::CodeSlot(std::uint32_t pa) {
    if (pa - kFlashBase < kFlashSize) return &flashCode_[(pa - kFlashBase) >> 2];
    if (pa - kBootBase < kBootSize) return &bootCode_[(pa - kBootBase) >> 2];
    return nullptr;
}

namespace {

// The physical word address of a breakpoint's virtual address (KSEG0 or
// KSEG1), if code can be there.
bool BreakpointPhysical(std::uint32_t va, std::uint32_t& pa) {
    if (!KernelToPhysical(va, pa)) return false;
    pa &= ~3u;
    const Region r = RegionOf(pa);
    return r == Region::Ram || r == Region::Flash || r == Region::Boot;
}

}  // namespace

bool M4kCore::SetBreakpoint(std::uint32_t va) {
    std::uint32_t pa;
    if (!BreakpointPhysical(va, pa)) return false;
    if (breakpoints_.count(pa) != 0) return true;
    Decoded& original = breakpoints_[pa];
    if (Decoded* slot = CodeSlot(pa)) {
        original = *slot;
        *slot = Trap(original);
    }
    DebugPointsChanged();
    return true;
}

bool M4kCore::ClearBreakpoint(std::uint32_t va) {
    std::uint32_t pa;
    if (!BreakpointPhysical(va, pa)) return false;
    const auto it = breakpoints_.find(pa);
    if (it == breakpoints_.end()) return true;
    if (Decoded* slot = CodeSlot(pa)) *slot = it->second;
    breakpoints_.erase(it);
    DebugPointsChanged();
    return true;
}

bool M4kCore::HasBreakpoint(std::uint32_t va) const {
    std::uint32_t pa;
    return BreakpointPhysical(va, pa) && breakpoints_.count(pa) != 0;
}

bool M4kCore::SetWatchpoint(std::uint32_t va, std::uint32_t len, WatchKind kind) {
    std::uint32_t pa;
    if (len == 0 || !KernelToPhysical(va, pa) || pa >= kRamSize || kRamSize - pa < len) return false;
    for (const Watchpoint& w : watchpoints_)
        if (w.pa == pa && w.len == len && w.kind == kind) return true;
    watchpoints_.push_back({pa, len, kind});
    if (watchpoints_.size() == 1) WatchCode(true);
    DebugPointsChanged();
    return true;
}

bool M4kCore::ClearWatchpoint(std::uint32_t va, std::uint32_t len, WatchKind kind) {
    std::uint32_t pa;
    if (len == 0 || !KernelToPhysical(va, pa) || pa >= kRamSize) return false;
    for (std::size_t i = 0; i < watchpoints_.size(); ++i) {
        const Watchpoint& w = watchpoints_[i];
        if (w.pa == pa && w.len == len && w.kind == kind) {
            watchpoints_.erase(watchpoints_.begin() + static_cast<long>(i));
            break;
        }
    }
    if (watchpoints_.empty()) WatchCode(false);
    DebugPointsChanged();
    return true;
}

void M4kCore::ClearDebugPoints() {
    while (!breakpoints_.empty()) {
        const auto it = breakpoints_.begin();
        if (Decoded* slot = CodeSlot(it->first)) *slot = it->second;
        breakpoints_.erase(it);
    }
    if (!watchpoints_.empty()) WatchCode(false);
    watchpoints_.clear();
    DebugPointsChanged();
}

bool M4kCore::WriteFlash(std::uint32_t pa, const std::uint8_t* data, std::uint32_t n) {
    if (n == 0) return true;
    std::uint8_t* p = flash_.At(pa, n);
    if (!p) return false;
    std::memcpy(p, data, n);
    for (std::uint32_t w = pa & ~3u; w < pa + n; w += 4) {
        Decoded fresh = DecodeWord(Le32(flash_.At(w, 4)));
        if (!watchpoints_.empty()) Watched(fresh, true);
        const auto bp = breakpoints_.find(w);
        if (bp != breakpoints_.end()) {
            bp->second = fresh;
            *CodeSlot(w) = Trap(fresh);
        } else {
            *CodeSlot(w) = fresh;
        }
    }
    DebugPointsChanged();
    return true;
}

void M4kCore::Unfetch(std::uint64_t refund) {
    // The fetch moved PC on and charged the issue; the branch state of a
    // delay slot is what it was before.
    npc_ = pc_;
    pc_ = curPc_;
    nextInSlot_ = inSlot_;
    cycles_ -= refund;
    --instructions_;
}

std::uint32_t M4kCore::FetchWait(std::uint32_t pc) const {
    return pc < 0x80000000u || (pc & 0x1FFFFFFFu) < kRamSize ? ramWait_ : flashWait_;
}

Decoded M4kCore::Trap(const Decoded& original) {
    // The operands of the instruction it covers: a load-use stall is spent
    // as that instruction would spend it.
    Decoded t{};
    t.op = Op::DebugTrap;
    t.src1 = original.src1;
    t.src2 = original.src2;
    return t;
}

void M4kCore::StopAtBreakpoint() {
    // Nothing of the instruction has run: PC and its issue are put back.
    Unfetch(timing::kIssue + FetchWait(curPc_));
    debugStop_ = {DebugStop::Kind::Breakpoint, curPc_, WatchKind::Write};
    stop_ = StopReason::Debug;
    stopped_ = true;
}

static_assert(static_cast<int>(Op::Sc) - static_cast<int>(Op::Lb) == 13, "the loads and stores run from Lb to Sc");

void M4kCore::Watched(Decoded& d, bool on) {
    if (on && d.op >= Op::Lb && d.op <= Op::Sc) {
        d.aux = static_cast<std::uint8_t>(d.op);
        d.op = Op::Watched;
    } else if (!on && d.op == Op::Watched) {
        d.op = static_cast<Op>(d.aux);
        d.aux = 0;
    }
}

void M4kCore::WatchCode(bool on) {
    for (Decoded& d : flashCode_) Watched(d, on);
    for (Decoded& d : bootCode_) Watched(d, on);
    for (auto& bp : breakpoints_) Watched(bp.second, on);
}

void M4kCore::WatchedAccess(const Decoded& d) {
    // The bytes the load or store reaches, as Load and Store would find them;
    // an access that faults instead is left to them.
    Decoded plain = d;
    plain.op = static_cast<Op>(d.aux);
    plain.aux = 0;
    const std::uint32_t ea = regs_[d.rs] + d.imm;
    unsigned size = 4;
    bool store = false;
    std::uint32_t at = ea;
    switch (plain.op) {
        case Op::Lb:
        case Op::Lbu: size = 1; break;
        case Op::Lh:
        case Op::Lhu: size = 2; break;
        case Op::Sb:
            size = 1;
            store = true;
            break;
        case Op::Sh:
            size = 2;
            store = true;
            break;
        case Op::Sw: store = true; break;
        case Op::Sc: store = llBit_; break;
        case Op::Lwl:
        case Op::Lwr: at = ea & ~3u; break;
        case Op::Swl:
        case Op::Swr:
            at = ea & ~3u;
            store = true;
            break;
        default: break;
    }
    const bool reaches = plain.op != Op::Sc || llBit_;
    std::uint32_t pa = 0;
    // Where Translate would take it.
    const bool mapped = at >= 0x80000000u ? !user_ && KernelToPhysical(at, pa) : UserToPhysical(at, pa);
    if (reaches && (at & (size - 1)) == 0 && mapped && pa < kRamSize && WatchHit(pa, size, store)) return;
    ExecuteCold(plain);
}

bool M4kCore::WatchHit(std::uint32_t pa, unsigned size, bool store) {
    const WatchKind need = store ? WatchKind::Write : WatchKind::Read;
    for (const Watchpoint& w : watchpoints_) {
        if ((static_cast<unsigned>(w.kind) & static_cast<unsigned>(need)) == 0) continue;
        if (pa + size <= w.pa || w.pa + w.len <= pa) continue;
        // Before the access: the instruction runs again when the debugger
        // steps it, its stall (already spent) aside.
        Unfetch(timing::kIssue + FetchWait(curPc_));
        debugStop_ = {DebugStop::Kind::Watch, (pa < w.pa ? w.pa : pa) | 0x80000000u, w.kind};
        stop_ = StopReason::Debug;
        stopped_ = true;
        return true;
    }
    return false;
}

StopReason M4kCore::Step() {
    limit_ = ~0ull;
    headPc_ = 1;
    PeriodBreak();
    stopped_ = false;
    stop_ = StopReason::Limit;
    stepping_ = true;
    StepOne();
    // A branch's delay slot goes with it.
    while (!stopped_ && nextInSlot_) StepOne();
    stepping_ = false;
    sfrWrote_ = false;  // a stretch the period skip looks at starts afresh after a step
    return stop_;
}

std::uint32_t M4kCore::NextPc() const {
    // In a delay slot: the branch before it has decided.
    if (nextInSlot_) return npc_;
    std::uint32_t pa = 0;
    const Decoded* d = nullptr;
    Decoded ram;
    if (pc_ >= 0x80000000u ? !user_ && KernelToPhysical(pc_, pa) : UserToPhysical(pc_, pa)) {
        if (pa < kRamSize) {
            ram = DecodeWord(Le32(&ram_[pa & ~3u]));
            d = &ram;
        } else if (const auto bp = breakpoints_.find(pa & ~3u); bp != breakpoints_.end()) {
            d = &bp->second;
        } else if (pa - kFlashBase < kFlashSize) {
            d = &flashCode_[(pa - kFlashBase) >> 2];
        } else if (pa - kBootBase < kBootSize) {
            d = &bootCode_[(pa - kBootBase) >> 2];
        }
    }
    if (!d) return pc_ + 4;
    const Op op = d->op == Op::Watched ? static_cast<Op>(d->aux) : d->op;
    const std::int32_t a = static_cast<std::int32_t>(regs_[d->rs]), b = static_cast<std::int32_t>(regs_[d->rt]);
    const std::uint32_t target = pc_ + 4 + d->imm, past = pc_ + 8;
    switch (op) {
        case Op::J:
        case Op::Jal: return ((pc_ + 4) & 0xF0000000u) | d->imm;
        case Op::Jr:
        case Op::Jalr: return regs_[d->rs];
        case Op::Beq:
        case Op::Beql: return a == b ? target : past;
        case Op::Bne:
        case Op::Bnel: return a != b ? target : past;
        case Op::Blez:
        case Op::Blezl: return a <= 0 ? target : past;
        case Op::Bgtz:
        case Op::Bgtzl: return a > 0 ? target : past;
        case Op::Bltz:
        case Op::Bltzl:
        case Op::Bltzal:
        case Op::Bltzall: return a < 0 ? target : past;
        case Op::Bgez:
        case Op::Bgezl:
        case Op::Bgezal:
        case Op::Bgezall: return a >= 0 ? target : past;
        case Op::Eret: return (status_ & kERL) ? errorEpc_ : epc_;
        default: return pc_ + 4;
    }
}

void M4kCore::StepOne() {
    RaiseTimerIfDue();
    if ((pc_ & 3) != 0) {
        curPc_ = pc_;
        if ((pc_ & 1) != 0) {
            stop_ = StopReason::Unmodelled;
            stopped_ = true;
            return;
        }
        inSlot_ = nextInSlot_;
        TakeException(ExcCode::AdEL, true, pc_);
        return;
    }
    curPc_ = pc_;
    inSlot_ = nextInSlot_;
    nextInSlot_ = false;
    const Decoded* d = &FetchElsewhere(pc_);  // every region, as Fetch would
    if (d->op == Op::DebugTrap) {
        // A breakpoint in flash: the instruction it covers.
        std::uint32_t pa = 0;
        KernelToPhysical(pc_, pa);
        const auto bp = breakpoints_.find(pa & ~3u);
        if (bp != breakpoints_.end()) d = &bp->second;
    }
    pathLen_ = 0;
    pc_ = npc_;
    npc_ += 4;
    if (loadDst_ != 0) {
        if (d->src1 == loadDst_ || d->src2 == loadDst_) cycles_ += timing::kLoadUse;
        loadDst_ = 0;
    }
    cycles_ += timing::kIssue;
    ++instructions_;
    ExecuteCold(*d);
}

}  // namespace kxcpu
