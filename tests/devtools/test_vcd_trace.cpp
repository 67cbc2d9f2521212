// The logic trace (--vcd) read back by an independent reader, sigrok-cli
// with its UART decoder and edge counter: U1TX carries exactly the bytes
// the terminal delivered, U1RX the command packets written to it, RB5
// toggles once per probe as the frames' channels say; on both back ends;
// and every way a run ends leaves a whole file the reader takes.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "devtools_support.h"

using namespace kxdevtest;

namespace {

// The device's bit rate: 40 MHz / (16 * (42 + 1)).
constexpr int kDeviceBaud = 58140;

struct Annotation {
    std::uint64_t start, end;  // in ticks: the trace is in ns, read at a 40 MHz sample rate
    std::string text;
};

// sigrok-cli's annotations of one decoder on the trace.
std::vector<Annotation> Sigrok(const std::string& vcd, const std::string& decoder, const std::string& annotation) {
    const RunResult r = RunToEnd({"sigrok-cli", "-I", "vcd:downsample=25", "-i", vcd, "-P", decoder, "-A", annotation,
                                  "--protocol-decoder-samplenum"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Annotation> a;
    std::istringstream in(r.out);
    std::string line;
    const std::regex ann(R"(^([0-9]+)-([0-9]+) [a-z]+-1: (.*)$)");
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_match(line, m, ann)) a.push_back({std::stoull(m[1]), std::stoull(m[2]), m[3]});
    return a;
}

std::vector<std::uint8_t> Bytes(const std::vector<Annotation>& a) {
    std::vector<std::uint8_t> b;
    for (const auto& x : a) b.push_back(static_cast<std::uint8_t>(std::stoul(x.text, nullptr, 16)));
    return b;
}

std::string UartOn(const char* line) {
    return std::string("uart:") + line + ":baudrate=" + std::to_string(kDeviceBaud);
}

// What a run gave the terminal: the bytes read from it, and how many
// kalderix-sim wrote to it (its summary's count). The run's last bytes go to
// the terminal as the program ends, and the terminal goes with it after a
// moment: a reader held off the processor that long reads only a part of
// them.
struct Delivered {
    std::vector<std::uint8_t> read;
    std::uint64_t written = 0;
};

// Runs kalderix-sim with `args` until it ends on its own, writing the
// commands to its terminal shortly after start and reading all it sends.
Delivered RunAndRead(const std::vector<std::string>& args, const std::vector<std::pair<int, int>>& commands) {
    Sim sim(args);
    Port port(sim.Pty());
    EXPECT_TRUE(port.Open()) << sim.proc().Err();
    port.ReadFor(150);  // the image's UART is set up after about 1 ms
    for (const auto& [code, value] : commands) port.Send(code, value);
    while (sim.proc().Alive()) port.ReadFor(100);
    port.ReadFor(100);
    EXPECT_EQ(sim.proc().Wait(10000), 0) << sim.proc().Err();
    Delivered d;
    d.read = port.Bytes();
    EXPECT_TRUE(NumberAfter(sim.proc().Err(), "simulated s, ", d.written)) << sim.proc().Err();
    EXPECT_EQ(sim.proc().Err().find("unread bytes discarded"), std::string::npos) << "the test read too slowly";
    return d;
}

// U1TX as sigrok reads it is what the terminal got: as many bytes as
// kalderix-sim wrote there, and each byte read from it the same.
void ExpectTheLineTheTerminalGot(const std::vector<std::uint8_t>& tx, const Delivered& d) {
    EXPECT_EQ(tx.size(), d.written);
    ASSERT_LE(d.read.size(), tx.size());
    std::size_t same = 0;
    while (same < d.read.size() && tx[same] == d.read[same]) ++same;
    EXPECT_EQ(same, d.read.size()) << "U1TX and the terminal part at byte " << same;
}

std::vector<std::uint8_t> CommandBytes(const std::vector<std::pair<int, int>>& commands) {
    std::vector<std::uint8_t> b;
    for (const auto& [code, value] : commands) b.insert(b.end(), {std::uint8_t(code), std::uint8_t(value), 0, 255});
    return b;
}

TEST(VcdTrace, SigrokReadsTheLinesAndTheProbesAsTheTerminalSawThem) {
    const std::string vcd = TempPath("image.vcd");
    // CH1 and CH3 on: the probes between two frames are 2 from CH1 to CH3
    // and 1 from CH3 back.
    const std::vector<std::pair<int, int>> commands = {{20, 0}, {20, 2}};
    const Delivered delivered =
        RunAndRead({"--image", ImageHex(), "--vcd", vcd, "--vcd-signals", "default,RB5", "--seconds", "1.5"}, commands);
    const auto frames = FramesIn(delivered.read);
    ASSERT_GE(frames.size(), 6u);

    const auto tx = Sigrok(vcd, UartOn("tx=U1TX"), "uart=tx-data");
    ExpectTheLineTheTerminalGot(Bytes(tx), delivered);
    EXPECT_EQ(Bytes(Sigrok(vcd, UartOn("rx=U1RX"), "uart=rx-data")), CommandBytes(commands));

    // RB5 toggles at every probe: between two frames, once per channel
    // looked at until an enabled one comes, from the one after the last.
    const auto edges = Sigrok(vcd, "counter:data=RB5", "counter=edge_count");
    ASSERT_GE(tx.size(), delivered.read.size());
    for (std::size_t j = 0; j < frames.size(); ++j) ASSERT_EQ(frames[j].at, 267 * j) << "nothing but frames";
    for (std::size_t j = 1; j < frames.size(); ++j) {
        const std::uint64_t from = tx[frames[j].at - 1].end, to = tx[frames[j].at].start;
        std::size_t toggles = 0;
        for (const auto& e : edges) toggles += e.end > from && e.end < to ? 1 : 0;
        const int before = frames[j - 1].bytes[258], now = frames[j].bytes[258];
        EXPECT_EQ(toggles, static_cast<std::size_t>((now - before + 2) % 3 + 1))
            << "frame " << j << ": channel " << before << " to " << now;
    }

    // RA3, the comparator's output: once the first acquisition has set the
    // threshold (at the bias, as the sine's middle), CH1's 1 kHz sine
    // crosses it every half period, 20000 ticks; and every input capture
    // comes with one of its edges, on the same tick.
    const auto ra3 = Sigrok(vcd, "counter:data=RA3", "counter=edge_count");
    ASSERT_GT(ra3.size(), 1000u);
    for (std::size_t i = 2; i < ra3.size(); ++i)
        ASSERT_NEAR(static_cast<double>(ra3[i].end - ra3[i - 1].end), 20000.0, 1.0) << "edge " << i;
    const auto captures = Sigrok(vcd, "counter:data=IC2_CAPTURE:data_edge=rising", "counter=edge_count");
    EXPECT_GE(captures.size(), frames.size()) << "a capture for every frame's trigger";
    std::size_t matched = 0;
    for (const auto& c : captures)
        for (const auto& e : ra3) matched += e.end == c.end ? 1 : 0;
    EXPECT_EQ(matched, captures.size());
}

TEST(VcdTrace, ThePcBuildTracesTheSameLine) {
    const std::string vcd = TempPath("pc.vcd");
    const std::vector<std::pair<int, int>> commands = {{20, 1}, {1, 2}};
    const Delivered delivered = RunAndRead({"--vcd", vcd, "--seconds", "1"}, commands);
    ASSERT_GE(FramesIn(delivered.read).size(), 3u);
    ExpectTheLineTheTerminalGot(Bytes(Sigrok(vcd, UartOn("tx=U1TX"), "uart=tx-data")), delivered);
    EXPECT_EQ(Bytes(Sigrok(vcd, UartOn("rx=U1RX"), "uart=rx-data")), CommandBytes(commands));
}

TEST(VcdTrace, EveryProbeOfAnIdleDeviceIsOnRb5) {
    // Every channel off: the firmware probes them over and over, each round
    // alike, which the core would count instead of running; the trace
    // has every write made, so RB5 toggles once a round, evenly, with no
    // stretch left out.
    const std::string vcd = TempPath("idle.vcd");
    Sim sim({"--image", ImageHex(), "--fast", "--seconds", "0.05", "--vcd", vcd, "--vcd-signals", "RB5"});
    ASSERT_EQ(sim.proc().Wait(20000), 0) << sim.proc().Err();
    const auto edges = Sigrok(vcd, "counter:data=RB5", "counter=edge_count");
    ASSERT_GT(edges.size(), 1000u);
    const std::uint64_t round = edges[2].end - edges[1].end;
    for (std::size_t i = 2; i < edges.size(); ++i)
        ASSERT_EQ(edges[i].end - edges[i - 1].end, round) << "edge " << i << " of " << edges.size();
}

// The last time stamp of a trace, and whether the file ends in a whole line
// with no time going back before it.
bool LastStamp(const std::string& vcd, std::uint64_t& last) {
    std::ifstream in(vcd);
    std::string line, text;
    bool whole = false;
    std::uint64_t prev = 0;
    last = 0;
    while (std::getline(in, line)) {
        whole = !in.eof();
        if (line.size() > 1 && line[0] == '#') {
            last = std::stoull(line.substr(1));
            if (last < prev) return false;
            prev = last;
        }
    }
    return whole;
}

TEST(VcdTrace, EveryWayARunEndsLeavesAWholeFileTheReaderTakes) {
    enum class End { Seconds, Sigint, Sigterm, Fault };
    const std::pair<End, const char*> ends[] = {
        {End::Seconds, "the end of --seconds"},
        {End::Sigint, "SIGINT"},
        {End::Sigterm, "SIGTERM"},
        {End::Fault, "a fault of the image"},
    };
    for (const auto& [how, name] : ends) {
        SCOPED_TRACE(name);
        const std::string vcd = TempPath(std::string("end-") + std::to_string(static_cast<int>(how)) + ".vcd");
        std::vector<std::string> args = {"--image", ImageHex(), "--vcd", vcd};
        if (how == End::Seconds) args.insert(args.end(), {"--seconds", "0.3"});
        if (how == End::Fault) args.insert(args.end(), {"--gdb", "0"});
        Sim sim(args);
        ASSERT_FALSE(sim.Pty().empty()) << sim.proc().Err();
        int status = -1;
        switch (how) {
            case End::Seconds: status = sim.proc().Wait(20000); break;
            case End::Sigint:
            case End::Sigterm:
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                status = sim.proc().Signal(how == End::Sigint ? SIGINT : SIGTERM);
                break;
            case End::Fault: {
                // The debugger sends the core to an odd address (MIPS16e,
                // which the model does not run): the image faults.
                ASSERT_GT(sim.Port(), 0);
                Gdb gdb(GdbPrologue(sim.Port()) + "set $pc = 0x9d000001\ncontinue\n");
                const std::string out = gdb.Finish();
                EXPECT_NE(out.find("exited with code 03"), std::string::npos) << "the debugger hears it: " << out;
                status = sim.proc().Wait(20000);
                break;
            }
        }
        EXPECT_EQ(status, how == End::Seconds   ? 0
                          : how == End::Sigint  ? 128 + SIGINT
                          : how == End::Sigterm ? 128 + SIGTERM
                                                : 3)
            << sim.proc().Err();
        std::uint64_t last = 0;
        EXPECT_TRUE(LastStamp(vcd, last));
        if (how == End::Seconds) {
            EXPECT_EQ(last, 300000000u) << "the trace lasts the run";
        }
        EXPECT_GT(last, 0u);
        const RunResult show = RunToEnd({"sigrok-cli", "-I", "vcd", "-i", vcd, "--show"});
        EXPECT_EQ(show.status, 0) << show.err;
        EXPECT_NE(show.out.find("- U1TX: logic"), std::string::npos) << show.out;
        EXPECT_NE(show.out.find("- RA3: logic"), std::string::npos) << show.out;
    }
}

}  // namespace
