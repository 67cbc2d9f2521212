#include "devtools/gdb_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace kxdev {
namespace {

// What the client may leave unread before it is let go.
constexpr std::size_t kMaxUnsent = 1 << 20;

std::string Error(const std::string& why) { return "E." + why; }

std::string Hex8(std::uint32_t v) {
    char b[12];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

void NonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// "a,b" into two hex numbers.
bool TwoNumbers(const std::string& s, std::uint32_t& a, std::uint64_t& b) {
    const auto comma = s.find(',');
    if (comma == std::string::npos) return false;
    return ParseAddress(std::string_view(s).substr(0, comma), a) &&
           ParseHexNumber(std::string_view(s).substr(comma + 1), b);
}

}  // namespace

GdbServer::GdbServer(DebugTarget& target, std::uint16_t port, std::ostream& log) : target_(target), log_(log) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0) throw std::runtime_error(std::string("--gdb: socket: ") + std::strerror(errno));
    const int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 2) != 0) {
        const std::string why = std::strerror(errno);
        close(listen_);
        throw std::runtime_error("--gdb " + std::to_string(port) +
                                 ": cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + why);
    }
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    NonBlocking(listen_);
}

GdbServer::~GdbServer() {
    if (client_ >= 0) close(client_);
    if (listen_ >= 0) close(listen_);
}

void GdbServer::Poll() {
    Accept();
    if (client_ >= 0) Read();
    if (client_ >= 0 && running_) {
        StopEvent ev;
        if (target_.TakeStop(ev)) {
            running_ = false;
            last_ = ev;
            Send(StopReply(ev));
        }
    }
    Flush();
}

void GdbServer::Wait(int ms) {
    pollfd p[2] = {{listen_, POLLIN, 0}, {client_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0}};
    poll(p, client_ >= 0 ? 2 : 1, ms);
    Poll();
}

void GdbServer::Exited(int status) {
    if (client_ < 0) return;
    char b[8];
    std::snprintf(b, sizeof b, "W%02x", status & 0xFF);
    running_ = false;
    Send(b);
    // The program is about to end: what the socket takes now is all it gets.
    for (int i = 0; i < 50 && client_ >= 0 && !out_.empty(); ++i) {
        pollfd p{client_, POLLOUT, 0};
        poll(&p, 1, 10);
        Flush();
    }
    if (client_ >= 0) Drop(nullptr);
}

void GdbServer::Accept() {
    for (;;) {
        const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        if (client_ >= 0) {
            // One debugger at a time: the first keeps the target.
            close(fd);
            ++refused_;
            log_ << "kalderix-sim: refused a second debugger on port " << port_ << " (one is connected)\n"
                 << std::flush;
            continue;
        }
        client_ = fd;
        NonBlocking(fd);
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        reader_ = PacketReader();
        noAck_ = false;
        running_ = false;
        out_.clear();
        lastSent_.clear();
        target_.Hold(StopEvent::Why::Attached);
        last_ = StopEvent{};
        log_ << "kalderix-sim: a debugger connected; the target is held\n" << std::flush;
    }
}

void GdbServer::Read() {
    std::uint8_t buf[4096];
    std::vector<PacketReader::Event> events;
    for (;;) {
        const ssize_t n = recv(client_, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            Drop("went away");
            return;
        }
        if (n < 0) break;
        events.clear();
        reader_.Feed(buf, static_cast<std::size_t>(n), events);
        for (const auto& e : events) {
            if (client_ < 0) return;
            switch (e.kind) {
                case PacketReader::Kind::Ack: break;
                case PacketReader::Kind::Nak:
                    if (!lastSent_.empty()) out_ += lastSent_;
                    break;
                case PacketReader::Kind::Interrupt:
                    if (running_) {
                        target_.Hold(StopEvent::Why::Interrupted);
                        running_ = false;
                        last_ = StopEvent{StopEvent::Why::Interrupted};
                        Send(StopReply(last_));
                    }
                    break;
                case PacketReader::Kind::BadChecksum:
                    // Sent again on request; in no-ack mode nothing may be
                    // said, and over TCP nothing arrives damaged anyway.
                    if (!noAck_) out_ += '-';
                    break;
                case PacketReader::Kind::Overlong:
                    if (!noAck_) out_ += '+';
                    Send(Error("packet longer than " + std::to_string(PacketReader::kMaxPayload) + " bytes"));
                    break;
                case PacketReader::Kind::Packet:
                    if (!noAck_) out_ += '+';
                    Handle(e.payload);
                    break;
            }
        }
        if (client_ < 0) return;
    }
}

void GdbServer::Handle(const std::string& p) {
    if (p == "D") {
        Send("OK");
        Flush();
        Drop("detached");
        return;
    }
    if (p == "k" || p == "vKill" || p.rfind("vKill;", 0) == 0) {
        if (p != "k") Send("OK");
        Flush();
        Drop("ended the session");
        return;
    }
    if (p == "QStartNoAckMode") {
        Send("OK");
        noAck_ = true;
        return;
    }
    // A continue is answered when the target stops.
    if (const std::optional<std::string> reply = Answer(p)) Send(*reply);
}

std::optional<std::string> GdbServer::Answer(const std::string& p) {
    if (p.empty()) return "";
    switch (p[0]) {
        case '?': return StopReply(last_);
        case 'g': return p.size() == 1 ? ReadRegisters() : Error("g takes no arguments");
        case 'G': return WriteRegisters(p.substr(1));
        case 'p': return ReadOneRegister(p.substr(1));
        case 'P': return WriteOneRegister(p.substr(1));
        case 'm': return ReadMemory(p.substr(1));
        case 'M': return WriteMemory(p.substr(1), false);
        case 'X': return WriteMemory(p.substr(1), true);
        case 'Z':
        case 'z': return Point(p);
        case 'c':
        case 'C':
        case 's':
        case 'S': return Resume(p);
        case 'H': return "OK";  // one thread: every thread is that one
        default: break;
    }
    if (p.rfind("qSupported", 0) == 0)
        return "PacketSize=" + Hex8(PacketReader::kMaxPayload).substr(4) +
               ";qXfer:features:read+;swbreak+;hwbreak+;QStartNoAckMode+";
    if (p.rfind("qXfer:features:read:", 0) == 0) return Features(p.substr(20));
    if (p == "qAttached" || p.rfind("qAttached:", 0) == 0) return "1";  // detach, not kill, when gdb quits
    if (p.rfind("qRcmd,", 0) == 0) return Monitor(p.substr(6));
    if (p == "qSymbol::") return "OK";
    if (p == "vCont?") return "vCont;c;C;s;S";
    if (p.rfind("vCont;", 0) == 0) {
        // One thread: the first action is its action. "s:1", "c", "C05".
        std::string action = p.substr(6);
        action = action.substr(0, action.find_first_of(";:"));
        if (action.empty() || std::string("cCsS").find(action[0]) == std::string::npos)
            return Error("vCont takes c, C, s or S");
        if (action.size() > 1 && action[0] != 'C' && action[0] != 'S') return Error("vCont: " + action);
        return Resume(action.size() > 1 ? action.substr(0, 1) + action.substr(1) + "" : action);
    }
    return "";  // not supported
}

void GdbServer::Send(const std::string& payload) {
    lastSent_ = FramePacket(payload);
    out_ += lastSent_;
    if (out_.size() > kMaxUnsent) Drop("does not read its replies");
}

void GdbServer::Flush() {
    while (client_ >= 0 && !out_.empty()) {
        const ssize_t n = send(client_, out_.data(), out_.size(), MSG_NOSIGNAL);
        if (n > 0) {
            out_.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        Drop("went away");
        return;
    }
}

void GdbServer::Drop(const char* why) {
    if (client_ < 0) return;
    close(client_);
    client_ = -1;
    out_.clear();
    running_ = false;
    // Nothing of the debugger stays behind: the target runs on alone.
    target_.ClearDebugPoints();
    target_.Release();
    if (why) log_ << "kalderix-sim: the debugger " << why << "; the target runs on\n" << std::flush;
}

std::string GdbServer::StopReply(const StopEvent& ev) const {
    const bool interrupt = ev.why == StopEvent::Why::Interrupted;
    std::string r = interrupt ? "T02" : "T05";
    std::uint32_t v = 0;
    // PC and SP come with the stop: gdb needs them first.
    if (target_.ReadRegister(37, v)) r += "25:" + RegisterHex(v) + ";";
    if (target_.ReadRegister(29, v)) r += "1d:" + RegisterHex(v) + ";";
    if (ev.why == StopEvent::Why::Breakpoint) r += "swbreak:;";
    if (ev.why == StopEvent::Why::Watch) {
        const char* kind = ev.watch == kxcpu::WatchKind::Write  ? "watch"
                           : ev.watch == kxcpu::WatchKind::Read ? "rwatch"
                                                                : "awatch";
        r += std::string(kind) + ":" + Hex8(ev.addr) + ";";
    }
    return r;
}

std::string GdbServer::ReadRegisters() const {
    std::string r;
    for (int n = 0; n < target_.RegisterCount(); ++n) {
        std::uint32_t v;
        r += target_.ReadRegister(n, v) ? RegisterHex(v) : "xxxxxxxx";
    }
    return r;
}

std::string GdbServer::WriteRegisters(const std::string& hex) {
    const int count = target_.RegisterCount();
    if (hex.empty() || hex.size() % 8 != 0 || hex.size() / 8 > static_cast<std::size_t>(count))
        return Error("G needs 8 hex digits for each of up to " + std::to_string(count) + " registers");
    // All of it is checked before any register changes.
    std::vector<std::pair<int, std::uint32_t>> writes;
    for (std::size_t i = 0; i < hex.size(); i += 8) {
        const int n = static_cast<int>(i / 8);
        const std::string_view word = std::string_view(hex).substr(i, 8);
        if (word == "xxxxxxxx") continue;
        std::uint32_t v;
        if (!ParseRegisterHex(word, v)) return Error("register " + std::to_string(n) + ": not hex");
        std::uint32_t now;
        const bool there = target_.ReadRegister(n, now);
        if (there && now == v) continue;
        writes.emplace_back(n, v);
    }
    for (const auto& w : writes)
        if (!target_.Writable(w.first)) return Error("register " + std::to_string(w.first) + " cannot be written");
    for (const auto& [n, v] : writes) {
        std::string why;
        if (!target_.WriteRegister(n, v, why)) return Error(why);
    }
    return "OK";
}

std::string GdbServer::ReadOneRegister(const std::string& args) const {
    std::uint64_t n;
    if (!ParseHexNumber(args, n) || n >= static_cast<std::uint64_t>(target_.RegisterCount()))
        return Error("no register " + args);
    std::uint32_t v;
    return target_.ReadRegister(static_cast<int>(n), v) ? RegisterHex(v) : "xxxxxxxx";
}

std::string GdbServer::WriteOneRegister(const std::string& args) {
    const auto eq = args.find('=');
    std::uint64_t n;
    std::uint32_t v;
    if (eq == std::string::npos || !ParseHexNumber(std::string_view(args).substr(0, eq), n) ||
        n >= static_cast<std::uint64_t>(target_.RegisterCount()))
        return Error("P needs a register number and =value");
    if (!ParseRegisterHex(std::string_view(args).substr(eq + 1), v)) return Error("P needs 8 hex digits of value");
    std::string why;
    return target_.WriteRegister(static_cast<int>(n), v, why) ? "OK" : Error(why);
}

std::string GdbServer::ReadMemory(const std::string& args) {
    std::uint32_t addr;
    std::uint64_t len;
    if (!TwoNumbers(args, addr, len)) return "E16";  // EINVAL: gdb takes nothing longer here
    // A reply holds at most half the packet size in bytes; gdb asks again
    // for the rest.
    if (len > PacketReader::kMaxPayload / 2) len = PacketReader::kMaxPayload / 2;
    if (len == 0) return "";
    if (static_cast<std::uint64_t>(addr) + len > 0x100000000ull) return "E14";
    std::vector<std::uint8_t> bytes;
    std::string why;
    if (target_.ReadMemory(addr, static_cast<std::uint32_t>(len), bytes, why) || !bytes.empty())
        return ToHex(bytes.data(), bytes.size());
    // gdb takes only "Enn" here (EFAULT): the target says why elsewhere.
    return "E14";
}

std::string GdbServer::WriteMemory(const std::string& args, bool binary) {
    const auto colon = args.find(':');
    std::uint32_t addr;
    std::uint64_t len;
    if (colon == std::string::npos || !TwoNumbers(args.substr(0, colon), addr, len))
        return Error(std::string(binary ? "X" : "M") + " needs address,length:data");
    std::vector<std::uint8_t> data;
    const std::string_view body = std::string_view(args).substr(colon + 1);
    if (binary ? !Unescape(body, data) : !FromHex(body, data)) return Error("the data is not well formed");
    if (data.size() != len) return Error("the data is not as long as the length says");
    if (len == 0) return "OK";
    if (static_cast<std::uint64_t>(addr) + len > 0x100000000ull) return Error("the range runs past 0xFFFFFFFF");
    std::string why;
    return target_.WriteMemory(addr, data.data(), static_cast<std::uint32_t>(len), why) ? "OK" : Error(why);
}

std::string GdbServer::Point(const std::string& p) {
    // Z/z type,addr,kind[;conditions]: the conditions are not supported,
    // so gdb evaluates them itself.
    const bool on = p[0] == 'Z';
    if (p.size() < 3 || p[2] != ',') return Error("Z and z need type,address,kind");
    const char type = p[1];
    std::string rest = p.substr(3);
    const auto semi = rest.find(';');
    if (semi != std::string::npos) rest.resize(semi);
    std::uint32_t addr;
    std::uint64_t kind;
    if (!TwoNumbers(rest, addr, kind)) return Error("Z and z need type,address,kind in hex");
    std::string why;
    switch (type) {
        case '0':
        case '1': return target_.SetBreakpoint(addr, on, why) ? "OK" : Error(why);
        case '2':
        case '3':
        case '4': {
            if (kind == 0 || kind > 0x2000) return Error("a watchpoint's length must be 1 to 8192 bytes");
            const kxcpu::WatchKind k = type == '2'   ? kxcpu::WatchKind::Write
                                       : type == '3' ? kxcpu::WatchKind::Read
                                                     : kxcpu::WatchKind::Access;
            return target_.SetWatchpoint(addr, static_cast<std::uint32_t>(kind), k, on, why) ? "OK" : Error(why);
        }
        default: return "";  // another kind of point: not supported
    }
}

std::string GdbServer::Features(const std::string& args) const {
    // target.xml:offset,length
    const auto colon = args.find(':');
    if (colon == std::string::npos) return Error("qXfer needs annex:offset,length");
    if (args.substr(0, colon) != "target.xml") return Error("no such description: " + args.substr(0, colon));
    std::uint32_t off;
    std::uint64_t len;
    if (!TwoNumbers(args.substr(colon + 1), off, len)) return Error("qXfer needs offset,length in hex");
    const std::string& d = target_.Description();
    if (off >= d.size()) return "l";
    // A chunk escaped may grow: stay well inside the packet size.
    if (len > PacketReader::kMaxPayload / 2) len = PacketReader::kMaxPayload / 2;
    const std::string chunk = d.substr(off, static_cast<std::size_t>(len));
    return (off + chunk.size() >= d.size() ? "l" : "m") + chunk;
}

std::optional<std::string> GdbServer::Resume(const std::string& p) {
    // c[addr], s[addr], Csig[;addr], Ssig[;addr]; the signal is not
    // delivered (the chip has none to deliver).
    std::string addrText = p.substr(1);
    if (p[0] == 'C' || p[0] == 'S') {
        const auto semi = addrText.find(';');
        std::uint64_t sig;
        if (!ParseHexNumber(addrText.substr(0, semi), sig)) return Error("C and S need a signal number");
        addrText = semi == std::string::npos ? "" : addrText.substr(semi + 1);
    }
    if (!addrText.empty()) {
        std::uint32_t addr;
        std::string why;
        if (!ParseAddress(addrText, addr)) return Error("not an address: " + addrText);
        if (!target_.WriteRegister(37, addr, why)) return Error(why);
    }
    if (p[0] == 's' || p[0] == 'S') {
        last_ = target_.Step();
        return StopReply(last_);
    }
    target_.Release();
    running_ = true;
    return std::nullopt;
}

std::string GdbServer::Monitor(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    if (!FromHex(hex, bytes)) return Error("qRcmd needs its command in hex");
    const std::string text = target_.Monitor(std::string(bytes.begin(), bytes.end()));
    return ToHex(text);
}

}  // namespace kxdev
