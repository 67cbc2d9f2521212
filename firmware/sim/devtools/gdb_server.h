// A GDB remote protocol server for one DebugTarget, on 127.0.0.1 only (a
// debugger can write any memory of the target: never on other interfaces),
// one client at a time: a second connection is closed at once and the first
// kept. It runs on the caller's thread: Poll() takes what has arrived and
// answers it, and returns; nothing of it runs on its own.
//
// A client that connects holds the target (gdb expects a stopped target);
// `continue` releases it until a breakpoint, a watchpoint or Ctrl-C holds it
// again; a step runs at once. A client that detaches, is killed or goes
// away leaves the target running, its breakpoints and watchpoints gone.
//
// Every packet gets an answer: an unknown one the empty reply, a malformed
// one an error ("E." and the reason; a memory read "E14", the only error
// gdb takes there), a bad checksum a request to send it again ('-', before
// no-ack mode), one longer than the packet size an error.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "devtools/debug_target.h"
#include "devtools/gdb_packets.h"

namespace kxdev {

class GdbServer {
public:
    // Listens on 127.0.0.1:port (0: a free port, see Port()); throws
    // std::runtime_error with the reason when it cannot. Messages about
    // clients go to `log`.
    GdbServer(DebugTarget& target, std::uint16_t port, std::ostream& log);
    ~GdbServer();
    GdbServer(const GdbServer&) = delete;
    GdbServer& operator=(const GdbServer&) = delete;

    std::uint16_t Port() const { return port_; }
    bool Connected() const { return client_ >= 0; }
    // Whether the client waits for the target to stop (it continued).
    bool Running() const { return running_; }

    // Takes what has arrived (a connection, packets, Ctrl-C), answers it,
    // and tells the client of a stop of the target. Returns at once.
    void Poll();
    // Waits up to `ms` for something to arrive, then Poll().
    void Wait(int ms);
    // The program ends with `status`: the client hears that the target
    // exited, and is let go.
    void Exited(int status);

    std::uint64_t Refused() const { return refused_; }

private:
    void Accept();
    void Read();
    void Handle(const std::string& p);
    // The reply to a packet; none yet for a continue.
    std::optional<std::string> Answer(const std::string& p);
    void Send(const std::string& payload);
    void Flush();
    void Drop(const char* why);

    std::string StopReply(const StopEvent& ev) const;
    std::string ReadRegisters() const;
    std::string WriteRegisters(const std::string& hex);
    std::string ReadOneRegister(const std::string& args) const;
    std::string WriteOneRegister(const std::string& args);
    std::string ReadMemory(const std::string& args);
    std::string WriteMemory(const std::string& args, bool binary);
    std::string Point(const std::string& p);
    std::string Features(const std::string& args) const;
    std::optional<std::string> Resume(const std::string& p);
    std::string Monitor(const std::string& hex);

    DebugTarget& target_;
    std::ostream& log_;
    int listen_ = -1;
    int client_ = -1;
    std::uint16_t port_ = 0;
    PacketReader reader_;
    bool noAck_ = false;
    bool running_ = false;
    StopEvent last_;
    std::string lastSent_;  // the last packet, framed, for a '-'
    std::string out_;       // what the socket has not taken yet
    std::uint64_t refused_ = 0;
};

}  // namespace kxdev
