// Run control: the machine's clock and who may use it. The caller (a test,
// kalderix-sim) owns the clock: it lets the processor run for a time or until
// a condition holds, and gets control back at the first access point after
// that. Between those points the processor spends cycles through Advance(),
// which runs the peripheral events that have come due.
#pragma once

#include <functional>
#include <string>

#include "chip/chip.h"
#include "chip/sim_types.h"
#include "machine/processor.h"

namespace kxsim {

class RunControl {
public:
    // How far (in simulated time) a firmware function called directly from
    // the caller's thread may run before the call is declared stuck.
    static constexpr Tick kDefaultCallBudget = 10 * kTicksPerSecond;

    explicit RunControl(Chip& chip) : chip_(chip) {}
    void SetProcessor(Processor* p) { cpu_ = p; }
    // Time back to 0, no run in progress, the call budget from 0.
    void Reset();

    Tick Now() const { return now_; }

    // The processor spends `cycles`. Service() runs when an event has come
    // due or the caller is to get control back.
    void Advance(Tick cycles) {
        now_ += cycles;
        CheckService();
    }
    // Time moves on without looking at events (an interrupt's exit path; the
    // next Advance or CheckService catches up).
    void AdvanceUnserviced(Tick cycles) { now_ += cycles; }
    void CheckService() {
        if (now_ >= serviceAt_ || now_ >= chip_.sched.Next()) Service();
    }
    // A wait that only an event can end: time jumps to the next event, or to
    // where the caller is to get control back if that comes first.
    void SkipToNextEvent();
    // The first tick at which something other than the processor's own
    // accesses may change: the next event, or where the caller is to get
    // control back (0 while a run condition is watched).
    Tick QuietUntil() const {
        const Tick next = chip_.sched.Next();
        return serviceAt_ < next ? serviceAt_ : next;
    }

    // The next tick at which Service() has work: the next event, or where
    // the caller gets control back (or a direct call's budget ends). A
    // processor that runs many instructions between register accesses may
    // run up to it without calling Advance: a run condition can change only
    // at an access or an event.
    Tick NextStop() const {
        const Tick limit = programRuns_ ? stopAt_ : deadline_;
        const Tick next = chip_.sched.Next();
        return next < limit ? next : limit;
    }

    // A run condition is being evaluated: register reads look without
    // touching (no time, no side effects), and writes are refused.
    bool Observing() const { return observing_; }
    // A run condition is looked at after every access (RunUntil): an
    // access left out of a repeated stretch would be one it did not see.
    bool Watching() const { return pred_ != nullptr; }

    // Runs for `ticks`: the processor's program if started, otherwise an
    // idle processor that only takes interrupts. Throws SimError if the
    // program failed.
    void RunFor(Tick ticks);
    // Runs until pred() holds (checked at every register access and event)
    // or `limit` ticks have passed; returns pred().
    bool RunUntil(const std::function<bool()>& pred, Tick limit);
    // Gives direct calls from the caller's thread `ticks` of simulated time
    // from now before they are declared stuck.
    void SetCallBudget(Tick ticks) {
        deadline_ = now_ + ticks;
        RefreshService();
    }

    // The processor's and the interrupt controller's state, for messages
    // about a run that cannot go on.
    std::string Describe() const;

private:
    void Service();
    void RunDue();
    bool Watch(const std::function<bool()>& pred);
    void RefreshService();
    void RunProgram(Tick target, const std::function<bool()>* pred);
    void IdleUntil(Tick target, const std::function<bool()>* pred);

    Chip& chip_;
    Processor* cpu_ = nullptr;
    Tick now_ = 0;

    // When Service() must run although no event is due. Four fields decide
    // it together, and RefreshService() derives serviceAt_ from the others
    // whenever one of them changes:
    //   programRuns_  the processor's program has the clock (inside RunFor /
    //                 RunUntil); otherwise accesses come from direct calls on
    //                 the caller's thread, or from an idle processor;
    //   stopAt_       while the program runs: the tick at which the caller
    //                 gets control back;
    //   pred_         while the program runs: the caller's run condition, if
    //                 any; it is looked at after every access, so serviceAt_
    //                 is 0 then;
    //   deadline_     otherwise: the call budget's end, past which a direct
    //                 call is stuck.
    // observing_ is set while pred_ (or a run condition of the caller's) is
    // evaluated, and makes register reads side-effect free.
    Tick serviceAt_ = kNever;
    bool programRuns_ = false;
    Tick stopAt_ = kNever;
    const std::function<bool()>* pred_ = nullptr;
    Tick deadline_ = kDefaultCallBudget;
    bool observing_ = false;
};

}  // namespace kxsim
