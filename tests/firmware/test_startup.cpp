// Start-up on the simulated chip: the order of main's register writes, the
// state it leaves the chip in, a command received during start-up, and our
// own system and UART library calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "plib_system.h"
#include "plib_uart.h"
#include "serial.h"
#include "settings.h"
#include "machine/machine.h"

using namespace kxsim;

namespace {

void ClearSettings() {
    for (volatile t_Setting* s : {&Setting, &NextSetting}) {
        s->Sweep = 0;
        s->TrgChn = 0;
        s->DspEnsmall = 0;
        s->DspTopIdx = 0;
        s->TriggerLevel = 0;
        s->GndLevel = 0;
        s->TriggerPolarity = 0;
        s->DataHold = 0;
        for (auto& e : s->ChnEnable) e = 0;
    }
}

class Startup : public ::testing::Test {
protected:
    Machine& m = Machine::Get();
    void SetUp() override {
        m.Reset();
        ClearSettings();
        InstallFirmware(m);
    }
    void TearDown() override { m.Reset(); }
    std::uint32_t Reg32(Reg r) { return m.chip().Peek(r, m.Now()); }
};

struct Write {
    Reg reg;
    AccessKind kind;
    std::uint32_t value;
    bool operator==(const Write&) const = default;
};

std::string Show(const std::vector<Write>& w) {
    static const char* kinds[] = {"=", "CLR", "SET", "INV", "BYTE"};
    std::ostringstream os;
    for (const auto& x : w)
        os << RegName(x.reg) << " " << kinds[static_cast<int>(x.kind)] << " 0x" << std::hex << x.value << std::dec
           << "\n";
    return os.str();
}

TEST_F(Startup, MainWritesTheRegistersInItsOrderUpToTheFirstChannelProbe) {
    m.EnableTrace(true);
    m.StartFirmware();
    m.RunUntil(
        [&] {
            for (const auto& t : m.Trace())
                if (t.reg == Reg::LATB && t.kind == AccessKind::Inv) return true;
            return false;
        },
        Milliseconds(5));
    // The UART library's own mode and status writes are its business; the
    // divisor it computes is checked here.
    std::vector<Write> got;
    for (const auto& t : m.Trace()) {
        if (t.reg == Reg::U1MODE || t.reg == Reg::U1STA) continue;
        got.push_back({t.reg, t.kind, t.value});
        if (t.reg == Reg::LATB) break;
    }
    using K = AccessKind;
    const std::vector<Write> want{
        {Reg::BMXCON, K::Clr, 0x40},    // SYSTEMConfig: no data-RAM wait state
        {Reg::DDPCON, K::Write, 0x0},   // JTAG off (read-modify-write of JTAGEN)
        {Reg::TRISA, K::Clr, 0x14},     // RA2, RA4
        {Reg::TRISB, K::Clr, 0x4FB0},   // RB4, RB5, RB7..RB11, RB14
        {Reg::INTCON, K::Set, 0x1000},  // multi-vector mode
        {Reg::RPB7R, K::Write, 1},      // SioInit
        {Reg::U1RXR, K::Write, 1},        {Reg::U1BRG, K::Write, 42},
        {Reg::IPC8, K::Write, 8},         {Reg::IFS1, K::Clr, 0x100},
        {Reg::IEC1, K::Set, 0x100},       {Reg::TMR2, K::Write, 0},  // T2Init
        {Reg::PR2, K::Write, 255},        {Reg::T2CON, K::Write, 0x8000},
        {Reg::OC3RS, K::Write, 128},      {Reg::OC3CON, K::Write, 0x8006},
        {Reg::RPB14R, K::Write, 5},       {Reg::OC4RS, K::Write, 10},
        {Reg::OC4CON, K::Write, 0x8006},  {Reg::RPA2R, K::Write, 5},
        {Reg::TMR3, K::Write, 0},  // T3Init
        {Reg::PR3, K::Write, 0x7FF},      {Reg::T3CON, K::Write, 0x8050},
        {Reg::CM1CON, K::Write, 0xC000},                                   // C1Init
        {Reg::RPA3R, K::Write, 7},        {Reg::IC2R, K::Write, 0},        // IC2Init(0)
        {Reg::IC2CON, K::Write, 0xA002},  {Reg::AD1CON1, K::Write, 0xE4},  // AdcInit
        {Reg::AD1CON2, K::Write, 0x1E},   {Reg::AD1CON3, K::Write, 0x300},
        {Reg::AD1CHS, K::Write, 0x40000}, {Reg::AD1CSSL, K::Write, 0},
        {Reg::ANSELA, K::Write, 0},       {Reg::ANSELB, K::Write, 0},
        {Reg::IPC5, K::Clr, 0x1F000000},  {Reg::IPC5, K::Set, 0x10000000},
        {Reg::IFS0, K::Clr, 1u << 28},    {Reg::IEC0, K::Set, 1u << 28},
        {Reg::AD1CON1, K::Set, 0x8000},   {Reg::AD1CON1, K::Clr, 0x8000},  // converter restarted with Timer3 cleared
        {Reg::TMR3, K::Write, 0},         {Reg::AD1CON1, K::Set, 0x8000},
        {Reg::AD1CON1, K::Clr, 0x8000},  // first cycle: converter off
        {Reg::LATB, K::Inv, 0x20},       // first channel probe
    };
    EXPECT_EQ(got, want) << "got:\n" << Show(got) << "want:\n" << Show(want);
    // The defaults were written in between, into both records.
    EXPECT_EQ(NextSetting.TriggerLevel, 128);
    EXPECT_EQ(NextSetting.DspEnsmall, 2);
    EXPECT_EQ(NextSetting.DspTopIdx, 896);
    EXPECT_EQ(NextSetting.GndLevel, 128);
    EXPECT_EQ(Setting.DspTopIdx, 896);
}

TEST_F(Startup, LeavesClockPinsUartInterruptsAndPwmAsTheBoardNeeds) {
    m.StartFirmware();
    m.RunFor(Milliseconds(2));
    struct Expect {
        const char* what;
        Reg reg;
        std::uint32_t mask, want;
    };
    const Expect table[] = {
        {"data-RAM wait state off", Reg::BMXCON, 0x40, 0},
        {"JTAG off", Reg::DDPCON, 0x8, 0},
        {"RA2, RA4 outputs; RA3 untouched", Reg::TRISA, 0x1C, 0x08},
        {"RB4, RB5, RB7..RB11, RB14 outputs; RB6 untouched", Reg::TRISB, 0x4FF0, 0x0040},
        {"multi-vector mode", Reg::INTCON, 0x1000, 0x1000},
        {"UART1 on, two wires, standard speed, 8N1, nothing inverted", Reg::U1MODE, 0xFFFF, 0x8000},
        {"UART1 receiver and transmitter on, receive interrupt while not empty", Reg::U1STA, 0xF4C0, 0x1400},
        {"57600 baud from 40 MHz", Reg::U1BRG, 0xFFFF, 42},
        {"UART1 interrupt priority 2, subpriority 0", Reg::IPC8, 0x1F, 0x08},
        {"ADC interrupt priority 4, subpriority 0", Reg::IPC5, 0x1F000000, 0x10000000},
        {"UART1 receive interrupt the only one enabled in IEC1", Reg::IEC1, 0xFFFFFFFF, 0x100},
        {"ADC interrupt the only one enabled in IEC0", Reg::IEC0, 0xFFFFFFFF, 1u << 28},
        {"U1TX on RB7", Reg::RPB7R, 0xF, 1},
        {"U1RX from RB6", Reg::U1RXR, 0xF, 1},
        {"OC3 on RB14", Reg::RPB14R, 0xF, 5},
        {"OC4 on RA2", Reg::RPA2R, 0xF, 5},
        {"C1OUT on RA3", Reg::RPA3R, 0xF, 7},
        {"bias duty 128 until the first acquisition", Reg::OC3RS, 0xFFFF, 128},
        {"threshold duty 10 until the first acquisition", Reg::OC4RS, 0xFFFF, 10},
        {"PWM period 256 clocks", Reg::PR2, 0xFFFF, 255},
    };
    for (const Expect& e : table) EXPECT_EQ(Reg32(e.reg) & e.mask, e.want) << e.what;
    EXPECT_TRUE(m.InterruptsEnabled());
    EXPECT_FALSE(m.chip().JtagEnabled());
}

TEST_F(Startup, ACommandReceivedBeforeTheDefaultsIsLost) {
    // Start-up's steps up to the UART, called one by one: from SioInit on a
    // command is received and decoded, and the defaults then overwrite it.
    m.SetCallBudget(Milliseconds(50));
    INTEnableSystemMultiVectoredInt();
    SioInit();
    m.Send({kCmdSweep, 4, 0, 255});
    m.Send({kCmdChnOn, 1, 0, 255});
    m.RunFor(Milliseconds(2));
    EXPECT_EQ(NextSetting.Sweep, 4);
    EXPECT_EQ(NextSetting.ChnEnable[1], 1);
    SettingDefault();
    EXPECT_EQ(NextSetting.Sweep, 0);
    EXPECT_EQ(NextSetting.ChnEnable[1], 0);
    // Commands after the defaults stay.
    m.Send({kCmdSweep, 3, 0, 255});
    m.RunFor(Milliseconds(1));
    EXPECT_EQ(NextSetting.Sweep, 3);
}

// ---- our own library calls ---------------------------------------------------

TEST_F(Startup, DataRateDivisorIsRoundedLikeTheLibrary) {
    m.SetCallBudget(Milliseconds(50));
    struct Case {
        std::uint32_t clock, baud;
        bool highSpeed;
        std::uint32_t brg, rate;
    };
    const Case cases[] = {
        {40000000, 57600, false, 42, 58139},      // 43.40 -> 43, 0.94 % fast
        {40000000, 9600, false, 259, 9615},       // 260.4 -> 260
        {40000000, 115200, false, 21, 113636},    // 21.70 -> 22
        {40000000, 57600, true, 173, 57471},      // 4x clock: 173.6 -> 174
        {40000000, 2500000, false, 0, 2500000},   // exact, the fastest standard-speed rate
        {40000000, 10000000, false, 0, 2500000},  // faster than the clock allows: the fastest there is
        {40000000, 10, false, 0xFFFF, 38},        // slower than 16 bits reach: the slowest there is
    };
    for (const Case& c : cases) {
        UARTConfigure(UART1, c.highSpeed ? std::uint32_t{UART_ENABLE_HIGH_SPEED} : 0u);
        const std::uint32_t rate = UARTSetDataRate(UART1, c.clock, c.baud);
        EXPECT_EQ(Reg32(Reg::U1BRG), c.brg) << c.baud << " baud";
        EXPECT_EQ(rate, c.rate) << c.baud << " baud";
    }
    // A rate of 0 is refused and changes nothing.
    UARTConfigure(UART1, 0);
    UARTSetDataRate(UART1, 40000000, 57600);
    EXPECT_EQ(UARTSetDataRate(UART1, 40000000, 0), 0u);
    EXPECT_EQ(Reg32(Reg::U1BRG), 42u);
}

TEST_F(Startup, LibraryCallsSetOnlyTheirOwnBits) {
    m.SetCallBudget(Milliseconds(50));
    UARTConfigure(UART1, UART_ENABLE_LOOPBACK | UART_INVERT_RECEIVE_POLARITY);
    UARTSetLineControl(UART1, UART_DATA_SIZE_9_BITS | UART_STOP_BITS_2);
    UARTSetFifoMode(UART1, UART_INTERRUPT_ON_RX_3_QUARTER_FULL);
    EXPECT_EQ(Reg32(Reg::U1MODE) & 0xFFFF, 0x0040u | 0x0010u | 0x0006u | 0x0001u);
    EXPECT_EQ(Reg32(Reg::U1STA) & 0xC0C0, 0x0080u);
    // Start-up's calls take all of that back.
    UARTConfigure(UART1, 0);
    UARTSetLineControl(UART1, 0);
    UARTSetFifoMode(UART1, 0);
    EXPECT_EQ(Reg32(Reg::U1MODE) & 0xFFFF, 0u);
    EXPECT_EQ(Reg32(Reg::U1STA) & 0xC0C0, 0u);
    UARTEnable(UART1, UART_ENABLE | UART_PERIPHERAL | UART_RX | UART_TX);
    EXPECT_EQ(Reg32(Reg::U1MODE) & 0x8000, 0x8000u);
    EXPECT_EQ(Reg32(Reg::U1STA) & 0x1400, 0x1400u);
    UARTEnable(UART1, UART_TX);  // without UART_ENABLE: switch the transmitter off
    EXPECT_EQ(Reg32(Reg::U1STA) & 0x1400, 0x1000u);
    EXPECT_EQ(Reg32(Reg::U1MODE) & 0x8000, 0x8000u);
    // Another module identifier reaches no register.
    UARTSetDataRate(static_cast<UART_MODULE>(3), 40000000, 9600);
    UARTEnable(static_cast<UART_MODULE>(3), 0);
    EXPECT_EQ(Reg32(Reg::U1STA) & 0x1400, 0x1000u);
    EXPECT_FALSE(UARTTransmitterIsReady(static_cast<UART_MODULE>(3)));
}

TEST_F(Startup, SystemConfigKeepsTheInterruptStateAroundItsWork) {
    m.SetCallBudget(Milliseconds(50));
    for (const bool enabled : {false, true}) {
        if (enabled) INTEnableSystemMultiVectoredInt();
        EXPECT_EQ(SYSTEMConfig(40000000, SYS_CFG_WAIT_STATES | SYS_CFG_PCACHE), 40000000u);
        EXPECT_EQ(m.InterruptsEnabled(), enabled);
        EXPECT_EQ(Reg32(Reg::BMXCON) & 0x40, 0u);
    }
    const std::uint32_t state = INTDisableInterrupts();
    EXPECT_FALSE(m.InterruptsEnabled());
    INTRestoreInterrupts(state);
    EXPECT_TRUE(m.InterruptsEnabled());
}

}  // namespace
