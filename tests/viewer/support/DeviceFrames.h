// Frames from the firmware on the simulated chip and board (the simulator's
// harness), for the analysis tests: a signal on CH1, the device set to a
// Range and Magnify through its command packets as the panel sends them.
// Only for programs that link kx_sim_harness.
#pragma once

// The harness names a parameter "signals", which Qt's headers (in this
// folder's shared precompiled header) make a keyword.
#pragma push_macro("signals")
#undef signals
#include "harness/device.h"
#pragma pop_macro("signals")

#include <cstdint>
#include <span>

namespace kxframes {

// Position bar value that centres the window for a Magnify factor.
inline int Centred(int ensmall) { return (2048 - 256 * ensmall) / 2; }

// The device on at `range` and `ensmall`, CH1 on and triggering on a rising
// edge at its ground level, with `signal` on CH1; returns its third frame
// (the first is sent before any ground measurement).
inline kxharness::Frame Ch1Frame(kxharness::Device& dev, const kxsim::Signal& signal, int range, int ensmall) {
    dev.PowerOn({signal, kxsim::Signal::Dc(0.0), kxsim::Signal::Dc(0.0)});
    dev.Command(1, range);
    dev.Command(5, ensmall);
    dev.Command(15, Centred(ensmall));
    dev.Command(31, 0);
    dev.Command(20, 0);
    const auto frames = dev.TakeFrames(3, 10 * kxsim::kTicksPerSecond);
    return frames.size() == 3 ? frames.back() : kxharness::Frame{};
}

inline std::span<const std::uint8_t> SamplesOf(const kxharness::Frame& f) {
    return std::span<const std::uint8_t>(f.bytes.data(), kxharness::kFrameSampleCount);
}

}  // namespace kxframes
