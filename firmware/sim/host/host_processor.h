// The PC back end: the firmware compiled for the PC. Its main runs on a
// thread of its own under strict hand-off with the caller (only one of the
// two runs at any time); its register accesses, di/ei and wait hook arrive
// through the hardware layer (hw_access.h) and cost fixed cycles; interrupt
// handlers are plain functions called right there, at the access, with the
// priority raised to their own, so they nest as on the chip.
//
// Firmware functions may also be called directly from the caller's thread;
// their accesses then run on that thread, under the run control's call
// budget.
//
// Firmware that spins on RAM alone never reaches the bus, so simulated time
// stands and no run could ever end. A watchdog beside the firmware thread
// looks at that thread's own processor time: once it has used
// kHangCpuLimit of it without a register access, the watchdog prints where
// time stood and ends the process with kHangExitStatus (a thread spinning in
// RAM cannot be stopped or joined). Only the firmware thread's own processor
// time counts, so a loaded machine, few cores or sanitizers do not trip it;
// firmware code called directly on the caller's thread is not watched.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "chip/chip.h"
#include "machine/bus.h"
#include "machine/processor.h"
#include "machine/run_control.h"

namespace kxsim {

using Handler = void (*)();

// Processor time the firmware thread may spend without a register access.
inline constexpr std::chrono::nanoseconds kHangCpuLimit = std::chrono::seconds(1);
// Exit status of a process whose firmware thread hangs.
inline constexpr int kHangExitStatus = 3;

class HostProcessor final : public Processor {
public:
    HostProcessor(Chip& chip, Bus& bus, RunControl& run) : chip_(chip), bus_(bus), run_(run) {}
    ~HostProcessor() override { StopFirmware(); }
    HostProcessor(const HostProcessor&) = delete;
    HostProcessor& operator=(const HostProcessor&) = delete;

    // A handler on a vector; its cycles are what it charges (see
    // SetHandlerCycles).
    void SetVector(unsigned vector, Handler h);
    // What a handler costs from its vector to its return where the image's
    // own cycles are known: its entry, prologue, body, epilogue and eret.
    // The handler's own cycles (without those of handlers nested in it) that
    // fall short of it are charged at its exit. 0, the default and what
    // SetVector leaves: the entry and exit charges and its accesses alone.
    void SetHandlerCycles(unsigned vector, Tick cycles);
    // What one round of a loop that polls register `r` costs (a read, then
    // PollHook, then the read again), the read included: the rest of the
    // round is charged at PollHook, and the reads it makes at once count
    // whole rounds. The default is the read alone (kAccessCycles).
    void SetPollRoundCycles(Reg r, Tick cycles);
    void SetEntry(Handler entry) { entry_ = entry; }
    // Creates the firmware thread for the installed entry (main); it starts
    // running at the next run.
    void StartFirmware();

    // ---- Processor ----
    void Reset() override;
    bool Started() const override { return fwThread_.joinable(); }
    void Run() override;
    void Pause() override;
    const std::string& Failure() const override { return fwError_; }
    void TakeInterrupts() override { MaybeDispatch(); }
    bool InterruptsEnabled() const override { return ie_; }
    unsigned CurrentPriority() const override { return ipl_; }

    // Handler entries per vector since reset.
    std::uint64_t HandlerEntries(unsigned vector) const { return vector < 64 ? entries_[vector] : 0; }
    std::uint64_t Accesses() const { return accesses_; }
    // Handler entries that interrupted another handler.
    std::uint64_t NestedEntries() const { return nested_; }

    // ---- the hardware layer's entry points ----
    std::uint32_t BusRead32(std::uint32_t addr) {
        if (run_.Observing()) return bus_.Peek32(addr, run_.Now());
        ++impure_;
        Charge(kAccessCycles);
        const std::uint64_t dispatched = dispatches_;
        Reg r;
        const std::uint32_t v = bus_.Read32(addr, run_.Now(), r);
        MaybeDispatch();
        pollReg_ = r;
        pollMark_ = dispatches_ == dispatched ? accesses_ : kNoPoll;
        pollRead_ = accesses_;
        return v;
    }
    void BusWrite32(std::uint32_t addr, std::uint32_t value) {
        if (run_.Observing()) RefuseObservedWrite();
        Charge(kAccessCycles);
        Reg r;
        std::uint32_t before;
        bus_.Write32(addr, value, run_.Now(), r, before);
        if (repeatCount_ != 0) NoteWrite(r, before);
        MaybeDispatch();
    }
    void BusWrite8(std::uint32_t addr, std::uint8_t value) {
        if (run_.Observing()) RefuseObservedWrite();
        ++impure_;
        Charge(kAccessCycles);
        bus_.Write8(addr, value, run_.Now());
        MaybeDispatch();
    }
    std::uint32_t CpuDisable();
    void CpuRestore(std::uint32_t state);
    void CpuEnable();
    void WaitHook();
    // Returns the reads made at once (at most `most`).
    std::uint32_t PollHook(std::uint32_t most);
    // The end of a round of a loop whose rounds start from the same state
    // while no interrupt is taken (hw::RepeatHook). When the stretch since
    // an earlier round's end made nothing but plain register writes (see
    // Bus::Repeatable) and left every register it wrote as it found it, the
    // loop is back where it was then, and so is all it has written: its
    // repeats of that stretch until the next event, or until the caller
    // gets control back, are made at once (time and the access count move
    // on), one short of the one that reaches it. The probe of the channels
    // with none on is such a loop: two rounds of three passes, RB5 toggled
    // six times. Off with SetRepeatSkip(false).
    void RepeatHook();
    void SetRepeatSkip(bool on) {
        repeatSkip_ = on;
        repeatCount_ = 0;
    }
    // Ticks of repeated rounds made at once since reset.
    Tick RepeatSkippedTicks() const { return repeatSkipped_; }
    // A MayInterrupt() point of RAM-only firmware code, reached only while
    // the test mode below is on: it costs kRamWordCycles and takes the
    // interrupts that have come.
    void MayInterrupt() {
        ++impure_;
        Spend(kRamWordCycles);
        ++ramPoints_;
        MaybeDispatch();
    }

    // Test mode: interrupts are also taken between the RAM accesses of code
    // marked with MayInterrupt() (the settings snapshot's word copies), which
    // otherwise runs as if it were one instruction. Off after Reset().
    void SetInterruptsBetweenRamAccesses(bool on);
    // MayInterrupt() points passed since reset.
    std::uint64_t RamPoints() const { return ramPoints_; }

private:
    struct FirmwareStop {};

    void Charge(Tick cycles) {
        ++accesses_;
        Spend(cycles);
    }
    void Spend(Tick cycles) {
        run_.Advance(cycles);
        // For the watchdog: plain stores, nothing waits on them.
        progress_.store(accesses_, std::memory_order_relaxed);
        progressTick_.store(run_.Now(), std::memory_order_relaxed);
    }
    // A write during a stretch that RepeatHook may repeat.
    void NoteWrite(Reg r, std::uint32_t before) {
        if (!bus_.Repeatable(r) || run_.Watching() || repeatLogLen_ == kRepeatLog) {
            ++impure_;
            return;
        }
        repeatLog_[repeatLogLen_++] = {r, before, chip_.Peek(r, run_.Now())};
    }
    void MaybeDispatch() {
        if (ie_ && ((chip_.intc.Ifs(0) & chip_.intc.Iec(0)) | (chip_.intc.Ifs(1) & chip_.intc.Iec(1))) != 0) Dispatch();
    }
    void Dispatch();
    [[noreturn]] static void RefuseObservedWrite();

    // What the choice of the next interrupt is made from: the controller's
    // side and the current priority.
    struct Offer {
        InterruptController::Choice choice;
        unsigned ipl;
        bool operator==(const Offer& o) const {
            return ipl == o.ipl && InterruptController::SameChoice(choice, o.choice);
        }
    };

    void StopFirmware();
    void FirmwareThread();
    void Watchdog();
    void StopWatchdog();

    Chip& chip_;
    Bus& bus_;
    RunControl& run_;

    bool ie_ = false;
    unsigned ipl_ = 0;
    std::array<Handler, 64> vectors_{};
    std::array<Tick, 64> handlerCycles_{};
    std::array<Tick, kRegCount> pollRound_{};  // 0: kAccessCycles
    // Ticks spent in handlers that have returned, for the handler they
    // nested in.
    Tick handlerTicks_ = 0;
    std::array<std::uint64_t, 64> entries_{};
    Handler entry_ = nullptr;
    std::uint64_t accesses_ = 0;
    std::uint64_t ramPoints_ = 0;
    std::uint64_t idleHooks_ = 0;
    std::uint64_t dispatches_ = 0;
    // The last offer that took no interrupt.
    std::optional<Offer> declined_;
    std::uint64_t nested_ = 0;

    // The last register read, for a PollHook right after it: its register
    // and the access count just after it (kNoPoll when an interrupt was
    // taken at that read, which may have changed what the loop waits on).
    static constexpr std::uint64_t kNoPoll = ~std::uint64_t{0};
    Reg pollReg_ = Reg::Count;
    std::uint64_t pollMark_ = kNoPoll;
    std::uint64_t pollRead_ = kNoPoll;  // the access count just after the last register read

    // RepeatHook's snapshots at the last round ends (newest last) and the
    // plain writes since the oldest, with what the register held before and
    // after. impure_ counts everything else that could make a stretch differ
    // from its repeat: reads, other writes, interrupts taken, di/ei, waits,
    // polls, RAM points.
    struct RepeatSnap {
        Tick at;
        std::uint64_t accesses, impure;
        std::uint32_t logAt;
    };
    struct RepeatWrite {
        Reg reg;
        std::uint32_t before, after;
    };
    static constexpr unsigned kRepeatSnaps = 4;
    static constexpr std::uint32_t kRepeatLog = 64;
    bool repeatSkip_ = true;
    std::array<RepeatSnap, kRepeatSnaps> repeatSnaps_{};
    unsigned repeatCount_ = 0;
    std::array<RepeatWrite, kRepeatLog> repeatLog_{};
    std::uint32_t repeatLogLen_ = 0;
    std::uint64_t impure_ = 0;
    Tick repeatSkipped_ = 0;

    std::thread fwThread_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool fwTurn_ = false;
    bool fwDone_ = false;
    bool stopRequested_ = false;
    std::string fwError_;

    // The watchdog's view of the firmware thread's progress.
    std::atomic<std::uint64_t> progress_{0};
    std::atomic<Tick> progressTick_{0};
    std::thread watchdog_;
    std::mutex wdMu_;
    std::condition_variable wdCv_;
    bool wdStop_ = false;
};

}  // namespace kxsim
