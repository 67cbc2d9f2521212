// The bus between a processor and the SFRs: address decode (with a cache of
// the few addresses the firmware polls), CLR/SET/INV and byte writes turned
// into the register's new content, and the trace of register writes. Time
// is not the bus's business: the processor charges its own cycles.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "chip/chip.h"
#include "chip/regmap.h"
#include "chip/sim_types.h"

namespace kxsim {

struct TraceEntry {
    Tick tick;
    std::uint32_t addr;  // the address written (a companion address for CLR/SET/INV)
    AccessKind kind;
    std::uint32_t value;  // the operand of the write
    Reg reg;
};

class Bus {
public:
    explicit Bus(Chip& chip) : chip_(chip) {}
    // The trace emptied and off.
    void Reset();

    std::uint32_t Read32(std::uint32_t addr, Tick now) {
        Reg r;
        return Read32(addr, now, r);
    }
    // The same, telling which register was read.
    std::uint32_t Read32(std::uint32_t addr, Tick now, Reg& r) {
        AccessKind k;
        Decode(addr, r, k, "read");
        if (k != AccessKind::Write) RefuseCompanionRead(addr, r);
        return chip_.Read(r, now);
    }
    // A read without side effects, for run conditions.
    std::uint32_t Peek32(std::uint32_t addr, Tick now) {
        Reg r;
        AccessKind k;
        Decode(addr, r, k, "read");
        return chip_.Peek(r, now);
    }
    void Write32(std::uint32_t addr, std::uint32_t value, Tick now) {
        Reg r;
        std::uint32_t before;
        Write32(addr, value, now, r, before);
    }
    // The same, telling which register was written and what it held before.
    void Write32(std::uint32_t addr, std::uint32_t value, Tick now, Reg& r, std::uint32_t& before);
    void Write8(std::uint32_t addr, std::uint8_t value, Tick now);

    // Whether a write of `r` may be left out of a stretch that a processor
    // back end repeats without running it (the stretch leaving every
    // register it writes as it found it): the register is plain (see
    // Chip::PlainRegister) and nothing watches the bus's writes one by one.
    bool Repeatable(Reg r) const { return !Observed() && chip_.PlainRegister(r); }

    // Something that must see every register write as it happens (the
    // trace; a waveform recorder of a pin) holds the bus observed while it
    // looks: the back ends then make every write they would otherwise leave
    // out of a repeated stretch.
    void Observe(bool on) { observers_ += on ? 1 : (observers_ > 0 ? -1 : 0); }
    bool Observed() const { return traceOn_ || observers_ > 0; }

    // ---- register-write trace ----
    void EnableTrace(bool on) { traceOn_ = on; }
    const std::vector<TraceEntry>& Trace() const { return trace_; }
    void ClearTrace() { trace_.clear(); }

private:
    struct DecodeSlot {
        std::uint32_t addr = 0;  // no register lives at 0
        Reg reg = Reg::Count;
        AccessKind kind = AccessKind::Write;
    };
    static constexpr std::size_t kDecodeSlots = 256;

    void Decode(std::uint32_t addr, Reg& r, AccessKind& k, const char* what) {
        // The firmware polls the same few registers: remember their decode.
        DecodeSlot& d = decodeCache_[(addr >> 2) & (kDecodeSlots - 1)];
        if (d.addr != addr) DecodeSlow(addr, d, what);
        r = d.reg;
        k = d.kind;
    }
    void DecodeSlow(std::uint32_t addr, DecodeSlot& d, const char* what);
    [[noreturn]] static void RefuseCompanionRead(std::uint32_t addr, Reg r);

    Chip& chip_;
    std::array<DecodeSlot, kDecodeSlots> decodeCache_{};
    bool traceOn_ = false;
    int observers_ = 0;
    std::vector<TraceEntry> trace_;
};

}  // namespace kxsim
