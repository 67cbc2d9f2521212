// Speed of the simulated machine: the firmware's main loop flat out on the
// simulated board, one channel on, at the fastest and the slowest sweep row.
// Prints simulated seconds per wall-clock second (above 1 the simulation
// keeps up with the real device) and register accesses per wall second.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sim.h"

namespace {

struct Result {
    double simPerWall;
    double accessesPerSecond;
    std::size_t bytesSent;
};

Result Measure(int row, double simSeconds) {
    kxsim::Machine& m = kxsim::Machine::Get();
    m.Reset();
    kxsim::InstallFirmware(m);
    m.SetChannel(0, kxsim::Signal::Sine(1000.0, 1.0));
    m.SetChannel(1, kxsim::Signal::Square(2500.0, 0.5));
    m.StartFirmware();
    m.RunFor(kxsim::Milliseconds(1));  // start-up
    m.Send({1, static_cast<std::uint8_t>(row), 0, 255, 20, 0, 0, 255});
    m.RunFor(kxsim::Milliseconds(5));
    m.ClearTransmitted();

    const std::uint64_t a0 = m.Accesses();
    const auto w0 = std::chrono::steady_clock::now();
    m.RunFor(static_cast<kxsim::Tick>(simSeconds * kxsim::kTicksPerSecond));
    const auto w1 = std::chrono::steady_clock::now();
    const double wall = std::chrono::duration<double>(w1 - w0).count();
    Result r{simSeconds / wall, static_cast<double>(m.Accesses() - a0) / wall, m.Transmitted().size()};
    m.Reset();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    // Optional first argument: simulated seconds per row (anything else: 2).
    double simSeconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    if (!(simSeconds > 0.0) || simSeconds > 1000.0) simSeconds = 2.0;
    std::printf("simulated seconds per wall second, firmware main loop flat out, %.1f s simulated per row\n",
                simSeconds);
    for (int row : {0, 5}) {
        const Result r = Measure(row, simSeconds);
        std::printf("sweep row %d: %.2f simulated s / wall s (%.1f M register accesses / s, %zu bytes sent)\n", row,
                    r.simPerWall, r.accessesPerSecond / 1e6, r.bytesSent);
    }
    return 0;
}
