// The logic trace of kalderix-sim (--vcd): the board's pins, the chip's
// events and its analog inputs on the simulated clock, as a Value Change
// Dump (vcd_writer.h), for GTKWave, PulseView or sigrok-cli. It listens to
// the machine (register writes, input captures, handler entries and exits,
// bytes put on the receive line) and is handed the transmitted bytes; the
// signals that follow time by themselves (the comparator's output, the
// analog levels, the PWM outputs, the converter's sampling instants) are
// worked out between those moments from the state the chip had, so every
// edge lands on its own tick and nothing of the simulation changes.
//
// Signals (the default set first; see SignalTable() for each one's cost):
//   U1TX, U1RX   the serial line at bit level (RB7 out, RB6 in), idle high
//   RA3          comparator 1's output on RA3 (the trigger path)
//   IC2_CAPTURE  a one-tick pulse at every input capture
//   ISR_UART, ISR_CT   1 while the UART's (vector 32) / the core timer's
//                (vector 0) handler runs: from its entry to its exit
//   CH1..CH3     the channel inputs (AN4, AN3, AN2) in volts, every 100 us
//   THRESHOLD    the comparator's threshold on C1INA, in volts
//   BIAS         the input bias on AN9, in volts
// and by choice:
//   RB5          the probe toggle
//   RB14, RA2    the PWM outputs of OC3 (bias) and OC4 (threshold)
//   ADC_SAMPLE   a one-tick pulse at every conversion's sampling instant
//   ISR_ADC      1 while the converter's handler (vector 23) runs
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chip/chip.h"
#include "devtools/vcd_writer.h"
#include "machine/processor.h"
#include "machine/machine.h"

namespace kxdev {

enum class TraceSignal : std::uint8_t {
    U1TX,
    U1RX,
    RA3,
    IC2_CAPTURE,
    ISR_UART,
    ISR_CT,
    CH1,
    CH2,
    CH3,
    THRESHOLD,
    BIAS,
    RB5,
    RB14,
    RA2,
    ADC_SAMPLE,
    ISR_ADC,
    Count
};
inline constexpr int kTraceSignals = static_cast<int>(TraceSignal::Count);

struct TraceSignalInfo {
    const char* name;
    bool real;
    bool byDefault;
    const char* what;
    const char* cost;  // bytes of trace it takes, roughly
};
const std::array<TraceSignalInfo, kTraceSignals>& SignalTable();
// "U1TX, U1RX, ..." for messages.
std::string SignalNames();
// The set of the default signals, one bit per TraceSignal.
std::uint32_t DefaultSignals();
// A list of names (any case), "default" and "all", comma-separated, into a
// set; false, with the reason, for an unknown name or an empty list.
bool ParseSignalList(const std::string& text, std::string& why, std::uint32_t* set = nullptr);

class LogicTrace final : private kxsim::ChipListener, private kxsim::HandlerListener {
public:
    // The interval of the analog signals.
    static constexpr kxsim::Tick kAnalogStep = 4000;  // 100 us

    // Starts the trace of `m` (its processor already chosen) at its time
    // now; throws std::runtime_error when the file cannot be written.
    LogicTrace(kxsim::Machine& m, const std::string& path, std::uint32_t signals);
    ~LogicTrace() override;
    LogicTrace(const LogicTrace&) = delete;
    LogicTrace& operator=(const LogicTrace&) = delete;

    // The bytes the transmitter sent (Machine::Transmitted()), each once,
    // before the machine's list is cleared.
    void Transmitted(const std::vector<kxsim::TxByte>& bytes);
    // Writes what can no longer change, up to the machine's time now.
    void Flush();
    // Around a reset of the machine (its time starts at 0 again): the trace
    // goes on where it was.
    void BeforeReset();
    void AfterReset();
    // Ends the file at the machine's time now; false if it could not be
    // written completely.
    bool Close();
    bool Closed() const { return writer_.Closed(); }
    std::uint64_t Bytes() const { return writer_.Bytes(); }

private:
    struct Change {
        kxsim::Tick t;  // trace time: base_ + the machine's tick
        std::uint32_t seq;
        std::uint8_t sig;
        double value;
    };

    // ---- what the machine tells ----
    void BeforeWrite(kxsim::Reg, kxsim::Tick now) override { AdvanceTo(now); }
    void AfterWrite(kxsim::Reg r, kxsim::Tick now) override;
    void Captured(kxsim::Tick now) override;
    void HandlerEntered(unsigned vector, kxsim::Tick at) override;
    void HandlerLeft(unsigned vector, kxsim::Tick at) override;
    void LineByte(const kxsim::RxFrame& f);

    bool On(TraceSignal s) const { return (signals_ >> static_cast<int>(s)) & 1u; }
    void Record(kxsim::Tick machineTick, TraceSignal s, double v);
    // The signals that follow time by themselves, from upTo_ to `now`.
    void AdvanceTo(kxsim::Tick now);
    void AdvanceComparator(kxsim::Tick now);
    void AdvancePwm(TraceSignal s, kxsim::Tick now);
    void AdvanceSamples(kxsim::Tick now);
    void SampleAnalog(kxsim::Tick t);
    // The levels that change only at writes, looked at again at `now`.
    void Resync(kxsim::Tick now);
    bool PwmLevel(TraceSignal s, kxsim::Tick t) const;
    bool Rb5Level() const;
    // Writes the changes up to trace time `upTo`.
    void Write(kxsim::Tick upTo);

    kxsim::Machine& m_;
    std::uint32_t signals_;
    VcdWriter writer_;
    std::array<int, kTraceSignals> id_{};
    std::vector<Change> pending_;
    std::uint32_t seq_ = 0;
    kxsim::Tick base_ = 0;  // trace time of the machine's tick 0
    kxsim::Tick upTo_ = 0;  // machine tick the time-driven signals are worked out to
    kxsim::Tick lastFileFlush_ = 0;
    bool observing_ = false;  // the bus is held observed (Bus::Observe)
    bool ra3_ = false, rb5_ = false;
    // Comparator 1's next edge (kNever: none up to ra3Searched_).
    static constexpr kxsim::Tick kEdgeLookAhead = kxsim::kTicksPerSecond / 1000;
    kxsim::Tick ra3Edge_ = kxsim::kNever, ra3Searched_ = 0;
    std::array<bool, 2> pwm_{};             // RB14, RA2 as last recorded
    std::array<std::int64_t, 5> analog_{};  // CH1..BIAS in 0.1 mV, as last recorded
};

}  // namespace kxdev
