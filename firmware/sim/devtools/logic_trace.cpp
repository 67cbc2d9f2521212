#include "devtools/logic_trace.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace kxdev {
namespace {

using kxsim::Pin;
using kxsim::Reg;
using kxsim::Tick;

constexpr std::array<TraceSignalInfo, kTraceSignals> kTable = {{
    {"U1TX", false, true, "the device's transmit line (RB7), bit by bit; idle high",
     "about 15 bytes an edge: up to 0.9 MB/s with the line full, about 0.4 MB/s of frames"},
    {"U1RX", false, true, "the device's receive line (RB6) as the PC drives it, bit by bit; idle high",
     "as U1TX for what the viewer sends: a few hundred bytes a command"},
    {"RA3", false, true, "comparator 1's output on RA3, the trigger path",
     "two edges a period of the trigger channel's signal: 30 kB/s at 1 kHz"},
    {"IC2_CAPTURE", false, true, "a one-tick pulse at every input capture", "a few per frame"},
    {"ISR_UART", false, true, "1 while the UART handler (vector 32) runs", "about 30 bytes a received byte"},
    {"ISR_CT", false, true, "1 while the core timer's handler (vector 0) runs", "nothing: the firmware leaves it off"},
    {"CH1", true, true, "channel 1's input (AN4), volts, every 100 us",
     "up to 10 values a millisecond: 0.1 MB/s for a moving signal, nothing for a steady one"},
    {"CH2", true, true, "channel 2's input (AN3), volts, every 100 us", "as CH1"},
    {"CH3", true, true, "channel 3's input (AN2), volts, every 100 us", "as CH1"},
    {"THRESHOLD", true, true, "the comparator's threshold on C1INA, volts", "a value when it is set"},
    {"BIAS", true, true, "the input bias on AN9, volts", "a value when it is set"},
    {"RB5", false, false, "the probe toggle, once per channel looked at",
     "about 15 bytes a probe: little with a channel on, about 7.5 MB/s while every channel is off"},
    {"RB14", false, false, "OC3's PWM output, the bias", "two edges every 256 ticks: 4.7 MB/s"},
    {"RA2", false, false, "OC4's PWM output, the threshold", "two edges every 256 ticks: 4.7 MB/s"},
    {"ADC_SAMPLE", false, false, "a one-tick pulse at every conversion's sampling instant",
     "two edges a conversion: 37 MB/s on row 0, half that on each row after it"},
    {"ISR_ADC", false, false, "1 while the converter's handler (vector 23) runs",
     "two edges every 8 conversions while recording: up to 4.7 MB/s on row 0"},
}};

constexpr Pin kAnalogPins[5] = {Pin::RB2, Pin::RB1, Pin::RB0, Pin::RB3, Pin::RB15};
constexpr TraceSignal kAnalogSignals[5] = {TraceSignal::CH1, TraceSignal::CH2, TraceSignal::CH3, TraceSignal::THRESHOLD,
                                           TraceSignal::BIAS};

std::uint32_t Bit(TraceSignal s) { return 1u << static_cast<int>(s); }

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::int64_t Tenths(double volts) { return std::llround(volts * 10000.0); }

}  // namespace

const std::array<TraceSignalInfo, kTraceSignals>& SignalTable() { return kTable; }

std::string SignalNames() {
    std::string s;
    for (const auto& i : kTable) s += (s.empty() ? "" : ", ") + std::string(i.name);
    return s;
}

std::uint32_t DefaultSignals() {
    std::uint32_t set = 0;
    for (int i = 0; i < kTraceSignals; ++i)
        if (kTable[static_cast<std::size_t>(i)].byDefault) set |= 1u << i;
    return set;
}

bool ParseSignalList(const std::string& text, std::string& why, std::uint32_t* set) {
    std::uint32_t s = 0;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        const std::string item =
            Upper(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (item.empty()) {
            why = "an empty name in the list";
            return false;
        }
        if (item == "DEFAULT") {
            s |= DefaultSignals();
        } else if (item == "ALL") {
            s |= (1u << kTraceSignals) - 1;
        } else {
            int found = -1;
            for (int i = 0; i < kTraceSignals; ++i)
                if (item == kTable[static_cast<std::size_t>(i)].name) found = i;
            if (found < 0) {
                why = "no signal '" + item + "' (" + SignalNames() + ", default, all)";
                return false;
            }
            s |= 1u << found;
        }
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    if (set) *set = s;
    return true;
}

// ---- the trace --------------------------------------------------------------

LogicTrace::LogicTrace(kxsim::Machine& m, const std::string& path, std::uint32_t signals)
    : m_(m), signals_(signals), writer_(path) {
    const Tick now = m_.Now();
    upTo_ = now;
    ra3Searched_ = now;
    base_ = -now;
    id_.fill(-1);
    ra3_ = m_.chip().ports.Ra3Level(now);
    rb5_ = Rb5Level();
    pwm_ = {PwmLevel(TraceSignal::RB14, now), PwmLevel(TraceSignal::RA2, now)};
    for (int i = 0; i < 5; ++i) analog_[static_cast<std::size_t>(i)] = Tenths(m_.board().PinVolts(kAnalogPins[i], now));
    for (int i = 0; i < kTraceSignals; ++i) {
        const auto s = static_cast<TraceSignal>(i);
        if (!On(s)) continue;
        const TraceSignalInfo& info = kTable[static_cast<std::size_t>(i)];
        if (info.real) {
            int a = 0;
            while (kAnalogSignals[a] != s) ++a;
            id_[static_cast<std::size_t>(i)] =
                writer_.AddReal(info.name, analog_[static_cast<std::size_t>(a)] / 10000.0);
            continue;
        }
        bool initial = false;
        switch (s) {
            case TraceSignal::U1TX:
            case TraceSignal::U1RX: initial = true; break;
            case TraceSignal::RA3: initial = ra3_; break;
            case TraceSignal::RB5: initial = rb5_; break;
            case TraceSignal::RB14: initial = pwm_[0]; break;
            case TraceSignal::RA2: initial = pwm_[1]; break;
            default: break;
        }
        id_[static_cast<std::size_t>(i)] = writer_.AddWire(info.name, initial);
    }
    writer_.Begin("kalderix-sim: ticks of the simulated 40 MHz clock (25 ns), written in ns");
    m_.chip().SetListener(this);
    // A back end may leave a plain register's writes out of a stretch it
    // repeats (the probe loop's RB5 toggles while every channel is off): the
    // trace has them all made, but only when a signal it writes follows such
    // a register, so the default set leaves the repeats to be skipped.
    std::vector<Reg> followed = {Reg::TRISA, Reg::PORTA,  Reg::LATA,   Reg::CM1CON, Reg::CVRCON, Reg::RPA3R,
                                 Reg::RPA2R, Reg::RPB14R, Reg::OC3CON, Reg::OC3RS,  Reg::OC4CON, Reg::OC4RS,
                                 Reg::T2CON, Reg::PR2,    Reg::T3CON,  Reg::PR3};
    if (On(TraceSignal::RB5) || On(TraceSignal::RB14))
        followed.insert(followed.end(), {Reg::LATB, Reg::PORTB, Reg::TRISB});
    for (const Reg r : followed) observing_ = observing_ || m_.chip().PlainRegister(r);
    if (observing_) m_.bus().Observe(true);
    m_.processor().SetHandlerListener(this);
    m_.line().SetSendListener([this](const kxsim::RxFrame& f) { LineByte(f); });
}

LogicTrace::~LogicTrace() {
    Close();
    m_.chip().SetListener(nullptr);
    if (observing_) m_.bus().Observe(false);
    m_.processor().SetHandlerListener(nullptr);
    m_.line().SetSendListener(nullptr);
}

void LogicTrace::Record(Tick machineTick, TraceSignal s, double v) {
    if (!On(s)) return;
    pending_.push_back({base_ + machineTick, seq_++, static_cast<std::uint8_t>(s), v});
}

void LogicTrace::AfterWrite(Reg r, Tick now) {
    switch (r) {
        case Reg::LATB:
        case Reg::PORTB:
        case Reg::TRISB:
            if (On(TraceSignal::RB5)) {
                const bool v = Rb5Level();
                if (v != rb5_) Record(now, TraceSignal::RB5, v ? 1 : 0);
                rb5_ = v;
            }
            if (r != Reg::TRISB) break;
            [[fallthrough]];
        case Reg::TRISA:
        case Reg::PORTA:
        case Reg::LATA:
        case Reg::CM1CON:
        case Reg::CVRCON:
        case Reg::RPA3R:
        case Reg::RPA2R:
        case Reg::RPB14R:
        case Reg::OC3CON:
        case Reg::OC3RS:
        case Reg::OC4CON:
        case Reg::OC4RS:
        case Reg::T2CON:
        case Reg::PR2:
        case Reg::T3CON:
        case Reg::PR3:
            // The pin mapping, the PWM outputs and the levels they make:
            // looked at again from here.
            Resync(now);
            SampleAnalog(now);
            break;
        default: break;
    }
}

void LogicTrace::Captured(Tick now) {
    Record(now, TraceSignal::IC2_CAPTURE, 1);
    Record(now + 1, TraceSignal::IC2_CAPTURE, 0);
}

namespace {
TraceSignal VectorSignal(unsigned vector, bool& known) {
    known = true;
    switch (vector) {
        case 23: return TraceSignal::ISR_ADC;
        case 32: return TraceSignal::ISR_UART;
        case 0: return TraceSignal::ISR_CT;
        default: known = false; return TraceSignal::Count;
    }
}
}  // namespace

void LogicTrace::HandlerEntered(unsigned vector, Tick at) {
    bool known;
    const TraceSignal s = VectorSignal(vector, known);
    if (known) Record(at, s, 1);
}

void LogicTrace::HandlerLeft(unsigned vector, Tick at) {
    bool known;
    const TraceSignal s = VectorSignal(vector, known);
    if (known) Record(at, s, 0);
}

void LogicTrace::LineByte(const kxsim::RxFrame& f) {
    // Start bit, eight data bits from the lowest, stop bit, at the sender's
    // bit time (the PC's 57600 baud, not the device's).
    const auto at = [&f](int k) {
        return static_cast<Tick>(std::llround(static_cast<double>(f.start) + k * f.bitTicks));
    };
    Record(at(0), TraceSignal::U1RX, 0);
    for (int k = 0; k < 8; ++k) Record(at(k + 1), TraceSignal::U1RX, (f.value >> k) & 1);
    Record(at(9), TraceSignal::U1RX, 1);
}

void LogicTrace::Transmitted(const std::vector<kxsim::TxByte>& bytes) {
    if (!On(TraceSignal::U1TX)) return;
    const unsigned frameBits = m_.chip().uart.FrameBits();
    for (const kxsim::TxByte& b : bytes) {
        const Tick bit = (b.end - b.start) / static_cast<Tick>(frameBits);
        Record(b.start, TraceSignal::U1TX, 0);
        for (int k = 0; k < 8; ++k) Record(b.start + (k + 1) * bit, TraceSignal::U1TX, (b.value >> k) & 1);
        Record(b.start + 9 * bit, TraceSignal::U1TX, 1);
    }
}

bool LogicTrace::Rb5Level() const {
    const kxsim::Ports& p = m_.chip().ports;
    return p.PinIsOutput(Pin::RB5) && p.LatLevel(Pin::RB5);
}

bool LogicTrace::PwmLevel(TraceSignal s, Tick t) const {
    const kxsim::Chip& c = m_.chip();
    const bool oc3 = s == TraceSignal::RB14;
    const Pin pin = oc3 ? Pin::RB14 : Pin::RA2;
    if (!(oc3 ? c.ports.Oc3OnRb14() : c.ports.Oc4OnRa2())) return c.ports.PinIsOutput(pin) && c.ports.LatLevel(pin);
    const kxsim::OutputCompare& oc = oc3 ? c.oc3 : c.oc4;
    const kxsim::Timer& timer = oc.UsesTimer3() ? c.timer3 : c.timer2;
    if (!oc.Pwm() || !timer.On()) return false;
    return timer.CountAt(t) < oc.Rs();
}

void LogicTrace::Resync(Tick now) {
    ra3Edge_ = kxsim::kNever;
    ra3Searched_ = now;
    const bool ra3 = m_.chip().ports.Ra3Level(now);
    if (ra3 != ra3_) Record(now, TraceSignal::RA3, ra3 ? 1 : 0);
    ra3_ = ra3;
    for (int i = 0; i < 2; ++i) {
        const TraceSignal s = i == 0 ? TraceSignal::RB14 : TraceSignal::RA2;
        const bool v = PwmLevel(s, now);
        if (v != pwm_[static_cast<std::size_t>(i)]) Record(now, s, v ? 1 : 0);
        pwm_[static_cast<std::size_t>(i)] = v;
    }
}

void LogicTrace::SampleAnalog(Tick t) {
    for (int i = 0; i < 5; ++i) {
        if (!On(kAnalogSignals[i])) continue;
        const std::int64_t v = Tenths(m_.board().PinVolts(kAnalogPins[i], t));
        if (v == analog_[static_cast<std::size_t>(i)]) continue;
        analog_[static_cast<std::size_t>(i)] = v;
        Record(t, kAnalogSignals[i], static_cast<double>(v) / 10000.0);
    }
}

void LogicTrace::AdvanceComparator(Tick now) {
    const kxsim::Chip& c = m_.chip();
    if (!(c.ports.C1OutOnRa3() && c.cmp1.OutputEnabled())) return;
    // The next edge is looked for a stretch ahead and kept: register writes
    // come far more often than edges, and every write that changes the
    // comparator's inputs forgets it (Resync).
    for (;;) {
        if (ra3Edge_ == kxsim::kNever && ra3Searched_ < now) {
            const Tick from = std::max(upTo_, ra3Searched_);
            const Tick until = std::max(now, from + kEdgeLookAhead);
            ra3Edge_ = c.cmp1.NextChange(from, ra3_, until);
            ra3Searched_ = until;
        }
        if (ra3Edge_ == kxsim::kNever || ra3Edge_ > now) return;
        ra3_ = !ra3_;
        Record(ra3Edge_, TraceSignal::RA3, ra3_ ? 1 : 0);
        ra3Searched_ = ra3Edge_;
        ra3Edge_ = kxsim::kNever;
    }
}

void LogicTrace::AdvancePwm(TraceSignal s, Tick now) {
    const kxsim::Chip& c = m_.chip();
    const bool oc3 = s == TraceSignal::RB14;
    if (!(oc3 ? c.ports.Oc3OnRb14() : c.ports.Oc4OnRa2())) return;
    const kxsim::OutputCompare& oc = oc3 ? c.oc3 : c.oc4;
    const kxsim::Timer& timer = oc.UsesTimer3() ? c.timer3 : c.timer2;
    if (!oc.Pwm() || !timer.On()) return;
    const std::uint32_t period = timer.Period() + 1, duty = oc.Rs();
    if (duty == 0 || duty >= period) return;  // a level, no edges
    bool& level = pwm_[oc3 ? 0 : 1];
    // The first count change after upTo_: within one prescaler cycle.
    const Tick p = timer.Prescale();
    Tick t = upTo_;
    const std::uint32_t c0 = timer.CountAt(t);
    Tick lo = t, hi = t + p;  // CountAt(lo) == c0, CountAt(hi) != c0
    while (hi - lo > 1) {
        const Tick mid = lo + (hi - lo) / 2;
        if (timer.CountAt(mid) == c0)
            lo = mid;
        else
            hi = mid;
    }
    // From hi on the count changes every p ticks: the output rises as it
    // comes to 0 and falls as it comes to the duty.
    Tick at = hi;
    std::uint32_t count = timer.CountAt(hi);
    while (at <= now) {
        const bool v = count < duty;
        if (v != level) {
            level = v;
            Record(at, s, v ? 1 : 0);
        }
        // Jump to the next count at which the level turns.
        const std::uint32_t next = count < duty ? duty : period;
        at += static_cast<Tick>(next - count) * p;
        count = next == period ? 0 : next;
    }
}

void LogicTrace::AdvanceSamples(Tick now) {
    const kxsim::Adc& adc = m_.chip().adc;
    if (!adc.Running()) return;
    const Tick period = adc.Period(), hold = adc.SampleTad() * adc.Tad();
    const Tick first = adc.SampleGridStart() + hold;
    Tick k = upTo_ + 1 > first ? (upTo_ + 1 - first + period - 1) / period : 0;
    for (Tick h = first + k * period; h <= now; h += period) {
        Record(h, TraceSignal::ADC_SAMPLE, 1);
        Record(h + 1, TraceSignal::ADC_SAMPLE, 0);
    }
}

void LogicTrace::AdvanceTo(Tick now) {
    if (now <= upTo_) return;
    if (On(TraceSignal::RA3)) AdvanceComparator(now);
    if (On(TraceSignal::RB14)) AdvancePwm(TraceSignal::RB14, now);
    if (On(TraceSignal::RA2)) AdvancePwm(TraceSignal::RA2, now);
    if (On(TraceSignal::ADC_SAMPLE)) AdvanceSamples(now);
    if ((signals_ & (Bit(TraceSignal::CH1) | Bit(TraceSignal::CH2) | Bit(TraceSignal::CH3) |
                     Bit(TraceSignal::THRESHOLD) | Bit(TraceSignal::BIAS))) != 0) {
        for (Tick g = (upTo_ / kAnalogStep + 1) * kAnalogStep; g <= now; g += kAnalogStep) SampleAnalog(g);
    }
    upTo_ = now;
}

void LogicTrace::Write(Tick upTo) {
    std::stable_sort(pending_.begin(), pending_.end(), [](const Change& a, const Change& b) { return a.t < b.t; });
    std::size_t n = 0;
    for (; n < pending_.size() && pending_[n].t <= upTo; ++n) {
        const Change& c = pending_[n];
        const int id = id_[c.sig];
        if (kTable[c.sig].real)
            writer_.Real(c.t, id, c.value);
        else
            writer_.Wire(c.t, id, c.value != 0);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n));
    seq_ = 0;
    for (Change& c : pending_) c.seq = seq_++;
}

void LogicTrace::Flush() {
    if (writer_.Closed()) return;
    const Tick now = m_.Now();
    AdvanceTo(now);
    // A byte the transmitter is shifting out is told when it is complete:
    // nothing after its start is final before then.
    Tick safe = now;
    const Tick shifting = m_.chip().uart.ShiftingSince();
    if (shifting < safe) safe = shifting;
    Write(base_ + safe);
    if (base_ + now - lastFileFlush_ >= kxsim::kTicksPerSecond / 10) {
        writer_.FlushFile();
        lastFileFlush_ = base_ + now;
    }
}

void LogicTrace::BeforeReset() {
    if (writer_.Closed()) return;
    const Tick now = m_.Now();
    AdvanceTo(now);
    // A byte cut short by the reset never completes: the line goes idle.
    Write(base_ + now);
    base_ += now;
}

void LogicTrace::AfterReset() {
    if (writer_.Closed()) return;
    const Tick now = m_.Now();
    upTo_ = now;
    Resync(now);
    const bool rb5 = Rb5Level();
    if (rb5 != rb5_) Record(now, TraceSignal::RB5, rb5 ? 1 : 0);
    rb5_ = rb5;
    for (TraceSignal s : {TraceSignal::ISR_ADC, TraceSignal::ISR_UART, TraceSignal::ISR_CT}) Record(now, s, 0);
    Record(now, TraceSignal::U1TX, 1);
    SampleAnalog(now);
}

bool LogicTrace::Close() {
    if (writer_.Closed()) return true;
    const Tick now = m_.Now();
    AdvanceTo(now);
    // Bytes still on their way into the receiver at the end did not arrive.
    Write(base_ + now);
    pending_.clear();
    return writer_.Close(base_ + now);
}

}  // namespace kxdev
