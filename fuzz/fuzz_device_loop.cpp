// Command bytes into the running device: the firmware's whole acquisition
// loop on the simulated board, with packets of any content arriving at any
// moment, also while a frame goes out.
//
// Whatever arrives, the device keeps running (no hopeless wait, no register
// access out of place: the simulated machine throws on either), every frame
// it sends has the frame layout (channel 0..2, window start 0..4096, six zero
// bytes, the marker 100), and the pending and snapshot settings stay in range.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <span>
#include <vector>

#include "acquisition.h"
#include "harness/device.h"
#include "settings.h"
#include "machine/machine.h"

namespace {

bool InRange(const volatile t_Setting& s) {
    auto in = [](std::int32_t v, std::int32_t lo, std::int32_t hi) { return v >= lo && v <= hi; };
    return in(s.Sweep, 0, 5) && in(s.TrgChn, 0, 2) && in(s.DspEnsmall, 1, 16) && in(s.DspTopIdx, 0, 4096) &&
           in(s.TriggerLevel, 0, 255) && in(s.GndLevel, 0, 255) && in(s.TriggerPolarity, 0, 1) &&
           in(s.DataHold, 0, 1) && s.ChnEnable[0] <= 1 && s.ChnEnable[1] <= 1 && s.ChnEnable[2] <= 1;
}

bool AllOff(const volatile t_Setting& s) { return s.ChnEnable[0] == 0 && s.ChnEnable[1] == 0 && s.ChnEnable[2] == 0; }

[[noreturn]] void Fail(const char* why) {
    std::fprintf(stderr, "fuzz_device_loop: %s\n", why);
    std::abort();
}

const std::array<kxsim::Signal, 3> kSignals = {kxsim::Signal::Sine(1000.0, 1.0), kxsim::Signal::Square(2500.0, 0.5),
                                               kxsim::Signal::Triangle(400.0, 0.8)};

// The ground level the firmware measures on this board: the first frame
// after power-on carries it (it is measured while that frame goes out).
std::uint32_t BoardGround(kxharness::Device& dev) {
    dev.PowerOn(kSignals);
    dev.machine().RunFor(kxsim::Microseconds(300));
    NextSetting.ChnEnable[0] = 1;
    // Its acquisition waits out the trigger's time-out (160 ms on row 0).
    const std::vector<kxharness::Frame> first = dev.TakeFrames(1, kxsim::Milliseconds(400));
    if (first.empty()) Fail("no frame after power-on");
    return std::uint32_t(first.front().Ground());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // data[0]: gap between bytes; data[1]: when the bytes start, in frame
    // times; the rest goes on the line. Kept short: each input runs the loop
    // for a few frames of simulated time.
    if (size < 2 || size > 256) return 0;
    static kxharness::Device dev;
    try {
        static const std::uint32_t ground = BoardGround(dev);
        dev.PowerOn(kSignals);
        // As after a first frame: the ground is known, so the trigger level
        // sits on the signal and the first acquisition triggers rather than
        // waiting out the trigger time-out (160 ms of simulated sampling per
        // input). The time-out is still reached where commands move the
        // level or the trigger channel off the signal.
        MesuredGndLevel = ground;
        dev.machine().RunFor(kxsim::Microseconds(300));  // start-up: defaults written
        // CH1 on from the start, so a frame is under way when the bytes come.
        NextSetting.ChnEnable[0] = 1;
        const kxsim::Tick gap = static_cast<kxsim::Tick>(data[0] % 16) * 2000;
        const kxsim::Tick start = dev.machine().Now() + static_cast<kxsim::Tick>(data[1] % 4) * kxsim::Milliseconds(20);
        const std::span<const std::uint8_t> bytes(data + 2, size - 2);
        const kxsim::Tick begin = dev.machine().Now();
        const kxsim::Tick end = begin + kxsim::Milliseconds(150);
        const kxsim::Tick lastIn = bytes.empty() ? begin : dev.machine().SendAt(start, bytes, gap);
        // Once every byte is in and handled, with every channel off in both
        // records, the loop does nothing but probe until a byte comes, and
        // none will: the rest of the run is cut, after the last frame has
        // left the transmitter. Looked at every few milliseconds.
        std::vector<kxharness::Frame> frames =
            dev.RunFor(std::min(end, lastIn + kxsim::Milliseconds(1)) - dev.machine().Now());
        while (dev.machine().Now() < end) {
            const bool idle = AllOff(Setting) && AllOff(NextSetting);
            const kxsim::Tick rest = end - dev.machine().Now();
            const std::vector<kxharness::Frame> more =
                dev.RunFor(std::min(rest, idle ? kxsim::Milliseconds(2) : kxsim::Milliseconds(5)));
            frames.insert(frames.end(), more.begin(), more.end());
            if (idle) break;
        }
        for (const kxharness::Frame& f : frames) {
            if (!f.TrailerOk()) Fail("a frame without its trailer");
            if (f.Channel() > 2) Fail("a frame with a channel above 2");
            if (f.TopIdx() > 4096) Fail("a frame with a window start above 4096");
        }
        if (!InRange(NextSetting) || !InRange(Setting)) Fail("settings out of range");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_device_loop: the device stopped: %s\n", e.what());
        std::abort();
    }
    return 0;
}
