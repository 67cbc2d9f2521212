// Bytes on the device's receive line: they go through the simulated UART into
// the firmware's SerialHandler and RcvFunc, as they would from the viewer.
//
// After every input the pending settings must hold values in range, and they
// must equal what a separate model of the packet assembly (the terminator
// test, the wait for a 255 after a broken packet) and of the clamps gives for
// the same bytes. The snapshot record is never written by a command.
//
// The handler's packet state is private to it and never reset, so the model
// keeps its own copy of that state from one input to the next; the settings
// go back to their start-up defaults before each input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "hw.h"
#include "plib_system.h"
#include "serial.h"
#include "settings.h"
#include "machine/machine.h"
#include "wire.h"

namespace {

struct Fields {
    std::int32_t Sweep, TrgChn, DspEnsmall, DspTopIdx, TriggerLevel, GndLevel, TriggerPolarity, DataHold;
    std::uint8_t ChnEnable[3];
};

Fields Read(const volatile t_Setting& s) {
    Fields f{s.Sweep,           s.TrgChn,       s.DspEnsmall,
             s.DspTopIdx,       s.TriggerLevel, s.GndLevel,
             s.TriggerPolarity, s.DataHold,     {s.ChnEnable[0], s.ChnEnable[1], s.ChnEnable[2]}};
    return f;
}

bool Same(const Fields& a, const Fields& b) {
    return a.Sweep == b.Sweep && a.TrgChn == b.TrgChn && a.DspEnsmall == b.DspEnsmall && a.DspTopIdx == b.DspTopIdx &&
           a.TriggerLevel == b.TriggerLevel && a.GndLevel == b.GndLevel && a.TriggerPolarity == b.TriggerPolarity &&
           a.DataHold == b.DataHold && a.ChnEnable[0] == b.ChnEnable[0] && a.ChnEnable[1] == b.ChnEnable[1] &&
           a.ChnEnable[2] == b.ChnEnable[2];
}

bool InRange(const Fields& f) {
    auto in = [](std::int32_t v, std::int32_t lo, std::int32_t hi) { return v >= lo && v <= hi; };
    return in(f.Sweep, 0, 5) && in(f.TrgChn, 0, 2) && in(f.DspEnsmall, 1, 16) && in(f.DspTopIdx, 0, 4096) &&
           in(f.TriggerLevel, 0, 255) && in(f.GndLevel, 0, 255) && in(f.TriggerPolarity, 0, 1) &&
           in(f.DataHold, 0, 1) && f.ChnEnable[0] <= 1 && f.ChnEnable[1] <= 1 && f.ChnEnable[2] <= 1;
}

void Dump(const char* what, const Fields& f) {
    std::fprintf(stderr,
                 "%s: Sweep %d TrgChn %d DspEnsmall %d DspTopIdx %d TriggerLevel %d GndLevel %d Pol %d Hold %d "
                 "ChnEnable %u %u %u\n",
                 what, f.Sweep, f.TrgChn, f.DspEnsmall, f.DspTopIdx, f.TriggerLevel, f.GndLevel, f.TriggerPolarity,
                 f.DataHold, f.ChnEnable[0], f.ChnEnable[1], f.ChnEnable[2]);
}

// The device's start-up defaults.
constexpr Fields kDefaults{0, 0, 2, 896, 128, 128, 0, 0, {0, 0, 0}};

std::int32_t Clamp(std::int32_t v, std::int32_t lo, std::int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The receiver as a model: four positions; after a bad terminator, bytes keep
// replacing the terminator until a 255 comes.
struct Receiver {
    std::uint8_t held[4] = {0, 0, 0, 0};
    int next = 0;  // position of the next byte
    bool waiting = false;

    void Take(std::uint8_t b, Fields& f) {
        if (waiting) {
            held[3] = b;
        } else {
            held[next] = b;
            if (++next < 4) return;
            next = 0;
        }
        if (held[wire::kPacketEnd] != wire::kPacketTerminator) {
            waiting = true;
            return;
        }
        waiting = false;
        Apply(held[0], held[1] | (held[2] << 8), f);
    }

    static void Apply(int code, std::int32_t val, Fields& f) {
        switch (code) {
            case wire::kCmdSweep: f.Sweep = Clamp(val, 0, 5); break;
            case wire::kCmdDspEnsmall: f.DspEnsmall = Clamp(val, 1, 16); break;
            case wire::kCmdDspTopIdx: f.DspTopIdx = Clamp(val, 0, 4096); break;
            case wire::kCmdChnOn: f.ChnEnable[Clamp(val, 0, 2)] = 1; break;
            case wire::kCmdChnOff: f.ChnEnable[Clamp(val, 0, 2)] = 0; break;
            case wire::kCmdTriggerLevel: f.TriggerLevel = Clamp(val, 0, 255); break;
            case wire::kCmdTriggerPolarity: f.TriggerPolarity = Clamp(val, 0, 1); break;
            case wire::kCmdDataHold: f.DataHold = Clamp(val, 0, 1); break;
            case wire::kCmdGndLevel: f.GndLevel = Clamp(val, 0, 255); break;
            case wire::kCmdTrgChn: f.TrgChn = Clamp(val, 0, 2); break;
            default: break;
        }
    }
};

Receiver g_model;
std::uint64_t g_bytes = 0;  // bytes the handler has taken, all inputs together

[[noreturn]] void Fail(const char* why, const Fields& got, const Fields& want) {
    std::fprintf(stderr, "fuzz_device_rx: %s\n", why);
    Dump("device", got);
    Dump("model ", want);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kxsim::Machine& m = kxsim::Machine::Get();
    m.Reset();
    kxsim::InstallFirmware(m);
    // What main does before the serial line is up, then the line itself; no
    // acquisition loop, so the processor idles and takes the interrupts.
    SYSTEMConfig(40000000, SYS_CFG_WAIT_STATES | SYS_CFG_PCACHE);
    INTEnableSystemMultiVectoredInt();
    SioInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 4096) return 0;
    kxsim::Machine& m = kxsim::Machine::Get();

    // The first byte spaces the bytes out: back to back up to gaps of a few
    // byte times, so bytes arrive both while the handler is idle and close
    // behind one another.
    const kxsim::Tick gap = static_cast<kxsim::Tick>(data[0] % 8) * 1700;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);

    SettingDefault();
    Fields want = kDefaults;
    for (std::uint8_t b : bytes) g_model.Take(b, want);

    if (!bytes.empty()) {
        const kxsim::Tick last = m.Send(bytes, gap);
        const std::uint64_t expect = g_bytes + bytes.size();
        m.RunUntil([&] { return m.HandlerEntries(32) >= expect; }, last - m.Now() + kxsim::Milliseconds(1));
        if (m.HandlerEntries(32) != expect) {
            std::fprintf(stderr, "fuzz_device_rx: %llu receive interrupts for %llu bytes\n",
                         static_cast<unsigned long long>(m.HandlerEntries(32)),
                         static_cast<unsigned long long>(expect));
            std::abort();
        }
        g_bytes = expect;
    }

    const Fields got = Read(NextSetting);
    if (!InRange(got)) Fail("pending settings out of range", got, want);
    if (!Same(got, want)) Fail("pending settings differ from the model", got, want);
    const Fields snap = Read(Setting);
    if (!Same(snap, kDefaults)) Fail("a command wrote the snapshot record", snap, kDefaults);
    return 0;
}
