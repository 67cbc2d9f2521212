// The flashed image on the simulated M4K core: what its interrupt handlers
// cost in core cycles, how late they are entered, how deep its stack goes,
// and how fast the simulator runs it (simulated seconds per wall-clock
// second; the goal is at least real time on row 0).
//
// Row 0 runs with command packets arriving back to back, so the serial
// handler's receive entries meet the converter's handler nesting on top.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness/device.h"
#include "image/image_processor.h"
#include "image_bench.h"

namespace {

constexpr unsigned kAdcVector = 23, kUartVector = 32;
constexpr unsigned kStaticStackBytes = 272;  // the image checker's call-graph figure
constexpr unsigned kRxDepth = 4;             // receive buffer depth the simulated UART has

struct RowRun {
    double sim = 0, wall = 0;
    // The same without the two frames that settle (the first times out: no
    // ground has been measured yet).
    double steadySim = 0, steadyWall = 0;
    std::size_t frames = 0;
};

// CH1 gets a sine that triggers soon after the pre-trigger fill, or with
// `flat` a DC level: every frame then waits out the trigger's time-out.
RowRun RunRow(kxharness::Device& dev, int row, int frames, bool withCommands, bool flat = false) {
    const double ts = 0.8e-6 * (1 << row);
    dev.PowerOn({flat ? kxsim::Signal::Dc(0.3) : kxsim::Signal::Sine(8.0 / (2048.0 * ts), 1.0), kxsim::Signal::Dc(0.0),
                 kxsim::Signal::Dc(0.0)});
    // Start-up first: bytes that come before main has set up the UART are
    // lost, as on the board.
    dev.machine().RunFor(kxsim::Milliseconds(2));
    dev.Command(1, row);
    dev.Command(20, 0);
    const auto wall0 = std::chrono::steady_clock::now();
    const kxsim::Tick sim0 = dev.machine().Now();
    dev.TakeFrames(2, 10 * kxsim::kTicksPerSecond);
    const auto wall1 = std::chrono::steady_clock::now();
    const kxsim::Tick sim1 = dev.machine().Now();
    RowRun r;
    for (int n = 0; n < frames; ++n) {
        if (withCommands)
            for (int k = 0; k < 8; ++k) dev.Command(40, 128);  // ground level, harmless while the loop runs
        r.frames += dev.TakeFrames(1, 10 * kxsim::kTicksPerSecond).size();
    }
    const auto wall2 = std::chrono::steady_clock::now();
    r.wall = std::chrono::duration<double>(wall2 - wall0).count();
    r.sim = kxsim::TicksToSeconds(dev.machine().Now() - sim0);
    r.steadyWall = std::chrono::duration<double>(wall2 - wall1).count();
    r.steadySim = kxsim::TicksToSeconds(dev.machine().Now() - sim1);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = FramesArgument(argc, argv, 8);
    const std::string path = BenchImagePath();

    kxsim::Machine& m = kxsim::Machine::Get();
    kxsim::ImageProcessor img(m.chip(), m.bus(), m.run());
    if (!LoadBenchImage(img, path)) return 1;
    kxharness::Device dev(m);
    dev.UseImage(&img);

    std::printf("image %s, %d frames a row\n", path.c_str(), frames);
    unsigned stack = 0;
    for (int row : {0, 5}) {
        const RowRun r = RunRow(dev, row, frames, row == 0);
        if (!img.Failure().empty()) {
            std::printf("row %d: %s\n", row, img.Failure().c_str());
            return 1;
        }
        const double cycles = r.sim * kxsim::kTicksPerSecond;
        const auto& adc = img.Profile(kAdcVector);
        const auto& uart = img.Profile(kUartVector);
        std::printf("row %d: %zu frames, %.3f simulated s in %.3f wall s: %.2f simulated s per wall s\n", row, r.frames,
                    r.sim, r.wall, r.sim / r.wall);
        std::printf("  without the two frames that settle (the first times out): %.2f simulated s per wall s\n",
                    r.steadySim / r.steadyWall);
        if (adc.entries > 0)
            std::printf(
                "  ADC handler: %llu entries, %.1f cycles each (vector to eret, max %llu), %.1f %% of the "
                "processor\n",
                static_cast<unsigned long long>(adc.entries), double(adc.cycles) / double(adc.entries),
                static_cast<unsigned long long>(adc.maxCycles), 100.0 * double(adc.cycles) / cycles);
        // The converter's interrupt comes every 256 cycles on row 0, twice as
        // far apart on every row after it.
        if (adc.entries > 0)
            std::printf("  ADC handler against its interrupt period of %d cycles: %.1f %% while acquiring\n",
                        256 << row, 100.0 * double(adc.cycles) / double(adc.entries) / double(256 << row));
        if (uart.entries > 0)
            std::printf("  UART handler: %llu entries, %.1f cycles each without nested handlers (max %llu)\n",
                        static_cast<unsigned long long>(uart.entries), double(uart.cycles) / double(uart.entries),
                        static_cast<unsigned long long>(uart.maxCycles));
        for (unsigned v : {kAdcVector, kUartVector}) {
            const auto& p = img.Profile(v);
            if (p.entries == 0) continue;
            std::printf(
                "  interrupt latency, vector %u: %.1f cycles mean, %llu worst (request offered to the "
                "vector's first instruction)\n",
                v, double(p.latencySum) / double(p.entries), static_cast<unsigned long long>(p.maxLatency));
        }
        const double byteTicks = 10.0 * static_cast<double>(m.chip().uart.BitTicks());
        std::printf("  UART receive: worst entry delay %llu cycles = %.3f byte times (buffer depth %u bytes)\n",
                    static_cast<unsigned long long>(img.RxWorstDelay()), double(img.RxWorstDelay()) / byteTicks,
                    kRxDepth);
        if (img.StackHighWater() > stack) stack = img.StackHighWater();
    }
    {
        const RowRun r = RunRow(dev, 0, frames, false, true);
        std::printf("row 0 with a DC input (every frame times out): %zu frames, %.2f simulated s per wall s\n",
                    r.frames, r.sim / r.wall);
    }
    std::printf("stack high-water mark: %u bytes (static figure %u bytes): ratio %.2f\n", stack, kStaticStackBytes,
                double(stack) / kStaticStackBytes);
    dev.UseImage(nullptr);
    return 0;
}
