// gdb-multiarch against a running `kalderix-sim --image --gdb`, as a
// firmware developer uses it: breakpoints by symbol, registers and cycles
// that agree with the core (the same image run here on the simulated core,
// without a debugger), a stepi over a jump and its delay slot, a watchpoint
// on the settings record that fires with the command on the terminal and
// not before, the frame ring as gdb reads it against the frame on the line,
// and frames going on after the debugger detaches.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "devtools_support.h"
#include "image/image_processor.h"
#include "kalderix_sim/program.h"
#include "machine/machine.h"

using namespace kxdevtest;

namespace {

// The same image from reset on the simulated core in this process, with
// the board kalderix-sim gives it by default: the cycles and registers gdb
// must see.
class Reference {
public:
    Reference() {
        img_.Load(ImageHex());
        m_.UseProcessor(&img_);
        m_.Reset();
        const kxprog::Options defaults;
        for (int c = 0; c < 3; ++c) m_.SetChannel(c, kxprog::SignalOf(defaults.channel[c], c));
        img_.Start();
    }
    ~Reference() {
        m_.Reset();
        m_.UseProcessor(nullptr);
    }
    // Runs until the instruction at `addr` is next.
    bool RunTo(std::uint32_t addr) {
        core().ClearDebugPoints();
        core().SetBreakpoint(addr);
        img_.Release();
        for (int i = 0; i < 10000 && !img_.Held(); ++i) m_.RunFor(kxsim::Milliseconds(1));
        return img_.Held() && core().Pc() == addr;
    }
    kxcpu::M4kCore& core() { return img_.core(); }
    std::uint32_t Symbol(const std::string& name) const { return img_.symbols().Find(name); }

private:
    kxsim::Machine& m_ = kxsim::Machine::Get();
    kxsim::ImageProcessor img_{m_.chip(), m_.bus(), m_.run()};
};

// `info registers` as gdb prints it: rows of names, each followed by a row
// of values in hex.
std::map<std::string, std::string> Registers(const std::string& text) {
    std::map<std::string, std::string> regs;
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> names;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        if (w.empty()) continue;
        const bool values = std::all_of(w.begin(), w.end(), [](const std::string& s) {
            return s == "<unavl>" || (s.size() == 8 && s.find_first_not_of("0123456789abcdef") == std::string::npos) ||
                   (s[0] == 'R' && s.find_first_not_of("R0123456789") == std::string::npos);
        });
        if (!values) {
            names = w;
            continue;
        }
        if (w[0][0] == 'R') w.erase(w.begin());
        for (std::size_t i = 0; i < w.size() && i < names.size(); ++i) regs[names[i]] = w[i];
        names.clear();
    }
    return regs;
}

std::string Hex8(std::uint32_t v) {
    char b[12];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

// The values of gdb's `print`s ("$3 = 0x9d000db8", "$4 = 896"), in order.
std::vector<std::uint64_t> Values(const std::string& text) {
    std::vector<std::uint64_t> v;
    const std::regex value(R"(\$[0-9]+ = (0x[0-9a-f]+|[0-9]+))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), value); it != std::sregex_iterator(); ++it)
        v.push_back(std::stoull((*it)[1], nullptr, 0));
    return v;
}

// The text between two markers of a script's output.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
    const auto a = text.find(from);
    if (a == std::string::npos) return "";
    const auto b = text.find(to, a + from.size());
    return text.substr(a + from.size(), b == std::string::npos ? std::string::npos : b - a - from.size());
}

TEST(GdbSession, StopsAtSymbolsWithTheCoresRegistersAndCycles) {
    Sim sim({"--image", ImageHex(), "--gdb", "0", "--gdb-wait"});
    ASSERT_GT(sim.Port(), 0) << sim.proc().Err();
    Gdb gdb(GdbPrologue(sim.Port()) +
            "break *main\ncontinue\necho @REGS\\n\ninfo registers\necho @CYCLES-A\\n\nmonitor cycles\n"
            "break *_Z7SioInitv\ncontinue\necho @CYCLES-B\\n\nmonitor cycles\necho @END\\n\ndetach\n");
    const std::string out = gdb.Finish();
    ASSERT_NE(out.find("@END"), std::string::npos) << out;

    Reference ref;
    const std::uint32_t main = ref.Symbol("main"), sioInit = ref.Symbol("_Z7SioInitv");
    ASSERT_NE(main, 0u);
    ASSERT_TRUE(ref.RunTo(main));
    const std::uint64_t atMain = ref.core().Cycles();

    const auto regs = Registers(Between(out, "@REGS", "@CYCLES-A"));
    static const char* const kNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                           "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                           "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "s8", "ra"};
    for (unsigned i = 0; i < 32; ++i)
        EXPECT_EQ(regs.count(kNames[i]) ? regs.at(kNames[i]) : "?", Hex8(ref.core().Reg(i))) << kNames[i];
    const std::pair<const char*, std::uint32_t> cp0[] = {
        {"status", ref.core().Status()},    {"lo", ref.core().Lo()},       {"hi", ref.core().Hi()},
        {"badvaddr", ref.core().Cp0(8, 0)}, {"cause", ref.core().Cause()}, {"pc", ref.core().Pc()}};
    for (const auto& [name, v] : cp0) EXPECT_EQ(regs.count(name) ? regs.at(name) : "?", Hex8(v)) << name;
    EXPECT_EQ(regs.count("fcsr") ? regs.at("fcsr") : "?", "<unavl>") << "the FPU's registers are not there";

    std::uint64_t a = 0, b = 0, watch = 0;
    ASSERT_TRUE(NumberAfter(Between(out, "@CYCLES-A", "@CYCLES-B"), "cycles since reset:", a)) << out;
    EXPECT_EQ(a, atMain);
    ASSERT_TRUE(ref.RunTo(sioInit));
    const std::string second = Between(out, "@CYCLES-B", "@END");
    ASSERT_TRUE(NumberAfter(second, "cycles since reset:", b)) << out;
    ASSERT_TRUE(NumberAfter(second, "cycles between the last two stops:", watch)) << out;
    EXPECT_EQ(b, ref.core().Cycles());
    EXPECT_EQ(watch, b - a) << "the stopwatch from one breakpoint to the next, gdb's own step between them aside";
    EXPECT_EQ(sim.proc().Signal(SIGTERM), 128 + SIGTERM);
}

// The first jal in main with a real instruction in its delay slot, as gdb
// disassembles the ELF: its address, its destination, the slot's
// destination register.
struct JumpWithSlot {
    std::uint32_t at = 0, target = 0;
    std::string slotInsn, slotReg;
};

JumpWithSlot FindJump() {
    const RunResult r = RunToEnd({"gdb-multiarch", "--batch", "-nx", "-ex", "file " + ImageElf(), "-ex", "x/40i main"});
    std::istringstream in(r.out);
    std::string line, prev;
    const std::regex insn(R"(0x([0-9a-f]+) <[^>]*>:\s+(\S+)\s*(\S*))");
    JumpWithSlot j;
    std::smatch p, q;
    while (std::getline(in, line)) {
        if (std::regex_search(prev, p, insn) && p[2] == "jal" && std::regex_search(line, q, insn) && q[2] != "nop") {
            j.at = static_cast<std::uint32_t>(std::stoul(p[1], nullptr, 16));
            j.target = static_cast<std::uint32_t>(std::stoul(p[3], nullptr, 16));
            j.slotInsn = q[2];
            j.slotReg = std::string(q[3]).substr(0, std::string(q[3]).find(','));
            return j;
        }
        prev = line;
    }
    return j;
}

TEST(GdbSession, StepiTakesAJumpWithItsDelaySlot) {
    const JumpWithSlot j = FindJump();
    ASSERT_NE(j.at, 0u) << "no jal with a filled delay slot in main";
    ASSERT_FALSE(j.slotReg.empty());
    Sim sim({"--image", ImageHex(), "--gdb", "0", "--gdb-wait"});
    ASSERT_GT(sim.Port(), 0) << sim.proc().Err();
    char at[16];
    std::snprintf(at, sizeof at, "0x%08x", j.at);
    Gdb gdb(GdbPrologue(sim.Port()) + "break *" + at + "\ncontinue\necho @BEFORE\\n\np/x $" + j.slotReg +
            "\nstepi\necho @AFTER\\n\np/x $pc\np/x $ra\np/x $" + j.slotReg + "\necho @END\\n\ndetach\n");
    const std::string out = gdb.Finish();
    ASSERT_NE(out.find("@END"), std::string::npos) << out;
    const std::vector<std::uint64_t> b = Values(Between(out, "@BEFORE", "@AFTER")),
                                     a = Values(Between(out, "@AFTER", "@END"));
    ASSERT_EQ(b.size(), 1u) << out;
    ASSERT_EQ(a.size(), 3u) << out;
    const std::uint64_t before = b[0], pc = a[0], ra = a[1], after = a[2];
    EXPECT_EQ(pc, j.target) << "one stepi goes past the delay slot to the jump's destination";
    EXPECT_EQ(ra, j.at + 8u);
    EXPECT_NE(after, before) << "the delay slot (" << j.slotInsn << " " << j.slotReg << ") ran with the jump";
    EXPECT_EQ(sim.proc().Signal(SIGTERM), 128 + SIGTERM);
}

TEST(GdbSession, AWatchOnASettingsFieldFiresWithTheCommandAndNotBefore) {
    Sim sim({"--image", ImageHex(), "--gdb", "0"});
    ASSERT_GT(sim.Port(), 0) << sim.proc().Err();
    Port port(sim.Pty());
    ASSERT_TRUE(port.Open());
    Gdb gdb(GdbPrologue(sim.Port()) +
            "watch NextSetting.Sweep\necho @WATCHING\\n\ncontinue\necho @FIRED\\n\np NextSetting.Sweep\n"
            "info symbol $pc\necho @END\\n\ndetach\n");
    ASSERT_TRUE(gdb.WaitFor("@WATCHING", 20000)) << gdb.Finish();
    // The target runs on with the watch set: nothing writes the field.
    EXPECT_FALSE(gdb.WaitFor("@FIRED", 1500)) << gdb.proc().Out();
    port.Send(1, 3);  // Range: sweep row 3
    ASSERT_TRUE(gdb.WaitFor("@END", 20000)) << gdb.proc().Out();
    const std::string out = gdb.Finish();
    const std::string fired = Between(out, "@WATCHING", "@FIRED");
    EXPECT_NE(fired.find("Old value = 0"), std::string::npos) << out;
    EXPECT_NE(fired.find("New value = 3"), std::string::npos) << out;
    const std::string after = Between(out, "@FIRED", "@END");
    EXPECT_NE(after.find("= 3"), std::string::npos) << out;
    EXPECT_NE(after.find("RcvFunc"), std::string::npos) << "stopped in the command decoder: " << out;
    EXPECT_EQ(sim.proc().Signal(SIGTERM), 128 + SIGTERM);
}

// The bytes `x/NNNNxb` prints, in order.
std::vector<std::uint8_t> ExaminedBytes(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(">:");
        if (colon == std::string::npos) continue;
        std::istringstream words(line.substr(colon + 2));
        for (std::string w; words >> w;) bytes.push_back(static_cast<std::uint8_t>(std::stoul(w, nullptr, 16)));
    }
    return bytes;
}

TEST(GdbSession, TheFrameRingAsGdbReadsItIsTheFrameOnTheLineAndFramesGoOnAfterDetach) {
    Sim sim({"--image", ImageHex(), "--gdb", "0"});
    ASSERT_GT(sim.Port(), 0) << sim.proc().Err();
    Port port(sim.Pty());
    ASSERT_TRUE(port.Open());
    port.ReadFor(200);  // start-up: bytes before the UART is set up are lost
    port.Send(20, 0);   // CH1 on
    port.ReadFor(600);
    port.Send(32, 1);  // Hold: the same capture goes out again and again
    port.Bytes().clear();
    std::vector<FoundFrame> frames;
    for (int i = 0; i < 50 && frames.size() < 4; ++i) {
        port.ReadFor(100);
        frames = FramesIn(port.Bytes());
    }
    ASSERT_GE(frames.size(), 4u);
    const std::vector<std::uint8_t> held = frames.back().bytes;
    EXPECT_EQ(frames[frames.size() - 2].bytes, held) << "held frames are all the same";

    Gdb gdb(GdbPrologue(sim.Port()) +
            "break AcqCycle\ncontinue\necho @RING\\n\np/x CapSys[0].TrgIdx\np Setting.DspTopIdx\n"
            "p Setting.DspEnsmall\nx/2048xb CapSys[0].CapBuf\necho @END\\n\ndetach\n");
    const std::string out = gdb.Finish();
    ASSERT_NE(out.find("@END"), std::string::npos) << out;
    EXPECT_NE(out.find("Breakpoint 1, AcqCycle"), std::string::npos) << out;
    const std::string ring = Between(out, "@RING", "@END");
    const std::vector<std::uint64_t> v = Values(ring);
    ASSERT_GE(v.size(), 3u) << out;
    const std::uint64_t trg = v[0], top = v[1], step = v[2];
    const std::vector<std::uint8_t> buf = ExaminedBytes(ring);
    ASSERT_EQ(buf.size(), 2048u) << out;
    for (std::size_t k = 0; k < 256; ++k) {
        const std::size_t i = static_cast<std::size_t>(trg - 1024 + top + k * step) & 2047;
        ASSERT_EQ(buf[i], held[k]) << "sample " << k;
    }

    // Detached, the target runs on: frames keep coming.
    port.Bytes().clear();
    for (int i = 0; i < 50 && FramesIn(port.Bytes()).size() < 3; ++i) port.ReadFor(100);
    EXPECT_GE(FramesIn(port.Bytes()).size(), 3u);
    EXPECT_NE(sim.proc().Err().find("the debugger detached; the target runs on"), std::string::npos);
    EXPECT_EQ(sim.proc().Signal(SIGTERM), 128 + SIGTERM);
}

}  // namespace
