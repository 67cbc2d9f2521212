// The serial line outside the chip: bytes the PC puts on the device's
// receive line, at chosen times and bit rates, and the bytes the device's
// transmitter has sent, with their times.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <vector>

#include "chip/sim_types.h"
#include "chip/uart.h"

namespace kxsim {

class RunControl;

class Line {
public:
    // Bit time of the PC's side of the line: 57600 baud, in ticks.
    static constexpr double kHostBitTicks = static_cast<double>(kTicksPerSecond) / 57600.0;

    Line(Uart& uart, const RunControl& run) : uart_(uart), run_(run) {}
    void Reset() { lineFree_ = 0; }

    // Puts bytes on the receive line back to back, the first starting at
    // `start` (not before the line is free), each taking 10 sender bit times
    // plus `gap` ticks. bitTicks 0 means the PC's 57600 baud. Returns the tick
    // at which the last stop bit ends.
    Tick SendAt(Tick start, std::span<const std::uint8_t> bytes, Tick gap = 0, double bitTicks = 0.0);
    // The same, starting now or when the bytes queued before have been sent.
    Tick Send(std::span<const std::uint8_t> bytes, Tick gap = 0, double bitTicks = 0.0);
    Tick LineFree() const { return lineFree_; }
    // Told of every byte put on the receive line, as it is put there (the
    // logic trace listens).
    void SetSendListener(std::function<void(const RxFrame&)> l) { onSend_ = std::move(l); }

    // Every byte that has left the transmitter since reset or the last clear.
    const std::vector<TxByte>& Transmitted() const { return uart_.TxLog(); }
    std::vector<std::uint8_t> TransmittedBytes() const;
    void ClearTransmitted() { uart_.TxLog().clear(); }

private:
    Uart& uart_;
    const RunControl& run_;
    Tick lineFree_ = 0;
    std::function<void(const RxFrame&)> onSend_;
};

}  // namespace kxsim
