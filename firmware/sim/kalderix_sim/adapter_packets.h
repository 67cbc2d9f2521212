// The device-to-viewer bytes as a USB serial adapter hands them to the PC:
// not byte by byte as they leave the line, but in packets. A packet goes
// when it is full, or when its oldest byte has waited the adapter's latency
// time (the tail of a burst). The figures are a common adapter's defaults
// (62 bytes of a 64-byte packet, 16 ms). The bytes and their order are the
// line's; only the moments they reach the terminal change, so the viewer is
// woken a few times a frame instead of about once a millisecond.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "chip/sim_types.h"

namespace kxprog {

class AdapterPackets {
public:
    static constexpr std::size_t kPacketBytes = 62;
    static constexpr kxsim::Tick kLatency = kxsim::Milliseconds(16);

    // A byte that arrived from the line at `tick` (its stop bit's end).
    void Add(std::uint8_t byte, kxsim::Tick tick);
    // Appends what the adapter has handed over by `now`: every full packet,
    // and the rest when its oldest byte arrived kLatency or more before now.
    void TakeDue(kxsim::Tick now, std::vector<std::uint8_t>& out);
    // Appends everything held (the run ends).
    void TakeAll(std::vector<std::uint8_t>& out);
    std::size_t Held() const { return bytes_.size(); }

private:
    void Take(std::size_t n, std::vector<std::uint8_t>& out);

    std::vector<std::uint8_t> bytes_;
    std::vector<kxsim::Tick> ticks_;
};

}  // namespace kxprog
