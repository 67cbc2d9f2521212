// Real time held on a busy machine: kalderix-sim at wall-clock pace, row 0,
// CH1 on with a sine, its steady-state frame rate on its terminal while the
// machine is otherwise idle, and again beside twice as many busy processes
// as there are cores (at normal priority, started and ended here), for the
// PC build and the image, on every core this process may use and on two of
// them. Goal: the busy machine's rate at least 99.5 % of the idle one's.
//
// The rate is taken from the times at which frame ends arrive (every 267th
// byte from the first): frames counted in the window over the time from the
// first frame end in it to the last.
//
// Optional arguments: seconds of each window (default 8), of the settling
// before it (default 2).
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim_process.h"
#include "wire.h"

namespace {

constexpr double kGoal = 0.995;

// `n` processes that spin at normal priority until ended, or `bound` seconds
// at the latest; all on `cpus`.
class Busy {
public:
    Busy(int n, const cpu_set_t& cpus, unsigned bound) {
        for (int i = 0; i < n; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                sched_setaffinity(0, sizeof cpus, &cpus);
                alarm(bound);
                volatile std::uint64_t x = 0;
                for (;;) x = x + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~Busy() {
        for (pid_t p : pids_) ::kill(p, SIGKILL);
        for (pid_t p : pids_) waitpid(p, nullptr, 0);
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    std::size_t Count() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

// Frames a wall second in the window after `settle`; negative when the run
// failed.
double FrameRate(const std::string& sim, const std::string& image, double settle, double window) {
    std::vector<std::string> args;
    if (!image.empty()) args = {"--image", image};
    kxbench::SimProcess p;
    if (!p.Start(sim, args)) return -1.0;
    std::vector<std::uint8_t> cmds = kxbench::Packet(wire::kCmdSweep, 0);
    const auto on = kxbench::Packet(wire::kCmdChnOn, 0);
    cmds.insert(cmds.end(), on.begin(), on.end());
    p.Send(cmds);
    const auto t0 = kxbench::Clock::now();
    const auto from = t0 + std::chrono::duration_cast<kxbench::Clock::duration>(std::chrono::duration<double>(settle));
    const auto to = from + std::chrono::duration_cast<kxbench::Clock::duration>(std::chrono::duration<double>(window));
    std::size_t bytes = 0, frames = 0;
    kxbench::Clock::time_point first{}, last{};
    p.Pump(to, [&](std::size_t n, kxbench::Clock::time_point at) {
        const std::size_t before = bytes / wire::kFrameLen;
        bytes += n;
        if (bytes / wire::kFrameLen == before || at < from) return;
        if (frames == 0) first = at;
        last = at;
        frames += bytes / wire::kFrameLen - before;
    });
    p.End();
    if (frames < 3) return -1.0;
    // Frames whose ends came after the first one counted.
    return static_cast<double>(frames - 1) / std::chrono::duration<double>(last - first).count();
}

}  // namespace

int main(int argc, char** argv) {
    double window = argc > 1 ? std::atof(argv[1]) : 8.0;
    if (!(window >= 2.0) || window > 600.0) window = 8.0;
    double settle = argc > 2 ? std::atof(argv[2]) : 2.0;
    if (!(settle >= 0.5) || settle > 60.0) settle = 2.0;
    const std::string sim = kxbench::SimPath(argv[0]);
    if (access(sim.c_str(), X_OK) != 0) {
        std::printf("kalderix-sim: %s not found\n", sim.c_str());
        return 1;
    }
    const std::string backEnd[2] = {"", KX_IMAGE_DIR "/main.hex"};
    const char* const name[2] = {"PC build", "image"};

    cpu_set_t all;
    CPU_ZERO(&all);
    if (sched_getaffinity(0, sizeof all, &all) != 0) return 1;
    // Two of them: the first two this process may use.
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int c = 0, n = 0; c < CPU_SETSIZE && n < 2; ++c)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &two);
            ++n;
        }

    std::printf("kalderix-sim at wall-clock pace, row 0, CH1 on: frames a second over %.0f s after %.0f s\n", window,
                settle);
    bool ok = true;
    for (const cpu_set_t* cpus : {&all, &two}) {
        const int cores = CPU_COUNT(cpus);
        if (cpus == &two && cores == CPU_COUNT(&all)) break;
        // This process and the simulator it starts on those cores only.
        sched_setaffinity(0, sizeof *cpus, cpus);
        for (int b = 0; b < 2; ++b) {
            const double idle = FrameRate(sim, backEnd[b], settle, window);
            double busy;
            std::size_t spinners;
            {
                Busy load(2 * cores, *cpus, static_cast<unsigned>(settle + window + 30));
                spinners = load.Count();
                busy = FrameRate(sim, backEnd[b], settle, window);
            }
            if (idle < 0 || busy < 0) {
                std::printf("  %d cores, %s: a run failed (no frames)\n", cores, name[b]);
                ok = false;
                continue;
            }
            std::printf(
                "  %2d cores, %-8s idle %.3f, beside %zu busy processes %.3f frames a second: %.4f of idle "
                "(goal %.3f: %.3f of it)\n",
                cores, name[b], idle, spinners, busy, busy / idle, kGoal, busy / idle / kGoal);
        }
    }
    sched_setaffinity(0, sizeof all, &all);
    return ok ? 0 : 1;
}
