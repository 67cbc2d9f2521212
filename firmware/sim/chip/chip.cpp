#include "chip/chip.h"

#include <algorithm>
#include <string>

namespace kxsim {
namespace {
// How far one search for the next comparator edge looks ahead before it is
// picked up again by a continuation event.
constexpr Tick kEdgeSearchSpan = 1 << 22;  // about 0.1 s
}  // namespace

Chip::Chip(AnalogInputs& inputs)
    : adc(sched, intc, inputs),
      uart(sched, intc),
      cmp1(1, inputs),
      cmp2(2, inputs),
      ports(cmp1),
      ic2(intc),
      cmp1Edge_(sched.Add(*this, [](Chip& c, Tick t) { c.TriggerPathChanged(t); })) {
    // Captures come from comparator 1's edges, which only the edge search finds.
    intc.AnswerFor(Irq::IC2, *this, [](const Chip& c) { return c.sched.Armed(c.cmp1Edge_); });
    inputs.Listen(this);
    MapSystemRegisters();
    ports.Map(regs_);
    intc.Map(regs_);
    timer2.Map(regs_, Reg::T2CON, Reg::TMR2, Reg::PR2);
    timer3.Map(regs_, Reg::T3CON, Reg::TMR3, Reg::PR3);
    oc3.Map(regs_, Reg::OC3CON, Reg::OC3R, Reg::OC3RS);
    oc4.Map(regs_, Reg::OC4CON, Reg::OC4R, Reg::OC4RS);
    ic2.Map(regs_);
    uart.Map(regs_);
    adc.Map(regs_);
    cmp1.Map(regs_, Reg::CM1CON);
    cmp2.Map(regs_, Reg::CM2CON);
    if (regs_.FirstUnmapped() != Reg::Count)
        throw SimError(std::string("no peripheral maps ") + RegName(regs_.FirstUnmapped()));

    // What the level on RA3 and the capture input depend on: the pin
    // directions and latch of RA3, the PWM outputs that make the threshold
    // (and the bias on the channel inputs) with Timer2 under them, the
    // comparator and its reference, input capture, and the pin mapping.
    const RegisterFile::WatcherId triggerPath = regs_.AddWatcher([this](Tick now) { TriggerPathChanged(now); });
    regs_.Watch(triggerPath, {Reg::TRISA, Reg::PORTA, Reg::LATA, Reg::TRISB, Reg::T2CON, Reg::PR2, Reg::OC3CON,
                              Reg::OC3RS, Reg::OC4CON, Reg::OC4RS, Reg::IC2CON, Reg::CVRCON, Reg::CM1CON, Reg::IC2R,
                              Reg::RPA3R, Reg::RPA2R, Reg::RPB14R});
    // The UART's pins: its pin select and JTAG, which owns RB7 while on.
    const RegisterFile::WatcherId uartWiring = regs_.AddWatcher([this](Tick) { UpdateUartWiring(); });
    regs_.Watch(uartWiring, {Reg::DDPCON, Reg::U1RXR, Reg::RPB7R});
    // The UART's receive flag is a level: written away while data waits, it
    // comes back at once.
    const RegisterFile::WatcherId uartFlags = regs_.AddWatcher([this](Tick) { uart.RefreshFlags(); });
    regs_.Watch(uartFlags, {Reg::IFS0, Reg::IFS1});
    // Only while its interrupt is enabled is the converter's group end an event.
    const RegisterFile::WatcherId adcInterrupt = regs_.AddWatcher([this](Tick) { adc.InterruptEnableChanged(); });
    regs_.Watch(adcInterrupt, {Reg::IEC0});
    Reset();
}

void Chip::Reset() {
    sched.Clear();
    intc.Reset();
    timer2.Reset();
    timer3.Reset();
    adc.Reset();
    uart.Reset();
    cmp1.Reset();
    cmp2.Reset();
    ic2.Reset();
    oc3.Reset();
    oc4.Reset();
    bmxcon_ = 0x001F0041u;  // BMXWSDRM set: one data-RAM wait state
    osccon_ = 0;
    ddpcon_ = 0x8u;  // JTAGEN set
    syskey_ = 0;
    cvrcon_ = 0;
    cmstat_ = 0;
    ports.Reset();
    captureLevel_ = false;
    captureWasListening_ = false;
    UpdateUartWiring();
}

SupplyFraction Chip::Oc3Level() const {
    if (!ports.Oc3OnRb14()) return {};
    return oc3.HighFraction(oc3.UsesTimer3() ? timer3 : timer2);
}

SupplyFraction Chip::Oc4Level() const {
    if (!ports.Oc4OnRa2()) return {};
    return oc4.HighFraction(oc4.UsesTimer3() ? timer3 : timer2);
}

void Chip::UpdateUartWiring() {
    // U1TX reaches RB7 only with RPB7R = 1 and JTAG (TDI on RB7) off; U1RX
    // listens to RB6 only with U1RXR = 1.
    uart.TxLineConnected = ports.U1TxOnRb7() && !JtagEnabled();
    uart.RxLineConnected = ports.U1RxFromRb6();
}

bool Chip::CaptureListening() const { return ic2.Latching() && ports.Ic2FromRa3(); }

void Chip::TriggerPathChanged(Tick now) {
    const bool listening = CaptureListening();
    const bool level = ports.Ra3Level(now);
    if (listening && captureWasListening_ && level != captureLevel_) {
        const std::uint64_t captures = ic2.Captures;
        ic2.OnEdge(level, (ic2.UsesTimer2() ? timer2 : timer3).CountAt(now));
        if (listener_ && ic2.Captures != captures) listener_->Captured(now);
    }
    captureLevel_ = level;
    captureWasListening_ = listening;
    // Only the comparator's output moves on its own; search its next edge.
    if (listening && ports.C1OutOnRa3() && cmp1.OutputEnabled() && !cmp1.InputsSteady(now)) {
        const Tick until = now + kEdgeSearchSpan;
        const Tick e = cmp1.NextChange(now, level, until);
        sched.Schedule(cmp1Edge_, e == kNever ? until : e);
    } else {
        sched.Cancel(cmp1Edge_);
    }
}

Tick Chip::StableUntil(Reg r, Tick now) const {
    switch (r) {
        case Reg::U1STA: return uart.StaStableUntil(now);
        case Reg::IC2CON: return kNever;  // captures come with comparator events
        default: return now;
    }
}

void Chip::MapSystemRegisters() {
    regs_.Map(
        Reg::BMXCON, *this, [](const Chip& c, Tick) { return c.bmxcon_; },
        [](Chip& c, std::uint32_t v, Tick) { c.bmxcon_ = v; });
    regs_.Map(
        Reg::OSCCON, *this, [](const Chip& c, Tick) { return c.osccon_; },
        [](Chip& c, std::uint32_t v, Tick) { c.osccon_ = v; });
    regs_.Map(
        Reg::DDPCON, *this, [](const Chip& c, Tick) { return c.ddpcon_; },
        [](Chip& c, std::uint32_t v, Tick) { c.ddpcon_ = v; });
    regs_.Map(
        Reg::SYSKEY, *this, [](const Chip&, Tick) { return 0u; },
        [](Chip& c, std::uint32_t v, Tick) { c.syskey_ = v; });
    regs_.Map(
        Reg::CVRCON, *this, [](const Chip& c, Tick) { return c.cvrcon_; },
        [](Chip& c, std::uint32_t v, Tick) {
            c.cvrcon_ = v & 0x80EFu;
            c.cmp1.SetCvrcon(c.cvrcon_);
            c.cmp2.SetCvrcon(c.cvrcon_);
        });
    regs_.Map(
        Reg::CMSTAT, *this,
        [](const Chip& c, Tick now) { return c.cmstat_ | (c.cmp1.Out(now) ? 1u : 0u) | (c.cmp2.Out(now) ? 2u : 0u); },
        [](Chip& c, std::uint32_t v, Tick) { c.cmstat_ = v & 0x2000u; });
}

}  // namespace kxsim
