// How far ahead of real time kalderix-sim runs flat out in each state the
// device can be in: sweep rows 0 and 5, each with CH1 on and a sine that
// triggers, CH1 on and a DC input (every acquisition waits out the trigger's
// time-out), no channel on (the firmware probes the channels, nobody reads),
// and all three channels on; for the firmware compiled for the PC and for
// the flashed image on the simulated core. Goals: every cell at least 30x
// real time with the PC build, 10x with the image.
//
// Each cell is `kalderix-sim --fast` as its own process, told the row and
// the channels on its terminal as the viewer would tell it, its bytes read,
// ended after a while: the simulated seconds from the commands' arrival on
// its line to its end (its summary says both) over the wall time from
// writing them to the end of the process; the median of a few runs.
//
// Optional arguments: wall seconds a run (default 1), runs a cell (default
// 3).
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim_process.h"
#include "wire.h"

namespace {

struct State {
    const char* name;
    const char* ch1;  // --ch1, or nullptr for the default sine
    int channelsOn;   // CH1 .. CHn switched on
};

constexpr State kStates[] = {
    {"sine", nullptr, 1},
    {"DC input", "dc:0:0.3", 1},
    {"no channel on", nullptr, 0},
    {"three channels", nullptr, 3},
};
constexpr int kRows[] = {0, 5};
constexpr double kGoal[2] = {30.0, 10.0};  // PC build, image
const char* const kBackEnd[2] = {"PC build", "image"};

// Simulated seconds per wall second of one run; negative when it failed.
double Run(const std::string& sim, const std::string& image, const State& s, int row, double wall) {
    // Ended by the bench after `wall` seconds, or by itself after a bound
    // that a run this short never reaches.
    std::vector<std::string> args{"--fast", "--seconds", "1e6"};
    if (!image.empty()) args.insert(args.end(), {"--image", image});
    if (s.ch1) args.insert(args.end(), {"--ch1", s.ch1});
    kxbench::SimProcess p;
    if (!p.Start(sim, args)) return -1.0;
    std::vector<std::uint8_t> cmds = kxbench::Packet(wire::kCmdSweep, row);
    for (int c = 0; c < s.channelsOn; ++c) {
        const auto on = kxbench::Packet(wire::kCmdChnOn, c);
        cmds.insert(cmds.end(), on.begin(), on.end());
    }
    p.Send(cmds);
    const bool ended = p.Pump(kxbench::Clock::now() + std::chrono::duration_cast<kxbench::Clock::duration>(
                                                          std::chrono::duration<double>(wall)));
    const int status = p.End();
    if (ended || status != 128 + SIGTERM) return -1.0;
    if (s.channelsOn > 0 && p.Received() == 0) return -1.0;
    // An idle device runs far ahead of the wall clock: the stretch from the
    // commands' arrival on its line to the end is the state's own.
    const double total = p.SimulatedSeconds(), first = p.FirstByteAt();
    if (total <= 0 || first < 0 || first >= total) return -1.0;
    return (total - first) / p.WallSecondsSinceSent();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    if (!(seconds >= 0.1) || seconds > 100.0) seconds = 1.0;
    int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    if (runs < 1 || runs > 50) runs = 3;
    const std::string sim = kxbench::SimPath(argv[0]);
    if (access(sim.c_str(), X_OK) != 0) {
        std::printf("kalderix-sim: %s not found\n", sim.c_str());
        return 1;
    }
    const std::string image = KX_IMAGE_DIR "/main.hex";
    const std::string backEnd[2] = {"", image};

    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    std::printf("kalderix-sim --fast for %g wall s, simulated seconds per wall second, median of %d runs (%d cores)\n",
                seconds, runs, cores);
    std::printf("%-15s %3s  %9s %6s  %9s %6s\n", "state", "row", "PC build", "/30x", "image", "/10x");
    double worst[2] = {1e9, 1e9};
    bool ok = true;
    for (const State& s : kStates) {
        for (int row : kRows) {
            double cell[2];
            for (int b = 0; b < 2; ++b) {
                std::vector<double> v;
                for (int r = 0; r < runs; ++r) v.push_back(Run(sim, backEnd[b], s, row, seconds));
                cell[b] = *std::min_element(v.begin(), v.end()) < 0 ? -1.0 : Median(v);
                if (cell[b] < 0) ok = false;
                worst[b] = std::min(worst[b], cell[b] / kGoal[b]);
            }
            std::printf("%-15s %3d  %8.1fx %6.2f  %8.1fx %6.2f\n", s.name, row, cell[0], cell[0] / kGoal[0], cell[1],
                        cell[1] / kGoal[1]);
        }
    }
    for (int b = 0; b < 2; ++b)
        std::printf("worst cell, %s: %.2f of its goal of %.0fx\n", kBackEnd[b], worst[b], kGoal[b]);
    if (!ok) std::printf("a run failed (it did not start, send or end well)\n");
    return ok ? 0 : 1;
}
