// The two programs as a shell starts them: their command lines (refused with
// a message and status 2, --help and --version on standard output without a
// display, the port given as an argument, Qt's own options let through), and
// kalderix-sim taking the first command the moment its terminal is named.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "wire.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string BuildDir() {
    const char* b = std::getenv("KX_BUILD_DIR");
    return b ? b : "build";
}
std::string NyrPath() { return BuildDir() + "/bin/Nyr"; }
std::string SimPath() { return BuildDir() + "/bin/kalderix-sim"; }
std::string ImageHex() { return BuildDir() + "/firmware/main.hex"; }

// The environment of a user's shell with no display: no X11 or Wayland
// display and no Qt platform chosen (the test's own runs under offscreen).
std::vector<std::string> NoDisplayEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        const std::string name = v.substr(0, v.find('='));
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "QT_QPA_PLATFORM" || name == "ASAN_OPTIONS")
            continue;
        env.push_back(v);
    }
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    return env;
}

// A child process with its standard output and error on pipes.
class Child {
public:
    Child(const std::string& exe, const std::vector<std::string>& args) {
        int out[2], err[2];
        if (pipe(out) != 0) return;
        if (pipe(err) != 0) {
            close(out[0]);
            close(out[1]);
            return;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        for (int fd : {out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&fa, fd);
        std::vector<std::string> argStore{exe};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStore = NoDisplayEnvironment();
        std::vector<char*> envp;
        for (std::string& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Child() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    // Waits for the end, collecting both outputs; the exit status, 128 +
    // the signal that ended it, or -1 if it did not end within `limit`.
    int Wait(std::chrono::milliseconds limit = 20s) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            Collect(20);
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                ended_ = true;
                Collect(0);
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
        }
        return -1;
    }
    int Stop(int sig) {
        kill(pid_, sig);
        return Wait();
    }
    // The first line of standard output, as soon as it is complete ("" if
    // none came within `limit`).
    std::string FirstLine(std::chrono::milliseconds limit = 20s) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            const auto nl = stdout_.find('\n');
            if (nl != std::string::npos) return stdout_.substr(0, nl);
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 5) <= 0) continue;
            char buf[256];
            const ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) break;
            stdout_.append(buf, static_cast<std::size_t>(n));
        }
        return "";
    }
    const std::string& Stdout() const { return stdout_; }
    const std::string& Stderr() const { return stderr_; }

private:
    void Collect(int ms) {
        pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (poll(p, 2, ms) <= 0) return;
        char buf[4096];
        for (int k = 0; k < 2; ++k) {
            if (!(p[k].revents & (POLLIN | POLLHUP))) continue;
            const ssize_t n = read(p[k].fd, buf, sizeof buf);
            if (n > 0) (k == 0 ? stdout_ : stderr_).append(buf, static_cast<std::size_t>(n));
        }
    }
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    bool ended_ = false;
    std::string stdout_, stderr_;
};

std::string Shown(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) s += (s.empty() ? "'" : " '") + a + "'";
    return s.empty() ? "(no arguments)" : s;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // in standard output ("" for nothing at all)
    std::string err;  // in standard error ("" for nothing at all)
};

// Runs each case; a refusal (status 2) is one message with one prefix, the
// hint to --help, and nothing on standard output.
void RunTable(const std::string& exe, const std::string& program, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(program + " " + Shown(c.args));
        Child child(exe, c.args);
        ASSERT_TRUE(child.Started()) << exe;
        EXPECT_EQ(child.Wait(), c.status) << child.Stderr();
        if (c.out.empty())
            EXPECT_EQ(child.Stdout(), "");
        else
            EXPECT_NE(child.Stdout().find(c.out), std::string::npos) << child.Stdout();
        if (c.err.empty())
            EXPECT_EQ(child.Stderr(), "");
        else
            EXPECT_NE(child.Stderr().find(c.err), std::string::npos) << child.Stderr();
        if (c.status == 2) {
            const auto lines = Lines(child.Stderr());
            ASSERT_EQ(lines.size(), 2u) << child.Stderr();
            EXPECT_EQ(lines[0].rfind(program + ": ", 0), 0u) << lines[0];
            EXPECT_EQ(lines[0].find(program + ": ", 1), std::string::npos) << lines[0];
            EXPECT_EQ(lines[1], "Try '" + program + " --help'.");
        }
    }
}

TEST(NyrCommandLine, AnswersAndRefusalsWithoutADisplay) {
    const std::string version = std::string("Nyr ") + KX_VERSION + "\n";
    const std::vector<Case> cases = {
        {{"--help"}, 0, "Usage: Nyr [options] [PORT]", ""},
        {{"-h"}, 0, "--port NAME", ""},
        {{"--version"}, 0, version, ""},
        {{"-v"}, 0, version, ""},
        // The first of help, version or a mistake decides.
        {{"/dev/ttyUSB0", "--help"}, 0, "Usage: Nyr", ""},
        {{"--version", "--bogus"}, 0, version, ""},
        {{"--bogus", "--help"}, 2, "", "unknown option '--bogus'"},
        {{"-x"}, 2, "", "unknown option '-x'"},
        {{"--Port", "/dev/ttyUSB0"}, 2, "", "unknown option '--Port'"},
        {{""}, 2, "", "an empty argument"},
        {{"--port", ""}, 2, "", "--port: the port name is empty"},
        {{"--port="}, 2, "", "--port: the port name is empty"},
        {{"--port"}, 2, "", "option --port needs a value"},
        {{"--port", "--version"}, 2, "", "option --port needs a value"},
        {{"--port", "-platform", "offscreen"}, 2, "", "option --port needs a value"},
        {{"/dev/ttyUSB0", "/dev/ttyUSB1"}, 2, "", "more than one port: '/dev/ttyUSB0' and '/dev/ttyUSB1'"},
        {{"--port", "/dev/ttyUSB0", "/dev/ttyUSB1"}, 2, "", "more than one port"},
        {{"-"}, 2, "", "'-' is not a port name"},
        {{"-platform"}, 2, "", "option -platform needs a value"},
        {{"/dev/ttyUSB0", "-platform"}, 2, "", "option -platform needs a value"},
        {{"-style="}, 2, "", "option -style needs a value"},
        {{"-reverse=1"}, 2, "", "option -reverse takes no value"},
        {{"-qmljsdebugger"}, 2, "", "option -qmljsdebugger needs its value after '='"},
    };
    RunTable(NyrPath(), "Nyr", cases);
}

// Qt's own options reach QApplication: a platform of that name is looked
// for (and, there being none, Qt ends the program with its own message)
// instead of the command line being refused.
TEST(NyrCommandLine, QtsOwnOptionsReachQt) {
    const std::vector<std::vector<std::string>> lines = {
        {"-platform", "kx-no-such-platform", "/dev/ttyUSB0"},
        {"--platform", "kx-no-such-platform"},
        {"-style", "Fusion", "-reverse", "-platform", "kx-no-such-platform", "--port=/dev/ttyUSB0"},
        {"-style=Fusion", "-qwindowtitle", "scope", "-platform", "kx-no-such-platform"},
    };
    for (const auto& args : lines) {
        SCOPED_TRACE(Shown(args));
        Child nyr(NyrPath(), args);
        const int status = nyr.Wait();
        EXPECT_NE(status, 0);
        EXPECT_NE(status, 2) << "refused: " << nyr.Stderr();
        EXPECT_NE(status, -1) << "did not end";
        EXPECT_NE(nyr.Stderr().find("\"kx-no-such-platform\""), std::string::npos) << nyr.Stderr();
    }
}

// A pseudo-terminal of the test's own, with nobody on its other side: the
// port a user names.
class Pty {
public:
    Pty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        const char* name = ptsname(master_);
        if (name) path_ = name;
    }
    ~Pty() {
        if (master_ >= 0) close(master_);
    }
    const std::string& Path() const { return path_; }
    // The line speed the slave side is set to (the viewer sets 57600 when it
    // opens the port).
    speed_t Speed() const {
        termios t{};
        if (tcgetattr(master_, &t) != 0) return B0;
        return cfgetospeed(&t);
    }

private:
    int master_ = -1;
    std::string path_;
};

// The port named as an argument or with --port is the one opened (the scan
// would never reach a pseudo-terminal). Qt's -platform lets the window run
// without a display.
TEST(NyrCommandLine, TheNamedPortIsOpened) {
    enum Form { Positional, Separate, Joined, PositionalFirst };
    for (Form form : {Positional, Separate, Joined, PositionalFirst}) {
        Pty pty;
        ASSERT_FALSE(pty.Path().empty());
        ASSERT_NE(pty.Speed(), B57600);
        std::vector<std::string> args;
        switch (form) {
            case Positional: args = {"-platform", "offscreen", pty.Path()}; break;
            case Separate: args = {"-platform", "offscreen", "--port", pty.Path()}; break;
            case Joined: args = {"--port=" + pty.Path(), "-platform", "offscreen"}; break;
            case PositionalFirst: args = {pty.Path(), "-platform", "offscreen"}; break;
        }
        SCOPED_TRACE(Shown(args));
        Child nyr(NyrPath(), args);
        ASSERT_TRUE(nyr.Started());
        // Its start-up message then waits for a click that never comes.
        const auto end = Clock::now() + 20s;
        while (pty.Speed() != B57600 && Clock::now() < end) std::this_thread::sleep_for(5ms);
        EXPECT_EQ(pty.Speed(), B57600) << "the port was not set up";
        EXPECT_EQ(nyr.Stop(SIGTERM), 128 + SIGTERM) << nyr.Stderr();
    }
}

TEST(SimCommandLine, AnswersAndRefusals) {
    const std::string version = std::string("kalderix-sim ") + KX_VERSION + "\n";
    const std::vector<Case> cases = {
        {{"--help"}, 0, "usage: kalderix-sim [options]", ""},
        {{"-h"}, 0, "--ch1 SIGNAL", ""},
        {{"--version"}, 0, version, ""},
        {{"-v"}, 0, version, ""},
        {{"--help", "--bogus"}, 0, "usage: kalderix-sim", ""},
        {{"--bogus", "--help"}, 2, "", "unknown option '--bogus'"},
        {{"-x"}, 2, "", "unknown option '-x'"},
        {{"fast"}, 2, "", "unexpected argument 'fast'"},
        {{""}, 2, "", "an empty argument"},
        // An option is never the value of the one before it.
        {{"--ch1", "--seconds", "1"}, 2, "", "option --ch1 needs a value"},
        {{"--link", "--fast"}, 2, "", "option --link needs a value"},
        {{"--seconds", "--fast"}, 2, "", "option --seconds needs a value"},
        {{"--noise-seed"}, 2, "", "option --noise-seed needs a value"},
        {{"--fast=1"}, 2, "", "option --fast takes no value"},
        {{"--link="}, 2, "", "option --link needs a path"},
        {{"--ch1", "noise:0:0.3"}, 2, "", "noise draws a new level FREQUENCY_HZ times a second"},
        {{"--ch1", "noise:-5:0.3"}, 2, "", "frequency -5 Hz is outside"},
        {{"--ch2", "sine:0:1"}, 2, "", "frequency 0 Hz is outside (0, "},
        // Taken: noise at a rate, and a dc level whose frequency is not used.
        {{"--ch1", "noise:100000:0.3", "--ch2", "dc:0:-0.5", "--fast", "--seconds", "0.01"},
         0,
         "/dev/pts/",
         "CH1 noise 100000 Hz 0.3 V, CH2 dc -0.5 V"},
        // One prefix, also for what the image's loader says.
        {{"--image", "/nonexistent/main.hex"}, 1, "", "kalderix-sim: /nonexistent/main.hex: cannot be read\n"},
    };
    RunTable(SimPath(), "kalderix-sim", cases);
}

// Every wave's parameters are explained.
TEST(SimCommandLine, HelpExplainsEveryWave) {
    Child sim(SimPath(), {"--help"});
    ASSERT_EQ(sim.Wait(), 0);
    const std::string help = sim.Stdout();
    for (const char* text : {"sine:F:A", "square:F:A", "triangle:F:A", "noise:F:A", "dc:F:A",
                             "drawn anew F times a second", "F is not used, give 0", "--version"})
        EXPECT_NE(help.find(text), std::string::npos) << text;
}

// ---- kalderix-sim is ready when it says so ---------------------------------

int OpenPort(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// The channel numbers of the whole frames in a byte stream, found by their
// trailer: the marker after six zeros.
std::vector<int> FrameChannels(const std::vector<std::uint8_t>& s) {
    std::vector<int> channels;
    for (std::size_t i = wire::kFrameMarker; i < s.size(); ++i) {
        if (s[i] != wire::kEndOfFrame) continue;
        bool zeros = true;
        for (std::size_t z = i - wire::kFrameZeros; z < i; ++z) zeros = zeros && s[z] == 0;
        if (zeros) channels.push_back(s[i - wire::kFrameMarker + wire::kFrameChannel]);
    }
    return channels;
}

// Reads the device's frames until one of channel `chn` comes (true) or
// `limit` passes.
bool FrameOfChannelComes(int fd, int chn, std::chrono::milliseconds limit) {
    std::vector<std::uint8_t> bytes;
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        std::uint8_t buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) bytes.insert(bytes.end(), buf, buf + n);
        for (int c : FrameChannels(bytes))
            if (c == chn) return true;
    }
    return false;
}

// A command written the moment the terminal is named (its path on the
// first line, or the --link appearing) is applied, with the firmware
// compiled for the PC and with the flashed image: CH2 switched on, its
// frames come. Reset leaves only CH1 on, so no CH2 frame comes otherwise.
TEST(SimReady, TheFirstCommandIsTakenAtOnce) {
    char dirTemplate[] = "/tmp/kx-ready-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string link = std::string(dirTemplate) + "/port";
    for (const bool image : {false, true}) {
        for (const bool byLink : {false, true}) {
            SCOPED_TRACE(std::string(image ? "image" : "PC build") + (byLink ? ", by the link" : ", by the path"));
            std::vector<std::string> args;
            if (image) args = {"--image", ImageHex()};
            if (byLink) args.insert(args.end(), {"--link", link});
            Child sim(SimPath(), args);
            ASSERT_TRUE(sim.Started());
            std::string port;
            if (byLink) {
                const auto end = Clock::now() + 20s;
                struct stat st {};
                while (lstat(link.c_str(), &st) != 0 && Clock::now() < end) std::this_thread::sleep_for(100us);
                port = link;
            } else {
                port = sim.FirstLine();
            }
            const int fd = OpenPort(port);
            ASSERT_GE(fd, 0) << port << ": " << sim.Stderr();
            const std::uint8_t on[wire::kPacketLen] = {wire::kCmdChnOn, 1, 0, wire::kPacketTerminator};
            ASSERT_EQ(write(fd, on, sizeof on), static_cast<ssize_t>(sizeof on));
            EXPECT_TRUE(FrameOfChannelComes(fd, 1, 10s)) << "the command was lost; " << sim.Stderr();
            close(fd);
            EXPECT_EQ(sim.Stop(SIGTERM), 128 + SIGTERM) << sim.Stderr();
            EXPECT_EQ(sim.Stdout().rfind("/dev/pts/", 0), 0u) << sim.Stdout();
        }
    }
    rmdir(dirTemplate);
}

}  // namespace
