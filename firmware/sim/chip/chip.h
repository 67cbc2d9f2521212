// The simulated PIC32MX120F032B: its peripherals on one event queue and one
// interrupt controller, and the register file that the bus reaches, in which
// every peripheral has mapped its own registers. The
// processor itself (time, interrupt enable, current priority, running the
// handlers) is the machine's part.
#pragma once

#include <array>
#include <cstdint>

#include "chip/adc.h"
#include "chip/analog.h"
#include "chip/comparator.h"
#include "chip/input_capture.h"
#include "chip/intc.h"
#include "chip/output_compare.h"
#include "chip/ports.h"
#include "chip/register_file.h"
#include "chip/regmap.h"
#include "chip/scheduler.h"
#include "chip/timer.h"
#include "chip/uart.h"

namespace kxsim {

// Told of every register write, before it and after it, and of every input
// capture, with the tick of each (the logic trace listens). Without a
// listener nothing is told.
class ChipListener {
public:
    virtual ~ChipListener() = default;
    virtual void BeforeWrite(Reg r, Tick now) = 0;
    virtual void AfterWrite(Reg r, Tick now) = 0;
    virtual void Captured(Tick now) = 0;
};

class Chip : private AnalogListener {
public:
    // Reads `inputs` and listens to their changes.
    explicit Chip(AnalogInputs& inputs);
    // Power-on state of every register and peripheral; the queue empties.
    void Reset();

    std::uint32_t Read(Reg r, Tick now) {
        if (r == Reg::IFS0) adc.Settle(now);  // the converter's flag
        return regs_.Read(r, now);
    }
    // `value` is the register's new content, already combined for
    // CLR/SET/INV/byte writes from what Read() returned.
    void Write(Reg r, std::uint32_t value, Tick now) {
        // Whatever the write changes, the conversions completed before it
        // were made without it.
        adc.Settle(now);
        if (listener_) listener_->BeforeWrite(r, now);
        regs_.Write(r, value, now);
        adc.LevelsMayChange();
        if (listener_) listener_->AfterWrite(r, now);
    }
    void SetListener(ChipListener* l) { listener_ = l; }
    // A read without side effects (IC2BUF and U1RXREG are not popped).
    std::uint32_t Peek(Reg r, Tick now) const {
        if (r == Reg::IFS0) adc.Settle(now);  // the converter's flag
        return regs_.Peek(r, now);
    }
    // Whether a write to `r` changes nothing but its content (see
    // RegisterFile::Plain): a pin latch, say, but not one the trigger path
    // follows.
    bool PlainRegister(Reg r) const { return regs_.Plain(r); }
    // The first tick after `now` at which Peek(r) may read differently with
    // no event and no access in between; `now` when that is not known.
    Tick StableUntil(Reg r, Tick now) const;

    // Input capture 2 latches comparator 1's edges.
    bool CaptureListening() const;

    // Whether an enabled interrupt with a priority above `priority` is
    // pending or can still come from a peripheral that is running.
    bool InterruptCanArrive(unsigned priority) const { return intc.CanArrive(priority); }

    // Filtered PWM levels of OC3 on RB14 and OC4 on RA2 (0..1 of the supply);
    // 0 when the pin does not carry the output compare.
    SupplyFraction Oc3Level() const;
    SupplyFraction Oc4Level() const;
    bool JtagEnabled() const { return (ddpcon_ & (1u << 3)) != 0; }

    Scheduler sched;
    InterruptController intc;
    Timer timer2, timer3;
    Adc adc;
    Uart uart;
    Comparator cmp1, cmp2;
    Ports ports;
    InputCapture ic2;
    OutputCompare oc3, oc4;

private:
    // The chip-level registers: bus matrix, oscillator, debug port, system
    // key, the comparators' reference and status.
    void MapSystemRegisters();
    // Something that the level on RPA3 or the capture input depends on has
    // changed (a write to one of the registers that feed it, a level on the
    // board): deliver the edge this causes now and search for the next one.
    void TriggerPathChanged(Tick now);
    // The board's levels change: the conversions completed before, and one
    // whose input was held before, were made with the old ones; the trigger
    // path looks again after.
    void LevelsChanging(Tick now) override { adc.InputsChanging(now); }
    void LevelsChanged(Tick now) override {
        adc.LevelsMayChange();
        TriggerPathChanged(now);
    }
    void UpdateUartWiring();

    RegisterFile regs_;
    ChipListener* listener_ = nullptr;

    std::uint32_t bmxcon_ = 0, osccon_ = 0, ddpcon_ = 0, syskey_ = 0, cvrcon_ = 0, cmstat_ = 0;
    bool captureLevel_ = false;  // last level seen on the capture input
    bool captureWasListening_ = false;
    // Comparator 1's next edge, or the point where the search for it goes on.
    const EventSlot cmp1Edge_;
};

}  // namespace kxsim
