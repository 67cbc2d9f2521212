// The simulated chip's register map and bus: every register of the table
// decodes, with its CLR/SET/INV companions where it has them, to itself;
// unmapped addresses and reads of companions fail loudly; companion and byte
// writes change only the given bits, and the write trace keeps each write.
#include <gtest/gtest.h>

#include <vector>

#include "hw.h"
#include "machine/machine.h"
#include "sim_fixture.h"

namespace {

using kxsim::AccessKind;
using kxsim::SimError;

class SimRegisterMap : public kxtest::SimTest {};

// Every register the firmware's hardware layer names reaches a modelled
// register, with its companions where the layer uses them.
TEST_F(SimRegisterMap, EveryRegisterOfTheHardwareLayerIsModelled) {
    struct Named {
        const char* name;
        std::uint32_t addr;
        bool companions;
    };
    const std::vector<Named> regs = {
#define KXT_C(name, addr) {#name, addr, true},
#define KXT_P(name, addr) {#name, addr, false},
        KX_REGS_WITH_COMPANIONS(KXT_C) KX_REGS_PLAIN(KXT_P)
#undef KXT_C
#undef KXT_P
    };
    for (const Named& r : regs) {
        kxsim::Reg reg;
        AccessKind kind;
        ASSERT_TRUE(kxsim::DecodeAddress(r.addr, reg, kind)) << r.name;
        EXPECT_STREQ(kxsim::RegName(reg), r.name);
        EXPECT_EQ(kind, AccessKind::Write) << r.name;
        if (r.companions) {
            const AccessKind want[3] = {AccessKind::Clr, AccessKind::Set, AccessKind::Inv};
            for (int i = 0; i < 3; ++i) {
                ASSERT_TRUE(kxsim::DecodeAddress(r.addr + 4u * (i + 1), reg, kind)) << r.name;
                EXPECT_STREQ(kxsim::RegName(reg), r.name);
                EXPECT_EQ(kind, want[i]) << r.name;
            }
        }
    }
}

TEST_F(SimRegisterMap, UnmappedAddressesAndReadsOfCompanionsFailLoudly) {
    EXPECT_THROW(hw::Read32(0xBF800004u), SimError);         // nothing there
    EXPECT_THROW(hw::Write32(0xA0000000u, 1), SimError);     // RAM is not a register
    EXPECT_THROW(hw::Read32(IFS0_ADDR + 4u), SimError);      // IFS0CLR is write only
    EXPECT_THROW(hw::Write32(IC2R_ADDR + 4u, 1), SimError);  // IC2R has no companions
}

TEST_F(SimRegisterMap, CompanionWritesSetClearAndInvertOnlyTheGivenBits) {
    m.EnableTrace(true);
    LATB.Write(0x00F0);
    LATBSET.Write(0x0003);
    EXPECT_EQ(LATB.Read(), 0x00F3u);
    LATBCLR.Write(0x0030);
    EXPECT_EQ(LATB.Read(), 0x00C3u);
    LATBINV.Write(0x0101);
    EXPECT_EQ(LATB.Read(), 0x01C2u);
    AD1CON3.Write(0x0300);
    AD1CON3.WriteLowByte(31);
    EXPECT_EQ(AD1CON3.Read(), 0x031Fu);
    // The trace keeps each write as the firmware made it, in order, with its tick.
    const auto& t = m.Trace();
    ASSERT_EQ(t.size(), 6u);
    const AccessKind kinds[] = {AccessKind::Write, AccessKind::Set,   AccessKind::Clr,
                                AccessKind::Inv,   AccessKind::Write, AccessKind::Byte};
    const std::uint32_t addrs[] = {LATB_ADDR, LATB_ADDR + 8, LATB_ADDR + 4, LATB_ADDR + 12, AD1CON3_ADDR, AD1CON3_ADDR};
    const std::uint32_t values[] = {0xF0, 0x3, 0x30, 0x101, 0x300, 31};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(t[i].kind, kinds[i]) << i;
        EXPECT_EQ(t[i].addr, addrs[i]) << i;
        EXPECT_EQ(t[i].value, values[i]) << i;
        if (i > 0) {
            EXPECT_GT(t[i].tick, t[i - 1].tick);
        }
    }
}

}  // namespace
