// The image back end: the flashed image (build/firmware/main.hex) on the M4K
// core (cpu/). The core's cycles are the machine's ticks (the image runs its
// core at 40 MHz); its SFR accesses go through the same bus and peripheral
// models as the PC back end's, at the tick the instruction reaches them; the
// interrupt controller offers its best pending source, which the core takes
// at an instruction boundary by its own rules (Status.IE/EXL/ERL/IPL).
//
// An exception other than an interrupt ends the run: the image parks every
// one of them, so none is expected. Failure() then holds the cause, the PC
// with its symbol and the registers.
//
// So does a runaway, a program that can no longer do anything but spin:
//   - a wait that no interrupt can end;
//   - a short loop that repeats itself exactly, reads no register of the
//     chip (so only an interrupt could change its course), while no
//     interrupt can come;
//   - the same loop, standing where it stood, outside any interrupt handler
//     for RunawaySpan() although interrupts are taken (main returned into
//     the start-up's loop while the handlers go on, say): the program itself
//     has stopped;
//   - RunawaySpan() of simulated time without a register access, without an
//     interrupt taken and without a moment at which one could come.
// "An interrupt can come": interrupts enabled (IE, neither EXL nor ERL) and
// a source enabled above the current priority whose flag is set or can be
// set (the converter running, a character on its way in or out, the trigger
// path listening, the core timer).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chip/chip.h"
#include "elf_symbols.h"
#include "m4k_core.h"
#include "machine/bus.h"
#include "machine/processor.h"
#include "machine/run_control.h"

namespace kxsim {

class ImageProcessor final : public Processor, public kxcpu::CoreHost {
public:
    // RAM at power-on, so the stack's high-water mark can be found.
    static constexpr std::uint8_t kRamFill = 0xA5;

    ImageProcessor(Chip& chip, Bus& bus, RunControl& run);
    ~ImageProcessor() override;
    ImageProcessor(const ImageProcessor&) = delete;
    ImageProcessor& operator=(const ImageProcessor&) = delete;

    // Reads the Intel HEX file into flash (and the ELF of the same name
    // beside it, for names in dumps). Throws SimError for a damaged file or
    // a configuration the model does not run.
    void Load(const std::string& hexPath);
    // Runs from the reset vector at the next run.
    void Start() { started_ = true; }

    static constexpr Tick kDefaultRunawaySpan = kTicksPerSecond;
    Tick RunawaySpan() const { return runawaySpan_; }
    void SetRunawaySpan(Tick span) { runawaySpan_ = span > 0 ? span : 1; }

    kxcpu::M4kCore& core() { return *core_; }
    const kxcpu::M4kCore& core() const { return *core_; }
    const kxcpu::ElfSymbols& symbols() const { return syms_; }
    // "0x9D001234 (Adc10Handler+0x10)" or the bare address.
    std::string Where(std::uint32_t pc) const;
    // Whether the run ended on a fault of the image (as opposed to a refused
    // file or a problem of the simulation).
    bool Faulted() const { return faulted_; }

    // Bytes of the stack used so far: from the top of RAM down to the lowest
    // byte that no longer holds the power-on fill (0 if the ELF's names are
    // missing).
    unsigned StackHighWater() const;

    std::uint64_t HandlerEntries(unsigned vector) const { return vector < 64 ? entries_[vector] : 0; }
    std::uint64_t NestedEntries() const { return nested_; }

    // What each vector's handler cost since reset, in core cycles: from the
    // interrupt being taken to its eret, without the handlers that nested in
    // it; and its latency, from the first instruction boundary at which the
    // request was offered to the core to the vector's first instruction.
    struct VectorProfile {
        std::uint64_t entries = 0, cycles = 0, maxCycles = 0;
        std::uint64_t latencySum = 0, maxLatency = 0;
    };
    const VectorProfile& Profile(unsigned vector) const { return profile_[vector & 63]; }
    // The longest a pending UART receive request waited for its handler.
    std::uint64_t RxWorstDelay() const { return rxWorst_; }

    // ---- the debugger's side (firmware/sim/devtools) ----
    // A held core does not run: Run() returns at once, so simulated time
    // stands (the line, the converter, every peripheral). The core is held
    // by Hold() between runs, and by itself when it stops at a breakpoint
    // or watchpoint (TakeDebugStop says so once). Reset() does not let go.
    void Hold() { held_ = true; }
    void Release() { held_ = false; }
    bool Held() const { return held_; }
    // Whether the core stopped for the debugger since the last call, and at
    // what.
    bool TakeDebugStop(kxcpu::DebugStop& why) {
        if (!debugStopped_) return false;
        debugStopped_ = false;
        why = core_->LastDebugStop();
        return true;
    }
    // The next run is one step of the held core (M4kCore::Step) on the
    // machine's clock; over a wait it goes on until an interrupt is due.
    // The core is held again after it.
    void StepNext() { stepNext_ = true; }
    // Memory as the debugger sees it, by KSEG0/KSEG1 address: RAM, both
    // flashes, and the special function registers read without side
    // effects (the registers whose read takes something away, and the
    // write-only CLR/SET/INV companions, are refused). A write reaches
    // registers as the core's stores do, and flash as a programmer would
    // (not the configuration words, which are read at load). false, with
    // the reason in `why`, for the first byte that cannot be reached; then
    // nothing has been written.
    bool DebugRead(std::uint32_t va, std::uint32_t len, std::vector<std::uint8_t>& out, std::string& why);
    bool DebugWrite(std::uint32_t va, const std::uint8_t* data, std::uint32_t len, std::string& why);

    // ---- Processor ----
    void Reset() override;
    bool Started() const override { return started_; }
    void Run() override;
    void Pause() override;
    const std::string& Failure() const override { return failure_; }
    void TakeInterrupts() override {}
    bool InterruptsEnabled() const override;
    unsigned CurrentPriority() const override;

    // ---- CoreHost (the core's side) ----
    kxcpu::SfrAccess SfrRead(std::uint32_t pa, unsigned size) override;
    kxcpu::SfrAccess SfrWrite(std::uint32_t pa, unsigned size, std::uint32_t value) override;
    void CoreTimerRequest() override;
    void InterruptTaken(unsigned ripl, unsigned vector) override;
    void ExceptionReturned() override;
    bool LoopCanEnd(std::uint32_t head, std::uint64_t state) override;

private:
    // Brings the machine's clock up to the core's (events due meanwhile run).
    void CatchUp() {
        const Tick c = static_cast<Tick>(core_->Cycles());
        if (c > run_.Now()) run_.Advance(c - run_.Now());
    }
    // Offers the interrupt controller's best pending source to the core.
    void Offer();
    // Whether an interrupt can still be taken (see the top of this file).
    bool InterruptCanCome() const;
    // Time jumps to the next event or the core timer's match, whichever
    // comes first (a wait).
    void IdleToNextWake();
    void FailRunaway(const std::string& what, bool interruptsCome = false);
    void Fail(const std::string& why);
    // A stop that ends the run for good (an exception, sdbbp, MIPS16e).
    void FailOn(kxcpu::StopReason why);
    // One step of the held core (StepNext).
    void RunStep();
    // Why the debugger may not look at the SFR word at `pa` (empty: it may).
    std::string DebugRefusal(std::uint32_t pa) const;

    Chip& chip_;
    Bus& bus_;
    RunControl& run_;
    std::unique_ptr<kxcpu::M4kCore> core_;
    kxcpu::ElfSymbols syms_;
    bool loaded_ = false;
    bool started_ = false;
    bool paused_ = false;
    bool held_ = false, stepNext_ = false, debugStopped_ = false;
    bool faulted_ = false;
    std::string failure_;
    std::string busError_;  // what the bus said about the last refused access
    Tick runawaySpan_ = kDefaultRunawaySpan;
    // The last cycle with a register access, an interrupt taken or one that
    // could come.
    std::uint64_t liveAt_ = 0;
    // The closed loop last seen outside the handlers and since when it has
    // stood still there; whether it was found standing for the span.
    bool idleSeen_ = false, idleStuck_ = false;
    std::uint32_t idleHead_ = 0;
    std::uint64_t idleState_ = 0, idleSince_ = 0;
    std::array<std::uint64_t, 64> entries_{};
    std::uint64_t nested_ = 0;

    std::array<VectorProfile, 64> profile_{};
    struct Active {
        unsigned vector;
        std::uint64_t start, nested;
    };
    std::array<Active, 64> active_{};  // handlers under way, innermost last
    unsigned depth_ = 0;
    // The controller's side of the choice at the last offer (none valid
    // since the last interrupt was taken).
    InterruptController::Choice lastOffer_{};
    bool offerValid_ = false;
    unsigned offeredVector_ = 0;
    std::uint64_t offeredSince_ = 0;
    bool rxPending_ = false;
    std::uint64_t rxSince_ = 0, rxWorst_ = 0;
};

}  // namespace kxsim
