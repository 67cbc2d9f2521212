#include "machine/run_control.h"

#include <algorithm>
#include <sstream>

namespace kxsim {
void RunControl::Reset() {
    now_ = 0;
    programRuns_ = false;
    stopAt_ = kNever;
    pred_ = nullptr;
    deadline_ = kDefaultCallBudget;
    observing_ = false;
    RefreshService();
}

void RunControl::RefreshService() {
    if (programRuns_)
        serviceAt_ = pred_ ? 0 : stopAt_;
    else
        serviceAt_ = deadline_;
}

void RunControl::RunDue() { chip_.sched.RunDue(now_); }

void RunControl::Service() {
    RunDue();
    if (programRuns_) {
        if ((pred_ && Watch(*pred_)) || now_ >= stopAt_) {
            cpu_->Pause();
            RefreshService();
        }
    } else if (now_ >= deadline_) {
        throw SimError("a firmware call ran past its budget of simulated time (now " + std::to_string(now_) +
                       " ticks); it is stuck: " + Describe());
    }
}

void RunControl::SkipToNextEvent() {
    // A completed conversion wakes the wait as an event would, although the
    // converter works its results out only when they are looked at.
    Tick next = chip_.sched.Next();
    const Tick conversion = chip_.adc.NextCompletion(now_);
    if (conversion < next) next = conversion;
    // A run condition can only change with an event, so it is looked at
    // again after the jump.
    const Tick limit = programRuns_ ? stopAt_ : deadline_;
    if (limit < next) next = limit;
    if (next > now_) now_ = next;
    Service();
}

bool RunControl::Watch(const std::function<bool()>& pred) {
    observing_ = true;
    try {
        const bool v = pred();
        observing_ = false;
        return v;
    } catch (...) {
        observing_ = false;
        throw;
    }
}

std::string RunControl::Describe() const {
    chip_.adc.Settle(now_);  // the converter's flag
    std::ostringstream o;
    const bool ie = cpu_ && cpu_->InterruptsEnabled();
    o << "interrupts " << (ie ? "enabled" : "disabled") << ", current priority " << (cpu_ ? cpu_->CurrentPriority() : 0)
      << ", IFS0 " << HexWord(chip_.intc.Ifs(0)) << " IEC0 " << HexWord(chip_.intc.Iec(0)) << " IFS1 "
      << HexWord(chip_.intc.Ifs(1)) << " IEC1 " << HexWord(chip_.intc.Iec(1)) << ", converter "
      << (chip_.adc.Running() ? "running" : "stopped") << " (AD1CON1 " << HexWord(chip_.adc.ReadCon1(now_)) << ")";
    return o.str();
}

void RunControl::IdleUntil(Tick target, const std::function<bool()>* pred) {
    // No main program: the processor sits at priority 0 and takes interrupts.
    // Handlers that keep running past the end (one that never clears its
    // flag) are stopped by the call budget counted from there.
    if (deadline_ < target + kDefaultCallBudget) deadline_ = target + kDefaultCallBudget;
    RefreshService();
    try {
        for (;;) {
            RunDue();
            cpu_->TakeInterrupts();
            if (pred && Watch(*pred)) break;
            if (now_ >= target) break;
            Tick next = chip_.sched.Next();
            // The run condition is looked at on every completed conversion too.
            if (pred) next = std::min(next, chip_.adc.NextCompletion(now_));
            now_ = next < target ? next : target;
        }
    } catch (...) {
        RefreshService();
        throw;
    }
    chip_.adc.Settle(now_);
    deadline_ = now_ + kDefaultCallBudget;
    RefreshService();
}

void RunControl::RunProgram(Tick target, const std::function<bool()>* pred) {
    stopAt_ = target;
    pred_ = pred;
    programRuns_ = true;
    RefreshService();
    cpu_->Run();
    // The caller may look at the converter's count or results straight away.
    chip_.adc.Settle(now_);
    programRuns_ = false;
    pred_ = nullptr;
    deadline_ = now_ + kDefaultCallBudget;
    RefreshService();
    if (!cpu_->Failure().empty()) throw SimError(cpu_->Failure());
}

void RunControl::RunFor(Tick ticks) {
    if (ticks < 0) throw SimError("cannot run for a negative time");
    if (!cpu_->Failure().empty()) throw SimError("the firmware has stopped: " + cpu_->Failure());
    const Tick target = now_ + ticks;
    if (!cpu_->Started())
        IdleUntil(target, nullptr);
    else
        RunProgram(target, nullptr);
}

bool RunControl::RunUntil(const std::function<bool()>& pred, Tick limit) {
    if (limit < 0) throw SimError("cannot run for a negative time");
    if (!cpu_->Failure().empty()) throw SimError("the firmware has stopped: " + cpu_->Failure());
    if (Watch(pred)) return true;
    const Tick target = now_ + limit;
    if (!cpu_->Started())
        IdleUntil(target, &pred);
    else
        RunProgram(target, &pred);
    return Watch(pred);
}

}  // namespace kxsim
