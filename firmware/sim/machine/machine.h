// The simulated machine: the PIC32MX120F032B (chip/) on its board (board/),
// put together with the pieces around it:
//   machine/run_control.h  the clock and who may use it (RunFor, RunUntil,
//                          the call budget of direct calls)
//   machine/bus.h          address decode to the chip's registers, the trace
//   machine/line.h         the serial line to and from the PC
//   machine/processor.h    the processor back end interface; the one in use
//                          is host/host_processor.h, the firmware compiled
//                          for the PC on a thread of its own
//
// Tests and programs own the clock: they put bytes on the receive line at
// chosen times, run for a number of ticks or until a condition, and read the
// transmitted bytes with their times and, when order matters, a trace of the
// register writes. Firmware functions may also be called directly from the
// calling thread; their register accesses then run on that thread.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "board/board.h"
#include "board/signal.h"
#include "chip/chip.h"
#include "chip/sim_types.h"
#include "host/host_processor.h"
#include "machine/bus.h"
#include "machine/line.h"
#include "machine/run_control.h"

namespace kxsim {

class Machine {
public:
    static constexpr double kHostBitTicks = Line::kHostBitTicks;
    static constexpr Tick kDefaultCallBudget = RunControl::kDefaultCallBudget;

    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The one machine behind the hardware layer (the bus functions reach only
    // this one, so no other can be made).
    static Machine& Get();

    // Power-on reset of the chip and the board, time back to 0, logs
    // cleared; a firmware thread (blocked or not) is stopped first. Handlers
    // and the firmware entry stay installed. The firmware's own static data
    // is not reset.
    void Reset();

    Tick Now() const { return run_.Now(); }
    Chip& chip() { return chip_; }
    const Board& board() const { return board_; }
    Bus& bus() { return bus_; }
    RunControl& run() { return run_; }
    Line& line() { return line_; }
    HostProcessor& host() { return host_; }

    // ---- firmware (the PC back end) ------------------------------------------
    void SetVector(unsigned vector, Handler h) { host_.SetVector(vector, h); }
    void SetFirmwareEntry(Handler entry) { host_.SetEntry(entry); }
    // Creates the firmware thread for the installed entry (main); it starts
    // running at the next RunFor / RunUntil.
    void StartFirmware() { host_.StartFirmware(); }
    bool FirmwareStarted() const { return host_.Started(); }

    // ---- run control -----------------------------------------------------------
    void RunFor(Tick ticks) { run_.RunFor(ticks); }
    bool RunUntil(const std::function<bool()>& pred, Tick limit) { return run_.RunUntil(pred, limit); }
    void SetCallBudget(Tick ticks) { run_.SetCallBudget(ticks); }

    // ---- board -------------------------------------------------------------
    void SetChannel(int channel, const Signal& s);
    void SetPinSource(Pin pin, const Signal& s);
    void ClearPinSource(Pin pin);
    // Forces comparator 2's output (nullopt: back to the unwired 0).
    void ForceComparator2(std::optional<bool> level) { chip_.cmp2.Force(level); }

    // ---- serial line -------------------------------------------------------
    Tick SendAt(Tick start, std::span<const std::uint8_t> bytes, Tick gap = 0, double bitTicks = 0.0) {
        return line_.SendAt(start, bytes, gap, bitTicks);
    }
    Tick Send(std::span<const std::uint8_t> bytes, Tick gap = 0, double bitTicks = 0.0) {
        return line_.Send(bytes, gap, bitTicks);
    }
    Tick Send(std::initializer_list<std::uint8_t> bytes, Tick gap = 0) {
        return line_.Send(std::span<const std::uint8_t>(bytes.begin(), bytes.size()), gap);
    }
    Tick LineFree() const { return line_.LineFree(); }
    const std::vector<TxByte>& Transmitted() const { return line_.Transmitted(); }
    std::vector<std::uint8_t> TransmittedBytes() const { return line_.TransmittedBytes(); }
    void ClearTransmitted() { line_.ClearTransmitted(); }

    // ---- register-write trace ------------------------------------------------
    void EnableTrace(bool on) { bus_.EnableTrace(on); }
    const std::vector<TraceEntry>& Trace() const { return bus_.Trace(); }
    void ClearTrace() { bus_.ClearTrace(); }

    // ---- processor -------------------------------------------------------------
    // The back end that runs the program: the PC back end (host()) unless
    // another is set; nullptr sets the PC back end again. Call Reset() after.
    void UseProcessor(Processor* p);
    Processor& processor() { return *cpu_; }
    bool InterruptsEnabled() const { return cpu_->InterruptsEnabled(); }
    unsigned CurrentPriority() const { return cpu_->CurrentPriority(); }
    std::uint64_t HandlerEntries(unsigned vector) const { return host_.HandlerEntries(vector); }
    std::uint64_t Accesses() const { return host_.Accesses(); }
    std::uint64_t NestedEntries() const { return host_.NestedEntries(); }

private:
    Machine();

    Board board_;
    Chip chip_;
    RunControl run_;
    Bus bus_;
    Line line_;
    HostProcessor host_;
    Processor* cpu_ = &host_;
};

// Installs the firmware's interrupt handlers and main on the machine
// (defined by the firmware build, kx_firmware_sim).
void InstallFirmware(Machine& m);

}  // namespace kxsim
