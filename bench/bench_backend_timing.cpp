// The timing that differs between the two processor back ends, the firmware
// compiled for the PC and the flashed image on the simulated M4K core, with
// the same signals and commands, in one run:
//   - the frame period and the recording time (frame start after the last
//     frame's end) per sweep row, with a sine that triggers soon after the
//     pre-trigger fill;
//   - the trigger's time-out with a DC input (no edge) on every row, and
//     what one empty poll of the capture buffer costs on each back end: the
//     DC frame period less the triggered one, over the time-out's count of
//     polls (the converter's handler, which keeps running, is included; the
//     triggered wait itself, at most one signal period, is not taken off);
//     the PC build's against the image's as a ratio (goal: every row within
//     5 %);
//   - from switching CH1 on while no channel was on (the first acquisition,
//     with no ground measured yet, waits the time-out out) to the first
//     byte;
//   - from a command's last byte to the end of the first frame that shows it
//     (a new window start), sent at four points of the frame cycle.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness/device.h"
#include "image/image_processor.h"
#include "image_bench.h"
#include "trigger.h"
#include "wire.h"

namespace {

using kxharness::Device;
using kxharness::Frame;
using kxsim::Signal;
using kxsim::Tick;

double Ms(Tick t) { return kxsim::TicksToSeconds(t) * 1e3; }

struct Cycle {
    double period = 0, recording = 0;  // ms
};

// Frames after two that settle (the first runs before any ground
// measurement): the mean start-to-start period and end-to-start gap.
Cycle MeasureCycle(Device& dev, const Signal& ch1, int row, int frames) {
    dev.PowerOn({ch1, Signal::Dc(0.0), Signal::Dc(0.0)});
    // The image's UART is set up about 1 ms after reset; bytes before are lost.
    dev.machine().RunFor(kxsim::Milliseconds(2));
    dev.Command(wire::kCmdSweep, row);
    dev.Command(wire::kCmdChnOn, 0);
    dev.TakeFrames(2, 20 * kxsim::kTicksPerSecond);
    const auto got = dev.TakeFrames(static_cast<std::size_t>(frames), 60 * kxsim::kTicksPerSecond);
    Cycle c;
    if (got.size() < 2) return c;
    c.period = Ms(got.back().start - got.front().start) / static_cast<double>(got.size() - 1);
    for (std::size_t i = 1; i < got.size(); ++i) c.recording += Ms(got[i].start - got[i - 1].end);
    c.recording /= static_cast<double>(got.size() - 1);
    return c;
}

Signal TriggeringSine(int row) { return Signal::Sine(8.0 / (2048.0 * 0.8e-6 * (1 << row)), 1.0); }

// From the last byte of a window-start command, sent `phase` of a frame
// period after a frame's end, to the end of the first frame with that start.
std::vector<double> CommandToEffect(Device& dev, double periodMs) {
    dev.PowerOn({TriggeringSine(0), Signal::Dc(0.0), Signal::Dc(0.0)});
    dev.machine().RunFor(kxsim::Milliseconds(2));
    dev.Command(wire::kCmdChnOn, 0);
    dev.TakeFrames(2, 20 * kxsim::kTicksPerSecond);
    std::vector<double> out;
    int top = 896;
    for (double phase : {0.0, 0.25, 0.5, 0.75}) {
        dev.TakeFrames(1, 20 * kxsim::kTicksPerSecond);
        dev.machine().RunFor(kxsim::Milliseconds(phase * periodMs));
        top -= 16;
        const Tick sent = dev.Command(wire::kCmdDspTopIdx, top);
        for (int n = 0; n < 5; ++n) {
            const auto f = dev.TakeFrames(1, 20 * kxsim::kTicksPerSecond);
            if (f.empty()) break;
            if (f[0].TopIdx() == top) {
                out.push_back(Ms(f[0].end - sent));
                break;
            }
        }
    }
    return out;
}

// From the last byte of the command that switches CH1 on, with no channel
// on before, to the start of the first byte sent.
double FirstByteAfterSwitchingOn(Device& dev) {
    dev.PowerOn({Signal::Dc(0.3), Signal::Dc(0.0), Signal::Dc(0.0)});
    dev.machine().RunFor(kxsim::Milliseconds(20));
    const Tick sent = dev.Command(wire::kCmdChnOn, 0);
    kxsim::Machine& m = dev.machine();
    m.ClearTransmitted();
    if (!m.RunUntil([&m] { return !m.Transmitted().empty(); }, 2 * kxsim::kTicksPerSecond)) return -1.0;
    return Ms(m.Transmitted().front().start - sent);
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = FramesArgument(argc, argv, 4);
    const std::string path = BenchImagePath();

    kxsim::Machine& m = kxsim::Machine::Get();
    kxsim::ImageProcessor img(m.chip(), m.bus(), m.run());
    if (!LoadBenchImage(img, path)) return 1;
    Device dev(m);
    kxsim::ImageProcessor* const backEnds[2] = {nullptr, &img};
    const char* const names[2] = {"PC build", "image"};

    std::printf("PC build against the image (%s), %d frames a row\n", path.c_str(), frames);
    std::printf("%-4s %14s %14s %8s %16s %16s\n", "row", "period PC", "period image", "ratio", "recording PC",
                "recording image");
    Cycle sine[2][6];
    for (int row = 0; row < 6; ++row) {
        for (int b = 0; b < 2; ++b) {
            dev.UseImage(backEnds[b]);
            sine[b][row] = MeasureCycle(dev, TriggeringSine(row), row, frames);
        }
        std::printf("%-4d %12.2fms %12.2fms %8.3f %14.2fms %14.2fms\n", row, sine[0][row].period, sine[1][row].period,
                    sine[1][row].period / sine[0][row].period, sine[0][row].recording, sine[1][row].recording);
    }

    std::printf("DC input, the trigger times out after %d empty polls:\n", kIC2TimeOut);
    std::printf("%-4s %12s %12s %13s %13s %12s %12s %8s\n", "row", "period PC", "period image", "time-out PC",
                "time-out image", "a poll PC", "a poll image", "PC/image");
    double worst = 0;
    for (int row = 0; row < 6; ++row) {
        double dc[2], out[2];
        for (int b = 0; b < 2; ++b) {
            dev.UseImage(backEnds[b]);
            dc[b] = MeasureCycle(dev, Signal::Dc(0.3), row, frames).period;
            out[b] = dc[b] - sine[b][row].period;
        }
        const double ratio = out[0] / out[1];
        worst = std::max(worst, std::abs(ratio - 1.0));
        std::printf("%-4d %10.2fms %10.2fms %11.2fms %11.2fms %8.2f tk %8.2f tk %8.3f\n", row, dc[0], dc[1], out[0],
                    out[1], out[0] * 1e-3 * kxsim::kTicksPerSecond / kIC2TimeOut,
                    out[1] * 1e-3 * kxsim::kTicksPerSecond / kIC2TimeOut, ratio);
    }
    std::printf("time-out, PC build against the image: worst row %.2f %% off; goal within 5 %%: %.2f of it\n",
                100.0 * worst, worst / 0.05);

    double first[2];
    for (int b = 0; b < 2; ++b) {
        dev.UseImage(backEnds[b]);
        first[b] = FirstByteAfterSwitchingOn(dev);
    }
    std::printf(
        "CH1 switched on while no channel was on, command to the first byte: %.2f ms PC, %.2f ms image "
        "(PC/image %.3f)\n",
        first[0], first[1], first[0] / first[1]);

    for (int b = 0; b < 2; ++b) {
        dev.UseImage(backEnds[b]);
        const auto lat = CommandToEffect(dev, sine[b][0].period);
        std::printf("row 0, command to the end of the first frame showing it (%s):", names[b]);
        for (double l : lat) std::printf(" %.2f", l);
        if (!lat.empty()) std::printf(" ms; worst %.2f ms", *std::max_element(lat.begin(), lat.end()));
        std::printf("\n");
    }
    if (!img.Failure().empty()) {
        std::printf("image: %s\n", img.Failure().c_str());
        return 1;
    }
    dev.UseImage(nullptr);
    return 0;
}
