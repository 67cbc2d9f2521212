#include "chip/regmap.h"

#include <array>
#include <vector>

namespace kxsim {
namespace {

constexpr std::uint32_t kSfrBase = 0xBF800000u;
constexpr std::uint32_t kSfrEnd = 0xBF887000u;  // past the port registers
constexpr std::uint8_t kNone = 0xFF;

struct RegInfo {
    const char* name;
    std::uint32_t addr;
    bool companions;
};

constexpr RegInfo kRegs[] = {
#define KXSIM_INFO_C(name, addr) {#name, addr, true},
#define KXSIM_INFO_P(name, addr) {#name, addr, false},
    KX_REGS_WITH_COMPANIONS(KXSIM_INFO_C) KX_REGS_PLAIN(KXSIM_INFO_P)
#undef KXSIM_INFO_C
#undef KXSIM_INFO_P
};
static_assert(sizeof(kRegs) / sizeof(kRegs[0]) == kRegCount);

// One entry per 32-bit word of the SFR window: register index and companion
// slot (0 register, 1 CLR, 2 SET, 3 INV), or kNone.
struct Decode {
    std::vector<std::uint8_t> reg;
    std::vector<std::uint8_t> slot;
    Decode() : reg((kSfrEnd - kSfrBase) / 4, kNone), slot((kSfrEnd - kSfrBase) / 4, 0) {
        for (int i = 0; i < kRegCount; ++i) {
            const std::uint32_t w = (kRegs[i].addr - kSfrBase) / 4;
            const int slots = kRegs[i].companions ? 4 : 1;
            for (int s = 0; s < slots; ++s) {
                reg[w + s] = static_cast<std::uint8_t>(i);
                slot[w + s] = static_cast<std::uint8_t>(s);
            }
        }
    }
};

const Decode& Table() {
    static const Decode d;
    return d;
}

}  // namespace

const char* RegName(Reg r) { return kRegs[static_cast<int>(r)].name; }
std::uint32_t RegAddress(Reg r) { return kRegs[static_cast<int>(r)].addr; }

bool DecodeAddress(std::uint32_t addr, Reg& reg, AccessKind& kind) {
    if (addr < kSfrBase || addr >= kSfrEnd) return false;
    const Decode& d = Table();
    const std::uint32_t w = (addr - kSfrBase) >> 2;
    const std::uint8_t r = d.reg[w];
    if (r == kNone) return false;
    reg = static_cast<Reg>(r);
    static constexpr AccessKind kSlotKind[4] = {AccessKind::Write, AccessKind::Clr, AccessKind::Set, AccessKind::Inv};
    kind = kSlotKind[d.slot[w]];
    return true;
}

}  // namespace kxsim
