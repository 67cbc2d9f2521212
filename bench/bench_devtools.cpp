// kalderix-sim as the firmware developer's bench, at the speed a user gets:
// the flashed image flat out (--fast) for a stretch of simulated time on row
// 0 with CH1 on, plain, with the logic trace (--vcd, the default signals),
// and with a debugger attached and running (a breakpoint and a watchpoint
// set that are never hit): simulated seconds per wall-clock second, against
// the goal of 10 with the trace on. Then the trace's size in each state of
// the device, against the default set's budget of 2 MB a simulated second.
//
// Usage: bench_devtools [seconds]    (default 8 simulated seconds a run)
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "devtools_support.h"

using namespace kxdevtest;

namespace {

constexpr double kVcdGoal = 10.0;                // simulated s per wall s with --vcd, row 0
constexpr double kBudget = 2.0e6;                // bytes of the default set per simulated s
constexpr std::uint32_t kNeverRun = 0xBFC00380;  // the boot exception vector: nothing goes there
// RAM between the end of .bss and the deepest the stack goes: nothing
// touches it, the start-up's clearing of .bss neither.
constexpr std::uint32_t kNeverWritten = 0x80001880;

using Commands = std::vector<std::pair<int, int>>;

struct Result {
    bool ok = false;
    double sim = 0, wall = 0;
    std::uint64_t vcdBytes = 0;
};

// kalderix-sim --image --fast for `seconds` with `extra` arguments and the
// commands written at its start; with `debugger` a client attaches once the
// image runs (which holds it), sets a breakpoint and a watchpoint that
// nothing reaches, and continues: the speed is then measured from the
// continue.
Result Run(std::vector<std::string> extra, const Commands& commands, double seconds, bool debugger = false,
           const std::string& vcd = "") {
    std::vector<std::string> args = {"--image", ImageHex(), "--fast", "--seconds", std::to_string(seconds)};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!vcd.empty()) args.insert(args.end(), {"--vcd", vcd});
    if (debugger) args.insert(args.end(), {"--gdb", "0"});
    auto t0 = Clock::now();
    Sim sim(args);
    Result r;
    if (sim.Pty().empty()) {
        std::printf("  kalderix-sim did not start: %s\n", sim.proc().Err().c_str());
        return r;
    }
    Port port(sim.Pty());
    for (const auto& [code, value] : commands) port.Send(code, value);
    double skipped = 0;
    std::unique_ptr<RspClient> gdb;
    if (debugger) {
        gdb = std::make_unique<RspClient>(sim.Port());
        char z0[40], z2[40];
        std::snprintf(z0, sizeof z0, "Z0,%08x,4", kNeverRun);
        std::snprintf(z2, sizeof z2, "Z2,%08x,4", kNeverWritten);
        if (gdb->Ask("?").substr(0, 3) != "T05" || gdb->Ask(z0) != "OK" || gdb->Ask(z2) != "OK") {
            std::printf("  the debugger could not set its points\n");
            return r;
        }
        std::uint64_t cycles = 0;
        NumberAfter(Unhex(gdb->Ask("qRcmd," + Hex("cycles"))), "cycles since reset:", cycles);
        skipped = static_cast<double>(cycles) / 40e6;
        t0 = Clock::now();
        gdb->SendRaw(Packet("c"));
    }
    // The terminal is read as a viewer reads it, so nothing backs up.
    const auto limit = Clock::now() + std::chrono::seconds(120);
    while (sim.proc().Alive() && Clock::now() < limit) {
        port.ReadFor(50);
        if (gdb && gdb->Read(0).find("$T") != std::string::npos) {
            std::printf("  the target stopped: a point was reached\n");
            return r;
        }
    }
    const auto t1 = Clock::now();
    if (sim.proc().Wait(1000) != 0) {
        std::printf("  kalderix-sim ended with an error: %s\n", sim.proc().Err().c_str());
        return r;
    }
    r.ok = true;
    r.sim = seconds - skipped;
    r.wall = std::chrono::duration<double>(t1 - t0).count();
    struct stat st {};
    if (!vcd.empty() && stat(vcd.c_str(), &st) == 0) r.vcdBytes = static_cast<std::uint64_t>(st.st_size);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 && std::atof(argv[1]) >= 1 ? std::atof(argv[1]) : 8.0;
    std::printf("image %s flat out, %.0f simulated s a run\n", ImageHex().c_str(), seconds);
    const std::pair<const char*, Commands> speedStates[] = {
        {"row 0, CH1 on", {{20, 0}}},  // the sweep starts on row 0
        {"every channel off (the probe loop spins: the slowest state)", {}},
    };
    bool met = true;
    for (const auto& [name, commands] : speedStates) {
        const Result plain = Run({}, commands, seconds);
        const Result traced = Run({}, commands, seconds, false, TempPath("speed.vcd"));
        const Result attached = Run({}, commands, seconds, true);
        if (!plain.ok || !traced.ok || !attached.ok) return 1;
        std::printf("%s, simulated s per wall s:\n", name);
        std::printf("  no debugger, no trace:       %6.1f\n", plain.sim / plain.wall);
        std::printf("  --vcd (the default signals): %6.1f: %.2f of the goal of %.0f\n", traced.sim / traced.wall,
                    traced.sim / traced.wall / kVcdGoal, kVcdGoal);
        std::printf("  a debugger attached, running with a breakpoint and a watchpoint set: %6.1f\n",
                    attached.sim / attached.wall);
        met = met && traced.sim / traced.wall >= 1.0 && attached.sim / attached.wall >= 1.0;
    }
    if (!met) std::printf("  behind real time somewhere above\n");

    struct State {
        const char* name;
        std::vector<std::string> args;
        Commands commands;
    };
    const State states[] = {
        {"every channel off", {}, {}},
        {"row 0, CH1 on (1 kHz sine)", {}, {{20, 0}}},
        {"row 0, all three channels on", {}, {{20, 0}, {20, 1}, {20, 2}}},
        {"row 0, CH1 on a DC input (every frame times out)", {"--ch1", "dc:0:0.3"}, {{20, 0}}},
        {"row 0, CH1 held", {}, {{20, 0}, {32, 1}}},
        {"row 5, CH1 on", {}, {{1, 5}, {20, 0}}},
        {"row 0, CH1 on, three 20 kHz sines",
         {"--ch1", "sine:20000:1", "--ch2", "sine:20000:1", "--ch3", "sine:20000:1"},
         {{20, 0}}},
    };
    std::printf("the trace's default set (%s):\n",
                "U1TX, U1RX, RA3, IC2_CAPTURE, ISR_UART, ISR_CT, CH1..CH3, THRESHOLD, BIAS");
    double worst = 0;
    for (const State& s : states) {
        const Result r = Run(s.args, s.commands, 2.0, false, TempPath("state.vcd"));
        if (!r.ok) return 1;
        const double perSecond = static_cast<double>(r.vcdBytes) / r.sim;
        if (perSecond > worst) worst = perSecond;
        std::printf("  %-52s %7.3f MB per simulated s\n", s.name, perSecond / 1e6);
    }
    std::printf("largest against the budget of %.0f MB a simulated second: %.2f\n", kBudget / 1e6, worst / kBudget);
    return 0;
}
