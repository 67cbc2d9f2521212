// kalderix-sim as a user meets it: a process that prints its pseudo-terminal
// and speaks the serial protocol there, read and written here through the
// terminal like a viewer would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/device.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string SimPath() {
    if (const char* b = std::getenv("KX_BUILD_DIR")) return std::string(b) + "/bin/kalderix-sim";
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string(".");
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/../bin/kalderix-sim";
}

// Reads what is there on fd within `ms`, appending to out.
void ReadFor(int fd, std::vector<std::uint8_t>& out, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    std::uint8_t buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) out.insert(out.end(), buf, buf + n);
        if (n == 0) return;
    }
}

class SimProcess {
public:
    // closed: descriptors the program starts without (0, 1 or 2).
    explicit SimProcess(const std::vector<std::string>& args, const std::vector<int>& closed = {}) {
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        posix_spawn_file_actions_addclose(&fa, err[0]);
        for (int fd : closed) posix_spawn_file_actions_addclose(&fa, fd);
        const std::string path = SimPath();
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~SimProcess() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
    }
    bool Started() const { return pid_ > 0; }

    // The first line of standard output, or "" if none came in time.
    std::string FirstLine(int ms = 10000) { return LineFrom(out_, ms); }
    // The first line of standard error, or "" if none came in time.
    std::string FirstErrLine(int ms = 10000) { return LineFrom(err_, ms); }
    // Exit status after the process ended on its own or by `sig`; -1 if it
    // did not end in time.
    int Wait(int ms = 20000) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            int st = 0;
            const pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    int Signal(int sig) {
        kill(pid_, sig);
        return Wait();
    }
    bool Alive() { return !exited_ && waitpid(pid_, nullptr, WNOHANG) == 0; }
    std::string Stdout() { return Drain(out_); }
    std::string Stderr() { return Drain(err_); }

private:
    static std::string LineFrom(int fd, int ms) {
        std::string line;
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char c;
            if (read(fd, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return "";
    }
    static std::string Drain(int fd) {
        std::vector<std::uint8_t> b;
        ReadFor(fd, b, 200);
        return std::string(b.begin(), b.end());
    }
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    bool exited_ = false;
};

int OpenPort(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

void SendCommand(int fd, int code, int value) {
    const auto p = kxharness::Packet(code, value);
    ASSERT_EQ(write(fd, p.data(), p.size()), 4);
}

// Whole frames in a byte stream, found by their trailer.
std::vector<std::vector<std::uint8_t>> FramesIn(const std::vector<std::uint8_t>& s) {
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::size_t i = 266; i < s.size(); ++i) {
        if (s[i] != 100) continue;
        bool zeros = true;
        for (std::size_t z = i - 6; z < i; ++z) zeros = zeros && s[z] == 0;
        if (zeros) frames.emplace_back(s.begin() + static_cast<long>(i - 266), s.begin() + static_cast<long>(i + 1));
    }
    return frames;
}

// Reads until `count` whole frames have come, or 10 s have passed.
std::vector<std::vector<std::uint8_t>> ReadFrames(int fd, std::size_t count) {
    std::vector<std::uint8_t> bytes;
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
        ReadFor(fd, bytes, 100);
        auto f = FramesIn(bytes);
        if (f.size() >= count) return f;
    }
    return FramesIn(bytes);
}

TEST(KalderixSimProcess, PrintsItsTerminalAndAnswersAnEnableWithFrames) {
    SimProcess sim({});
    ASSERT_TRUE(sim.Started()) << SimPath();
    const std::string path = sim.FirstLine();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << "first line: " << path;
    const int fd = OpenPort(path);
    ASSERT_GE(fd, 0);
    SendCommand(fd, 20, 1);
    const auto frames = ReadFrames(fd, 3);
    ASSERT_GE(frames.size(), 3u);
    for (const auto& f : frames) {
        EXPECT_EQ(f[256], 896 % 256);
        EXPECT_EQ(f[257], 896 / 256);
        EXPECT_EQ(f[258], 1) << "CH2 was enabled";
    }
    close(fd);
    EXPECT_EQ(sim.Signal(SIGTERM), 128 + SIGTERM);
}

TEST(KalderixSimProcess, ClosedAndReopenedPortStillGetsFrames) {
    SimProcess sim({"--ch1", "square:1000:1"});
    const std::string path = sim.FirstLine();
    ASSERT_FALSE(path.empty());
    int fd = OpenPort(path);
    ASSERT_GE(fd, 0);
    SendCommand(fd, 20, 0);
    ASSERT_GE(ReadFrames(fd, 2).size(), 2u);
    // Nobody reads from here on. The device keeps running, and what piles up
    // unread is mostly thrown away, so a viewer that opens the port later is
    // not served old frames for long. Watched through this descriptor, left
    // open and unread: the count of waiting bytes falls although nobody
    // reads. (The time limit only ends a run that has gone wrong.)
    int most = 0;
    bool fell = false;
    for (const auto end = Clock::now() + std::chrono::seconds(30); !fell && Clock::now() < end;) {
        int waiting = 0;
        ASSERT_EQ(ioctl(fd, FIONREAD, &waiting), 0);
        fell = waiting < most;
        most = std::max(most, waiting);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(fell) << "the unread bytes were never thrown away; " << most << " waited";
    EXPECT_LT(most, 4096) << "unread bytes waiting at most";
    close(fd);
    ASSERT_TRUE(sim.Alive());
    fd = OpenPort(path);
    ASSERT_GE(fd, 0);
    std::vector<std::uint8_t> waiting;
    std::uint8_t buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) waiting.insert(waiting.end(), buf, buf + n);
    EXPECT_LT(waiting.size(), 4096u) << "unread bytes waiting at the reopen";
    const auto frames = ReadFrames(fd, 3);
    ASSERT_GE(frames.size(), 3u);
    for (const auto& f : frames) EXPECT_EQ(f[258], 0);
    // Commands still get through after the reopen: CH1 off and CH3 on, so
    // from the first CH3 frame on every frame is CH3's.
    SendCommand(fd, 21, 0);
    SendCommand(fd, 20, 2);
    std::vector<std::uint8_t> bytes;
    std::vector<std::vector<std::uint8_t>> after;
    for (const auto end = Clock::now() + std::chrono::seconds(10); after.empty() && Clock::now() < end;) {
        ReadFor(fd, bytes, 100);
        const auto f = FramesIn(bytes);
        const auto first = std::find_if(f.begin(), f.end(), [](const auto& x) { return x[258] == 2; });
        if (f.end() - first >= 3) after.assign(first, f.end());
    }
    ASSERT_GE(after.size(), 3u) << "no run of CH3 frames after the commands";
    for (const auto& f : after) EXPECT_EQ(f[258], 2) << "CH1 was switched off";
    close(fd);
    EXPECT_EQ(sim.Signal(SIGINT), 128 + SIGINT);
}

TEST(KalderixSimProcess, LinkIsMadeAndRemovedOnSignalAndAtTheEnd) {
    char dirTemplate[] = "/tmp/kx-sim-link-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    const std::string link = dir + "/port";
    {
        SimProcess sim({"--link", link});
        const std::string path = sim.FirstLine();
        ASSERT_FALSE(path.empty());
        char target[4096];
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(target, static_cast<std::size_t>(n)), path);
        EXPECT_EQ(sim.Signal(SIGINT), 128 + SIGINT);
        struct stat st {};
        EXPECT_NE(lstat(link.c_str(), &st), 0) << "link removed on SIGINT";
    }
    {
        // Over a stale link of an earlier run; ended by --seconds.
        ASSERT_EQ(symlink("/dev/pts/nowhere", link.c_str()), 0);
        SimProcess sim({"--link", link, "--fast", "--seconds", "0.3"});
        EXPECT_FALSE(sim.FirstLine().empty());
        EXPECT_EQ(sim.Wait(), 0);
        struct stat st {};
        EXPECT_NE(lstat(link.c_str(), &st), 0) << "link removed at the end of the run";
    }
    {
        // Never over a file.
        std::ofstream(link) << "keep";
        SimProcess sim({"--link", link});
        EXPECT_NE(sim.Wait(), 0);
        EXPECT_NE(sim.Stderr().find("not a symbolic link"), std::string::npos);
        std::ifstream in(link);
        std::string content;
        in >> content;
        EXPECT_EQ(content, "keep");
    }
    unlink(link.c_str());
    rmdir(dir.c_str());
}

TEST(KalderixSimProcess, BadArgumentsEndWithAMessageAndNoTerminal) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--ch2", "sine:fast:1"}, "frequency 'fast'"},
        {{"--seconds", "0"}, "--seconds"},
        {{"--line-noise", "2"}, "--line-noise"},
        {{"--ch1"}, "needs a value"},
    };
    for (const auto& [args, text] : cases) {
        SimProcess sim(args);
        const int status = sim.Wait();
        EXPECT_NE(status, 0) << args[0];
        EXPECT_NE(status, -1) << args[0] << ": did not end";
        EXPECT_NE(sim.Stderr().find(text), std::string::npos) << args[0];
        EXPECT_EQ(sim.Stdout(), "") << args[0];
    }
    SimProcess help({"--help"});
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_NE(help.Stdout().find("usage: kalderix-sim"), std::string::npos);
}

// A viewer that writes far faster than the line carries is held back by
// the terminal, as a serial driver would hold it: the device takes bytes at
// line speed, keeps sending frames, and does not pile the flood up.
TEST(KalderixSimProcess, FloodFromTheViewerIsHeldAtLineSpeed) {
    SimProcess sim({});
    const std::string path = sim.FirstLine();
    ASSERT_FALSE(path.empty());
    const int fd = OpenPort(path);
    ASSERT_GE(fd, 0);
    SendCommand(fd, 20, 0);
    // Code 33 is ignored by the device: a flood of valid but idle packets.
    std::vector<std::uint8_t> junk;
    for (int i = 0; i < 1024; ++i) junk.insert(junk.end(), {33, 1, 2, 255});
    std::size_t accepted = 0;
    std::vector<std::uint8_t> in;
    const auto end = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < end) {
        const ssize_t n = write(fd, junk.data(), junk.size());
        if (n > 0) accepted += static_cast<std::size_t>(n);
        ReadFor(fd, in, 5);
    }
    // A second of line is under 6 kB; the terminal holds some 64 kB more.
    EXPECT_LT(accepted, 1u << 20) << "the flood was swallowed";
    EXPECT_GE(FramesIn(in).size() + ReadFrames(fd, 2).size(), 2u) << "frames keep coming";
    close(fd);
    EXPECT_EQ(sim.Signal(SIGTERM), 128 + SIGTERM);
}

// With every byte followed by an inserted one, the bytes in even places are
// exactly what the device sent: whole frames.
TEST(KalderixSimProcess, LineNoiseIsPutOnTheDeviceToViewerLine) {
    SimProcess sim({"--line-noise", "1", "--noise-kind", "insert", "--noise-seed", "5"});
    const std::string path = sim.FirstLine();
    ASSERT_FALSE(path.empty());
    const int fd = OpenPort(path);
    ASSERT_GE(fd, 0);
    SendCommand(fd, 20, 0);
    std::vector<std::uint8_t> bytes;
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (bytes.size() < 4 * 2 * kxharness::kFrameBytes && Clock::now() < end) ReadFor(fd, bytes, 100);
    close(fd);
    ASSERT_GE(bytes.size(), 4 * 2 * kxharness::kFrameBytes);
    std::vector<std::uint8_t> sent;
    for (std::size_t i = 0; i < bytes.size(); i += 2) sent.push_back(bytes[i]);
    for (std::size_t f = 0; f + kxharness::kFrameBytes <= sent.size(); f += kxharness::kFrameBytes) {
        EXPECT_EQ(sent[f + 266], 100) << "frame at " << f;
        EXPECT_EQ(sent[f + 258], 0);
    }
    EXPECT_EQ(sim.Signal(SIGTERM), 128 + SIGTERM);
}

std::string Target(const std::string& link) {
    char buf[4096];
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    return n >= 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

class TempDir {
public:
    TempDir() {
        char t[] = "/tmp/kx-sim-XXXXXX";
        if (mkdtemp(t)) path = t;
    }
    ~TempDir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string path;
};

// --link takes over only a link that an earlier run left behind (to a
// pseudo-terminal that is gone); a user's own link and the link of a
// simulator that still runs are refused and left as they were.
TEST(KalderixSimProcess, LinkReplacesOnlyALinkOfAnEndedRun) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string link = dir.path + "/port";
    SimProcess first({"--link", link});
    const std::string firstTty = first.FirstLine();
    ASSERT_FALSE(firstTty.empty());

    struct Case {
        const char* name;
        std::string target;  // what the link points at before the run
        bool taken;
    };
    const Case cases[] = {
        {"another simulator's, still running", firstTty, false},
        {"a user's own link", "/etc/hostname", false},
        {"a user's link to a missing file", dir.path + "/nothing", false},
        {"a gone pseudo-terminal", "/dev/pts/4000000", true},
    };
    const std::string other = dir.path + "/other";
    for (const Case& c : cases) {
        unlink(other.c_str());
        ASSERT_EQ(symlink(c.target.c_str(), other.c_str()), 0) << c.name;
        SimProcess sim({"--link", other});
        if (c.taken) {
            const std::string tty = sim.FirstLine();
            ASSERT_FALSE(tty.empty()) << c.name << ": " << sim.Stderr();
            EXPECT_EQ(Target(other), tty) << c.name;
            EXPECT_EQ(sim.Signal(SIGTERM), 128 + SIGTERM) << c.name;
        } else {
            EXPECT_EQ(sim.Wait(), 1) << c.name;
            const std::string err = sim.Stderr();
            EXPECT_NE(err.find("already points to " + c.target), std::string::npos) << c.name << ": " << err;
            EXPECT_EQ(Target(other), c.target) << c.name << ": the link was changed";
            EXPECT_EQ(sim.Stdout(), "") << c.name;
        }
    }
    EXPECT_EQ(Target(link), firstTty) << "the running simulator's link was taken";
    EXPECT_TRUE(first.Alive());
    EXPECT_EQ(first.Signal(SIGTERM), 128 + SIGTERM);
}

// Every ending signal that can be caught removes the link and ends with
// 128 + the signal; after SIGKILL the link stays.
TEST(KalderixSimProcess, EveryCatchableEndingSignalRemovesTheLink) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string link = dir.path + "/port";
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO}) {
        SimProcess sim({"--link", link});
        ASSERT_FALSE(sim.FirstLine().empty()) << sig;
        EXPECT_EQ(sim.Signal(sig), 128 + sig) << strsignal(sig);
        struct stat st {};
        EXPECT_NE(lstat(link.c_str(), &st), 0) << strsignal(sig) << ": the link stays";
    }
    // Nothing can remove it after SIGKILL; a later run takes over such a
    // link once its terminal is gone (LinkReplacesOnlyALinkOfAnEndedRun).
    SimProcess sim({"--link", link});
    const std::string killed = sim.FirstLine();
    ASSERT_FALSE(killed.empty());
    EXPECT_EQ(sim.Signal(SIGKILL), 128 + SIGKILL);
    EXPECT_EQ(Target(link), killed);
}

// Started with standard output closed, the terminal must not take its
// number: the path printed on standard output would go into the line, and
// the viewer would read it as data. The path is then read from the summary
// on standard error.
TEST(KalderixSimProcess, ClosedStandardDescriptorsKeepTheLineClean) {
    const std::vector<std::vector<int>> closedSets = {{1}, {0, 1}};
    for (const auto& closed : closedSets) {
        SimProcess sim({}, closed);
        const std::string line = sim.FirstErrLine();
        const auto at = line.find("on /dev/");
        ASSERT_NE(at, std::string::npos) << line;
        const std::string path = line.substr(at + 3, line.find_first_of(" ;", at + 3) - (at + 3));
        const int fd = OpenPort(path);
        ASSERT_GE(fd, 0) << path;
        std::vector<std::uint8_t> early;
        ReadFor(fd, early, 300);
        EXPECT_EQ(std::string(early.begin(), early.end()), "") << "a silent device sent bytes";
        SendCommand(fd, 20, 0);
        EXPECT_GE(ReadFrames(fd, 2).size(), 2u);
        close(fd);
        EXPECT_EQ(sim.Signal(SIGTERM), 128 + SIGTERM);
    }
}

}  // namespace

namespace {

// ---- --image: the flashed image on the simulated core -------------------------

std::string ImageHex() {
    const char* b = std::getenv("KX_BUILD_DIR");
    return std::string(b ? b : ".") + "/firmware/main.hex";
}

// A HEX file of its own: boot flash from the reset vector (the given words),
// the image's configuration words (40 MHz from the internal RC) unless
// DEVCFG1 is given.
std::string WriteHex(const std::string& name, const std::vector<std::uint32_t>& reset,
                     std::uint32_t devcfg1 = 0xFF7FCFD9) {
    auto record = [](unsigned type, unsigned offset, const std::vector<std::uint8_t>& data) {
        char buf[16];
        unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xFF) + type;
        std::snprintf(buf, sizeof buf, ":%02X%04X%02X", static_cast<unsigned>(data.size()), offset, type);
        std::string s = buf;
        for (std::uint8_t d : data) {
            std::snprintf(buf, sizeof buf, "%02X", d);
            s += buf;
            sum += d;
        }
        std::snprintf(buf, sizeof buf, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        return s + buf;
    };
    auto bytes = [](const std::vector<std::uint32_t>& words) {
        std::vector<std::uint8_t> b;
        for (std::uint32_t w : words)
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
        return b;
    };
    const std::string path = testing::TempDir() + name;
    std::ofstream out(path);
    out << record(4, 0, {0x1F, 0xC0}) << record(0, 0, bytes(reset))
        << record(0, 0x0BF0, bytes({0xFFFFFFFF, 0xFFF9FFD9, devcfg1, 0xFFFFFFFF})) << ":00000001FF\n";
    return path;
}

TEST(KalderixSimProcess, ImageAnswersAnEnableWithFrames) {
    SimProcess sim({"--image", ImageHex()});
    const std::string path = sim.FirstLine();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << "first line: " << path << sim.Stderr();
    const int fd = OpenPort(path);
    ASSERT_GE(fd, 0);
    // As on the board, bytes that come before main has set up the UART are
    // lost: give the start-up its moment.
    std::vector<std::uint8_t> none;
    ReadFor(fd, none, 300);
    SendCommand(fd, 20, 1);
    const auto frames = ReadFrames(fd, 3);
    ASSERT_GE(frames.size(), 3u) << sim.Stderr();
    for (const auto& f : frames) {
        EXPECT_EQ(f[256], 896 % 256);
        EXPECT_EQ(f[257], 896 / 256);
        EXPECT_EQ(f[258], 1) << "CH2 was enabled";
    }
    close(fd);
    EXPECT_EQ(sim.Signal(SIGTERM), 128 + SIGTERM);
    EXPECT_NE(sim.Stderr().find("image " + ImageHex()), std::string::npos);
}

TEST(KalderixSimProcess, ImageFaultEndsWithStatus3AndADump) {
    // lui t1, 0xBF00; lw t0, 0(t1): a load from where nothing answers.
    const std::string hex = WriteHex("fault.hex", {0x3C09BF00u, 0x8D280000u, 0, 0});
    SimProcess sim({"--image", hex, "--fast"});
    EXPECT_EQ(sim.Wait(), 3);
    const std::string err = sim.Stderr();
    EXPECT_NE(err.find("bus error on a load or store at 0xBFC00004"), std::string::npos) << err;
    EXPECT_NE(err.find("pc "), std::string::npos) << err;
    EXPECT_NE(err.find("sp "), std::string::npos) << err;
}

TEST(KalderixSimProcess, ImageThatRunsAwayEndsWithStatus3AndADump) {
    // b .; nop at the reset vector, interrupts masked (ERL): nothing can end it.
    const std::string hex = WriteHex("spin.hex", {0x1000FFFFu, 0, 0, 0});
    SimProcess sim({"--image", hex, "--fast"});
    EXPECT_EQ(sim.Wait(), 3);
    const std::string err = sim.Stderr();
    EXPECT_NE(err.find("the image has run away: it spins in the branch to itself at 0xBFC00000"), std::string::npos)
        << err;
    EXPECT_NE(err.find("sp "), std::string::npos) << err;
}

TEST(KalderixSimProcess, ImageThatCannotRunEndsWithAMessageAndNoTerminal) {
    const std::string cut = testing::TempDir() + "cut.hex";
    std::ofstream(cut) << ":020000041FC01B\n";  // no end record
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/nonexistent/main.hex", "cannot be read"},
        {cut, "line 1: no end-of-file record"},
        {WriteHex("watchdog.hex", {0}, 0xFFFFCFD9), "the watchdog is not modelled"},
        {WriteHex("posc.hex", {0}, 0xFF7FCFDB), "only the internal 8 MHz RC with the PLL"},
    };
    for (const auto& [file, text] : cases) {
        SimProcess sim({"--image", file});
        const int status = sim.Wait();
        EXPECT_EQ(status, 1) << file;
        EXPECT_NE(sim.Stderr().find(text), std::string::npos) << file << ": " << sim.Stderr();
        EXPECT_EQ(sim.Stdout(), "") << file;
    }
}

}  // namespace
