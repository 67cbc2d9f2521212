#include "devtools/image_target.h"

#include <cstdio>
#include <sstream>

namespace kxdev {
namespace {

using kxcpu::WatchKind;

// How far one step may take simulated time: a step over `wait` sleeps
// until an interrupt is due, and gives up here.
constexpr kxsim::Tick kStepSpan = kxsim::kTicksPerSecond;

std::string Reg(const char* name, int num, const char* type = "int") {
    char b[96];
    std::snprintf(b, sizeof b, "<reg name=\"%s\" bitsize=\"32\" regnum=\"%d\" type=\"%s\"/>", name, num, type);
    return b;
}

std::string MakeDescription() {
    std::string x =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n"
        "<architecture>mips:isa32r2</architecture>\n<feature name=\"org.gnu.gdb.mips.cpu\">\n";
    for (int i = 0; i < 32; ++i) x += Reg((std::string("r") + std::to_string(i)).c_str(), i);
    x += Reg("lo", 33) + Reg("hi", 34) + Reg("pc", 37, "code_ptr");
    x += "\n</feature>\n<feature name=\"org.gnu.gdb.mips.cp0\">\n";
    x += Reg("status", 32) + Reg("badvaddr", 35) + Reg("cause", 36);
    x += "\n</feature>\n<feature name=\"org.gnu.gdb.mips.fpu\">\n";
    for (int i = 0; i < 32; ++i) x += Reg((std::string("f") + std::to_string(i)).c_str(), 38 + i, "ieee_single");
    x += Reg("fcsr", 70) + Reg("fir", 71);
    x += "\n</feature>\n</target>\n";
    return x;
}

std::string Seconds(std::uint64_t cycles) {
    char b[48];
    const double s = static_cast<double>(cycles) / static_cast<double>(kxsim::kTicksPerSecond);
    if (s >= 1.0)
        std::snprintf(b, sizeof b, "%.6f s", s);
    else if (s >= 1e-3)
        std::snprintf(b, sizeof b, "%.6f ms", s * 1e3);
    else
        std::snprintf(b, sizeof b, "%.3f us", s * 1e6);
    return b;
}

}  // namespace

ImageTarget::ImageTarget(kxsim::ImageProcessor& image, kxsim::RunControl& run, std::function<void()> reset,
                         std::ostream& log)
    : image_(image), run_(run), reset_(std::move(reset)), log_(log) {}

bool ImageTarget::ReadMemory(std::uint32_t addr, std::uint32_t len, std::vector<std::uint8_t>& out, std::string& why) {
    if (image_.DebugRead(addr, len, out, why)) return true;
    // A register there, but one whose read is refused: say why.
    std::uint32_t pa = 0;
    kxsim::Reg reg;
    kxsim::AccessKind kind;
    const std::uint32_t at = addr + static_cast<std::uint32_t>(out.size());
    if (kxcpu::KernelToPhysical(at, pa) && kxcpu::RegionOf(pa) == kxcpu::Region::Sfr &&
        kxsim::DecodeAddress(0xA0000000u | (pa & ~3u), reg, kind))
        log_ << "kalderix-sim: the debugger's read of " << kxsim::HexWord(at) << " refused: " << why << "\n"
             << std::flush;
    return false;
}

const std::string& ImageTarget::Description() const {
    static const std::string d = MakeDescription();
    return d;
}

void ImageTarget::MarkStop() {
    stopBefore_ = lastStop_;
    lastStop_ = image_.core().Cycles();
}

void ImageTarget::Release() {
    stepPc_ = image_.core().NextPc();
    image_.Release();
}

void ImageTarget::Hold(StopEvent::Why why) {
    image_.Hold();
    if (why == StopEvent::Why::Interrupted) MarkStop();
    if (why == StopEvent::Why::Attached) lastStop_ = image_.core().Cycles();
}

bool ImageTarget::TakeStop(StopEvent& ev) {
    kxcpu::DebugStop s;
    if (!image_.TakeDebugStop(s)) return false;
    ev = {};
    if (s.kind == kxcpu::DebugStop::Kind::Watch) {
        ev.why = StopEvent::Why::Watch;
        ev.addr = s.addr;
        ev.watch = s.watch;
        MarkStop();
    } else {
        ev.why = StopEvent::Why::Breakpoint;
        ev.addr = s.addr;
        if (s.addr != stepPc_) MarkStop();
    }
    return true;
}

StopEvent ImageTarget::Step() {
    image_.StepNext();
    run_.RunFor(kStepSpan);
    StopEvent ev;
    ev.why = StopEvent::Why::Step;
    kxcpu::DebugStop s;
    if (image_.TakeDebugStop(s) && s.kind == kxcpu::DebugStop::Kind::Watch) {
        ev.why = StopEvent::Why::Watch;
        ev.addr = s.addr;
        ev.watch = s.watch;
    }
    return ev;
}

bool ImageTarget::ReadRegister(int n, std::uint32_t& v) const {
    const kxcpu::M4kCore& c = image_.core();
    if (n >= 0 && n < 32) {
        v = c.Reg(static_cast<unsigned>(n));
        return true;
    }
    switch (n) {
        case 32: v = c.Status(); return true;
        case 33: v = c.Lo(); return true;
        case 34: v = c.Hi(); return true;
        case 35: v = c.Cp0(8, 0); return true;
        case 36: v = c.Cause(); return true;
        case kPcRegister: v = c.Pc(); return true;
        default: return false;
    }
}

bool ImageTarget::WriteRegister(int n, std::uint32_t v, std::string& why) {
    kxcpu::M4kCore& c = image_.core();
    if (n == 0) return true;  // r0 reads 0 whatever is written, as on the chip
    if (n > 0 && n < 32) {
        c.SetReg(static_cast<unsigned>(n), v);
        return true;
    }
    switch (n) {
        case 32: c.SetCp0(12, 0, v); return true;
        case 33: c.SetHiLo(c.Hi(), v); return true;
        case 34: c.SetHiLo(v, c.Lo()); return true;
        case 36: c.SetCp0(13, 0, v); return true;
        case kPcRegister: c.SetPc(v); return true;
        case 35: why = "badvaddr is read-only"; return false;
        default:
            why = n >= 38 && n < kRegisters ? "this chip has no FPU" : std::string("no register ") + std::to_string(n);
            return false;
    }
}

bool ImageTarget::SetBreakpoint(std::uint32_t addr, bool on, std::string& why) {
    kxcpu::M4kCore& c = image_.core();
    if (on ? c.SetBreakpoint(addr) : c.ClearBreakpoint(addr)) return true;
    why = kxsim::HexWord(addr) +
          ": no code can be there (breakpoints go in program flash, boot flash or RAM, "
          "by their KSEG0 or KSEG1 address)";
    return false;
}

bool ImageTarget::SetWatchpoint(std::uint32_t addr, std::uint32_t len, WatchKind kind, bool on, std::string& why) {
    kxcpu::M4kCore& c = image_.core();
    if (on ? c.SetWatchpoint(addr, len, kind) : c.ClearWatchpoint(addr, len, kind)) return true;
    why = kxsim::HexWord(addr) + " and " + std::to_string(len) +
          " bytes on: watchpoints go on RAM only (0x80000000..0x80001FFF or 0xA0000000..0xA0001FFF)";
    return false;
}

std::string ImageTarget::Monitor(const std::string& command) {
    std::istringstream in(command);
    std::string word, rest;
    in >> word;
    in >> rest;
    if (word == "cycles" && rest.empty()) {
        const std::uint64_t now = image_.core().Cycles();
        return std::string("cycles since reset: ") + std::to_string(now) + " (" + Seconds(now) +
               ")\ncycles between the last two stops: " + std::to_string(lastStop_ - stopBefore_) + " (" +
               Seconds(lastStop_ - stopBefore_) + ")\n";
    }
    if (word == "reset" && rest.empty()) {
        reset_();
        image_.Hold();
        lastStop_ = stopBefore_ = 0;
        return "reset: the board is at power-on, the core held at its reset vector " +
               kxsim::HexWord(image_.core().Pc()) + " (maintenance flush register-cache shows its registers)\n";
    }
    if (word == "help" && rest.empty())
        return "monitor cycles  simulated cycles since reset, and between the last two stops (a stopwatch; a\n"
               "                step is not a stop)\n"
               "monitor reset   the whole board back to power-on, the core held at its reset vector\n";
    return "unknown monitor command '" + command + "' (monitor help lists them)\n";
}

}  // namespace kxdev
