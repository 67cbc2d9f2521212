// Interrupt controller: a flag, an enable and a priority per source, the
// multi-vector mode bit and the status of the last interrupt taken. Flags are
// set by the peripherals whether or not the source is enabled. The processor
// side (Status.IE, the current priority) lives in the machine, which asks
// this controller for the best pending source.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "chip/register_file.h"

namespace kxsim {

// CoreTimer is the core's Count/Compare match, which the core hands to the
// controller as its source 0.
enum class Irq : std::uint8_t { T2, IC2, T3, Cmp1, Adc, U1Err, U1Rx, U1Tx, CoreTimer, Count };
inline constexpr int kIrqCount = static_cast<int>(Irq::Count);

struct IrqInfo {
    const char* name;
    std::uint8_t vector;
    std::uint8_t flagWord;  // 0: IFS0/IEC0, 1: IFS1/IEC1
    std::uint8_t flagBit;
    std::int8_t ipc;        // 0, 5 or 8: IPC0 / IPC5 / IPC8; -1: priority register not modelled (priority 0)
    std::uint8_t priShift;  // priority field's lowest bit; the subpriority's 2 bits sit below it
};
const IrqInfo& InfoOf(Irq irq);

class InterruptController {
public:
    void Reset();
    // INTCON, INTSTAT (read only), IFS0/1, IEC0/1, IPC0, IPC5 and IPC8.
    void Map(RegisterFile& regs);

    void Raise(Irq irq) { ifs_[InfoOf(irq).flagWord] |= Mask(irq); }
    void Lower(Irq irq) { ifs_[InfoOf(irq).flagWord] &= ~Mask(irq); }
    bool Flag(Irq irq) const { return (ifs_[InfoOf(irq).flagWord] & Mask(irq)) != 0; }
    bool Enabled(Irq irq) const { return (iec_[InfoOf(irq).flagWord] & Mask(irq)) != 0; }
    unsigned Priority(Irq irq) const;
    unsigned Subpriority(Irq irq) const;

    // The pending, enabled source with the highest priority (then sub-
    // priority, then the lower vector); false when none has a priority above 0.
    bool Best(Irq& irq, unsigned& priority) const;
    // Highest priority among pending enabled sources (0 when none).
    unsigned PendingPriority() const {
        Irq irq;
        unsigned p = 0;
        return Best(irq, p) ? p : 0;
    }

    // Everything the choice of the next interrupt and its vector depend on:
    // the sources pending and enabled, the priority registers and INTCON.
    // While it is what it was, Best() and MultiVector() answer as they did.
    using Choice = std::array<std::uint32_t, 6>;
    Choice ChoiceInputs() const { return {ifs_[0] & iec_[0], ifs_[1] & iec_[1], ipc0_, ipc5_, ipc8_, intcon_}; }
    // Whether two choices are the same, as one difference of all the words:
    // the arrays' == is a memcmp call, which the fuzz build's sanitizers
    // intercept and libFuzzer records, a tenth of a fuzz target's time at
    // this check of every register access.
    static bool SameChoice(const Choice& a, const Choice& b) {
        std::uint32_t diff = 0;
        for (std::size_t i = 0; i < a.size(); ++i) diff |= a[i] ^ b[i];
        return diff == 0;
    }

    // How a peripheral says whether it can still raise a source's flag on
    // its own (a running converter, a byte on the line): a captureless
    // lambda F(const P& owner) -> bool. A source nobody answers for raises
    // its flag only when something is written.
    template <class P, class F>
    void AnswerFor(Irq irq, const P& owner, F) {
        sources_[static_cast<int>(irq)] = Source{&owner, [](const void* o) { return F{}(*static_cast<const P*>(o)); }};
    }
    // Whether an enabled source with a priority above `priority` is pending
    // or can still be raised by its peripheral.
    bool CanArrive(unsigned priority) const;

    bool MultiVector() const { return (intcon_ & (1u << 12)) != 0; }
    void NoteTaken(unsigned vector, unsigned priority) { intstat_ = ((priority & 7u) << 8) | (vector & 0x3Fu); }

    std::uint32_t& Ifs(int w) { return ifs_[w]; }
    std::uint32_t Ifs(int w) const { return ifs_[w]; }
    std::uint32_t Iec(int w) const { return iec_[w]; }
    std::uint32_t Ipc0() const { return ipc0_; }
    std::uint32_t Ipc5() const { return ipc5_; }
    std::uint32_t Ipc8() const { return ipc8_; }
    std::uint32_t Intcon() const { return intcon_; }
    std::uint32_t& Iec(int w) { return iec_[w]; }
    std::uint32_t& Ipc0() { return ipc0_; }
    std::uint32_t& Ipc5() { return ipc5_; }
    std::uint32_t& Ipc8() { return ipc8_; }
    std::uint32_t& Intcon() { return intcon_; }
    std::uint32_t Intstat() const { return intstat_; }

private:
    static std::uint32_t Mask(Irq irq) { return 1u << InfoOf(irq).flagBit; }
    // The IPC register holding the source's priority fields (0 if none).
    std::uint32_t IpcOf(const IrqInfo& i) const {
        return i.ipc == 0 ? ipc0_ : i.ipc == 5 ? ipc5_ : i.ipc == 8 ? ipc8_ : 0;
    }
    std::uint32_t ifs_[2]{};
    std::uint32_t iec_[2]{};
    std::uint32_t ipc0_ = 0;
    std::uint32_t ipc5_ = 0;
    std::uint32_t ipc8_ = 0;
    std::uint32_t intcon_ = 0;
    std::uint32_t intstat_ = 0;

    struct Source {
        const void* owner = nullptr;
        bool (*canRaise)(const void*) = nullptr;
    };
    // Kept across Reset(): the peripherals answer for their sources for good.
    std::array<Source, kIrqCount> sources_{};
};

}  // namespace kxsim
