// The PIC32MX120F032B's memory as the M4K core sees it: fixed mapping of
// KSEG0/KSEG1 onto the physical map, program flash, boot flash (with the
// configuration words at its end), RAM, and the special function register
// window, which belongs to the peripheral models outside the core.
#pragma once

#include <array>
#include <cstdint>

namespace kxcpu {

inline constexpr std::uint32_t kRamBase = 0x00000000;
inline constexpr std::uint32_t kRamSize = 8 * 1024;
inline constexpr std::uint32_t kFlashBase = 0x1D000000;
inline constexpr std::uint32_t kFlashSize = 32 * 1024;
inline constexpr std::uint32_t kBootBase = 0x1FC00000;
inline constexpr std::uint32_t kBootSize = 3 * 1024;
inline constexpr std::uint32_t kSfrBase = 0x1F800000;
inline constexpr std::uint32_t kSfrSize = 0x00100000;
// DEVCFG3 .. DEVCFG0, the last 16 bytes of boot flash.
inline constexpr std::uint32_t kConfigWordsPhys = kBootBase + kBootSize - 16;

inline constexpr std::uint32_t kResetVector = 0xBFC00000;
// Where the user segment shows program flash's user partition (the bus
// matrix's BMXPUPBA): offset n of flash, if inside the partition, at
// kUserFlashVa + n.
inline constexpr std::uint32_t kUserFlashVa = 0x7D000000;

enum class Region : std::uint8_t { None, Ram, Flash, Boot, Sfr };

// Physical address of a kernel-segment virtual address (KSEG0 and KSEG1 both
// reach virtual & 0x1FFFFFFF); false for the user segment and KSEG2/3, which
// reach nothing on this chip.
inline bool KernelToPhysical(std::uint32_t va, std::uint32_t& pa) {
    if (va - 0x80000000u < 0x40000000u) {
        pa = va & 0x1FFFFFFFu;
        return true;
    }
    return false;
}

inline Region RegionOf(std::uint32_t pa) {
    if (pa - kRamBase < kRamSize) return Region::Ram;
    if (pa - kFlashBase < kFlashSize) return Region::Flash;
    if (pa - kBootBase < kBootSize) return Region::Boot;
    if (pa - kSfrBase < kSfrSize) return Region::Sfr;
    return Region::None;
}

// Program flash and boot flash contents: what a programmer writes. Erased
// bytes read all ones.
struct FlashImage {
    std::array<std::uint8_t, kFlashSize> flash;
    std::array<std::uint8_t, kBootSize> boot;
    FlashImage() {
        flash.fill(0xFF);
        boot.fill(0xFF);
    }
    // Configuration word n (0 = DEVCFG0 at the highest address .. 3 = DEVCFG3).
    std::uint32_t DevCfg(unsigned n) const {
        const std::uint32_t off = kBootSize - 4 - 4 * n;
        return boot[off] | (boot[off + 1] << 8) | (boot[off + 2] << 16) | (std::uint32_t(boot[off + 3]) << 24);
    }
    // The byte array and offset for a physical address in either flash, or
    // nullptr outside them.
    std::uint8_t* At(std::uint32_t pa, std::uint32_t len = 1) {
        if (pa - kFlashBase < kFlashSize && pa - kFlashBase + len <= kFlashSize) return &flash[pa - kFlashBase];
        if (pa - kBootBase < kBootSize && pa - kBootBase + len <= kBootSize) return &boot[pa - kBootBase];
        return nullptr;
    }
};

}  // namespace kxcpu
