// kalderix-sim as its own process for the benchmarks: started with the
// options given, its pseudo-terminal opened in raw mode as a viewer opens
// it, commands written to it, and everything it sends read (and counted,
// with the wall-clock time at which each read's bytes came) until it ends or
// is ended.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace kxbench {

using Clock = std::chrono::steady_clock;

// The program beside the benchmarks: <build>/bin/kalderix-sim (KX_BUILD_DIR
// names another build).
inline std::string SimPath(const char* argv0) {
    if (const char* dir = std::getenv("KX_BUILD_DIR"); dir && *dir) return std::string(dir) + "/bin/kalderix-sim";
    const std::string self = argv0;
    const std::size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string("..") : self.substr(0, slash) + "/..") + "/bin/kalderix-sim";
}

inline std::vector<std::uint8_t> Packet(int code, int value) {
    return {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(value & 0xFF),
            static_cast<std::uint8_t>((value >> 8) & 0xFF), 255};
}

class SimProcess {
public:
    SimProcess() = default;
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    ~SimProcess() { End(); }

    // Starts `sim` with `args`; false when it did not start or name its
    // terminal within 5 s.
    bool Start(const std::string& sim, const std::vector<std::string>& args) {
        int out[2];
        if (pipe(out) != 0) return false;
        // Its standard error in a file of its own, read at the end.
        char name[] = "/tmp/kx-bench-stderr-XXXXXX";
        err_ = mkstemp(name);
        if (err_ >= 0) unlink(name);
        started_ = Clock::now();
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // ends with the bench
            dup2(out[1], 1);
            if (err_ >= 0) dup2(err_, 2);
            ::close(out[0]);
            std::vector<char*> argv{const_cast<char*>(sim.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(sim.c_str(), argv.data());
            _exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
        std::string tty;
        char c;
        pollfd p{out_, POLLIN, 0};
        while (::poll(&p, 1, 5000) > 0 && ::read(out_, &c, 1) == 1 && c != '\n') tty += c;
        if (tty.empty()) return false;
        fd_ = ::open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0) return false;
        termios tio{};
        if (tcgetattr(fd_, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(fd_, TCSANOW, &tio);
        }
        return true;
    }

    void Send(const std::vector<std::uint8_t>& bytes) {
        if (fd_ >= 0) (void)!::write(fd_, bytes.data(), bytes.size());
        sent_ = Clock::now();
    }

    // Reads what comes until the process ends or `until`; each read's bytes
    // go to `onBytes` with the time they were read. Returns true when the
    // process ended (its standard output closed).
    bool Pump(Clock::time_point until, const std::function<void(std::size_t, Clock::time_point)>& onBytes = {}) {
        std::uint8_t buf[4096];
        pollfd fds[2] = {{fd_, POLLIN, 0}, {out_, POLLIN, 0}};
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return false;
            if (::poll(fds, 2, static_cast<int>(left)) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n > 0) {
                    received_ += static_cast<std::size_t>(n);
                    if (onBytes) onBytes(static_cast<std::size_t>(n), Clock::now());
                }
            }
            if (fds[1].revents & (POLLIN | POLLHUP)) {
                if (::read(out_, buf, sizeof buf) <= 0) {
                    ended_ = Clock::now();
                    return true;
                }
            }
        }
    }

    // Ends the process (SIGTERM unless it has ended: it then ends its run
    // and prints its summary) and waits for it; returns its exit status, or
    // -1 when it did not exit.
    int End() {
        if (pid_ <= 0) return -1;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGTERM);
            // Its end is where its standard output closes.
            char buf[256];
            pollfd p{out_, POLLIN, 0};
            while (out_ >= 0 && ::poll(&p, 1, 10000) > 0 && ::read(out_, buf, sizeof buf) > 0) {}
            ended_ = Clock::now();
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        if (fd_ >= 0) ::close(fd_);
        if (out_ >= 0) ::close(out_);
        fd_ = out_ = -1;
        if (err_ >= 0) {
            char buf[4096];
            ssize_t n;
            lseek(err_, 0, SEEK_SET);
            while ((n = ::read(err_, buf, sizeof buf)) > 0) stderr_.append(buf, static_cast<std::size_t>(n));
            ::close(err_);
            err_ = -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // What it wrote to its standard error (after End).
    const std::string& Stderr() const { return stderr_; }
    // From its summary line: the simulated seconds it ran, and when the first
    // byte written to it reached its line (negative when not said).
    double SimulatedSeconds() const { return After(" simulated s, ", "kalderix-sim: "); }
    double FirstByteAt() const { return After(" simulated s)", "(the first at "); }
    // From the last Send to the end of its standard output.
    double WallSecondsSinceSent() const { return std::chrono::duration<double>(ended_ - sent_).count(); }

    // From the fork to the end of its standard output.
    double WallSeconds() const { return std::chrono::duration<double>(ended_ - started_).count(); }
    std::size_t Received() const { return received_; }

private:
    // The number that follows the last `before` in front of `tail`.
    double After(const char* tail, const char* before) const {
        const std::size_t t = stderr_.rfind(tail);
        if (t == std::string::npos) return -1.0;
        const std::size_t b = stderr_.rfind(before, t);
        if (b == std::string::npos) return -1.0;
        return std::atof(stderr_.c_str() + b + std::char_traits<char>::length(before));
    }

    pid_t pid_ = -1;
    int out_ = -1, fd_ = -1, err_ = -1;
    std::string stderr_;
    Clock::time_point started_{}, ended_{}, sent_{};
    std::size_t received_ = 0;
};

}  // namespace kxbench
