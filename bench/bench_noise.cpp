// Line noise on the device-to-viewer line: how many intact frames the
// viewer's frame intake accepts, and how fast it regains framing.
//
// The device is the firmware on the simulated board (kalderix-sim's own
// Device) with its default signals and all three channels on; its frames go
// through kalderix-sim's LineNoise at each rate and kind and into the
// viewer's FrameIntake over the viewer tests' in-memory serial control
// (tests/viewer/support/MemoryPort.h). Every output byte keeps the index of
// the frame it came from, so an accepted frame is judged intact against the
// frame the device really sent.
//
// Figures per rate and kind:
//   intact     accepted frames equal to what the device sent, of all sent
//   damaged    accepted frames that differ from it (noise in the samples or
//              trailer that left byte 266 at 100: the frame has no checksum)
//   outages    runs of sent frames lost between two accepted ones
//   regain     bytes from the first disturbance of an outage to the end of
//              the next accepted frame (median, 90th percentile, worst), and
//              frames lost per outage (median, worst)
//   theory     (1 - rate)^267: the share of frames that no disturbance touches
//
// Then the same end to end: kalderix-sim --line-noise on its pseudo-terminal,
// the viewer's serial control and intake, frames accepted per second against
// the clean line.
//
// Optional first argument: how many times the recorded device stream is
// replayed per case (default 8).
// The simulator's headers before Qt's: they name a parameter "signals".
#include "harness/device.h"
#include "kalderix_sim/line_noise.h"
#include "kalderix_sim/options.h"
#include "kalderix_sim/program.h"

#include "CommPort.h"
#include "FrameIntake.h"
#include "MemoryPort.h"
#include "ModDef.h"
#include "PortScan.h"
#include "SerialControl.h"
#include "SerialLink.h"
#include "wire.h"

#include <QCoreApplication>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Result {
    long sent = 0, intact = 0, damaged = 0, disturbances = 0, outages = 0;
    std::vector<long> regainBytes, lostFrames;
};

long Percentile(std::vector<long> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

Result Run(const std::vector<kxharness::Frame>& frames, int replays, double rate, kxprog::NoiseKind kind,
           std::uint64_t seed) {
    Result r;
    kxprog::LineNoise noise(rate, kind, seed);
    ModDef m;
    MemoryPort port;
    // What the line delivered, byte by byte: the index of the sent frame each
    // byte belongs to (-1: inserted), and the disturbed positions.
    std::vector<long> origin;
    std::vector<long> disturbedAt;
    struct Accepted {
        long end;  // position after its last byte
        long frame;
        bool intact;
    };
    std::vector<Accepted> accepted;
    std::vector<const kxharness::Frame*> sentFrames;
    FrameIntake intake(m, port, [&] {});
    std::vector<std::uint8_t> out;

    auto take = [&] {
        // What the intake keeps when it accepts a frame: the slot's new Buf.
        std::array<const char*, ModDef::kSlots> before{};
        for (int c = 0; c < ModDef::kSlots; ++c) before[c] = m.Chn[c].Buf.constData();
        if (!intake.Step()) return false;
        for (int c = 0; c < ModDef::kSlots; ++c) {
            if (m.Chn[c].Buf.constData() == before[c] || !m.Chn[c].Valid) continue;
            const long end = long(port.taken);
            const long start = end - wire::kFrameLen;
            const long f = origin[std::size_t(start)];
            bool same = f >= 0 && origin[std::size_t(end - 1)] == f;
            if (same) {
                for (long i = start; i < end && same; ++i) same = origin[std::size_t(i)] == f;
                same = same &&
                       std::equal(sentFrames[std::size_t(f)]->bytes.begin(), sentFrames[std::size_t(f)]->bytes.end(),
                                  reinterpret_cast<const std::uint8_t*>(m.Chn[c].Buf.constData()));
            }
            accepted.push_back({end, f, same});
        }
        return true;
    };

    for (int rep = 0; rep < replays; ++rep) {
        for (const kxharness::Frame& fr : frames) {
            const long idx = long(sentFrames.size());
            sentFrames.push_back(&fr);
            ++r.sent;
            for (std::uint8_t b : fr.bytes) {
                out.clear();
                noise.Pass(b, out);
                const bool clean = out.size() == 1 && out[0] == b;
                if (!clean) disturbedAt.push_back(long(origin.size()));
                for (std::size_t i = 0; i < out.size(); ++i) {
                    origin.push_back(i == 0 || out.size() == 1 ? idx : -1);
                    port.rx.append(char(out[i]));
                }
            }
            // The port raises its event as bytes arrive; the intake handles
            // what waits, one frame or one searched byte per step.
            while (take()) {}
        }
    }
    r.disturbances = long(disturbedAt.size());
    for (const Accepted& a : accepted) (a.intact ? r.intact : r.damaged)++;

    // Outages: a disturbance that no accepted frame contains, up to the
    // next accepted frame; later disturbances before that frame belong to
    // the same outage.
    std::size_t ai = 0;
    long coveredUntil = -1;
    for (long p : disturbedAt) {
        if (p < coveredUntil) continue;
        while (ai < accepted.size() && accepted[ai].end <= p) ++ai;
        if (ai == accepted.size()) break;
        if (accepted[ai].end - wire::kFrameLen <= p) continue;  // inside an accepted frame: no framing lost
        ++r.outages;
        r.regainBytes.push_back(accepted[ai].end - p);
        long hit = origin[std::size_t(p)];
        for (long q = p; hit < 0 && q > 0; --q) hit = origin[std::size_t(q)];
        r.lostFrames.push_back(std::max(0L, accepted[ai].frame - hit));
        coveredUntil = accepted[ai].end;
    }
    return r;
}

// The same through the real programs: kalderix-sim at wall-clock speed with
// --line-noise, its pseudo-terminal opened by the viewer's serial control,
// frames taken in by the viewer's intake. Returns frames accepted per second
// (negative when the simulator did not start) and the simulator's summary.
double LiveRate(const std::string& sim, const char* rate, double seconds, std::string& summary) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return -1.0;
    const std::string secs = std::to_string(seconds + 1.0);
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // ends with the bench
        dup2(out[1], 1);
        dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        execl(sim.c_str(), sim.c_str(), "--ch1", "sine:1000:0.3", "--line-noise", rate, "--noise-seed", "7",
              "--seconds", secs.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    std::string tty;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (::poll(&p, 1, 5000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') tty += c;
    ::close(out[0]);
    double perSecond = -1.0;
    if (!tty.empty()) {
        ModDef m;
        m.InitDef();
        SerialControl port(NamedPortLister(QString::fromStdString(tty)));
        long frames = 0;
        FrameIntake intake(m, port, [&] { ++frames; });
        port.OnComm = [&] { intake.OnComm(); };
        // Every frame counts here, drawn or not.
        m.EnsmallRate = 2;
        m.SweepRate = 2;
        if (OpenComPort(port, 1)) {
            for (auto [code, v] : std::initializer_list<std::pair<int, int>>{{1, 1}, {5, 2}, {15, 768}, {20, 0}})
                SendCmd(port, code, v);
            const auto t0 = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(400))
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            const long f0 = frames;
            const auto t1 = std::chrono::steady_clock::now();
            while (std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count() < seconds - 0.4) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                QThread::msleep(1);
            }
            perSecond =
                double(frames - f0) / std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
        }
    }
    ::kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    char buf[2048];
    ssize_t n;
    summary.clear();
    while ((n = ::read(err[0], buf, sizeof buf)) > 0) summary.append(buf, std::size_t(n));
    ::close(err[0]);
    // The summary line: "... simulated s, N bytes to the viewer, ...".
    const std::size_t last = summary.rfind("kalderix-sim:");
    summary = last == std::string::npos ? std::string() : summary.substr(last);
    while (!summary.empty() && summary.back() == '\n') summary.pop_back();
    return perSecond;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int replays = argc > 1 ? std::atoi(argv[1]) : 0;
    if (replays < 1 || replays > 1000) replays = 8;

    // The device stream: kalderix-sim's default signals, the window's start
    // settings (Range 0.5ms/DIV, Magnify X 4), all three channels on.
    kxprog::Options defaults;
    std::array<kxsim::Signal, 3> inputs{kxprog::SignalOf(defaults.channel[0], 0),
                                        kxprog::SignalOf(defaults.channel[1], 1),
                                        kxprog::SignalOf(defaults.channel[2], 2)};
    kxharness::Device dev;
    dev.PowerOn(inputs);
    dev.machine().RunFor(kxsim::Microseconds(300));
    for (auto [c, v] : std::initializer_list<std::pair<int, int>>{{1, 1}, {5, 2}, {15, 768}, {20, 0}, {20, 1}, {20, 2}})
        dev.Command(c, v);
    const auto w0 = std::chrono::steady_clock::now();
    dev.TakeFrames(3, 5 * kxsim::kTicksPerSecond);  // the first frame runs before any ground measurement
    const std::vector<kxharness::Frame> frames = dev.TakeFrames(300, 60 * kxsim::kTicksPerSecond);
    const double recWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    if (frames.size() < 300) {
        std::printf("bench_noise: the device sent only %zu frames\n", frames.size());
        return 1;
    }
    std::printf("device stream: %zu frames of 267 bytes recorded in %.2f s, replayed %d times per case\n",
                frames.size(), recWall, replays);
    std::printf("%-8s %-8s %8s %9s %8s %9s %8s %8s %24s %12s\n", "rate", "kind", "sent", "intact", "theory", "damaged",
                "disturb", "outages", "regain bytes med/p90/max", "lost med/max");
    const std::array<kxprog::NoiseKind, 4> kinds = {kxprog::NoiseKind::Mixed, kxprog::NoiseKind::Corrupt,
                                                    kxprog::NoiseKind::Drop, kxprog::NoiseKind::Insert};
    for (double rate : {1e-4, 1e-3}) {
        for (kxprog::NoiseKind k : kinds) {
            const Result r = Run(frames, rate < 5e-4 ? replays * 4 : replays, rate, k, 1);
            std::printf("%-8g %-8s %8ld %8.2f%% %7.2f%% %8.3f%% %8ld %8ld %10ld/%ld/%ld %9ld/%ld\n", rate,
                        kxprog::NoiseKindName(k), r.sent, 100.0 * double(r.intact) / double(r.sent),
                        100.0 * std::pow(1.0 - rate, double(wire::kFrameLen)),
                        100.0 * double(r.damaged) / double(r.sent), r.disturbances, r.outages,
                        Percentile(r.regainBytes, 0.5), Percentile(r.regainBytes, 0.9), Percentile(r.regainBytes, 1.0),
                        Percentile(r.lostFrames, 0.5), Percentile(r.lostFrames, 1.0));
        }
    }

    // End to end through kalderix-sim --line-noise and the pseudo-terminal.
    std::string sim = qEnvironmentVariable("KX_BUILD_DIR").toStdString();
    if (sim.empty()) {
        std::string self = argv[0];
        const std::size_t slash = self.rfind('/');
        sim = slash == std::string::npos ? std::string("..") : self.substr(0, slash) + "/..";
    }
    sim += "/bin/kalderix-sim";
    if (access(sim.c_str(), X_OK) != 0) {
        std::printf("live: %s not found, skipped\n", sim.c_str());
        return 0;
    }
    std::printf("\nlive: kalderix-sim --line-noise RATE on its pseudo-terminal, CH1 only, 4 s each\n");
    std::printf("%-8s %12s %10s  %s\n", "rate", "frames/s", "vs clean", "kalderix-sim");
    double clean = 0.0;
    for (const char* rate : {"0", "0.0001", "0.001", "0.01"}) {
        std::string summary;
        const double fps = LiveRate(sim, rate, 4.0, summary);
        if (rate[0] == '0' && rate[1] == 0) clean = fps;
        std::printf("%-8s %12.2f %9.1f%%  %s\n", rate, fps, clean > 0 ? 100.0 * fps / clean : 0.0, summary.c_str());
    }
    return 0;
}
