// What the debugger and trace tests share: kalderix-sim as a child process
// on its pseudo-terminal (its GDB port read from standard error), the
// terminal seen as a viewer sees it, gdb-multiarch and sigrok-cli run as
// the user runs them, and the frames in a byte stream.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kxdevtest {

using Clock = std::chrono::steady_clock;

std::string SimPath();
std::string ImageHex();
std::string ImageElf();
// A file name in a fresh folder of this test's own, removed at exit.
std::string TempPath(const std::string& name);

// A child process with its standard output and error on pipes; killed
// (by its pid) when it is still there at the end.
class Child {
public:
    // With `mergeErr` standard error goes where standard output goes, in
    // the order written (Err() is then empty).
    explicit Child(const std::vector<std::string>& argv, bool mergeErr = false);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Everything that has come on standard output / error so far (reads
    // what is waiting first).
    const std::string& Out();
    const std::string& Err();
    // Waits up to `ms` until standard output (or error) holds `text`.
    bool WaitOut(const std::string& text, int ms);
    bool WaitErr(const std::string& text, int ms);
    // The exit status (128 + signal when a signal ended it), -1 if it did
    // not end within `ms`.
    int Wait(int ms);
    int Signal(int sig, int ms = 20000);
    bool Alive();

private:
    void Drain(int wait_ms);
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string outText_, errText_;
    bool exited_ = false;
    int status_ = -1;
};

// kalderix-sim with the arguments given: its terminal and its GDB port.
class Sim {
public:
    explicit Sim(const std::vector<std::string>& args);
    Child& proc() { return proc_; }
    // The terminal's path ("" if it did not come in time).
    const std::string& Pty() const { return pty_; }
    // The GDB server's port (0 without --gdb or if it did not come).
    int Port() const { return port_; }

private:
    Child proc_;
    std::string pty_;
    int port_ = 0;
};

// The pseudo-terminal in raw mode, as a viewer opens it.
class Port {
public:
    explicit Port(const std::string& path);
    ~Port();
    bool Open() const { return fd_ >= 0; }
    void Send(int code, int value);
    // Reads what comes within `ms`, appended to Bytes().
    void ReadFor(int ms);
    std::vector<std::uint8_t>& Bytes() { return bytes_; }

private:
    int fd_ = -1;
    std::vector<std::uint8_t> bytes_;
};

// Whole frames (267 bytes ending in the marker after six zeros) in a byte
// stream, with the index of each one's first byte.
struct FoundFrame {
    std::size_t at;
    std::vector<std::uint8_t> bytes;
};
std::vector<FoundFrame> FramesIn(const std::vector<std::uint8_t>& s);

// gdb-multiarch --batch with a script, its output read as it comes.
class Gdb {
public:
    explicit Gdb(const std::string& script);
    Child& proc() { return proc_; }
    bool WaitFor(const std::string& text, int ms) { return proc_.WaitOut(text, ms); }
    // Waits for gdb to end; its whole output (standard output and error).
    std::string Finish(int ms = 30000);

private:
    static std::vector<std::string> Argv(const std::string& script);
    Child proc_;
};

// The start of every gdb script here: the ELF's symbols, no questions, the
// connection to `port`.
std::string GdbPrologue(int port);

// A debugger's connection to the GDB server, spoken by hand: packets
// framed, acknowledgements, Ctrl-C.
std::string Packet(const std::string& payload);
class RspClient {
public:
    explicit RspClient(int port);
    ~RspClient();
    RspClient(const RspClient&) = delete;
    RspClient& operator=(const RspClient&) = delete;
    bool Connected() const { return fd_ >= 0; }
    void SendRaw(const std::string& s);
    // What comes within `ms` (or until the server closes).
    std::string Read(int ms);
    // Reads until a whole packet has come (what came before it kept) or
    // `ms` passed.
    std::string Reply(int ms = 5000);
    // Sends a packet, acknowledges the reply and returns its payload.
    std::string Ask(const std::string& payload, int ms = 5000);
    bool Closed() const { return closed_; }

private:
    int fd_ = -1;
    bool closed_ = false;
};
std::string Hex(const std::string& s);
std::string Unhex(const std::string& hex);

// A program run to its end: status and standard output.
struct RunResult {
    int status = -1;
    std::string out, err;
};
RunResult RunToEnd(const std::vector<std::string>& argv, int ms = 60000);

// One number after `label` in `text` (the first occurrence after `from`);
// false if there is none.
bool NumberAfter(const std::string& text, const std::string& label, std::uint64_t& v, std::size_t from = 0);

}  // namespace kxdevtest
