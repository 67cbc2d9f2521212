#include "devtools_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "harness/device.h"

extern char** environ;

namespace kxdevtest {

std::string SimPath() {
    if (const char* b = std::getenv("KX_BUILD_DIR")) return std::string(b) + "/bin/kalderix-sim";
    return KX_BUILD_DIR "/bin/kalderix-sim";
}

std::string ImageHex() { return KX_IMAGE_DIR "/main.hex"; }
std::string ImageElf() { return KX_IMAGE_DIR "/main.elf"; }

namespace {

struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/kx-devtools-XXXXXX";
        if (mkdtemp(tmpl)) path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

std::string TempPath(const std::string& name) {
    static TempDir dir;
    return dir.path + "/" + name;
}

// ---- Child ---------------------------------------------------------------------

Child::Child(const std::vector<std::string>& argv, bool mergeErr) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, mergeErr ? out[1] : err[1], 2);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> v;
    for (const auto& a : argv) v.push_back(const_cast<char*>(a.c_str()));
    v.push_back(nullptr);
    if (posix_spawnp(&pid_, v[0], &fa, nullptr, v.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
    fcntl(err_, F_SETFL, O_NONBLOCK);
}

Child::~Child() {
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
}

void Child::Drain(int wait_ms) {
    pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (poll(p, 2, wait_ms) <= 0) return;
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
        for (;;) {
            const ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n <= 0) break;
            (i == 0 ? outText_ : errText_).append(buf, static_cast<std::size_t>(n));
        }
    }
}

const std::string& Child::Out() {
    Drain(0);
    return outText_;
}

const std::string& Child::Err() {
    Drain(0);
    return errText_;
}

bool Child::WaitOut(const std::string& text, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        Drain(0);
        if (outText_.find(text) != std::string::npos) return true;
        if (Clock::now() >= end) return false;
        Drain(20);
    }
}

bool Child::WaitErr(const std::string& text, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        Drain(0);
        if (errText_.find(text) != std::string::npos) return true;
        if (Clock::now() >= end) return false;
        Drain(20);
    }
}

int Child::Wait(int ms) {
    if (exited_) return status_;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        Drain(10);
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            exited_ = true;
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            Drain(0);
            return status_;
        }
    }
    return -1;
}

int Child::Signal(int sig, int ms) {
    if (!exited_) kill(pid_, sig);
    return Wait(ms);
}

bool Child::Alive() {
    if (exited_) return false;
    int st = 0;
    const pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == 0) return true;
    exited_ = true;
    status_ = r == pid_ ? (WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st)) : -1;
    Drain(0);
    return false;
}

// ---- Sim --------------------------------------------------------------------------

namespace {
std::vector<std::string> WithProgram(const std::vector<std::string>& args) {
    std::vector<std::string> v{SimPath()};
    v.insert(v.end(), args.begin(), args.end());
    return v;
}
}  // namespace

Sim::Sim(const std::vector<std::string>& args) : proc_(WithProgram(args)) {
    if (!proc_.WaitOut("\n", 20000)) return;
    pty_ = proc_.Out().substr(0, proc_.Out().find('\n'));
    bool gdb = false;
    for (const auto& a : args) gdb = gdb || a == "--gdb";
    const std::string label = "gdb server on 127.0.0.1:";
    if (!gdb || !proc_.WaitErr(label, 20000)) return;
    // The whole line: the number may come in a write of its own.
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (proc_.Err().find('\n', proc_.Err().find(label)) == std::string::npos && Clock::now() < end)
        proc_.WaitErr("\n\n", 20);
    std::uint64_t port = 0;
    if (NumberAfter(proc_.Err(), label, port)) port_ = static_cast<int>(port);
}

// ---- Port ---------------------------------------------------------------------------

Port::Port(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) return;
    termios t{};
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    tcsetattr(fd_, TCSANOW, &t);
}

Port::~Port() {
    if (fd_ >= 0) close(fd_);
}

void Port::Send(int code, int value) {
    const auto p = kxharness::Packet(code, value);
    if (write(fd_, p.data(), p.size()) != static_cast<ssize_t>(p.size())) throw std::runtime_error("write to the pty");
}

void Port::ReadFor(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    std::uint8_t buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) bytes_.insert(bytes_.end(), buf, buf + n);
        if (n == 0) return;
    }
}

std::vector<FoundFrame> FramesIn(const std::vector<std::uint8_t>& s) {
    std::vector<FoundFrame> frames;
    for (std::size_t i = 266; i < s.size(); ++i) {
        if (s[i] != 100) continue;
        bool zeros = true;
        for (std::size_t z = i - 6; z < i; ++z) zeros = zeros && s[z] == 0;
        if (!zeros) continue;
        frames.push_back({i - 266, std::vector<std::uint8_t>(s.begin() + static_cast<long>(i - 266),
                                                             s.begin() + static_cast<long>(i + 1))});
    }
    return frames;
}

// ---- gdb ----------------------------------------------------------------------------

std::vector<std::string> Gdb::Argv(const std::string& script) {
    static int n = 0;
    const std::string path = TempPath("script" + std::to_string(n++) + ".gdb");
    std::ofstream(path) << script;
    return {"gdb-multiarch", "--batch", "-nx", "-x", path};
}

Gdb::Gdb(const std::string& script) : proc_(Argv(script), true) {}

std::string Gdb::Finish(int ms) {
    proc_.Wait(ms);
    return proc_.Out() + proc_.Err();
}

std::string GdbPrologue(int port) {
    return "set pagination off\nset confirm off\nset width 0\nfile " + ImageElf() +
           "\ntarget remote 127.0.0.1:" + std::to_string(port) + "\n";
}

// ---- the protocol by hand ------------------------------------------------------------

std::string Packet(const std::string& payload) {
    unsigned sum = 0;
    for (const char c : payload) sum += static_cast<unsigned char>(c);
    char b[4];
    std::snprintf(b, sizeof b, "%02x", sum & 0xFF);
    return "$" + payload + "#" + b;
}

RspClient::RspClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

RspClient::~RspClient() {
    if (fd_ >= 0) close(fd_);
}

void RspClient::SendRaw(const std::string& s) {
    if (send(fd_, s.data(), s.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(s.size())) closed_ = true;
}

std::string RspClient::Read(int ms) {
    std::string got;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return got;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[8192];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            closed_ = true;
            return got;
        }
        got.append(buf, static_cast<std::size_t>(n));
    }
}

std::string RspClient::Reply(int ms) {
    std::string got;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end && !closed_) {
        const auto dollar = got.find('$');
        const auto hash = dollar == std::string::npos ? std::string::npos : got.find('#', dollar);
        if (hash != std::string::npos && got.size() >= hash + 3) break;
        got += Read(20);
    }
    return got;
}

std::string RspClient::Ask(const std::string& payload, int ms) {
    SendRaw(Packet(payload));
    const std::string r = Reply(ms);
    const auto dollar = r.find('$');
    if (dollar == std::string::npos) return "<no reply: " + r + ">";
    SendRaw("+");
    return r.substr(dollar + 1, r.find('#', dollar) - dollar - 1);
}

std::string Hex(const std::string& s) {
    std::string h;
    char b[4];
    for (const char c : s) {
        std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(c));
        h += b;
    }
    return h;
}

std::string Unhex(const std::string& hex) {
    std::string s;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        s.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return s;
}

RunResult RunToEnd(const std::vector<std::string>& argv, int ms) {
    Child c(argv);
    RunResult r;
    r.status = c.Wait(ms);
    r.out = c.Out();
    r.err = c.Err();
    return r;
}

bool NumberAfter(const std::string& text, const std::string& label, std::uint64_t& v, std::size_t from) {
    const auto at = text.find(label, from);
    if (at == std::string::npos) return false;
    const char* p = text.c_str() + at + label.size();
    while (*p == ' ') ++p;
    char* end = nullptr;
    v = std::strtoull(p, &end, 0);
    return end != p;
}

}  // namespace kxdevtest
