// An instruction-level model of the M4K core (MIPS32 release 2, no FPU, no
// TLB, fixed mapping) as the PIC32MX120F032B runs it: the integer set with
// delay slots, the multiply/divide unit, coprocessor 0, exceptions with their
// vectors, and interrupts from an external interrupt controller.
//
// The core's outside is narrow: special function register accesses go to a
// CoreHost by physical address and size; the interrupt controller offers a
// priority and a vector (OfferInterrupt); the core counts cycles. Program
// flash and boot flash are decoded once, into a cache indexed by address;
// program flash runs in blocks of those (SetBlockRun).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "memory_map.h"

namespace kxcpu {

struct SfrAccess {
    bool ok = true;           // false: the address answers with a bus error
    std::uint32_t value = 0;  // for reads
    unsigned stall = 0;       // extra clocks the bus took
    // For reads: a repeated read returns the same value until this cycle
    // unless an event comes first (0: it may change at any time).
    std::uint64_t stableUntil = 0;
    // For writes: the write changed nothing but the register's content,
    // from `before` to `after`, and nothing looks at writes one by one (see
    // M4kCore::SetPeriodSkip).
    bool plain = false;
    std::uint32_t before = 0, after = 0;
};

class CoreHost {
public:
    virtual ~CoreHost() = default;
    // pa is physical (0x1F800000..), size 1, 2 or 4; pa is aligned to size.
    virtual SfrAccess SfrRead(std::uint32_t pa, unsigned size) = 0;
    virtual SfrAccess SfrWrite(std::uint32_t pa, unsigned size, std::uint32_t value) = 0;
    // The core timer's request (Count reached Compare, Cause.TI), which this
    // chip routes through the interrupt controller as its source 0.
    virtual void CoreTimerRequest() {}
    // An interrupt was taken: the priority and vector that were offered.
    virtual void InterruptTaken(unsigned /*ripl*/, unsigned /*vector*/) {}
    // An eret ran (Cycles() includes it).
    virtual void ExceptionReturned() {}
    // The core is in a short loop that repeats itself exactly and reads no
    // special function register: only an interrupt can change what it does.
    // `head` is the loop's first instruction, `state` a digest of the
    // registers there but k0/k1 (the same digest: the loop stands where it
    // stood).
    // false: the loop is a runaway, and the run stops with
    // StopReason::Runaway.
    virtual bool LoopCanEnd(std::uint32_t /*head*/, std::uint64_t /*state*/) { return true; }
};

enum class ExcCode : std::uint8_t {
    Int = 0,
    AdEL = 4,
    AdES = 5,
    IBE = 6,
    DBE = 7,
    Sys = 8,
    Bp = 9,
    RI = 10,
    CpU = 11,
    Ov = 12,
    Tr = 13,
};
const char* ExcName(ExcCode c);

enum class StopReason : std::uint8_t {
    Limit,       // the cycle limit was reached (or RequestStop)
    Wait,        // a wait instruction: nothing to do until an interrupt
    Exception,   // an exception other than an interrupt was taken (StopOnException)
    DebugBreak,  // sdbbp: the debug unit is not modelled
    Unmodelled,  // the program asked for something the model lacks (MIPS16e)
    Runaway,     // a loop that nothing can end (CoreHost::LoopCanEnd said so)
    Debug,       // a breakpoint or a watchpoint of the debugger (LastDebugStop)
};

// A data watchpoint's kind: which accesses of its bytes stop the core.
enum class WatchKind : std::uint8_t { Write = 1, Read = 2, Access = 3 };

// Why the core stopped for the debugger.
struct DebugStop {
    enum class Kind : std::uint8_t { None, Breakpoint, Watch } kind = Kind::None;
    std::uint32_t addr = 0;              // the breakpoint's address, or the data address the access hit
    WatchKind watch = WatchKind::Write;  // the watchpoint's kind that matched
};

struct Decoded;

class M4kCore {
public:
    explicit M4kCore(CoreHost& host);
    ~M4kCore();

    // Flash contents (before Reset; the decode cache is rebuilt from them).
    FlashImage& Flash() { return flash_; }
    std::uint8_t* Ram() { return ram_.data(); }
    // Rebuilds the decoded-instruction cache after Flash() changed.
    void FlashChanged();

    // Power-on reset: Status.BEV = ERL = 1, PC at the reset vector, cycles 0.
    // RAM keeps its contents (fill it first to measure the stack).
    void Reset();

    // Runs until the cycle counter reaches `limit` or a stop.
    StopReason Run(std::uint64_t limit);
    // Ends Run after the instruction under way (from a host callback).
    void RequestStop() { limit_ = 0; }
    // Ends Run at cycle `c` at the latest (from a host callback: an event
    // came nearer).
    void LimitTo(std::uint64_t c) {
        if (c < limit_) limit_ = c;
    }
    // A short loop that repeats itself exactly (the same registers at its
    // head, no store, no coprocessor-0 write, only reads that stay stable)
    // cannot see a change before the next event: its iterations up to just
    // before the run's limit, the core timer's match or the end of a read's
    // stability are counted without being run. So are those of a loop whose
    // rounds differ only in a counter that nothing but its increment and the
    // branch back looks at, up to the round that leaves. On by default.
    void SetLoopSkip(bool on) { loopSkip_ = on; }
    std::uint64_t SkippedCycles() const { return skipped_; }

    // ---- the debugger's side (firmware/sim/devtools) ----
    // Nothing here is looked at per instruction: a breakpoint replaces the
    // decoded instruction in the cache with a trap; while a watchpoint is
    // set, the loads and stores in the cache are replaced with ones that
    // look at the watchpoints first. Setting or clearing either makes a
    // loop show again that it repeats itself before any of its rounds are
    // skipped, so no skip jumps over a breakpoint or an access a watchpoint
    // would see.
    //
    // Run() stops with StopReason::Debug before the instruction at a
    // breakpoint issues, or before the load or store that a watchpoint
    // matches makes its access; PC is then that instruction, and Step() runs
    // it. A load-use stall of that instruction is spent before the stop, as
    // the pipeline spends it, and not again by the step: the cycles of a
    // run are the same with and without a debugger.
    //
    // A breakpoint sits on a virtual address in program flash, boot flash or
    // RAM (KSEG0 and KSEG1 are the same place); false for any other.
    bool SetBreakpoint(std::uint32_t va);
    bool ClearBreakpoint(std::uint32_t va);
    bool HasBreakpoint(std::uint32_t va) const;
    // A watchpoint on `len` bytes of RAM from `va`; false when they are not
    // all RAM. Clearing takes the watchpoint set with the same three values.
    bool SetWatchpoint(std::uint32_t va, std::uint32_t len, WatchKind kind);
    bool ClearWatchpoint(std::uint32_t va, std::uint32_t len, WatchKind kind);
    // Every breakpoint and watchpoint gone.
    void ClearDebugPoints();
    const DebugStop& LastDebugStop() const { return debugStop_; }
    // One instruction from PC, even one at a breakpoint; a branch or jump
    // with its delay slot, as the architecture steps them. No interrupt is
    // taken (the one pending is taken at the next Run), and no loop is
    // skipped. Returns Limit when done, or why it stopped sooner (Wait,
    // Exception, a watchpoint, ...).
    StopReason Step();
    // Where the program goes on after one Step() from here: PC + 4, or a
    // branch's destination (taken or not: the instruction after its delay
    // slot), or where an eret returns to. An exception the instruction may
    // raise is not foreseen.
    std::uint32_t NextPc() const;
    // Writes flash as a programmer would (the debugger's memory write):
    // `n` bytes from physical address `pa`, which must lie in one flash; the
    // decoded instructions there are made again. false outside the flashes.
    bool WriteFlash(std::uint32_t pa, const std::uint8_t* data, std::uint32_t n);
    // The stretch of a program outside interrupt handlers from right after
    // one write of a special function register to right after a later one
    // repeats itself when it ends in the state it began in: the same PC and
    // registers, every RAM word it stored holding what it held then, every
    // register of the chip it wrote holding what it held then (its writes
    // all plain), and nothing in between but instructions, RAM and stable
    // reads (no interrupt, exception, coprocessor-0 write, di/ei, wait,
    // ll/sc, read of Count or Cause, counted loop). Its repeats up to just
    // before the run's limit, the core timer's match or the end of a read's
    // stability are counted without being run. (The firmware's probe of the
    // channels with none switched on is such a stretch: six passes, RB5
    // toggled six times.) On by default.
    void SetPeriodSkip(bool on) {
        periodSkip_ = on;
        PeriodBreak();
    }
    std::uint64_t PeriodSkippedCycles() const { return periodSkipped_; }
    // The loop that ended the run with StopReason::Runaway: its head, the
    // branch back to it, and one iteration's instructions and cycles.
    struct LoopRecord {
        std::uint32_t head = 0, branch = 0;
        std::uint64_t instructions = 0, cycles = 0;
    };
    const LoopRecord& RunawayLoop() const { return runaway_; }

    // Whether the offered interrupt is taken at the next instruction.
    bool InterruptPending() const { return irqArmed_; }
    // Whether Run stops when an exception other than an interrupt is taken.
    void StopOnException(bool on) { stopOnException_ = on; }

    // The interrupt controller's request: priority (0 = none) and vector.
    void OfferInterrupt(unsigned ripl, unsigned vector) {
        offeredRipl_ = ripl;
        offeredVector_ = vector;
        Rearm();
    }

    // The bus matrix's user partition of program flash (BMXPUPBA): flash
    // from `offset` on (2 KB steps) is reachable from the user segment at
    // kUserFlashVa + offset while ERL is clear (in user mode, and in kernel
    // mode). 0, the reset value, keeps all of flash for kernel mode, as does
    // an offset at or past its end. The image never sets one (the chip model
    // has no BMXPUPBA); tests of user mode do.
    void SetUserFlashPartition(std::uint32_t offset) {
        offset &= ~0x7FFu;
        userFlashFrom_ = offset < kFlashSize ? offset : 0;
    }

    // Wait states: extra clocks per RAM access (BMXCON.BMXWSDRM) and per
    // flash access (instruction fetch or data load).
    void SetRamWaitStates(unsigned n) { ramWait_ = n; }
    void SetFlashWaitStates(unsigned n) {
        if (n == flashWait_) return;
        flashWait_ = n;
        BlocksChanged();  // their cycles include the fetches' wait states
    }

    // Program flash runs in blocks: a straight run of instructions from an
    // address to the first jump or branch and its delay slot (or to the
    // instruction before one that must run alone: coprocessor 0, di/ei,
    // eret, wait, syscall, break, ll/sc; or to the head of a short loop),
    // decoded once, with each instruction's cycles worked out beforehand.
    // A block runs without the checks between its instructions only when
    // none of them could have fired: the run's limit and the core timer's
    // match lie beyond its costliest course, no interrupt is pending, no loop
    // head lies inside it; an access to a special function register or an
    // exception ends it after that instruction. So a run ends on the same
    // cycle, instruction and state with blocks as without (SetBlockRun(false):
    // one instruction at a time, as a debugger that stops anywhere needs).
    // On by default.
    // The debugger's points hold it off while there are any (they live in
    // the decode cache, which blocks are made from): one instruction at a
    // time then.
    void SetBlockRun(bool on) {
        blockWanted_ = on;
        blockRun_ = on && breakpoints_.empty() && watchpoints_.empty();
    }

    std::uint64_t Cycles() const { return cycles_; }
    // The cycle at which Count next reaches Compare, and the request it
    // raises, made now if that cycle has come (Run makes it by itself).
    std::uint64_t TimerMatch() const { return timerAt_; }
    void RaiseTimerIfDue() {
        if (cycles_ >= timerAt_) {
            cause_ |= 1u << 30;
            timerAt_ += 2ull << 32;
            host_.CoreTimerRequest();
        }
    }
    // Idle time spent outside Run (after a wait): Count keeps counting.
    void AddCycles(std::uint64_t n) { cycles_ += n; }

    std::uint32_t Pc() const { return pc_; }
    void SetPc(std::uint32_t pc) {
        pc_ = pc;
        npc_ = pc + 4;
        nextInSlot_ = false;
        PeriodBreak();
    }
    std::uint32_t Reg(unsigned r) const { return regs_[r & 31]; }
    void SetReg(unsigned r, std::uint32_t v) {
        if ((r & 31) != 0) regs_[r & 31] = v;
        PeriodBreak();
    }
    std::uint32_t Hi() const { return hi_; }
    std::uint32_t Lo() const { return lo_; }
    void SetHiLo(std::uint32_t hi, std::uint32_t lo) {
        hi_ = hi;
        lo_ = lo;
        PeriodBreak();
    }
    std::uint32_t Cp0(unsigned reg, unsigned sel) const;
    void SetCp0(unsigned reg, unsigned sel, std::uint32_t v);
    std::uint32_t Status() const { return status_; }
    std::uint32_t Cause() const { return cause_; }

    // The last exception taken (also interrupts), for diagnostics.
    struct ExceptionRecord {
        ExcCode code = ExcCode::Int;
        std::uint32_t pc = 0;  // the faulting instruction
        std::uint32_t badVAddr = 0;
        std::uint64_t cycle = 0;
        bool valid = false;
    };
    const ExceptionRecord& LastException() const { return lastExc_; }
    std::uint64_t Instructions() const { return instructions_; }
    std::uint64_t InterruptsTaken() const { return interrupts_; }
    std::uint32_t VectorAddress(unsigned vector) const;
    std::string Dump() const;

    // Memory as a load sees it (no side effects on RAM/flash; SFRs through
    // the host). false on a bus or address error.
    bool Peek32(std::uint32_t va, std::uint32_t& v);

private:
    static constexpr std::uint32_t kIE = 1u << 0, kEXL = 1u << 1, kERL = 1u << 2, kUM = 1u << 4, kBEV = 1u << 22,
                                   kCU0 = 1u << 28;

    // After a change of Status or of the offer: whether the offer is taken,
    // and whether the core runs in user mode.
    void Rearm() {
        const unsigned ipl = (status_ >> 10) & 0x3F;
        irqArmed_ = offeredRipl_ > ipl && (status_ & (kIE | kEXL | kERL)) == kIE;
        user_ = (status_ & (kUM | kEXL | kERL)) == kUM;
    }
    [[gnu::always_inline]] inline void Execute(const Decoded& d);
    // One instruction of Step(), without taking an interrupt.
    void StepOne();
    // The decode cache's slot for a physical address in either flash, or null.
    Decoded* CodeSlot(std::uint32_t pa);
    // The instruction at a breakpoint: the run stops before it.
    [[gnu::cold, gnu::noinline]] void StopAtBreakpoint();
    // What a breakpoint puts in the decode cache over `original`.
    static Decoded Trap(const Decoded& original);
    // The wait states of an instruction fetch from `pc`.
    std::uint32_t FetchWait(std::uint32_t pc) const;
    // Whether an access of `size` bytes at RAM address `pa` hits a
    // watchpoint; if so, the run stops before the instruction.
    bool WatchHit(std::uint32_t pa, unsigned size, bool store);
    // While a watchpoint is set, every load and store in the decode cache is
    // marked (Op::Watched, the operation kept in `aux`): it looks at the
    // watchpoints before it runs. Without one nothing is marked, and an
    // access costs what it always did.
    static void Watched(Decoded& d, bool on);
    void WatchCode(bool on);
    [[gnu::cold, gnu::noinline]] void WatchedAccess(const Decoded& d);
    [[gnu::noinline]] void ExecuteCold(const Decoded& d);
    // Puts the instruction under way back, as if it had not been fetched
    // (but for `spent` cycles of it, which stay charged).
    void Unfetch(std::uint64_t refund);
    // Blocks (SetBlockRun): per program-flash word, the block that starts
    // there, and the word's cycles when it follows the word before in a
    // block (issue, flash wait state, the load-use stall behind it).
    struct Block {
        std::uint8_t n;       // instructions (kUnbuilt: not yet worked out; 0: the first runs alone)
        std::uint8_t mem;     // loads and stores among all but the last
        std::uint16_t bound;  // cycles of all but the last at the most, RAM wait states aside
    };
    static constexpr std::uint8_t kUnbuilt = 0xFF;
    static constexpr unsigned kMaxBlock = 32;
    void BlocksChanged();
    void BuildBlock(std::uint32_t idx);
    void RunBlock(std::uint32_t idx, unsigned n);
    [[gnu::always_inline]] inline const Decoded& Fetch(std::uint32_t pc);
    const Decoded& FetchElsewhere(std::uint32_t pc);
    // What a fetch that reached nothing executes: the bus error or, for a
    // kernel segment in user mode, the address error.
    const Decoded& FetchFault(bool addressError);
    void TakeInterrupt();
    void TakeException(ExcCode code, bool badVa = false, std::uint32_t va = 0);
    void EnterVector(std::uint32_t vector);
    void Eret();
    void Branch(std::uint32_t target) {
        npc_ = target;
        nextInSlot_ = true;
        if (target <= curPc_ && curPc_ - target <= kMaxLoopBytes) {
            loopCand_ = target;
            loopBranch_ = curPc_;
        }
    }
    void LoopHead();
    // A loop whose rounds differ only in one counter: the rounds still to
    // come that take the last round's path, the counter and its step; 0 when
    // the loop is not of that kind.
    std::uint64_t CountedRounds(unsigned& counter, std::uint32_t& step) const;
    std::uint64_t StateDigest() const;
    void Dirty() { loopClean_ = false; }
    void Likely(bool taken, std::uint32_t target);
    // Coprocessor 0 and the privileged instructions in user mode need
    // Status.CU0; false after raising coprocessor unusable.
    bool Cp0Usable() {
        if (!user_ || (status_ & kCU0)) return true;
        TakeException(ExcCode::CpU);
        cause_ &= ~(3u << 28);  // Cause.CE: coprocessor 0
        return false;
    }
    // The period skip (SetPeriodSkip): the stretch since the last snapshot
    // can no longer be a repeat of anything.
    void PeriodBreak() {
        snapCount_ = 0;
        storeLen_ = sfrLen_ = 0;
    }
    // Right after a plain write outside the handlers: a snapshot, or the
    // repeats counted when the state is that of an earlier one.
    void PeriodPoint();
    void LogStore(std::uint32_t pa) {
        if (storeLen_ == kStoreLog) {
            PeriodBreak();
            return;
        }
        std::uint32_t old;
        std::memcpy(&old, &ram_[pa], 4);
        storeLog_[storeLen_++] = {pa, old};
    }

    // Physical address of a user-segment address, false where it reaches
    // nothing: one to one while ERL is set, otherwise only the user
    // partition of flash answers.
    bool UserToPhysical(std::uint32_t va, std::uint32_t& pa) const {
        if (status_ & kERL) {
            pa = va;
            return true;
        }
        const std::uint32_t off = va - kUserFlashVa;
        if (userFlashFrom_ == 0 || off < userFlashFrom_ || off >= kFlashSize) return false;
        pa = kFlashBase + off;
        return true;
    }
    // Data access; false after raising the exception.
    bool Translate(std::uint32_t va, std::uint32_t& pa, bool store);
    bool Load(std::uint32_t va, unsigned size, std::uint32_t& v);
    bool Store(std::uint32_t va, unsigned size, std::uint32_t v);
    void MduWait() {
        if (cycles_ < mduReady_) cycles_ = mduReady_;
    }
    std::uint32_t CountNow() const;
    void ScheduleTimer();
    void WriteCp0(unsigned reg, unsigned sel, std::uint32_t v);

    CoreHost& host_;
    FlashImage flash_;
    std::array<std::uint8_t, kRamSize> ram_{};
    std::vector<Decoded> flashCode_, bootCode_;
    std::vector<Block> blocks_;
    std::vector<std::uint8_t> seqCost_;
    std::vector<bool> loopHeadAt_;  // the target of a short branch or jump back
    bool blockRun_ = true;
    bool exitBlock_ = false;            // a register access or an exception: the block ends after this instruction
    bool excTaken_ = false;             // an exception was taken in the block
    std::unique_ptr<Decoded> scratch_;  // decode of an instruction outside the cache

    // General registers; index 32 is where writes to r0 go.
    std::array<std::uint32_t, 33> regs_{};
    std::uint32_t hi_ = 0, lo_ = 0;
    std::uint32_t pc_ = kResetVector, npc_ = kResetVector + 4;
    std::uint32_t curPc_ = 0;
    bool inSlot_ = false, nextInSlot_ = false;
    unsigned loadDst_ = 0;  // register a load just wrote (0 = none)
    bool llBit_ = false;

    std::uint64_t cycles_ = 0, limit_ = 0, mduReady_ = 0, instructions_ = 0, interrupts_ = 0;
    StopReason stop_ = StopReason::Limit;
    bool stopped_ = false;
    bool stopOnException_ = false;
    unsigned ramWait_ = 0, flashWait_ = 0;
    std::uint32_t userFlashFrom_ = 0;  // 0: no user partition

    // Coprocessor 0.
    std::uint32_t status_ = 0, cause_ = 0, epc_ = 0, errorEpc_ = 0, badVAddr_ = 0, ebase_ = 0x80000000;
    std::uint32_t intCtl_ = 0, srsMap_ = 0, compare_ = 0, hwrEna_ = 0, config0K0_ = 2;
    std::uint32_t countAtBase_ = 0;
    std::uint64_t countBaseCycle_ = 0, timerAt_ = ~0ull;
    unsigned offeredRipl_ = 0, offeredVector_ = 0;
    bool irqArmed_ = false;
    bool user_ = false;  // user mode: Status.UM set, EXL and ERL clear

    ExceptionRecord lastExc_;

    // Loop skipping: the head of the last short backward branch, and the
    // state when it was last reached.
    static constexpr std::uint32_t kMaxLoopBytes = 64;
    bool loopSkip_ = true;
    std::uint32_t loopCand_ = 1, headPc_ = 1, loopBranch_ = 0;  // odd: no loop
    std::array<std::uint32_t, 33> headRegs_{};
    std::uint32_t headHi_ = 0, headLo_ = 0;
    unsigned headLoadDst_ = 0;
    std::uint64_t headCycles_ = 0, headInstr_ = 0, loopStableUntil_ = 0, skipped_ = 0;
    bool loopClean_ = false;
    bool loopSfr_ = false;  // the iteration read a special function register
    // The instructions run since the loop's head (kMaxPath: too many).
    static constexpr std::size_t kMaxPath = 24;
    std::array<const Decoded*, kMaxPath + 1> path_{};
    std::size_t pathLen_ = 0;
    LoopRecord runaway_;

    // The debugger's breakpoints by physical address, with the instruction
    // each covers in the decode cache (RAM breakpoints have none: code there
    // is decoded at every fetch); its watchpoints.
    std::map<std::uint32_t, Decoded> breakpoints_;
    struct Watchpoint {
        std::uint32_t pa, len;
        WatchKind kind;
    };
    std::vector<Watchpoint> watchpoints_;

    bool stepping_ = false;    // inside Step(): a breakpoint at PC does not stop it
    bool blockWanted_ = true;  // SetBlockRun's choice, which a debugger's points hold off
    // The debugger's points have changed: blocks on or off, made again
    // from the decode cache, and no skip without a repeat seen afresh.
    void DebugPointsChanged();
    DebugStop debugStop_;

    // The period skip: the state right after the last plain writes outside
    // the handlers (newest last), the RAM words stored since the oldest with
    // what they held before, and the registers written since with what they
    // held before and after.
    static constexpr unsigned kSnaps = 8;
    static constexpr std::uint32_t kStoreLog = 256, kSfrLog = 32;
    struct Snap {
        std::array<std::uint32_t, 33> regs;
        std::uint32_t pc, npc, hi, lo;
        unsigned loadDst;
        std::uint64_t cycles, instructions;
        std::uint64_t stableUntil;  // the earliest end of a read's stability since
        std::uint32_t storeAt, sfrAt;
    };
    struct StoreRec {
        std::uint32_t pa, old;
    };
    struct SfrRec {
        std::uint32_t pa, before, after;
    };
    bool periodSkip_ = true;
    bool sfrWrote_ = false;  // the instruction under way made a plain write outside the handlers
    unsigned depth_ = 0;     // exception levels entered and not yet left by eret
    std::array<Snap, kSnaps> snaps_{};
    unsigned snapCount_ = 0;
    std::array<StoreRec, kStoreLog> storeLog_{};
    std::uint32_t storeLen_ = 0;
    std::array<SfrRec, kSfrLog> sfrLog_{};
    std::uint32_t sfrLen_ = 0;
    std::uint64_t periodSkipped_ = 0;
};

}  // namespace kxcpu
