// The GDB server of a running kalderix-sim --image from a plain socket:
// malformed packets each get an answer and harm nothing, Ctrl-C stops a
// running target, a held target's time stands, a second debugger is turned
// away while the first keeps the target, the server listens on the
// loopback interface only, and the PC build refuses --gdb.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "devtools_support.h"
#include "kalderix_sim/options.h"

using namespace kxdevtest;

namespace {

std::uint64_t SinceReset(RspClient& c) {
    std::uint64_t v = 0;
    NumberAfter(Unhex(c.Ask("qRcmd," + Hex("cycles"))), "cycles since reset:", v);
    return v;
}

struct BadCase {
    const char* name;
    std::string sent;      // raw bytes
    std::string expected;  // the start of what comes back
};

TEST(GdbProtocol, MalformedPacketsAreEachAnsweredAndHarmNothing) {
    Sim sim({"--image", ImageHex(), "--gdb", "0"});
    ASSERT_GT(sim.Port(), 0) << sim.proc().Err();
    Port port(sim.Pty());
    ASSERT_TRUE(port.Open());
    RspClient c(sim.Port());
    ASSERT_TRUE(c.Connected());
    ASSERT_EQ(c.Ask("?").substr(0, 3), "T05") << "a debugger that connects finds the target held";
    const std::string overlong = "m" + std::string(5000, '0');
    const BadCase cases[] = {
        {"a wrong checksum", "$m80000000,4#00", "-"},
        {"a checksum that is not hex", "$?#zz", "-"},
        {"an unknown command", Packet("vFooBar"), "+$#00"},
        {"an unknown query", Packet("qNoSuchThing"), "+$#00"},
        {"a packet longer than the packet size", Packet(overlong), "+$E."},
        // A memory read's error is "Enn": gdb takes no other there.
        {"m without a length", Packet("m80000000"), "+$E16#"},
        {"m with a length that is not hex", Packet("m80000000,zz"), "+$E16#"},
        {"m of a 33-bit address", Packet("m123456789,4"), "+$E16#"},
        {"m of the user segment", Packet("m00001000,4"), "+$E14#"},
        {"m of a physical address", Packet("m1d000000,4"), "+$E14#"},
        {"m where no register is", Packet("mbf800000,4"), "+$E14#"},
        {"m of a register whose read takes a byte", Packet("mbf806030,4"), "+$E14#"},
        {"m of a write-only companion", Packet("mbf806004,4"), "+$E14#"},
        {"m past the end of the address space", Packet("mfffffffc,8"), "+$E14#"},
        {"M shorter than its length", Packet("M80000100,4:00"), "+$E."},
        {"M with data that is not hex", Packet("M80000100,1:zz"), "+$E."},
        {"X with an escape at its end", Packet("X80000100,1:}"), "+$E."},
        {"M into the configuration words", Packet("Mbfc00bf0,4:00000000"), "+$E."},
        {"a breakpoint in the register window", Packet("Z0,bf806000,4"), "+$E."},
        {"a watchpoint on flash", Packet("Z2,9d000000,4"), "+$E."},
        {"a watchpoint of no bytes", Packet("Z2,80000000,0"), "+$E."},
        {"a kind of point there is not", Packet("Z9,80000000,4"), "+$#00"},
        {"Z without its fields", Packet("Z0"), "+$E."},
        {"p of a register there is not", Packet("p99"), "+$E."},
        {"p that is not hex", Packet("pzz"), "+$E."},
        {"P with a value that is not hex", Packet("P25=zz"), "+$E."},
        {"P of an FPU register", Packet("P26=00000000"), "+$E."},
        {"P of badvaddr", Packet("P23=00000000"), "+$E."},
        {"G of the wrong length", Packet("G0011"), "+$E."},
        {"a description there is not", Packet("qXfer:features:read:other.xml:0,100"), "+$E."},
        {"a monitor command that is not hex", Packet("qRcmd,zz"), "+$E."},
        {"a vCont action there is not", Packet("vCont;x"), "+$E."},
        {"C without a signal", Packet("Cz"), "+$E."},
        {"garbage, then a packet", "hello" + Packet("?"), "+$T05"},
        {"a packet cut off by another", "$m80" + Packet("?"), "+$T05"},
    };
    for (const BadCase& k : cases) {
        SCOPED_TRACE(k.name);
        c.SendRaw(k.sent);
        const std::string got = k.expected == "-" ? c.Read(300) : c.Reply();
        EXPECT_EQ(got.substr(0, k.expected.size()), k.expected) << got;
        if (k.expected != "-") c.SendRaw("+");
    }
    // A refused register read says why, where the user sees it.
    EXPECT_TRUE(sim.proc().WaitErr("reading U1RXREG would take a byte from the receive buffer", 2000))
        << sim.proc().Err();
    // An unknown monitor command is answered in words.
    EXPECT_NE(Unhex(c.Ask("qRcmd," + Hex("frobnicate"))).find("unknown monitor command"), std::string::npos);

    // A step (gdb itself steps a MIPS target with breakpoints; another
    // client may ask): one instruction on, held again.
    const std::string before = c.Ask("p25");
    const std::string stepped = c.Ask("s");
    EXPECT_EQ(stepped.substr(0, 3), "T05") << stepped;
    EXPECT_NE(c.Ask("p25"), before);
    // Unharmed: registers and memory read, the target runs and stops.
    EXPECT_EQ(c.Ask("g").size(), 72u * 8);
    EXPECT_EQ(c.Ask("m80001854,4").size(), 8u);
    ASSERT_TRUE(sim.proc().Alive());
    c.SendRaw(Packet("c"));
    EXPECT_EQ(c.Read(300).substr(0, 1), "+") << "a continue is answered when the target stops";
    c.SendRaw("\x03");  // Ctrl-C
    const std::string stop = c.Reply();
    EXPECT_NE(stop.find("$T02"), std::string::npos) << stop;
    c.SendRaw("+");
    EXPECT_EQ(c.Ask("D"), "OK");
    // Detached: the target runs on, and frames come.
    port.Send(20, 0);
    for (int i = 0; i < 50 && FramesIn(port.Bytes()).size() < 2; ++i) port.ReadFor(100);
    EXPECT_GE(FramesIn(port.Bytes()).size(), 2u);
    EXPECT_EQ(sim.proc().Signal(SIGTERM), 128 + SIGTERM);
}

TEST(GdbProtocol, AHeldTargetsTimeStandsTheViewersBytesWaitAndResetStartsAgain) {
    Sim sim({"--image", ImageHex(), "--gdb", "0"});
    ASSERT_GT(sim.Port(), 0) << sim.proc().Err();
    Port port(sim.Pty());
    ASSERT_TRUE(port.Open());
    port.ReadFor(300);
    RspClient c(sim.Port());
    ASSERT_TRUE(c.Connected());
    ASSERT_EQ(c.Ask("?").substr(0, 3), "T05");
    const std::uint64_t first = SinceReset(c);
    port.Send(20, 0);  // CH1 on: a running device answers with frames
    port.ReadFor(800);
    EXPECT_EQ(SinceReset(c), first) << "no simulated time passes while the target is held";
    EXPECT_TRUE(FramesIn(port.Bytes()).empty()) << "the command waits in the terminal";
    c.SendRaw(Packet("c"));
    for (int i = 0; i < 50 && FramesIn(port.Bytes()).empty(); ++i) port.ReadFor(100);
    EXPECT_FALSE(FramesIn(port.Bytes()).empty()) << "released, the device takes the command";
    c.SendRaw("\x03");
    EXPECT_NE(c.Reply().find("$T02"), std::string::npos);
    c.SendRaw("+");
    EXPECT_GT(SinceReset(c), first);

    // monitor reset: the board at power-on, the core held at its reset
    // vector with no cycles run.
    EXPECT_NE(Unhex(c.Ask("qRcmd," + Hex("reset"))).find("reset vector 0xBFC00000"), std::string::npos);
    EXPECT_EQ(c.Ask("p25"), "0000c0bf");
    EXPECT_EQ(SinceReset(c), 0u);
    c.SendRaw(Packet("c"));
    c.Read(500);
    c.SendRaw("\x03");
    EXPECT_NE(c.Reply().find("$T02"), std::string::npos);
    c.SendRaw("+");
    EXPECT_GT(SinceReset(c), 0u) << "it runs from there";
    EXPECT_EQ(sim.proc().Signal(SIGTERM), 128 + SIGTERM);
}

TEST(GdbProtocol, ASecondDebuggerIsTurnedAwayAndTheFirstKeepsTheTarget) {
    Sim sim({"--image", ImageHex(), "--gdb", "0"});
    ASSERT_GT(sim.Port(), 0) << sim.proc().Err();
    RspClient first(sim.Port());
    ASSERT_EQ(first.Ask("?").substr(0, 3), "T05");
    RspClient second(sim.Port());
    ASSERT_TRUE(second.Connected()) << "the connection is taken, then closed";
    second.Read(2000);
    EXPECT_TRUE(second.Closed());
    EXPECT_TRUE(sim.proc().WaitErr("refused a second debugger", 5000)) << sim.proc().Err();
    EXPECT_EQ(first.Ask("?").substr(0, 3), "T05") << "the first one is still served";
    EXPECT_EQ(first.Ask("m9d000ccc,4").size(), 8u);
    EXPECT_EQ(sim.proc().Signal(SIGTERM), 128 + SIGTERM);
}

TEST(GdbProtocol, TheServerListensOnTheLoopbackInterfaceOnly) {
    Sim sim({"--image", ImageHex(), "--gdb", "0"});
    ASSERT_GT(sim.Port(), 0) << sim.proc().Err();
    // The kernel's table of TCP sockets: the one listening (state 0A) on
    // the server's port has 127.0.0.1 (0100007F) as its local address.
    std::ifstream tcp("/proc/net/tcp");
    std::string line, local;
    char port[8];
    std::snprintf(port, sizeof port, ":%04X", sim.Port());
    while (std::getline(tcp, line)) {
        std::istringstream w(line);
        std::string slot, loc, rem, state;
        w >> slot >> loc >> rem >> state;
        if (state == "0A" && loc.size() > 5 && loc.substr(loc.size() - 5) == port) local = loc;
    }
    EXPECT_EQ(local, std::string("0100007F") + port);
    // And nothing of it on IPv6.
    std::ifstream tcp6("/proc/net/tcp6");
    while (std::getline(tcp6, line)) {
        std::istringstream w(line);
        std::string slot, loc, rem, state;
        w >> slot >> loc >> rem >> state;
        EXPECT_FALSE(state == "0A" && loc.size() > 5 && loc.substr(loc.size() - 5) == port) << line;
    }
    EXPECT_EQ(sim.proc().Signal(SIGTERM), 128 + SIGTERM);
}

TEST(GdbProtocol, OptionsThatNeedAnotherAreRefusedAndSayWhy) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"--gdb", "1234"}, "--gdb needs --image"},
        {{"--gdb-wait"}, "--gdb-wait needs --gdb"},
        {{"--image", "x.hex", "--gdb", "65536"}, "expected a port"},
        {{"--vcd-signals", "default"}, "--vcd-signals needs --vcd"},
        {{"--vcd", "x.vcd", "--vcd-signals", "U1TX,NOPE"}, "no signal 'NOPE'"},
        {{"--vcd", "x.vcd", "--vcd-signals", "U1TX,,RA3"}, "an empty name"},
    };
    for (const Case& k : cases) {
        const kxprog::ParseResult r = kxprog::ParseArgs(k.args);
        EXPECT_FALSE(r.ok) << k.says;
        EXPECT_NE(r.error.find(k.says), std::string::npos) << r.error;
    }
    // The program itself: the PC build has nothing to debug, and says why.
    const RunResult r = RunToEnd({SimPath(), "--gdb", "0"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--gdb needs --image: the firmware compiled for the PC"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << "no terminal is offered";
}

}  // namespace
