#include "machine/bus.h"

#include <string>

namespace kxsim {
void Bus::Reset() {
    trace_.clear();
    traceOn_ = false;
}

void Bus::DecodeSlow(std::uint32_t addr, DecodeSlot& d, const char* what) {
    Reg r;
    AccessKind k;
    if (!DecodeAddress(addr, r, k)) throw SimError(std::string(what) + " of " + HexWord(addr) + ": no register there");
    d = DecodeSlot{addr, r, k};
}

void Bus::RefuseCompanionRead(std::uint32_t addr, Reg r) {
    throw SimError(std::string("read of ") + HexWord(addr) + ", a write-only companion of " + RegName(r));
}

void Bus::Write32(std::uint32_t addr, std::uint32_t value, Tick now, Reg& r, std::uint32_t& before) {
    AccessKind k;
    Decode(addr, r, k, "write");
    const std::uint32_t old = chip_.Peek(r, now);
    before = old;
    std::uint32_t v = value;
    switch (k) {
        case AccessKind::Clr: v = old & ~value; break;
        case AccessKind::Set: v = old | value; break;
        case AccessKind::Inv: v = old ^ value; break;
        default: break;
    }
    if (traceOn_) trace_.push_back(TraceEntry{now, addr, k, value, r});
    chip_.Write(r, v, now);
}

void Bus::Write8(std::uint32_t addr, std::uint8_t value, Tick now) {
    Reg r;
    AccessKind k;
    const std::uint32_t word = addr & ~3u;
    Decode(word, r, k, "byte write");
    if (k != AccessKind::Write) throw SimError(std::string("byte write to a companion of ") + RegName(r));
    const unsigned shift = (addr & 3u) * 8u;
    const std::uint32_t old = chip_.Peek(r, now);
    const std::uint32_t v = (old & ~(0xFFu << shift)) | (static_cast<std::uint32_t>(value) << shift);
    if (traceOn_) trace_.push_back(TraceEntry{now, addr, AccessKind::Byte, value, r});
    chip_.Write(r, v, now);
}

}  // namespace kxsim
