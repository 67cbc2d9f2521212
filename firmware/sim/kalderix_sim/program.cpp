#include "kalderix_sim/program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "devtools/gdb_server.h"
#include "devtools/image_target.h"
#include "devtools/logic_trace.h"
#include "image/image_processor.h"
#include "kalderix_sim/adapter_packets.h"
#include "kalderix_sim/line_noise.h"
#include "kalderix_sim/pty_bridge.h"
#include "machine/machine.h"

namespace kxprog {

using kxsim::Tick;

kxsim::Signal SignalOf(const SignalOption& signal, int channel) {
    switch (signal.wave) {
        case Wave::Sine: return kxsim::Signal::Sine(signal.frequencyHz, signal.amplitudeV);
        case Wave::Square: return kxsim::Signal::Square(signal.frequencyHz, signal.amplitudeV);
        case Wave::Triangle: return kxsim::Signal::Triangle(signal.frequencyHz, signal.amplitudeV);
        case Wave::Sawtooth: return kxsim::Signal::Sawtooth(signal.frequencyHz, signal.amplitudeV);
        case Wave::Dc: return kxsim::Signal::Dc(signal.amplitudeV);
        case Wave::Noise:
            return kxsim::Signal::Noise(signal.frequencyHz, signal.amplitudeV, static_cast<std::uint32_t>(channel + 1));
    }
    return kxsim::Signal::Dc(0.0);
}

Tick Pacer::Target(Tick simNow, Clock::time_point wall) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(wall - wallBase_).count();
    Tick target = simBase_ + static_cast<Tick>(static_cast<double>(elapsed) * kxsim::kTicksPerSecond / 1e9);
    if (target - simNow > kMaxLag) {
        simBase_ = simNow;
        wallBase_ = wall;
        ++rebases_;
        target = simNow;
    }
    return target;
}

void FastSlicer::Ran(Tick ticks, std::chrono::nanoseconds wall) {
    // At most twice as long as the last one: a slice that happened to run
    // quickly does not commit the next to a long stretch.
    Tick next = 2 * slice_;
    if (wall.count() > 0) {
        const double fit =
            static_cast<double>(ticks) * std::chrono::nanoseconds(kWall).count() / static_cast<double>(wall.count());
        if (fit < static_cast<double>(next)) next = static_cast<Tick>(fit);
    }
    slice_ = std::clamp(next, kMin, kMax);
}

Pacer::Clock::time_point Pacer::WallAt(Tick tick) const {
    const double secs = static_cast<double>(tick - simBase_) / kxsim::kTicksPerSecond;
    return wallBase_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs));
}

namespace {

std::atomic<bool> g_stop{false};
std::atomic<int> g_signal{0};

extern "C" void OnStopSignal(int sig) {
    g_signal = sig;
    g_stop = true;
}

// Every signal whose default is to end the process and that can be caught:
// the run stops, the link goes, and the exit status is 128 + the signal.
// SIGPIPE stays ignored: a write to a closed pipe is an error, not an end.
constexpr int kEndingSignals[] = {
    SIGHUP,    SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

void InstallSignalHandlers() {
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : kEndingSignals) sigaction(sig, &sa, nullptr);
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, nullptr);
}

std::string ReadLink(const std::string& path) {
    char buf[4096];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    return n >= 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// A link this program made in an earlier run: it points at a pseudo-terminal
// that no longer exists (the run ended without removing it, as after
// SIGKILL), or at the one this run has been given.
bool IsOurStaleLink(const std::string& target, const std::string& ours) {
    if (target == ours) return true;
    if (target.rfind("/dev/pts/", 0) != 0) return false;
    struct stat st {};
    return lstat(target.c_str(), &st) != 0 && errno == ENOENT;
}

// The symbolic link of --link: made over a link of an earlier run that
// nothing uses any more, never over anything else (a file, a user's own
// link, the link of another simulator that still runs); removed at the end
// if it still points to our terminal.
class Link {
public:
    Link(const std::string& path, const std::string& target) : path_(path), target_(target) {
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode))
                throw std::runtime_error("--link " + path + ": exists and is not a symbolic link");
            const std::string old = ReadLink(path);
            if (!IsOurStaleLink(old, target)) {
                const bool live = old.rfind("/dev/pts/", 0) == 0;
                throw std::runtime_error("--link " + path + ": already points to " + old +
                                         (live ? ", a terminal in use (another kalderix-sim still running?)"
                                               : ", which is not a terminal of an earlier run") +
                                         "; choose another path or remove the link");
            }
        }
        // Made beside it and moved over it, so that the path never names
        // nothing while a viewer looks.
        const std::string fresh = path + ".kalderix-sim-" + std::to_string(getpid());
        unlink(fresh.c_str());
        if (symlink(target.c_str(), fresh.c_str()) != 0)
            throw std::runtime_error("--link " + path + ": " + std::strerror(errno));
        if (rename(fresh.c_str(), path.c_str()) != 0) {
            const std::string why = std::strerror(errno);
            unlink(fresh.c_str());
            throw std::runtime_error("--link " + path + ": " + why);
        }
        made_ = true;
    }
    ~Link() {
        if (made_ && ReadLink(path_) == target_) unlink(path_.c_str());
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

private:
    std::string path_, target_;
    bool made_ = false;
};

}  // namespace

void MakeStandardDescriptorsValid() {
    // With 0, 1 or 2 closed, the next file opened would take its number: the
    // terminal would become standard output, and the path printed on it
    // would go into the line. /dev/null takes each closed one first.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int n = open("/dev/null", O_RDWR);
        if (n < 0) return;
        if (n != fd) {
            dup2(n, fd);
            close(n);
        }
    }
}

namespace {

// Longest stretch of simulated time run without looking at the terminal
// (flat out: FastSlicer).
constexpr Tick kSliceTicks = kxsim::Milliseconds(2);
// How far ahead received bytes are put on the simulated line (flat out: at
// least two slices, so the line never runs dry between them).
constexpr Tick kLineAhead = kxsim::Milliseconds(20);
// How long the start-up may take to switch the serial receiver on before the
// terminal is offered anyway (an image of another program may never do it).
constexpr Tick kListenLimit = kxsim::kTicksPerSecond;

// The simulator's errors name it as their source; here the program's own
// name stands before every message instead.
std::string WithoutSimPrefix(const std::string& what) {
    const std::string prefix = "kxsim: ";
    return what.rfind(prefix, 0) == 0 ? what.substr(prefix.size()) : what;
}

// The firmware can take a byte: the UART is on with its receiver enabled,
// and the receive interrupt is enabled at a priority that can be taken.
bool ReceiverOn(const kxsim::Chip& chip) {
    return chip.uart.RxEnabled() && chip.intc.Enabled(kxsim::Irq::U1Rx) && chip.intc.Priority(kxsim::Irq::U1Rx) > 0;
}

}  // namespace

int RunProgram(const Options& options) {
    g_stop = false;
    InstallSignalHandlers();
    kxsim::Machine& m = kxsim::Machine::Get();
    int status = 0;
    std::unique_ptr<kxsim::ImageProcessor> image;
    std::unique_ptr<kxdev::ImageTarget> target;
    std::unique_ptr<kxdev::GdbServer> gdb;
    std::unique_ptr<kxdev::LogicTrace> trace;
    // Simulated time before the last reset of the debugger's (the machine's
    // clock starts at 0 again there; --seconds and the trace count on).
    Tick base = 0;
    const auto powerOn = [&] {
        m.Reset();
        if (!image) kxsim::InstallFirmware(m);
        for (int c = 0; c < 3; ++c) m.SetChannel(c, SignalOf(options.channel[c], c));
        if (image)
            image->Start();
        else
            m.StartFirmware();
    };
    try {
        if (!options.image.empty()) {
            // A file or configuration the model cannot run ends here, before
            // the terminal is offered.
            image = std::make_unique<kxsim::ImageProcessor>(m.chip(), m.bus(), m.run());
            image->Load(options.image);
            m.UseProcessor(image.get());
        }
        PtyBridge pty;
        AdapterPackets adapter;
        std::vector<std::uint8_t> rx, tx, passed;
        LineNoise noise(options.lineNoiseRate, options.noiseKind, options.noiseSeed);
        // Bytes that left the transmitter go through the noise into the
        // adapter, and what it hands over by now to the terminal.
        const auto moveTx = [&] {
            const auto& sent = m.Transmitted();
            if (!sent.empty()) {
                if (trace) trace->Transmitted(sent);
                for (const kxsim::TxByte& b : sent) {
                    passed.clear();
                    noise.Pass(b.value, passed);
                    for (const std::uint8_t v : passed) adapter.Add(v, base + b.end);
                }
                m.ClearTransmitted();
            }
            if (trace) trace->Flush();
            tx.clear();
            adapter.TakeDue(base + m.Now(), tx);
            pty.Send(tx.data(), tx.size());
        };
        if (options.gdbPort) {
            // A port that cannot be had ends the run here, before the
            // terminal is offered.
            target = std::make_unique<kxdev::ImageTarget>(
                *image, m.run(),
                [&] {
                    // monitor reset: the board from power-on, the time going on.
                    moveTx();
                    if (trace) trace->BeforeReset();
                    base += m.Now();
                    powerOn();
                    if (trace) trace->AfterReset();
                },
                std::cerr);
            gdb = std::make_unique<kxdev::GdbServer>(*target, *options.gdbPort, std::cerr);
        }
        powerOn();
        if (!options.vcd.empty()) {
            std::uint32_t signals = kxdev::DefaultSignals();
            std::string why;
            if (!options.vcdSignals.empty() && !kxdev::ParseSignalList(options.vcdSignals, why, &signals))
                throw std::runtime_error("--vcd-signals: " + why);
            trace = std::make_unique<kxdev::LogicTrace>(m, options.vcd, signals);
        }

        const Tick end =
            options.seconds ? static_cast<Tick>(*options.seconds * kxsim::kTicksPerSecond + 0.5) : kxsim::kNever;
        // The terminal is offered once the firmware listens, so a viewer that
        // sends a command as soon as the path appears has it taken, with
        // either back end (the image's start-up code takes some 200 us
        // before main, the PC build's none). Nothing can be written to the
        // terminal before its path is known, and a command's last byte comes
        // four byte times (0.7 ms) after its first is put on the line: the
        // rest of the start-up, which writes the settings' defaults, takes a
        // few microseconds after the receiver is on. With --gdb-wait the core
        // runs nothing before the debugger says so: what the viewer sends
        // before the image's receiver is on is lost, as on a board.
        bool listening = false;
        if (image && options.gdbWait)
            image->Hold();
        else
            listening = m.RunUntil([&m] { return ReceiverOn(m.chip()); }, std::min(kListenLimit, end));

        std::unique_ptr<Link> link;
        if (!options.link.empty()) link = std::make_unique<Link>(options.link, pty.SlavePath());
        std::cout << pty.SlavePath() << std::endl;  // the first line; std::endl flushes it
        std::cerr << "kalderix-sim: on " << pty.SlavePath();
        if (link) std::cerr << " (" << options.link << ")";
        for (int c = 0; c < 3; ++c)
            std::cerr << (c ? ", " : "; ") << "CH" << c + 1 << " " << Describe(options.channel[c]);
        std::cerr << (options.fast ? "; flat out" : "; at wall-clock speed");
        if (image) std::cerr << "; image " << options.image;
        std::cerr << "\n";
        if (gdb) {
            // One write: a reader of the line gets the port whole.
            const std::string line = "kalderix-sim: gdb server on 127.0.0.1:" + std::to_string(gdb->Port()) +
                                     (options.gdbWait ? "; the core waits for the debugger\n" : "\n");
            std::cerr << line << std::flush;
        }
        if (!listening && !(image && options.gdbWait) && m.Now() < end)
            std::cerr << "kalderix-sim: the firmware has not switched its serial receiver on after "
                      << kxsim::TicksToSeconds(m.Now())
                      << " simulated s; what the viewer sends is lost until it does\n";

        pty.Start();

        Pacer pacer(m.Now(), Pacer::Clock::now());
        FastSlicer slicer;
        bool held = false;
        // When the viewer's first byte reached the line.
        Tick firstRx = -1;

        while (!g_stop && base + m.Now() < end) {
            if (gdb) {
                gdb->Poll();
                if (image->Held()) {
                    // Time stands: the viewer's bytes wait in the terminal,
                    // and only what a step sent goes on.
                    moveTx();
                    gdb->Wait(20);
                    held = true;
                    continue;
                }
                if (held) {
                    // Running again: wall-clock pace from here.
                    pacer = Pacer(m.Now(), Pacer::Clock::now());
                    held = false;
                }
            }
            // Only as much as the line carries in the next little while: a
            // flood from the viewer waits in the terminal, not in memory.
            const Tick ahead = options.fast ? std::max(kLineAhead, 2 * slicer.Next()) : kLineAhead;
            const Tick queued = m.LineFree() - m.Now();
            if (queued < ahead) {
                const auto room = static_cast<std::size_t>((ahead - queued) / (10 * kxsim::Machine::kHostBitTicks)) + 1;
                rx.clear();
                pty.TakeReceived(rx, room);
                if (!rx.empty()) {
                    if (firstRx < 0) firstRx = base + m.Now();
                    m.Send(std::span<const std::uint8_t>(rx.data(), rx.size()));
                }
            }

            Tick runTo;
            if (options.fast) {
                runTo = m.Now() + slicer.Next();
            } else {
                runTo = std::min(pacer.Target(m.Now(), Pacer::Clock::now()), m.Now() + kSliceTicks);
            }
            runTo = std::min(runTo, end == kxsim::kNever ? end : end - base);
            if (runTo > m.Now()) {
                const Tick from = m.Now();
                const auto w0 = Pacer::Clock::now();
                m.RunFor(runTo - from);
                slicer.Ran(m.Now() - from, Pacer::Clock::now() - w0);
            }
            moveTx();

            if (!options.fast && !(image && image->Held())) {
                // Sleep until the next slice is due, or a command comes in
                // that the line has room for.
                const bool lineHasRoom = m.LineFree() - m.Now() < kLineAhead;
                const auto due = pacer.WallAt(m.Now() + kSliceTicks / 2);
                const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(due - Pacer::Clock::now());
                if (wait.count() > 0) {
                    if (lineHasRoom)
                        pty.WaitReceived(static_cast<long>(wait.count()));
                    else
                        std::this_thread::sleep_for(wait);
                }
            }
        }
        tx.clear();
        adapter.TakeAll(tx);
        pty.Send(tx.data(), tx.size());
        // The terminal's queue goes with the process: a viewer gets a moment
        // to read the last packet first.
        for (int i = 0; i < 50 && pty.Unread() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        pty.Stop();
        const bool traced = !trace || trace->Close();
        std::cerr << "kalderix-sim: " << kxsim::TicksToSeconds(base + m.Now()) << " simulated s, " << pty.Sent()
                  << " bytes to the viewer, " << pty.Received() << " from it";
        if (firstRx >= 0) std::cerr << " (the first at " << kxsim::TicksToSeconds(firstRx) << " simulated s)";
        if (options.lineNoiseRate > 0.0)
            std::cerr << "; line noise: " << noise.Corrupted() << " corrupted, " << noise.Dropped() << " dropped, "
                      << noise.Inserted() << " inserted";
        if (pty.DiscardedStale() > 0) std::cerr << "; " << pty.DiscardedStale() << " unread bytes discarded";
        if (trace) std::cerr << "; " << trace->Bytes() << " bytes of trace in " << options.vcd;
        if (g_signal != 0) std::cerr << "; ended by signal " << g_signal.load();
        std::cerr << "\n";
        if (!traced) {
            std::cerr << "kalderix-sim: --vcd " << options.vcd << ": the trace could not be written completely\n";
            status = 1;
        }
        if (g_signal != 0) status = 128 + g_signal.load();
        if (gdb) gdb->Exited(status);
    } catch (const std::exception& e) {
        std::cerr << "kalderix-sim: " << WithoutSimPrefix(e.what()) << "\n";
        // A fault of the image itself (its dump is in the message) has a
        // status of its own.
        status = image && image->Faulted() ? 3 : 1;
        // The trace ends where the run did.
        if (trace && !trace->Close())
            std::cerr << "kalderix-sim: --vcd " << options.vcd << ": the trace could not be written completely\n";
        if (gdb) gdb->Exited(status);
    }
    trace.reset();
    gdb.reset();
    target.reset();
    try {
        m.Reset();  // stops the firmware thread before the machine goes away
        m.UseProcessor(nullptr);
    } catch (const std::exception& e) {
        std::cerr << "kalderix-sim: " << WithoutSimPrefix(e.what()) << "\n";
        status = 1;
    }
    return status;
}

}  // namespace kxprog
