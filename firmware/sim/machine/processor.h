// A processor back end: what runs the firmware on the simulated chip. The
// machine has one at a time; the run control hands it the clock.
//
// Today's back end is the firmware compiled for the PC, on a thread of its
// own (host/host_processor.h). An instruction-level core plugs in the same
// way: its Run() executes instructions, advances time by their cycles through
// RunControl::Advance, reaches the SFRs through the Bus, takes the interrupts
// that the interrupt controller offers at instruction boundaries, and returns
// once Pause() has been called from inside Advance.
#pragma once

#include <string>

#include "chip/sim_types.h"

namespace kxsim {

// Told of every interrupt handler's entry (the interrupt taken) and exit
// (its return), with the tick of each, by whichever back end runs the
// program. The logic trace listens; without a listener nothing is told.
class HandlerListener {
public:
    virtual ~HandlerListener() = default;
    virtual void HandlerEntered(unsigned vector, Tick at) = 0;
    virtual void HandlerLeft(unsigned vector, Tick at) = 0;
};

class Processor {
public:
    virtual ~Processor() = default;

    void SetHandlerListener(HandlerListener* l) { handlerListener_ = l; }

    // Power-on state of the processor; a running program is stopped first.
    virtual void Reset() = 0;
    // Whether a program has been started (Run() runs it; otherwise the
    // machine runs an idle processor that only takes interrupts).
    virtual bool Started() const = 0;
    // Runs the program until it is paused or fails. Called on the caller's
    // thread; returns with the caller in control.
    virtual void Run() = 0;
    // Called by the run control from inside Run() when the caller wants
    // control back (the stop time is reached, the run condition holds).
    virtual void Pause() = 0;
    // Why the program stopped for good; empty while it can run on.
    virtual const std::string& Failure() const = 0;

    // An idle processor at a point where it may take an interrupt: the best
    // pending one that beats the current priority is taken (and nested ones
    // in turn).
    virtual void TakeInterrupts() = 0;
    virtual bool InterruptsEnabled() const = 0;
    virtual unsigned CurrentPriority() const = 0;

protected:
    HandlerListener* handlerListener_ = nullptr;
};

}  // namespace kxsim
