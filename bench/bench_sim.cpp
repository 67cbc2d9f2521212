// Speed of the simulated machine: simulated seconds per wall-clock second
// with CH1 on, at the fastest and the slowest sweep row, against the goals
// (20x real time on row 0, 50x on row 5).
//
// Two ways, each measured several times in this run and given as the median
// and the minimum:
//   - the firmware's main loop on the simulated board in this process;
//   - kalderix-sim --fast as its own process on its pseudo-terminal, told
//     CH1 on and the row like the viewer would, its frames read and thrown
//     away; from the commands' arrival to the end of the process (its runs
//     four times as long).
//
// Optional first argument: simulated seconds per run in this process
// (default 2).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "settings.h"
#include "machine/machine.h"
#include "sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRows[] = {0, 5};
constexpr double kGoal[] = {20.0, 50.0};
constexpr int kInProcessRuns = 9;
constexpr int kProcessRuns = 5;

struct Figures {
    double median = 0.0, minimum = 0.0;
};

Figures Summarise(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return {};
    return {v[v.size() / 2], v.front()};
}

using kxbench::Packet;

// The firmware's main loop in this process. Returns simulated seconds per
// wall second, or a negative value when nothing was sent.
double InProcess(int row, double simSeconds) {
    kxsim::Machine& m = kxsim::Machine::Get();
    m.Reset();
    kxsim::InstallFirmware(m);
    m.SetChannel(0, kxsim::Signal::Sine(1000.0, 1.0));
    m.SetChannel(1, kxsim::Signal::Square(2500.0, 0.5));
    m.StartFirmware();
    m.RunFor(kxsim::Milliseconds(1));  // start-up
    std::vector<std::uint8_t> cmds = Packet(kCmdSweep, row);
    const std::vector<std::uint8_t> on = Packet(kCmdChnOn, 0);
    cmds.insert(cmds.end(), on.begin(), on.end());
    m.Send(cmds);
    m.RunFor(kxsim::Milliseconds(5));
    m.ClearTransmitted();

    const auto w0 = Clock::now();
    m.RunFor(static_cast<kxsim::Tick>(simSeconds * kxsim::kTicksPerSecond));
    const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
    const bool sent = !m.Transmitted().empty();
    m.Reset();
    return sent ? simSeconds / wall : -1.0;
}

// kalderix-sim --fast --seconds simSeconds. Returns simulated seconds per
// wall second from the commands' arrival on its line (its summary says
// when; an idle device runs far ahead before they come) to its end, over
// the wall time from writing them; negative when it did not start, send or
// end well.
double AsProcess(const std::string& sim, int row, double simSeconds) {
    kxbench::SimProcess p;
    if (!p.Start(sim, {"--fast", "--seconds", std::to_string(simSeconds)})) return -1.0;
    std::vector<std::uint8_t> cmds = Packet(kCmdSweep, row);
    const std::vector<std::uint8_t> on = Packet(kCmdChnOn, 0);
    cmds.insert(cmds.end(), on.begin(), on.end());
    p.Send(cmds);
    const bool ended = p.Pump(kxbench::Clock::now() + std::chrono::seconds(static_cast<long>(simSeconds) + 60));
    const int status = p.End();
    const double total = p.SimulatedSeconds(), first = p.FirstByteAt();
    if (!ended || status != 0 || p.Received() == 0 || first < 0 || first >= total) return -1.0;
    return (total - first) / p.WallSecondsSinceSent();
}

bool Report(const char* what, int row, double goal, const std::vector<double>& runs) {
    if (std::any_of(runs.begin(), runs.end(), [](double r) { return r < 0.0; })) {
        std::printf("  row %d: %s failed (no frames, or the program did not run)\n", row, what);
        return false;
    }
    const Figures f = Summarise(runs);
    std::printf("  row %d: median %7.2fx real time, minimum %7.2fx; goal %2.0fx: median %.2f of it, minimum %.2f\n",
                row, f.median, f.minimum, goal, f.median / goal, f.minimum / goal);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    double simSeconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    if (!(simSeconds >= 0.1) || simSeconds > 1000.0) simSeconds = 2.0;
    bool ok = true;

    std::printf("simulated seconds per wall second, CH1 on\n");
    std::printf("firmware main loop in this process, %d runs per row of %.1f simulated s:\n", kInProcessRuns,
                simSeconds);
    for (int i = 0; i < 2; ++i) {
        std::vector<double> runs;
        for (int r = 0; r < kInProcessRuns; ++r) runs.push_back(InProcess(kRows[i], simSeconds));
        ok = Report("the firmware", kRows[i], kGoal[i], runs) && ok;
    }

    const std::string sim = kxbench::SimPath(argv[0]);
    if (access(sim.c_str(), X_OK) != 0) {
        std::printf("kalderix-sim --fast: %s not found\n", sim.c_str());
        return 1;
    }
    std::printf(
        "kalderix-sim --fast, %d runs per row of %.1f simulated s, from the commands to the end of the process:\n",
        kProcessRuns, 4 * simSeconds);
    for (int i = 0; i < 2; ++i) {
        std::vector<double> runs;
        for (int r = 0; r < kProcessRuns; ++r) runs.push_back(AsProcess(sim, kRows[i], 4 * simSeconds));
        ok = Report("kalderix-sim", kRows[i], kGoal[i], runs) && ok;
    }
    return ok ? 0 : 1;
}
