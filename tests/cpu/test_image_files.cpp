// What the core runs comes from files: the Intel HEX a programmer reads
// (every record checked, every refusal named by its line) and the clock the
// configuration words select; the ELF beside it gives names for dumps.
// Small files are written here record by record so each shows one fault; the
// image the build produces is loaded as a whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "clock_config.h"
#include "elf_symbols.h"
#include "hex_loader.h"
#include "memory_map.h"
#include "mips_asm.h"

namespace {

using kxcpu::FlashImage;

// One Intel HEX record with its checksum.
std::string Rec(unsigned type, unsigned offset, const std::vector<unsigned>& data) {
    std::string s = ":";
    char buf[16];
    unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xFF) + type;
    std::snprintf(buf, sizeof buf, "%02X%04X%02X", static_cast<unsigned>(data.size()), offset & 0xFFFF, type);
    s += buf;
    for (unsigned b : data) {
        std::snprintf(buf, sizeof buf, "%02X", b & 0xFF);
        s += buf;
        sum += b;
    }
    std::snprintf(buf, sizeof buf, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return s + buf + "\n";
}
std::string Upper(unsigned hi16) { return Rec(4, 0, {hi16 >> 8, hi16 & 0xFF}); }
const std::string kEnd = ":00000001FF\n";

TEST(HexLoader, PlacesDataByExtendedAddressAndIgnoresTheStartAddress) {
    const std::string text = Upper(0x1FC0) + Rec(0, 0x0000, {0x11, 0x22, 0x33, 0x44}) + Upper(0x1D00) +
                             Rec(0, 0x7FFE, {0xAA, 0xBB}) + Rec(0, 0x0010, {0x01}) +
                             Rec(5, 0, {0x9D, 0x00, 0x10, 0x00}) + Upper(0x1FC0) + Rec(0, 0x0BFC, {0xD9, 0xCF}) + kEnd;
    FlashImage img;
    const kxcpu::HexResult r = kxcpu::LoadIntelHex(text, img);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.bytes, 9u);
    EXPECT_EQ(img.boot[0], 0x11);
    EXPECT_EQ(img.boot[3], 0x44);
    EXPECT_EQ(img.flash[0x7FFE], 0xAA);
    EXPECT_EQ(img.flash[0x7FFF], 0xBB);
    EXPECT_EQ(img.flash[0x0010], 0x01);
    EXPECT_EQ(img.flash[0x0011], 0xFF) << "untouched bytes stay erased";
    EXPECT_EQ(img.DevCfg(0), 0xFFFFCFD9u);
    EXPECT_EQ(img.DevCfg(1), 0xFFFFFFFFu);
}

TEST(HexLoader, AcceptsCrLfLowerCaseAndTheSameBytesTwice) {
    std::string text = Upper(0x1D00) + Rec(0, 0x100, {0xAB, 0xCD}) + Rec(0, 0x101, {0xCD, 0xEF}) + kEnd;
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, static_cast<char>(std::tolower(c)));
    FlashImage img;
    const kxcpu::HexResult r = kxcpu::LoadIntelHex(crlf, img);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(img.flash[0x100], 0xAB);
    EXPECT_EQ(img.flash[0x101], 0xCD);
    EXPECT_EQ(img.flash[0x102], 0xEF);
}

struct Bad {
    const char* name;
    std::string text;
    const char* message;  // "line N: ..." prefix and a phrase it must hold
};

std::string Corrupt(std::string rec, std::size_t pos, char c) {
    rec[pos] = c;
    return rec;
}

TEST(HexLoader, RefusesDamagedOrMisplacedFilesWithTheLine) {
    const std::string head = Upper(0x1D00);
    const std::string good = Rec(0, 0x200, {1, 2, 3, 4});
    const std::vector<Bad> cases = {
        {"checksum", head + Corrupt(good, good.size() - 2, good[good.size() - 2] == '0' ? '1' : '0') + kEnd,
         "line 2: checksum"},
        {"flipped data digit", head + Corrupt(good, 10, good[10] == '0' ? '8' : '0') + kEnd, "line 2: checksum"},
        {"no colon", head + good.substr(1) + kEnd, "line 2: a record must start with ':'"},
        {"odd digits", head + ":0" + good.substr(1) + kEnd, "line 2: an odd number"},
        {"not hex", head + Corrupt(good, 9, 'G') + kEnd, "line 2: a character that is not a hex digit"},
        {"count longer than the record", head + Corrupt(good, 2, '8') + kEnd, "line 2: the byte count says 8"},
        {"short record", head + ":0000\n" + kEnd, "line 2: record too short"},
        {"cut short", head + good, "line 2: no end-of-file record"},
        {"record after the end", head + kEnd + good, "line 3: a record after the end-of-file record"},
        {"segment record type", head + Rec(2, 0, {0x10, 0x00}) + kEnd, "line 2: record type 2"},
        {"extended address of the wrong length", Rec(4, 0, {0x1D}) + kEnd, "line 1: extended linear address"},
        {"end record with data", head + Rec(1, 0, {0}), "line 2: end-of-file record with data"},
        {"RAM is not programmed", Upper(0x0000) + Rec(0, 0x0000, {1}) + kEnd, "line 2: address 0x00000000 is outside"},
        {"virtual address in the file", Upper(0x9D00) + Rec(0, 0x0000, {1}) + kEnd,
         "line 2: address 0x9D000000 is outside"},
        {"past the end of program flash", head + Rec(0, 0x7FFE, {1, 2, 3}) + kEnd,
         "line 2: address 0x1D008000 is outside"},
        {"past the configuration words", Upper(0x1FC0) + Rec(0, 0x0BFE, {1, 2, 3}) + kEnd,
         "line 2: address 0x1FC00C00 is outside"},
        {"runs past its segment", head + Rec(0, 0xFFFF, {1, 2}) + kEnd, "line 2: data record runs past"},
        // Ending exactly at its segment's end is no fault of the record:
        // only its address decides (no flash ends at a 64 KB boundary).
        {"ends exactly at its segment's end", head + Rec(0, 0xFFFE, {1, 2}) + kEnd,
         "line 2: address 0x1D00FFFE is outside"},
        {"overlap with different bytes", head + good + Rec(0, 0x202, {3, 9}) + kEnd,
         "line 3: address 0x1D000203 was already written with a different byte on line 2"},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        FlashImage img;
        img.flash[0x200] = 0x5A;  // a refused file leaves the image as it was
        const kxcpu::HexResult r = kxcpu::LoadIntelHex(c.text, img);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error.rfind(c.message, 0), 0u) << r.error;
        EXPECT_EQ(img.flash[0x200], 0x5A);
        EXPECT_EQ(img.flash[0x201], 0xFF);
    }
}

TEST(HexLoader, MissingFileIsRefusedWithItsPath) {
    FlashImage img;
    const kxcpu::HexResult r = kxcpu::LoadIntelHexFile("/nonexistent/main.hex", img);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("/nonexistent/main.hex"), std::string::npos);
}

// ---- symbol names from the ELF -----------------------------------------------------

struct ElfSym {
    const char* name;
    std::uint32_t value, size;
    unsigned type;  // STT_NOTYPE 0, STT_OBJECT 1, STT_FUNC 2
};

// A 32-bit little-endian ELF holding a symbol table and its strings only.
std::vector<std::uint8_t> TinyElf(const std::vector<ElfSym>& syms) {
    std::vector<std::uint8_t> b(52, 0);
    auto put16 = [&b](std::size_t at, unsigned v) {
        b[at] = static_cast<std::uint8_t>(v);
        b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    auto put32 = [&b](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::memcpy(b.data(), ident, sizeof ident);
    put16(16, 2);  // executable
    put16(18, 8);  // MIPS
    put32(20, 1);
    put16(40, 52);
    // Strings, then the symbols (the first one null), then three section
    // headers: null, .symtab, .strtab.
    std::string strtab(1, '\0');
    std::vector<std::uint32_t> nameAt;
    for (const ElfSym& s : syms) {
        nameAt.push_back(static_cast<std::uint32_t>(strtab.size()));
        strtab += s.name;
        strtab += '\0';
    }
    const std::uint32_t strOff = static_cast<std::uint32_t>(b.size());
    b.insert(b.end(), strtab.begin(), strtab.end());
    while (b.size() % 4) b.push_back(0);
    const std::uint32_t symOff = static_cast<std::uint32_t>(b.size());
    b.resize(b.size() + 16 * (syms.size() + 1), 0);
    for (std::size_t i = 0; i < syms.size(); ++i) {
        const std::size_t e = symOff + 16 * (i + 1);
        put32(e, nameAt[i]);
        put32(e + 4, syms[i].value);
        put32(e + 8, syms[i].size);
        b[e + 12] = static_cast<std::uint8_t>(syms[i].type);
        put16(e + 14, 1);
    }
    const std::uint32_t shOff = static_cast<std::uint32_t>(b.size());
    b.resize(b.size() + 3 * 40, 0);
    put32(shOff + 40 + 4, 2);  // SHT_SYMTAB
    put32(shOff + 40 + 16, symOff);
    put32(shOff + 40 + 20, static_cast<std::uint32_t>(16 * (syms.size() + 1)));
    put32(shOff + 40 + 24, 2);  // its strings: section 2
    put32(shOff + 40 + 36, 16);
    put32(shOff + 80 + 4, 3);  // SHT_STRTAB
    put32(shOff + 80 + 16, strOff);
    put32(shOff + 80 + 20, static_cast<std::uint32_t>(strtab.size()));
    put32(32, shOff);
    put16(46, 40);
    put16(48, 3);
    return b;
}

TEST(ElfSymbols, ASizedSymbolCoversItsBytesAndNotOnePast) {
    const std::vector<ElfSym> syms = {
        {"sized", 0x9D001000, 0x20, 2}, {"sizeless", 0x9D001040, 0, 0}, {"object", 0x80000100, 4, 1},
        {"before", 0x9D002000, 0, 2},   {"after", 0x9D002010, 8, 2},
    };
    const std::string path = testing::TempDir() + "/kx_tiny_symbols.elf";
    {
        const std::vector<std::uint8_t> elf = TinyElf(syms);
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(elf.data(), 1, elf.size(), f), elf.size());
        std::fclose(f);
    }
    kxcpu::ElfSymbols names;
    ASSERT_TRUE(names.Load(path));
    std::remove(path.c_str());
    struct Case {
        std::uint32_t addr;
        const char* says;
    };
    const Case cases[] = {
        {0x9D001000, "sized"},
        {0x9D00101F, "sized+0x1f"},  // its last byte
        {0x9D001020, ""},            // one past it: in no symbol
        {0x9D00103F, ""},
        {0x9D001040, "sizeless"},
        {0x9D0010FF, "sizeless+0xbf"},  // a sizeless symbol reaches the next one
        {0x80000103, "object+0x3"},
        {0x80000104, ""},
        {0x9D00200F, "before+0xf"},
        {0x9D002017, "after+0x7"},
        {0x9D002018, ""},  // past the sized one, not back to the sizeless one before it
        {0x9D000FFF, ""},  // below the first in flash
    };
    for (const Case& c : cases) EXPECT_EQ(names.Describe(c.addr), c.says) << std::hex << c.addr;
}

// ---- the clock from the configuration words -----------------------------------

constexpr std::uint32_t kCfg1Image = 0xFF7FCFD9;  // FRC with PLL, PB /1, watchdog off
constexpr std::uint32_t kCfg2Image = 0xFFF9FFD9;  // PLL in /2, x20, out /2

std::uint32_t Cfg2(unsigned idiv, unsigned mul, unsigned odiv) {
    return (0xFFFFFFFFu & ~0x70077u) | idiv | (mul << 4) | (odiv << 16);
}

struct ClockCase {
    const char* name;
    std::uint32_t cfg1, cfg2;
    std::uint32_t sysclk, pbclk;  // 0: refused
    const char* why;              // a phrase of the refusal
};

TEST(Clock, DerivedFromTheConfigurationWordsOrRefused) {
    const ClockCase cases[] = {
        {"the image's words", kCfg1Image, kCfg2Image, 40'000'000, 40'000'000, ""},
        {"x15 out /2", kCfg1Image, Cfg2(1, 0, 1), 30'000'000, 30'000'000, ""},
        {"x24 out /4", kCfg1Image, Cfg2(1, 7, 2), 24'000'000, 24'000'000, ""},
        {"in /2 x16 out /8", kCfg1Image, Cfg2(1, 1, 3), 8'000'000, 8'000'000, ""},
        {"PB /2", (kCfg1Image & ~(3u << 12)) | (1u << 12), kCfg2Image, 40'000'000, 20'000'000, ""},
        {"PB /8 (erased FPBDIV)", kCfg1Image | (3u << 12), kCfg2Image, 40'000'000, 5'000'000, ""},
        {"80 MHz is above the part", kCfg1Image, Cfg2(1, 5, 0), 0, 0, "above the part"},
        {"8 MHz at the PLL's input", kCfg1Image, Cfg2(0, 5, 2), 0, 0, "4 to 5 MHz"},
        {"primary oscillator with PLL", (kCfg1Image & ~7u) | 3u, kCfg2Image, 0, 0, "FNOSC"},
        {"FRC without PLL", kCfg1Image & ~7u, kCfg2Image, 0, 0, "FNOSC"},
        {"watchdog on", kCfg1Image | (1u << 23), kCfg2Image, 0, 0, "watchdog"},
        {"erased DEVCFG1", 0xFFFFFFFF, kCfg2Image, 0, 0, "FNOSC"},
    };
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t words[4] = {0xFFFFFFFF, c.cfg1, c.cfg2, 0xFFFFFFFF};
        const kxcpu::ClockConfig k = kxcpu::DeriveClock(words);
        EXPECT_EQ(k.ok, c.sysclk != 0) << k.error;
        EXPECT_EQ(k.sysclkHz, c.sysclk);
        EXPECT_EQ(k.pbclkHz, c.pbclk);
        EXPECT_NE(k.error.find(c.why), std::string::npos) << k.error;
    }
}

// ---- the image the build produces ----------------------------------------------

TEST(BuiltImage, LoadsRunsFromTheResetVectorAt40MHzAndHasNames) {
    FlashImage img;
    const kxcpu::HexResult r = kxcpu::LoadIntelHexFile(KX_IMAGE_DIR "/main.hex", img);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_GT(r.bytes, 1000u);
    EXPECT_NE(img.boot[0] & img.boot[1] & img.boot[2] & img.boot[3], 0xFF) << "code at the reset vector";
    const std::uint32_t words[4] = {img.DevCfg(0), img.DevCfg(1), img.DevCfg(2), img.DevCfg(3)};
    const kxcpu::ClockConfig k = kxcpu::DeriveClock(words);
    ASSERT_TRUE(k.ok) << k.error;
    EXPECT_EQ(k.sysclkHz, 40'000'000u);
    EXPECT_EQ(k.pbclkHz, 40'000'000u);

    kxcpu::ElfSymbols syms;
    ASSERT_TRUE(syms.Load(KX_IMAGE_DIR "/main.elf"));
    const std::uint32_t mainAt = syms.Find("main");
    ASSERT_NE(mainAt, 0u);
    EXPECT_EQ(syms.Describe(mainAt), "main");
    EXPECT_EQ(syms.Describe(mainAt + 4), "main+0x4");
    EXPECT_FALSE(syms.Load(KX_IMAGE_DIR "/main.hex")) << "not an ELF";
    EXPECT_TRUE(syms.Empty());
}

TEST(BuiltImage, StartUpCallsMainWithTheCoreSetUpAndTheArgumentAreaReserved) {
    kxcpu::ElfSymbols syms;
    ASSERT_TRUE(syms.Load(KX_IMAGE_DIR "/main.elf"));
    const std::uint32_t mainAt = syms.Find("main"), top = syms.Find("_stack_top");
    const std::uint32_t bssStart = syms.Find("_bss_start"), bssEnd = syms.Find("_bss_end");
    ASSERT_NE(mainAt, 0u);
    ASSERT_NE(top, 0u);
    ASSERT_LT(bssStart, bssEnd);
    // Start-up touches no peripheral: the test host answers nothing.
    mips::Rig rig;
    const kxcpu::HexResult r = kxcpu::LoadIntelHexFile(KX_IMAGE_DIR "/main.hex", rig.core.Flash());
    ASSERT_TRUE(r.ok) << r.error;
    rig.core.FlashChanged();
    std::memset(rig.core.Ram(), 0xA5, kxcpu::kRamSize);
    rig.core.Reset();
    rig.core.StopOnException(true);
    ASSERT_TRUE(rig.RunTo(mainAt, 200000)) << rig.core.Dump();
    EXPECT_TRUE(rig.host.writes.empty());
    EXPECT_EQ(rig.core.Reg(mips::sp), top - 16) << "16 bytes for main's arguments below the top of RAM";
    EXPECT_EQ(rig.core.Status() & ((1u << 22) | 0x17u), 0u) << "BEV, UM, ERL, EXL, IE clear";
    EXPECT_EQ(rig.core.Cp0(15, 1) & 0xFFFFF000u, 0x9D000000u) << "EBASE";
    EXPECT_EQ((rig.core.Cp0(12, 1) >> 5) & 0x1F, 1u) << "32-byte vector spacing";
    EXPECT_TRUE(rig.core.Cause() & (1u << 23)) << "Cause.IV";
    for (std::uint32_t a = bssStart & 0x1FFF; a < (bssEnd & 0x1FFF); ++a)
        ASSERT_EQ(rig.core.Ram()[a], 0) << "bss at " << std::hex << a;
    EXPECT_EQ(rig.core.Ram()[(top - 16) & 0x1FFF], 0xA5) << "the stack is not touched before main";
}

}  // namespace
