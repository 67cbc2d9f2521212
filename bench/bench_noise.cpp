// Line noise on the device-to-viewer line: how many intact frames the
// viewer's frame intake accepts, and how fast it regains framing.
//
// The device is the firmware on the simulated board (kalderix-sim's own
// Device) with its default signals and all three channels on; its frames go
// through kalderix-sim's LineNoise at each rate and kind and into the
// viewer's FrameIntake over an in-memory serial control. Every output byte
// keeps the index of the frame it came from, so an accepted frame is judged
// intact against the frame the device really sent.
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
// Optional first argument: how many times the recorded device stream is
// replayed per case (default 8).
// The simulator's headers before Qt's: they name a parameter "signals".
#include "kalderix_sim/device.h"
#include "kalderix_sim/line_noise.h"
#include "kalderix_sim/options.h"
#include "kalderix_sim/program.h"

#include "CommPort.h"
#include "FrameIntake.h"
#include "ModDef.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

class MemPort : public CommPort {
public:
    QByteArray rx;
    qsizetype consumed = 0;  // bytes read by intake so far
    void SetCommPort(int) override {}
    int CommPortNumber() const override { return 1; }
    void SetSettings(const QString&) override {}
    void SetPortOpen(bool) override {}
    bool PortOpen() const override { return true; }
    void SetInputMode(int) override {}
    void SetRThreshold(int) override {}
    void SetInBufferCount(int) override {}
    int InBufferCount() const override { return int(rx.size() - head_); }
    void SetInputLen(int n) override { len_ = n; }
    int InputLen() const override { return len_; }
    QByteArray Input() override {
        const qsizetype take = std::min<qsizetype>(len_, rx.size() - head_);
        QByteArray out = rx.mid(head_, take);
        head_ += take;
        consumed += take;
        if (head_ > (1 << 20)) {
            rx.remove(0, head_);
            head_ = 0;
        }
        return out;
    }
    void SetOutput(const QByteArray&) override {}
    void SetDTREnable(bool) override {}
    void SetRTSEnable(bool) override {}
    int CommEvent() const override { return kEvReceive; }

private:
    qsizetype head_ = 0;
    int len_ = 1;
};

struct Result {
    long sent = 0, intact = 0, damaged = 0, disturbances = 0, outages = 0;
    std::vector<long> regainBytes, lostFrames;
};

long Percentile(std::vector<long> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

Result Run(const std::vector<kxprog::Frame>& frames, int replays, double rate, kxprog::NoiseKind kind,
           std::uint64_t seed) {
    Result r;
    kxprog::LineNoise noise(rate, kind, seed);
    ModDef m;
    MemPort port;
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
    std::vector<const kxprog::Frame*> sentFrames;
    FrameIntake intake(m, port, [&] {});
    std::vector<std::uint8_t> out;

    auto take = [&] {
        // What the intake keeps when it accepts a frame: the slot's new Buf.
        std::array<const char*, ModDef::kSlots> before{};
        for (int c = 0; c < ModDef::kSlots; ++c) before[c] = m.Chn[c].Buf.constData();
        if (!intake.Step()) return false;
        for (int c = 0; c < ModDef::kSlots; ++c) {
            if (m.Chn[c].Buf.constData() == before[c] || !m.Chn[c].Valid) continue;
            const long end = long(port.consumed);
            const long start = end - 267;
            const long f = origin[std::size_t(start)];
            bool same = f >= 0 && origin[std::size_t(end - 1)] == f;
            if (same) {
                for (long i = start; i < end && same; ++i) same = origin[std::size_t(i)] == f;
                same = same && std::equal(sentFrames[std::size_t(f)]->bytes.begin(),
                                          sentFrames[std::size_t(f)]->bytes.end(),
                                          reinterpret_cast<const std::uint8_t*>(m.Chn[c].Buf.constData()));
            }
            accepted.push_back({end, f, same});
        }
        return true;
    };

    for (int rep = 0; rep < replays; ++rep) {
        for (const kxprog::Frame& fr : frames) {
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
            while (take()) {
            }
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
        if (accepted[ai].end - 267 <= p) continue;  // inside an accepted frame: no framing lost
        ++r.outages;
        r.regainBytes.push_back(accepted[ai].end - p);
        long hit = origin[std::size_t(p)];
        for (long q = p; hit < 0 && q > 0; --q) hit = origin[std::size_t(q)];
        r.lostFrames.push_back(std::max(0L, accepted[ai].frame - hit));
        coveredUntil = accepted[ai].end;
    }
    return r;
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
    kxprog::Device dev;
    dev.PowerOn(inputs);
    dev.machine().RunFor(kxsim::Microseconds(300));
    for (auto [c, v] : std::initializer_list<std::pair<int, int>>{{1, 1}, {5, 2}, {15, 768}, {20, 0}, {20, 1}, {20, 2}})
        dev.Command(c, v);
    const auto w0 = std::chrono::steady_clock::now();
    dev.TakeFrames(3, 5 * kxsim::kTicksPerSecond);  // the first frame runs before any ground measurement
    const std::vector<kxprog::Frame> frames = dev.TakeFrames(300, 60 * kxsim::kTicksPerSecond);
    const double recWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    if (frames.size() < 300) {
        std::printf("bench_noise: the device sent only %zu frames\n", frames.size());
        return 1;
    }
    std::printf("device stream: %zu frames of 267 bytes recorded in %.2f s, replayed %d times per case\n",
                frames.size(), recWall, replays);
    std::printf("%-8s %-8s %8s %9s %8s %9s %8s %8s %24s %12s\n", "rate", "kind", "sent", "intact", "theory",
                "damaged", "disturb", "outages", "regain bytes med/p90/max", "lost med/max");
    const std::array<kxprog::NoiseKind, 4> kinds = {kxprog::NoiseKind::Mixed, kxprog::NoiseKind::Corrupt,
                                                    kxprog::NoiseKind::Drop, kxprog::NoiseKind::Insert};
    for (double rate : {1e-4, 1e-3}) {
        for (kxprog::NoiseKind k : kinds) {
            const Result r = Run(frames, rate < 5e-4 ? replays * 4 : replays, rate, k, 1);
            std::printf("%-8g %-8s %8ld %8.2f%% %7.2f%% %8.3f%% %8ld %8ld %10ld/%ld/%ld %9ld/%ld\n", rate,
                        kxprog::NoiseKindName(k), r.sent, 100.0 * double(r.intact) / double(r.sent),
                        100.0 * std::pow(1.0 - rate, 267.0), 100.0 * double(r.damaged) / double(r.sent),
                        r.disturbances, r.outages, Percentile(r.regainBytes, 0.5), Percentile(r.regainBytes, 0.9),
                        Percentile(r.regainBytes, 1.0), Percentile(r.lostFrames, 0.5), Percentile(r.lostFrames, 1.0));
        }
    }
    return 0;
}
