#include "chip/intc.h"

namespace kxsim {
namespace {
constexpr IrqInfo kInfo[kIrqCount] = {
    {"Timer2", 8, 0, 9, -1, 0},        {"input capture 2", 9, 0, 11, -1, 0},
    {"Timer3", 12, 0, 14, -1, 0},      {"comparator 1", 27, 1, 0, -1, 0},
    {"ADC", 23, 0, 28, 5, 26},         {"UART1 error", 32, 1, 7, 8, 2},
    {"UART1 receive", 32, 1, 8, 8, 2}, {"UART1 transmit", 32, 1, 9, 8, 2},
    {"core timer", 0, 0, 0, 0, 2},
};
}  // namespace

const IrqInfo& InfoOf(Irq irq) { return kInfo[static_cast<int>(irq)]; }

void InterruptController::Reset() {
    const auto sources = sources_;
    *this = InterruptController{};
    sources_ = sources;
}

bool InterruptController::CanArrive(unsigned priority) const {
    for (int n = 0; n < kIrqCount; ++n) {
        const Irq s = static_cast<Irq>(n);
        if (!Enabled(s) || Priority(s) <= priority) continue;
        if (Flag(s)) return true;
        const Source& src = sources_[n];
        if (src.canRaise && src.canRaise(src.owner)) return true;
    }
    return false;
}

unsigned InterruptController::Priority(Irq irq) const {
    const IrqInfo& i = InfoOf(irq);
    return (IpcOf(i) >> i.priShift) & 7u;
}

unsigned InterruptController::Subpriority(Irq irq) const {
    const IrqInfo& i = InfoOf(irq);
    return i.ipc < 0 ? 0 : (IpcOf(i) >> (i.priShift - 2)) & 3u;
}

bool InterruptController::Best(Irq& irq, unsigned& priority) const {
    // Only a source both pending and enabled can be chosen; most calls find
    // none, or one.
    const std::uint32_t pending[2] = {ifs_[0] & iec_[0], ifs_[1] & iec_[1]};
    if ((pending[0] | pending[1]) == 0) return false;
    bool found = false;
    unsigned bestKey = 0;
    for (int n = 0; n < kIrqCount; ++n) {
        const Irq s = static_cast<Irq>(n);
        if ((pending[kInfo[n].flagWord] & (1u << kInfo[n].flagBit)) == 0) continue;
        const unsigned p = Priority(s);
        if (p == 0) continue;  // priority 0 never interrupts
        // Higher priority, then higher subpriority, then the lower vector.
        const unsigned key = (p << 10) | (Subpriority(s) << 8) | (255u - InfoOf(s).vector);
        if (!found || key > bestKey) {
            found = true;
            bestKey = key;
            irq = s;
            priority = p;
        }
    }
    return found;
}

void InterruptController::Map(RegisterFile& regs) {
    using C = InterruptController;
    regs.Map(
        Reg::INTCON, *this, [](const C& c, Tick) { return c.intcon_; },
        [](C& c, std::uint32_t v, Tick) { c.intcon_ = v & 0x0001171Fu; });
    regs.Map(
        Reg::INTSTAT, *this, [](const C& c, Tick) { return c.intstat_; }, RegisterFile::ReadOnly{});
    regs.Map(
        Reg::IFS0, *this, [](const C& c, Tick) { return c.ifs_[0]; },
        [](C& c, std::uint32_t v, Tick) { c.ifs_[0] = v; });
    regs.Map(
        Reg::IFS1, *this, [](const C& c, Tick) { return c.ifs_[1]; },
        [](C& c, std::uint32_t v, Tick) { c.ifs_[1] = v; });
    regs.Map(
        Reg::IEC0, *this, [](const C& c, Tick) { return c.iec_[0]; },
        [](C& c, std::uint32_t v, Tick) { c.iec_[0] = v; });
    regs.Map(
        Reg::IEC1, *this, [](const C& c, Tick) { return c.iec_[1]; },
        [](C& c, std::uint32_t v, Tick) { c.iec_[1] = v; });
    regs.Map(
        Reg::IPC0, *this, [](const C& c, Tick) { return c.ipc0_; },
        [](C& c, std::uint32_t v, Tick) { c.ipc0_ = v & 0x1F1F1F1Fu; });
    regs.Map(
        Reg::IPC5, *this, [](const C& c, Tick) { return c.ipc5_; },
        [](C& c, std::uint32_t v, Tick) { c.ipc5_ = v & 0x1F1F1F1Fu; });
    regs.Map(
        Reg::IPC8, *this, [](const C& c, Tick) { return c.ipc8_; },
        [](C& c, std::uint32_t v, Tick) { c.ipc8_ = v & 0x1F1F1F1Fu; });
}

}  // namespace kxsim
