// Speed of the simulated machine: simulated seconds per wall-clock second
// with CH1 on, at the fastest and the slowest sweep row, against the goals
// (20x real time on row 0, 50x on row 5).
//
// Two ways, each measured several times in this run and given as the median
// and the minimum:
//   - the firmware's main loop on the simulated board in this process;
//   - kalderix-sim --fast as its own process on its pseudo-terminal, told
//     CH1 on and the row like the viewer would, its frames read and thrown
//     away; the wall time runs from the start of the process to its end, so
//     its runs are four times as long, to keep the start-up (an idle device
//     until the commands are in) a small part.
//
// Optional first argument: simulated seconds per run in this process
// (default 2).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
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

std::vector<std::uint8_t> Packet(int code, int value) {
    return {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(value & 0xFF),
            static_cast<std::uint8_t>((value >> 8) & 0xFF), 255};
}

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
// wall second, or a negative value when it did not start, send or end well.
double AsProcess(const std::string& sim, int row, double simSeconds) {
    int out[2];
    if (pipe(out) != 0) return -1.0;
    const std::string secs = std::to_string(simSeconds);
    const auto w0 = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) return -1.0;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // ends with the bench
        dup2(out[1], 1);
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 2);
        ::close(out[0]);
        execl(sim.c_str(), sim.c_str(), "--fast", "--seconds", secs.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(out[1]);
    std::string tty;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (::poll(&p, 1, 5000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') tty += c;
    long received = 0;
    const int fd = tty.empty() ? -1 : ::open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        termios tio{};
        if (tcgetattr(fd, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(fd, TCSANOW, &tio);
        }
        std::vector<std::uint8_t> cmds = Packet(kCmdSweep, row);
        const std::vector<std::uint8_t> on = Packet(kCmdChnOn, 0);
        cmds.insert(cmds.end(), on.begin(), on.end());
        (void)!::write(fd, cmds.data(), cmds.size());
        // Read until the simulator has ended (its standard output closes).
        std::uint8_t buf[4096];
        pollfd fds[2] = {{fd, POLLIN, 0}, {out[0], POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, 10000) <= 0) break;
            if (fds[0].revents & POLLIN) {
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n > 0) received += n;
            }
            if (fds[1].revents & (POLLIN | POLLHUP)) {
                if (::read(out[0], buf, sizeof buf) <= 0) break;
            }
        }
    }
    int status = 0;
    if (fd < 0) ::kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
    const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
    if (fd >= 0) ::close(fd);
    ::close(out[0]);
    if (fd < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || received == 0) return -1.0;
    return simSeconds / wall;
}

std::string SimPath(const char* argv0) {
    if (const char* dir = std::getenv("KX_BUILD_DIR"); dir && *dir) return std::string(dir) + "/bin/kalderix-sim";
    const std::string self = argv0;
    const std::size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string("..") : self.substr(0, slash) + "/..") + "/bin/kalderix-sim";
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

    const std::string sim = SimPath(argv[0]);
    if (access(sim.c_str(), X_OK) != 0) {
        std::printf("kalderix-sim --fast: %s not found\n", sim.c_str());
        return 1;
    }
    std::printf(
        "kalderix-sim --fast, %d runs per row of %.1f simulated s, wall time from start to end of the process:\n",
        kProcessRuns, 4 * simSeconds);
    for (int i = 0; i < 2; ++i) {
        std::vector<double> runs;
        for (int r = 0; r < kProcessRuns; ++r) runs.push_back(AsProcess(sim, kRows[i], 4 * simSeconds));
        ok = Report("kalderix-sim", kRows[i], kGoal[i], runs) && ok;
    }
    return ok ? 0 : 1;
}
