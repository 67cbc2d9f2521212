// The simulated chip's own behaviour where a fault would hide behind the
// firmware: register decoding, UART bit timing from U1BRG and its overrun,
// the converter's period, sample instant, split buffer, DONE and pins,
// Timer3's count, input capture's buffer, exact edge times and interrupt
// count, comparator 1's inputs and reference, interrupt priorities and
// nesting, and the loud end of a wait that can never finish.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "harness/device.h"
#include "hw.h"
#include "plib_system.h"
#include "settings.h"
#include "machine/machine.h"
#include "sim_fixture.h"

namespace {

using kxsim::AccessKind;
using kxsim::Pin;
using kxsim::Signal;
using kxsim::SimError;
using kxsim::Tick;

class SimChip : public kxtest::SimTest {};

// Every register the firmware's hardware layer names reaches a modelled
// register, with its companions where the layer uses them.
TEST_F(SimChip, EveryRegisterOfTheHardwareLayerIsModelled) {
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

TEST_F(SimChip, UnmappedAddressesAndReadsOfCompanionsFailLoudly) {
    EXPECT_THROW(hw::Read32(0xBF800004u), SimError);         // nothing there
    EXPECT_THROW(hw::Write32(0xA0000000u, 1), SimError);     // RAM is not a register
    EXPECT_THROW(hw::Read32(IFS0_ADDR + 4u), SimError);      // IFS0CLR is write only
    EXPECT_THROW(hw::Write32(IC2R_ADDR + 4u, 1), SimError);  // IC2R has no companions
}

TEST_F(SimChip, CompanionWritesSetClearAndInvertOnlyTheGivenBits) {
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

// ---- UART -----------------------------------------------------------------

void UartOn(std::uint32_t brg, bool brgh) {
    DDPCONbits::JTAGEN.Put(0);
    RPB7R.Write(1);
    U1RXR.Write(1);
    U1BRG.Write(brg);
    U1MODE.Write(0x8000u | (brgh ? 0x8u : 0u));
    U1STA.Write(0x1400u);  // receiver and transmitter on
}

TEST_F(SimChip, UartBitTimeComesFromTheDivisor) {
    struct Case {
        std::uint32_t brg;
        bool brgh;
        Tick bit;
    };
    for (const Case c :
         {Case{42, false, 16 * 43}, Case{0, false, 16}, Case{129, false, 16 * 130}, Case{172, true, 4 * 173}}) {
        m.Reset();
        UartOn(c.brg, c.brgh);
        U1TXREG.Write(0x55);
        U1TXREG.Write(0xAA);
        m.RunFor(30 * c.bit);
        const auto& tx = m.Transmitted();
        ASSERT_EQ(tx.size(), 2u) << "U1BRG " << c.brg;
        EXPECT_EQ(tx[0].end - tx[0].start, 10 * c.bit) << "U1BRG " << c.brg;
        EXPECT_EQ(tx[1].start, tx[0].end) << "the buffered byte follows the first at once";
        EXPECT_EQ(tx[1].end - tx[1].start, 10 * c.bit);
        EXPECT_EQ(tx[0].value, 0x55);
        EXPECT_EQ(tx[1].value, 0xAA);
    }
}

TEST_F(SimChip, UartTransmitFlagsFollowTheBufferAndTheShiftRegister) {
    UartOn(42, false);
    EXPECT_NE(U1STA.Read() & (1u << 8), 0u) << "TRMT: nothing to send";
    U1TXREG.Write(1);
    EXPECT_EQ(U1STA.Read() & (1u << 8), 0u) << "TRMT clear while a byte shifts out";
    for (int i = 0; i < 3; ++i) U1TXREG.Write(2);
    EXPECT_EQ(U1STA.Read() & (1u << 9), 0u) << "three bytes wait: room for one more";
    U1TXREG.Write(3);
    EXPECT_NE(U1STA.Read() & (1u << 9), 0u) << "UTXBF with four bytes waiting";
    m.RunFor(5 * 10 * 16 * 43 + 100);
    EXPECT_EQ(m.Transmitted().size(), 5u);
    EXPECT_NE(U1STA.Read() & (1u << 8), 0u);
}

TEST_F(SimChip, UartBytesOffTheLineNeedTheTransmitPinMappedAndJtagOff) {
    UartOn(42, false);
    DDPCONbits::JTAGEN.Put(1);  // RB7 is TDI again
    U1TXREG.Write(7);
    m.RunFor(20000);
    EXPECT_TRUE(m.Transmitted().empty());
    EXPECT_EQ(m.chip().uart.TxBlocked, 1u);
}

TEST_F(SimChip, UartReceivesTheHostRateOnlyWithAMatchingDivisor) {
    const std::vector<std::uint8_t> bytes = {0x00, 0xFF, 0x55, 0xA5, 0x01, 0x80};
    struct Case {
        std::uint32_t brg;
        std::vector<std::uint8_t> read;
    };
    // 42: 58140 baud, within 1 % of the host's 57600: the bytes as sent.
    // 64: 38462 baud, a bit time of 1040 ticks against the host's 694.4. The
    // receiver samples its bit b at (b + 1.5) * 1040 ticks after the start
    // edge, which falls in the host's bits 1, 2, 4, 5 and 7 for b = 0..4 and
    // on the stop bit and the idle line after it for b = 5..7; its own stop
    // bit lands on the idle line, so no framing error.
    const Case cases[] = {{42, bytes}, {64, {0xE0, 0xFF, 0xE6, 0xFA, 0xE0, 0xF0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE("U1BRG " + std::to_string(c.brg));
        m.Reset();
        UartOn(c.brg, false);
        std::vector<std::uint8_t> got;
        for (std::uint8_t b : bytes) {
            m.Send({b});
            ASSERT_TRUE(m.RunUntil([] { return (U1STA.Read() & 1u) != 0; }, kxsim::Milliseconds(1)));
            got.push_back(static_cast<std::uint8_t>(U1RXREG.Read()));
        }
        EXPECT_EQ(got, c.read);
        EXPECT_EQ(m.chip().uart.FramingErrors, 0u);
    }
}

TEST_F(SimChip, UartReceiveFlagStaysWhileDataWaitsAndOverrunStopsReception) {
    UartOn(42, false);
    m.Send({1, 2});
    m.RunFor(2 * 10 * 700);
    EXPECT_NE(IFS1.Read() & (1u << 8), 0u);
    IFS1CLR.Write(1u << 8);
    EXPECT_NE(IFS1.Read() & (1u << 8), 0u) << "two bytes wait: the flag comes back";
    EXPECT_EQ(U1RXREG.Read(), 1u);
    EXPECT_EQ(U1RXREG.Read(), 2u);
    IFS1CLR.Write(1u << 8);
    EXPECT_EQ(IFS1.Read() & (1u << 8), 0u);
    // Six bytes unread: four fill the buffer, the fifth overruns, and nothing
    // more is taken in until OERR is cleared.
    m.Send({10, 11, 12, 13, 14, 15});
    m.RunFor(7 * 10 * 700);
    EXPECT_NE(U1STA.Read() & (1u << 1), 0u) << "OERR";
    for (std::uint32_t want : {10u, 11u, 12u, 13u}) EXPECT_EQ(U1RXREG.Read(), want);
    EXPECT_EQ(U1STA.Read() & 1u, 0u);
    U1STACLR.Write(1u << 1);
    m.Send({20});
    m.RunFor(10 * 700 + 100);
    EXPECT_EQ(U1RXREG.Read(), 20u);
}

// Clearing OERR empties the receive buffer: the bytes still in it are gone,
// and the receiver takes in what comes after.
TEST_F(SimChip, ClearingTheOverrunEmptiesTheReceiveBuffer) {
    UartOn(42, false);
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < kxsim::kUartFifoDepth + 2; ++i) bytes.push_back(static_cast<std::uint8_t>(10 + i));
    m.RunFor(m.Send(bytes) - m.Now() + 100);
    ASSERT_NE(U1STA.Read() & (1u << 1), 0u) << "OERR";
    EXPECT_EQ(U1RXREG.Read(), 10u);
    ASSERT_NE(U1STA.Read() & 1u, 0u) << "more bytes wait";
    U1STACLR.Write(1u << 1);
    EXPECT_EQ(U1STA.Read() & 3u, 0u) << "neither OERR nor a waiting byte";
    m.RunFor(m.Send({0x42}) - m.Now() + 100);
    EXPECT_EQ(U1STA.Read() & 3u, 1u);
    EXPECT_EQ(U1RXREG.Read(), 0x42u);
    EXPECT_EQ(U1STA.Read() & 1u, 0u);
}

// A loop that reads U1STA until it changes, with and without the poll hook
// after each read: the hook may leave out only reads that could not have
// seen a change, so every change is seen at the same tick, after the same
// number of accesses. Bytes go out (UTXBF, TRMT) while others come in
// (RIDLE falls at a start bit, URXDA rises at a stop bit).
TEST_F(SimChip, PollsOfTheUartStatusSeeEveryChangeAtTheSameTickWithTheHook) {
    struct Case {
        int sent;     // bytes written to U1TXREG at the start
        Tick rxAt;    // a byte starts arriving this many ticks later (-1: none)
        Tick budget;  // direct calls are stopped there (the call budget)
    };
    struct Seen {
        std::vector<Tick> ticks;
        std::vector<std::uint32_t> values;
        std::uint64_t accesses = 0;
        bool stopped = false;
    };
    auto watch = [this](const Case& c, bool hook) {
        m.Reset();
        UartOn(42, false);
        for (int i = 0; i < c.sent; ++i) U1TXREG.Write(static_cast<std::uint32_t>(0x30 + i));
        if (c.rxAt >= 0) m.SendAt(m.Now() + c.rxAt, std::vector<std::uint8_t>{0x5A, 0xA5});
        m.SetCallBudget(c.budget);
        Seen seen;
        const std::uint64_t a0 = m.Accesses();
        try {
            std::uint32_t last = U1STA.Read();
            while (seen.ticks.size() < 8) {
                const std::uint32_t v = U1STA.Read();
                if (v != last) {
                    seen.ticks.push_back(m.Now());
                    seen.values.push_back(v);
                    last = v;
                } else if (hook) {
                    hw::PollHook();
                }
            }
        } catch (const SimError&) {
            seen.stopped = true;  // the budget ran out inside the loop
        }
        seen.accesses = m.Accesses() - a0;
        if (!seen.stopped) seen.ticks.push_back(m.Now());
        return seen;
    };
    const Tick byte = 10 * 16 * 43;
    for (const Case c : {Case{1, -1, kxsim::Milliseconds(10)}, Case{5, -1, kxsim::Milliseconds(10)},
                         Case{0, 100, kxsim::Milliseconds(10)}, Case{2, byte / 2, kxsim::Milliseconds(10)},
                         Case{4, 3 * byte + 1, kxsim::Milliseconds(10)}, Case{5, 0, 2 * byte + 3}, Case{0, -1, byte}}) {
        const Seen plain = watch(c, false);
        const Seen hooked = watch(c, true);
        const std::string what = "sent " + std::to_string(c.sent) + ", byte in at " + std::to_string(c.rxAt);
        EXPECT_EQ(hooked.ticks, plain.ticks) << what;
        EXPECT_EQ(hooked.values, plain.values) << what;
        EXPECT_EQ(hooked.accesses, plain.accesses) << what;
        EXPECT_EQ(hooked.stopped, plain.stopped) << what;
    }
}

// ---- converter ------------------------------------------------------------------

void ConverterOn(std::uint32_t adcs, std::uint32_t samc = 3) {
    AD1CON1.Write(0x00E4);
    AD1CON2.Write(0x001E);
    AD1CON3.Write((samc << 8) | adcs);
    AD1CHS.Write(0x40000);
    AD1CON1SET.Write(0x8000);
}

// A sample takes SAMC (at least 1) plus 13 TAD: 16 TAD at the firmware's
// SAMC = 3, on every conversion clock; another SAMC changes the rate.
TEST_F(SimChip, ConverterTakesSamcPlusThirteenTadPerSampleAndFlagsEveryEighth) {
    struct Case {
        std::uint32_t adcs, samc;
        Tick tadPerSample;
    };
    for (const Case c : {Case{0, 3, 16}, Case{1, 3, 16}, Case{3, 3, 16}, Case{7, 3, 16}, Case{15, 3, 16},
                         Case{31, 3, 16}, Case{0, 1, 14}, Case{0, 0, 14}, Case{2, 8, 21}, Case{1, 31, 44}}) {
        m.Reset();
        ConverterOn(c.adcs, c.samc);
        const Tick on = m.Now();
        const Tick block = 8 * c.tadPerSample * 2 * static_cast<Tick>(c.adcs + 1);
        auto flagged = [] { return (IFS0.Read() & hwbits::kAdcIrq) != 0; };
        ASSERT_TRUE(m.RunUntil(flagged, 2 * block));
        EXPECT_EQ(m.Now() - on, block) << "ADCS " << c.adcs << " SAMC " << c.samc;
        IFS0CLR.Write(hwbits::kAdcIrq);
        const Tick cleared = m.Now();
        ASSERT_TRUE(m.RunUntil(flagged, 2 * block));
        EXPECT_EQ(m.Now() - on, 2 * block) << "ADCS " << c.adcs << " SAMC " << c.samc;
        EXPECT_GT(m.Now(), cleared);
    }
}

TEST_F(SimChip, SplitBufferAlternatesAndBufsNamesTheFinishedHalfAsTheLowerOneWhenSet) {
    // A rising ramp: every conversion reads more than the one before.
    Signal ramp = Signal::Sawtooth(20000.0, 1.6, 0.0);  // 2000 ticks a period
    ramp.offset = 1.65;
    m.SetPinSource(Pin::RB2, ramp);
    ConverterOn(0);
    auto flagged = [] { return (IFS0.Read() & hwbits::kAdcIrq) != 0; };
    std::vector<std::uint32_t> seen;
    for (int group = 0; group < 4; ++group) {
        ASSERT_TRUE(m.RunUntil(flagged, 1000));
        const bool bufs = AD1CON2bits::BUFS.Get() != 0;
        EXPECT_EQ(bufs, group % 2 == 0) << "group " << group;
        const unsigned half = bufs ? 0 : 8;
        for (unsigned i = 0; i < 8; ++i) seen.push_back(ADC1BUF.Read(half + i));
        IFS0CLR.Write(hwbits::kAdcIrq);
    }
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]) << "conversion " << i;
}

// What the converter shows (results, DONE, BUFS, the flag) does not depend
// on how often it is looked at: a run read at every few ticks and the same
// run read once at its end agree, over spans of a few conversions up to many
// whole passes through the buffer, also across a change of input channel
// and of SMPI made at the same tick in both runs.
TEST_F(SimChip, ConverterReadSeldomShowsWhatItShowsWhenReadOften) {
    struct Case {
        std::uint32_t con2;  // SMPI and BUFM
        bool interrupt;      // IEC0's converter bit
        Tick span;           // ticks from the start to the end
    };
    struct Snapshot {
        std::vector<std::uint32_t> regs;
        std::uint64_t conversions;
        bool operator==(const Snapshot&) const = default;
    };
    auto snapshot = [this] {
        Snapshot s;
        kxsim::Chip& chip = m.chip();
        for (kxsim::Reg r : {kxsim::Reg::IFS0, kxsim::Reg::AD1CON1, kxsim::Reg::AD1CON2})
            s.regs.push_back(chip.Peek(r, m.Now()));
        for (int i = 0; i < 16; ++i)
            s.regs.push_back(chip.Peek(static_cast<kxsim::Reg>(static_cast<int>(kxsim::Reg::ADC1BUF0) + i), m.Now()));
        s.conversions = chip.adc.Conversions();
        return s;
    };
    auto run = [&](const Case& c, Tick lookEvery) {
        m.Reset();
        // Two different ramps, on AN4 and AN9, so every result tells when
        // and from which input it was taken.
        Signal ramp = Signal::Sawtooth(3000.0, 1.6, 0.0);
        ramp.offset = 1.65;
        m.SetPinSource(Pin::RB2, ramp);
        Signal other = Signal::Sawtooth(7000.0, 1.2, 0.0);
        other.offset = 1.65;
        m.SetPinSource(Pin::RB15, other);
        if (c.interrupt) IEC0SET.Write(hwbits::kAdcIrq);
        ConverterOn(0);
        AD1CON2.Write(c.con2);
        const Tick start = m.Now();
        const Tick change = start + c.span / 2 + 5;
        bool changed = false;
        while (m.Now() < start + c.span) {
            Tick to = std::min(start + c.span, m.Now() + lookEvery);
            if (!changed && to >= change) to = change;
            m.RunFor(to - m.Now());
            if (!changed && m.Now() >= change) {
                AD1CHS.Write(0x90000);  // AN9
                AD1CON2.Write(c.con2 ^ (3u << 2));
                changed = true;
            }
            if (lookEvery < c.span) (void)snapshot();
        }
        return snapshot();
    };
    for (const Case c : {Case{0x1E, false, 40}, Case{0x1E, false, 300}, Case{0x1E, false, 600}, Case{0x1E, true, 600},
                         Case{0x1E, false, 20011}, Case{0x1E, true, 20011}, Case{0x04, false, 5000},
                         Case{0x3C, true, 9001}, Case{0x00, false, 3333}}) {
        const Snapshot often = run(c, 7);
        const Snapshot once = run(c, c.span * 2);
        EXPECT_EQ(once, often) << "AD1CON2 " << c.con2 << (c.interrupt ? ", interrupt on" : "") << ", " << c.span
                               << " ticks";
        EXPECT_GT(once.conversions, 0u);
    }
}

TEST_F(SimChip, ConverterQuantisesTheSupplyRangeToTenBits) {
    struct Case {
        double volts;
        std::uint32_t code;
    };
    for (const Case c : {Case{0.0, 0}, Case{-1.0, 0}, Case{3.3, 1023}, Case{5.0, 1023}, Case{VoltsForCode(4), 4},
                         Case{VoltsForCode(3), 3}, Case{1.65, 512}}) {
        m.Reset();
        m.SetPinSource(Pin::RB2, Signal::Dc(c.volts));
        ConverterOn(0);
        m.RunUntil([] { return (IFS0.Read() & hwbits::kAdcIrq) != 0; }, 1000);
        EXPECT_EQ(ADC1BUF0.Read(), c.code) << c.volts << " V";
    }
}

// Each conversion holds its input at the end of its sample time: SAMC TAD
// after the sample starts, a sample every SAMC + 13 TAD from the
// converter's start. A steep triangle (about one result step a tick) makes
// an instant that is off by a tick visible; each of 16 results is checked
// against the pin's level at its own instant.
TEST_F(SimChip, ConverterTakesItsInputAtTheEndOfTheSampleTime) {
    struct Case {
        std::uint32_t adcs, samc;
    };
    for (const Case c : {Case{0, 3}, Case{2, 3}, Case{1, 9}}) {
        m.Reset();
        Signal tri = Signal::Triangle(20000.0, 1.6, 0.13);  // 2000 ticks a period
        tri.offset = 1.65;
        m.SetPinSource(Pin::RB2, tri);
        ConverterOn(c.adcs, c.samc);
        const Tick on = m.Now();
        const Tick tad = 2 * static_cast<Tick>(c.adcs + 1);
        const Tick sample = (c.samc + 13) * tad;
        auto flagged = [] { return (IFS0.Read() & hwbits::kAdcIrq) != 0; };
        std::vector<std::uint32_t> got;
        for (int block = 0; block < 2; ++block) {
            ASSERT_TRUE(m.RunUntil(flagged, 16 * sample));
            const unsigned half = AD1CON2bits::BUFS.Get() != 0 ? 0 : 8;
            for (unsigned i = 0; i < 8; ++i) got.push_back(ADC1BUF.Read(half + i));
            IFS0CLR.Write(hwbits::kAdcIrq);
        }
        for (std::size_t k = 0; k < got.size(); ++k) {
            const Tick hold = on + static_cast<Tick>(k) * sample + c.samc * tad;
            const double v = m.board().PinVolts(Pin::RB2, hold);
            const auto want = static_cast<std::uint32_t>(std::floor(v / kxsim::kSupplyVolts * 1024.0));
            EXPECT_EQ(got[k], want) << "ADCS " << c.adcs << " SAMC " << c.samc << ", conversion " << k << " held at "
                                    << v << " V";
        }
    }
}

// A signal changed while the converter runs: the conversions completed
// before the change keep the old level, and so does the one whose input was
// held before it (held 6 ticks into its 32, completed at its end); the ones
// sampled after it read the new one, however late the results are looked at.
TEST_F(SimChip, ConversionsHeldBeforeASignalChangeKeepTheOldLevel) {
    struct Case {
        Tick changeAt;  // ticks after the converter was switched on
        unsigned old;   // conversions that keep the old level
    };
    for (const Case c : {Case{3 * 32 + 2, 3}, Case{3 * 32 + 10, 4}, Case{4 * 32 - 1, 4}, Case{4 * 32, 4}}) {
        m.Reset();
        m.SetPinSource(Pin::RB2, Signal::Dc(1.0));
        ConverterOn(0);
        const Tick on = m.Now();
        m.RunFor(on + c.changeAt - m.Now());
        m.SetPinSource(Pin::RB2, Signal::Dc(2.0));
        ASSERT_TRUE(m.RunUntil([] { return (IFS0.Read() & hwbits::kAdcIrq) != 0; }, 1000));
        const unsigned half = AD1CON2bits::BUFS.Get() != 0 ? 0 : 8;
        for (unsigned i = 0; i < 8; ++i)
            EXPECT_EQ(ADC1BUF.Read(half + i), kxsim::Adc::Quantise(i < c.old ? 1.0 : 2.0))
                << "conversion " << i << ", change " << c.changeAt << " ticks in";
    }
}

// One conversion of analog input `an` from a stopped converter.
std::uint32_t ConvertOnce(std::uint32_t an) {
    AD1CON1CLR.Write(0x8000);
    ConverterOn(0);
    AD1CON1CLR.Write(0x8000);
    AD1CHS.Write(an << 16);
    IFS0CLR.Write(hwbits::kAdcIrq);
    AD1CON1SET.Write(0x8000);
    kxsim::Machine::Get().RunUntil([] { return (IFS0.Read() & hwbits::kAdcIrq) != 0; }, 1000);
    return ADC1BUF0.Read();
}

// Which pin each analog input the board uses is on: channels CH1..CH3 on
// AN4 (RB2), AN3 (RB1), AN2 (RB0), the ground reference on AN9 (RB15). Each
// pin carries a level of its own; each input converts its pin's.
TEST_F(SimChip, EachAnalogInputConvertsItsOwnPin) {
    struct Case {
        std::uint32_t an;
        Pin pin;
        double volts;
    };
    const Case cases[] = {{4, Pin::RB2, 0.4}, {3, Pin::RB1, 1.1}, {2, Pin::RB0, 1.9}, {9, Pin::RB15, 2.7}};
    for (const Case& c : cases) m.SetPinSource(c.pin, Signal::Dc(c.volts));
    for (const Case& c : cases) EXPECT_EQ(ConvertOnce(c.an), kxsim::Adc::Quantise(c.volts)) << "AN" << c.an;
    // The board's channels on the same inputs: without the bias output on
    // its pin each sits at its own signal's level.
    m.Reset();
    const double level[3] = {0.6, 1.3, 2.2};
    for (int ch = 0; ch < 3; ++ch) m.SetChannel(ch, Signal::Dc(level[ch]));
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_EQ(ConvertOnce(cases[ch].an), kxsim::Adc::Quantise(level[ch])) << "CH" << ch + 1;
}

// The bias from OC3's PWM (duty d of 256 counts) converts to exactly 4d on
// the ground input, and a channel input is the bias's 4d plus its signal's
// steps: the ground measured by the firmware is the bias itself, for every
// duty. A signal in the middle of a step keeps the test clear of rounding in
// the signal's part.
TEST_F(SimChip, BiasLevelsConvertExactlyOnTheGroundAndUnderEachChannel) {
    DDPCONbits::JTAGEN.Put(0);
    PR2.Write(255);
    T2CON.Write(0x8000);
    OC3CON.Write(0x8006);
    RPB14R.Write(5);
    constexpr int kSteps = 37;
    for (std::uint32_t d = 0; d < 256; ++d) {
        OC3RS.Write(d);
        const auto code = static_cast<int>(4 * d);
        m.SetChannel(0, Signal::Dc(0.0));
        EXPECT_EQ(ConvertOnce(9), 4 * d) << "ground, duty " << d;
        EXPECT_EQ(ConvertOnce(4), 4 * d) << "CH1 with no signal, duty " << d;
        m.SetChannel(0, Signal::Dc(VoltsForCode(kSteps)));
        EXPECT_EQ(ConvertOnce(4), static_cast<std::uint32_t>(std::min(code + kSteps, 1023))) << "CH1 up, duty " << d;
        m.SetChannel(0, Signal::Dc(-VoltsForCode(kSteps)));
        EXPECT_EQ(ConvertOnce(4), static_cast<std::uint32_t>(std::max(code - kSteps - 1, 0))) << "CH1 down, duty " << d;
    }
    OC3RS.Write(256);  // high all period: the supply
    EXPECT_EQ(ConvertOnce(9), 1023u);
}

// DONE in AD1CON1 is set by each finished conversion and cleared by a
// software write of 0 to it; a write of 1 does not set it. The converter is
// slow here (a conversion every 8192 ticks), so none finishes between the
// checks.
TEST_F(SimChip, SoftwareClearsDoneAndOnlyAConversionSetsIt) {
    AD1CON1.Write(0x00E4);
    AD1CON2.Write(0x001E);
    AD1CON3.Write(0x03FF);
    AD1CHS.Write(0x40000);
    AD1CON1SET.Write(1u);
    EXPECT_EQ(AD1CON1.Read() & 1u, 0u) << "no conversion yet";
    AD1CON1SET.Write(0x8000);
    const auto done = [] { return (AD1CON1.Read() & 1u) != 0; };
    ASSERT_TRUE(m.RunUntil(done, 10000));
    AD1CON1CLR.Write(1u);
    EXPECT_EQ(AD1CON1.Read() & 1u, 0u) << "cleared by the write, the converter still running";
    EXPECT_NE(AD1CON1.Read() & 0x8000u, 0u);
    ASSERT_TRUE(m.RunUntil(done, 10000)) << "the next conversion sets it";
    AD1CON1.Write(AD1CON1.Read() & ~1u);
    EXPECT_EQ(AD1CON1.Read() & 1u, 0u) << "a whole write with DONE 0";
    ASSERT_TRUE(m.RunUntil(done, 10000));
    AD1CON1SET.Write(1u << 13);  // another bit set: DONE stays
    EXPECT_EQ(AD1CON1.Read() & 1u, 1u);
}

// ---- timers -----------------------------------------------------------------------

TEST_F(SimChip, Timer3CountsByItsPrescalerAndRestartsAfterThePeriod) {
    PR3.Write(0x7FF);
    T3CON.Write(0x8050);  // 1:32
    TMR3.Write(0);
    const Tick t0 = m.Now();
    m.RunFor(32 * 1000 - (m.Now() - t0));
    // The read itself costs an access: count at the read's tick.
    const std::uint32_t c = TMR3.Read();
    EXPECT_EQ(c, static_cast<std::uint32_t>((m.Now() - t0) / 32));
    m.RunFor(32 * 2048);
    EXPECT_EQ(TMR3.Read(), static_cast<std::uint32_t>(((m.Now() - t0) / 32) % 2048));
    T3CON.Write(0x0050);  // off: the count holds
    const std::uint32_t held = TMR3.Read();
    m.RunFor(100000);
    EXPECT_EQ(TMR3.Read(), held);
}

// ---- input capture and comparator ----------------------------------------------------

// Timer3 at 1:1 (a count is a tick), comparator 1 on C1INA against C1INB
// (RB2) out on RPA3, input capture 2 on RPA3 in `mode` (1: every edge).
// Returns the tick at which Timer3 was cleared.
Tick CaptureEdges(std::uint32_t mode) {
    PR3.Write(0xFFFF);
    T3CON.Write(0x8000);
    TMR3.Write(0);
    const Tick cleared = kxsim::Machine::Get().Now();
    CM1CON.Write(0xC000);
    RPA3R.Write(7);
    IC2R.Write(0);
    IC2CON.Write(0x8000u | mode);
    return cleared;
}

TEST_F(SimChip, CaptureBufferHoldsFourInOrderAndFlagsTheOverflow) {
    m.SetPinSource(Pin::RB3, Signal::Dc(1.65));
    // 1000 ticks a period, edges every 500 ticks.
    Signal sq = Signal::Square(40000.0, 1.0, 0.0);
    sq.offset = 1.65;
    m.SetPinSource(Pin::RB2, sq);
    CaptureEdges(1);
    m.RunFor(3200);  // edges at 500, 1000, ..., 3000 after tick 0: six of them
    EXPECT_NE(IC2CON.Read() & (1u << 3), 0u) << "ICBNE";
    EXPECT_NE(IC2CON.Read() & (1u << 4), 0u) << "ICOV: the fifth and sixth edge found it full";
    EXPECT_EQ(m.chip().ic2.Captures, 4u);
    std::vector<std::uint32_t> got;
    while (IC2CONbits::ICBNE.Get() != 0) got.push_back(IC2BUF.Read());
    ASSERT_EQ(got.size(), 4u);
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i] - got[i - 1], 500u);
    EXPECT_EQ(IC2CON.Read() & (1u << 4), 0u) << "ICOV ends with the buffer read empty";
    m.RunFor(600);
    EXPECT_EQ(IC2CONbits::ICBNE.Get(), 1u) << "captures go on after the buffer was read";
}

// After an overflow the module captures nothing until its buffer has been
// read empty; one free slot is not enough.
TEST_F(SimChip, CaptureStaysStoppedAfterAnOverflowUntilTheBufferIsEmpty) {
    m.SetPinSource(Pin::RB3, Signal::Dc(1.65));
    Signal sq = Signal::Square(40000.0, 1.0, 0.0);  // edges every 500 ticks
    sq.offset = 1.65;
    m.SetPinSource(Pin::RB2, sq);
    CaptureEdges(1);
    m.RunFor(2700);  // five edges: four captured, the fifth overflows
    ASSERT_NE(IC2CON.Read() & (1u << 4), 0u);
    const std::uint32_t first = IC2BUF.Read();
    m.RunFor(1000);  // two more edges with a slot free
    EXPECT_EQ(m.chip().ic2.Captures, 4u) << "no capture while the overflow stands";
    EXPECT_NE(IC2CON.Read() & (1u << 4), 0u) << "ICOV stays until the buffer is empty";
    std::vector<std::uint32_t> rest;
    while (IC2CONbits::ICBNE.Get() != 0) rest.push_back(IC2BUF.Read());
    ASSERT_EQ(rest.size(), 3u) << "the three older captures, nothing newer";
    EXPECT_EQ(rest[0] - first, 500u);
    EXPECT_EQ(rest[2] - rest[1], 500u);
    EXPECT_EQ(IC2CON.Read() & (1u << 4), 0u);
    const std::uint32_t emptiedAt = TMR3.Read();
    m.RunFor(600);
    ASSERT_EQ(IC2CONbits::ICBNE.Get(), 1u) << "capturing again once empty";
    EXPECT_LT(IC2BUF.Read() - emptiedAt, 600u) << "the first edge after the buffer was emptied";
}

// A wait for a capture that counts its empty polls and gives up after a
// limit, with and without the poll hook: the hook's reads count as polls,
// so the wait ends at the same tick with the same count either way, whether
// an edge ends it or the limit does, also with the converter's group
// events falling inside the wait.
TEST_F(SimChip, CountedPollsOfTheCaptureStatusEndAtTheSameTickWithTheHook) {
    struct Case {
        double hz;  // a sine on C1INB against 1.65 V: the first rising edge
        std::int32_t limit;
        bool converter;  // the converter runs with its interrupt enabled
    };
    struct End {
        Tick tick;
        std::int32_t polls;
        bool captured;
        std::uint64_t accesses;
        bool operator==(const End&) const = default;
    };
    auto wait = [this](const Case& c, bool hook) {
        m.Reset();
        m.SetPinSource(Pin::RB3, Signal::Dc(1.65));
        Signal sine = Signal::Sine(c.hz, 1.0, 3.1);
        sine.offset = 1.65;
        m.SetPinSource(Pin::RB2, sine);
        if (c.converter) {
            IEC0SET.Write(hwbits::kAdcIrq);
            ConverterOn(0);
        }
        CaptureEdges(3);
        const std::uint64_t a0 = m.Accesses();
        std::int32_t polls = 0;
        bool captured = false;
        for (;;) {
            if (IC2CONbits::ICBNE.Get() != 0) {
                captured = true;
                break;
            }
            if (++polls >= c.limit) break;
            if (hook) polls += static_cast<std::int32_t>(hw::PollHook(static_cast<std::uint32_t>(c.limit - 1 - polls)));
        }
        return End{m.Now(), polls, captured, m.Accesses() - a0};
    };
    for (const Case c :
         {Case{1000.0, 500000, false}, Case{1000.0, 500000, true}, Case{1000.0, 3000, false}, Case{1000.0, 3000, true},
          Case{25000.0, 1, false}, Case{25000.0, 2, true}, Case{3.0, 500000, true}}) {
        const End plain = wait(c, false);
        const End hooked = wait(c, true);
        EXPECT_EQ(hooked, plain) << c.hz << " Hz, limit " << c.limit << (c.converter ? ", converter on" : "");
        EXPECT_EQ(plain.captured, c.limit > 100000 && c.hz > 100.0) << c.hz << " Hz, limit " << c.limit;
    }
}

// Every crossing of a wave that jumps is an edge, also when the jump lands
// exactly on a tick (a whole number of ticks a period): a sawtooth's rise
// through the level and its fall back must not be taken for no change.
TEST_F(SimChip, EveryEdgeOfAJumpingWaveIsCaptured) {
    struct Case {
        kxsim::Wave wave;
        double hz;  // 40 MHz / hz ticks a period
    };
    for (const Case c : {Case{kxsim::Wave::Sawtooth, 1000.0}, Case{kxsim::Wave::Sawtooth, 20000.0},
                         Case{kxsim::Wave::Sawtooth, 10400.0}, Case{kxsim::Wave::Square, 5000.0},
                         Case{kxsim::Wave::Square, 10400.0}}) {
        m.Reset();
        Signal in{c.wave, c.hz, 1.0, 1.65, 0.0, 1};
        m.SetPinSource(Pin::RB2, in);
        m.SetPinSource(Pin::RB3, Signal::Dc(1.65));
        CaptureEdges(1);
        const Tick period = static_cast<Tick>(kxsim::kTicksPerSecond / c.hz);
        int edges = 0;
        for (int half = 0; half < 8; ++half) {  // four periods, read before the buffer fills
            m.RunFor(period / 2);
            while (IC2CONbits::ICBNE.Get() != 0) {
                (void)IC2BUF.Read();
                ++edges;
            }
        }
        EXPECT_EQ(edges, 8) << (c.wave == kxsim::Wave::Sawtooth ? "sawtooth " : "square ") << c.hz << " Hz";
    }
}

// The captured count is the first tick at which the comparator's output
// differs, found by looking at every tick of the inputs independently.
TEST_F(SimChip, CaptureLatchesTheExactTickOfTheComparatorEdge) {
    struct Case {
        Signal in;
        double threshold;
        std::uint32_t mode;  // 2 falling, 3 rising
    };
    Signal s1 = Signal::Sine(3137.0, 1.2, 0.1);
    s1.offset = 1.65;
    Signal s2 = Signal::Triangle(1777.0, 0.9, 0.6);
    s2.offset = 1.5;
    Signal s3 = Signal::Sine(50000.0, 1.0, 0.0);
    s3.offset = 1.0;
    const Case cases[] = {{s1, 1.9, 2}, {s1, 1.9, 3}, {s2, 1.234, 2}, {s2, 2.3, 3}, {s3, 1.99, 3}};
    for (const Case& c : cases) {
        m.Reset();
        m.SetPinSource(Pin::RB3, Signal::Dc(c.threshold));
        m.SetPinSource(Pin::RB2, c.in);
        const Tick cleared = CaptureEdges(c.mode);
        const Tick from = m.Now();
        ASSERT_TRUE(m.RunUntil([] { return IC2CONbits::ICBNE.Get() != 0; }, 40000));
        const std::uint32_t cap = IC2BUF.Read();
        // Brute force: the comparator output is 1 while C1INA is above C1INB.
        auto out = [&](Tick t) { return c.threshold > std::min(std::max(c.in.Value(t), 0.0), 3.3); };
        Tick edge = -1;
        for (Tick t = from + 1; t < from + 40000; ++t) {
            const bool rising = out(t) && !out(t - 1);
            const bool falling = !out(t) && out(t - 1);
            if ((c.mode == 3 && rising) || (c.mode == 2 && falling)) {
                edge = t;
                break;
            }
        }
        ASSERT_GE(edge, 0);
        EXPECT_EQ(static_cast<Tick>(cap), edge - cleared) << "mode " << c.mode << " threshold " << c.threshold;
    }
}

// On the board: a steady channel input and the threshold from OC4. Moving
// the threshold across the input flips the comparator at the write itself,
// and input capture latches that tick.
TEST_F(SimChip, ThresholdMovedAcrossASteadyInputIsAnEdgeAtTheWrite) {
    DDPCONbits::JTAGEN.Put(0);
    PR2.Write(255);
    T2CON.Write(0x8000);
    OC3RS.Write(128);
    OC3CON.Write(0x8006);
    RPB14R.Write(5);  // bias 1.65 V
    OC4RS.Write(100);
    OC4CON.Write(0x8006);
    RPA2R.Write(5);                    // threshold 1.29 V
    m.SetChannel(0, Signal::Dc(0.2));  // input 1.85 V, above the threshold
    EXPECT_NEAR(m.board().PinVolts(Pin::RB2, m.Now()), 1.85, 1e-9);
    EXPECT_NEAR(m.board().PinVolts(Pin::RB3, m.Now()), 100.0 / 256.0 * 3.3, 1e-9);
    const Tick cleared = CaptureEdges(3);  // rising comparator output
    EXPECT_EQ(CM1CON.Read() & (1u << 8), 0u);
    m.RunFor(1000);
    EXPECT_EQ(IC2CONbits::ICBNE.Get(), 0u) << "nothing moves, nothing is captured";
    OC4RS.Write(200);  // threshold 2.58 V: now above the input
    const Tick written = m.Now();
    EXPECT_NE(CM1CON.Read() & (1u << 8), 0u);
    ASSERT_EQ(IC2CONbits::ICBNE.Get(), 1u);
    EXPECT_EQ(static_cast<Tick>(IC2BUF.Read()), written - cleared);
    // Without the bias output on its pin the channel sits at its own level.
    RPB14R.Write(0);
    EXPECT_NEAR(m.board().PinVolts(Pin::RB2, m.Now()), 0.2, 1e-9);
}

// Input capture's interrupt comes after every (ICI + 1)-th capture, counted
// from when the module was switched on: switching it off starts the count
// again. ICI 1 here: every second capture.
TEST_F(SimChip, SwitchingCaptureOffRestartsItsInterruptCount) {
    constexpr std::uint32_t kIc2Irq = 1u << 11;  // IFS0
    m.SetPinSource(Pin::RB3, Signal::Dc(1.65));
    Signal sq = Signal::Square(40000.0, 1.0, 0.0);  // edges every 500 ticks, rising every 1000
    sq.offset = 1.65;
    m.SetPinSource(Pin::RB2, sq);
    CaptureEdges(3);
    IC2CON.Write(0x8000u | (1u << 5) | 3u);
    const auto captures = [] {
        int n = 0;
        while (IC2CONbits::ICBNE.Get() != 0) {
            (void)IC2BUF.Read();
            ++n;
        }
        return n;
    };
    m.RunFor(1000);
    ASSERT_EQ(captures(), 1);
    EXPECT_EQ(IFS0.Read() & kIc2Irq, 0u) << "one capture of two";
    IC2CON.Write(0);
    IC2CON.Write(0x8000u | (1u << 5) | 3u);
    m.RunFor(1000);
    ASSERT_EQ(captures(), 1);
    EXPECT_EQ(IFS0.Read() & kIc2Irq, 0u) << "the first capture since the module came on";
    m.RunFor(1000);
    ASSERT_EQ(captures(), 1);
    EXPECT_NE(IFS0.Read() & kIc2Irq, 0u) << "the second";
}

// Which input comparator 1 compares with C1INA (RB3), by CCH: 0 C1INB (RB2),
// 1 C1INC (RB1), 2 C1IND (RB0), 3 the internal 1.2 V reference. The output
// is 1 while C1INA is above the chosen input. Only the chosen pin sits
// below C1INA, so any other choice reads 0.
TEST_F(SimChip, ComparatorOneComparesTheInputItsChannelSelectNames) {
    const Pin pins[3] = {Pin::RB2, Pin::RB1, Pin::RB0};
    for (std::uint32_t cch = 0; cch < 3; ++cch) {
        for (std::uint32_t p = 0; p < 3; ++p) m.SetPinSource(pins[p], Signal::Dc(p == cch ? 1.0 : 2.0));
        m.SetPinSource(Pin::RB3, Signal::Dc(1.5));
        CM1CON.Write(0x8000u | cch);
        EXPECT_NE(CM1CON.Read() & (1u << 8), 0u) << "CCH " << cch;
    }
    for (const double ina : {1.15, 1.25}) {
        m.SetPinSource(Pin::RB3, Signal::Dc(ina));
        CM1CON.Write(0x8003u);
        EXPECT_EQ((CM1CON.Read() >> 8) & 1u, ina > 1.2 ? 1u : 0u) << "C1INA " << ina << " V against IVREF";
    }
}

// The comparator reference CVREF (CREF 1 in place of C1INA), from CVRCON:
// with CVRR 1, CVR/24 of the supply; with CVRR 0, 1/4 of it plus CVR/32.
// The input on C1INB sits 5 mV either side of the level the formula gives.
TEST_F(SimChip, ComparatorReferenceFollowsItsFormula) {
    struct Case {
        std::uint32_t cvrr;
        std::uint32_t cvr;
    };
    for (const Case c : {Case{1, 1}, Case{1, 6}, Case{1, 15}, Case{0, 0}, Case{0, 8}, Case{0, 15}}) {
        const double ref = c.cvrr ? c.cvr / 24.0 * 3.3 : (0.25 + c.cvr / 32.0) * 3.3;
        CVRCON.Write(0x8000u | (c.cvrr << 5) | c.cvr);
        CM1CON.Write(0x8000u | (1u << 4));  // CREF, against C1INB
        for (const double delta : {-0.005, 0.005}) {
            m.SetPinSource(Pin::RB2, Signal::Dc(ref + delta));
            EXPECT_EQ((CM1CON.Read() >> 8) & 1u, delta < 0 ? 1u : 0u)
                << "CVRR " << c.cvrr << " CVR " << c.cvr << ": " << ref << " V against " << ref + delta;
        }
    }
}

TEST_F(SimChip, SignalsThatCannotBeEvaluatedAreRefused) {
    const Signal good = Signal::Sine(1000.0, 1.0);
    m.SetChannel(2, good);
    EXPECT_THROW(m.SetChannel(3, good), SimError);
    EXPECT_THROW(m.SetChannel(-1, good), SimError);
    EXPECT_THROW(m.SetChannel(0, Signal::Sine(30e6, 1.0)), SimError);
    EXPECT_THROW(m.SetChannel(0, Signal::Sine(1000.0, std::nan(""))), SimError);
    EXPECT_THROW(m.SetPinSource(Pin::RB3, Signal::Dc(INFINITY)), SimError);
    EXPECT_EQ(m.board().Channel(2).frequencyHz, 1000.0) << "a refused signal changes nothing";
    EXPECT_EQ(m.board().Channel(0).wave, kxsim::Wave::Dc);
}

TEST_F(SimChip, ComparatorTwoReadsZeroUnlessForced) {
    EXPECT_EQ(CM2CONbits::COUT.Get(), 0u);
    m.ForceComparator2(true);
    EXPECT_EQ(CM2CONbits::COUT.Get(), 1u);
    EXPECT_EQ(CMSTAT.Read() & 2u, 2u);
    m.ForceComparator2(std::nullopt);
    EXPECT_EQ(CM2CONbits::COUT.Get(), 0u);
}

// ---- interrupts ------------------------------------------------------------------------

std::vector<std::string> g_log;
int g_spin = 0;

void LogAdc() {
    g_log.push_back("adc in at " + std::to_string(kxsim::Machine::Get().CurrentPriority()));
    for (int i = 0; i < g_spin; ++i) (void)TMR2.Read();
    IFS0CLR.Write(hwbits::kAdcIrq);
    g_log.push_back("adc out");
}

void LogUart() {
    g_log.push_back("uart in at " + std::to_string(kxsim::Machine::Get().CurrentPriority()));
    (void)U1RXREG.Read();
    IFS1CLR.Write(hwbits::kU1RxIrq);
    for (int i = 0; i < g_spin; ++i) (void)TMR2.Read();
    g_log.push_back("uart out");
}

class SimInterrupts : public kxtest::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        g_log.clear();
        m.SetVector(23, &LogAdc);
        m.SetVector(32, &LogUart);
        INTCONSET.Write(hwbits::kIntconMvec);
        UartOn(42, false);
        IPC8.Write(8);         // UART 2
        IPC5.Write(4u << 26);  // ADC 4
        IEC1SET.Write(hwbits::kU1RxIrq);
        hw::InterruptsEnable();
    }
};

TEST_F(SimInterrupts, HigherPriorityNestsAndLowerWaitsForTheHandlerToReturn) {
    g_spin = 700;     // a handler takes about 2800 ticks
    ConverterOn(31);  // a block of 8 every 8192 ticks
    const Tick on = m.Now();
    IEC0SET.Write(hwbits::kAdcIrq);
    // The receiver takes a byte 9.5 of its bit times (688 ticks) after the
    // start bit. This one arrives 1500 ticks into the first converter
    // handler and must wait for it.
    const Tick toArrival = 19 * 688 / 2;
    m.SendAt(on + 8192 + 1500 - toArrival, std::vector<std::uint8_t>{0x11});
    m.RunUntil([] { return g_log.size() >= 4 && g_log[3] == "uart out"; }, 40000);
    ASSERT_GE(g_log.size(), 4u);
    EXPECT_EQ(g_log[0], "adc in at 4");
    EXPECT_EQ(g_log[1], "adc out");
    EXPECT_EQ(g_log[2], "uart in at 2");
    EXPECT_EQ(g_log[3], "uart out") << "the next converter block comes later than this handler's end";

    // Now the other way round: a converter block completes while the serial
    // handler spins, and its handler runs inside it.
    m.SendAt(on + 3 * 8192 - 1000 - toArrival, std::vector<std::uint8_t>{0x22});
    m.RunFor(on + 2 * 8192 + 3000 - m.Now());  // past the second converter block
    g_log.clear();
    m.RunUntil([] { return g_log.size() >= 4; }, 40000);
    ASSERT_GE(g_log.size(), 4u);
    EXPECT_EQ(g_log[0], "uart in at 2");
    EXPECT_EQ(g_log[1], "adc in at 4");
    EXPECT_EQ(g_log[2], "adc out");
    EXPECT_EQ(g_log[3], "uart out");
    EXPECT_EQ(m.CurrentPriority(), 0u);
}

TEST_F(SimInterrupts, FlagsAreSetWhileDisabledAndTakenWhenEnabled) {
    g_spin = 0;
    ConverterOn(0);
    m.RunFor(1000);
    EXPECT_TRUE(g_log.empty());
    EXPECT_NE(IFS0.Read() & hwbits::kAdcIrq, 0u);
    const std::uint32_t st = hw::InterruptsDisable();
    IEC0SET.Write(hwbits::kAdcIrq);
    EXPECT_TRUE(g_log.empty()) << "no interrupt with the processor's enable off";
    hw::InterruptsRestore(st);
    ASSERT_EQ(g_log.size(), 2u) << "taken at once on ei";
    EXPECT_EQ(g_log[0], "adc in at 4");
}

// Both pending when the processor's enable comes on: the converter (4) is
// served before the receiver (2), whatever their vectors.
TEST_F(SimInterrupts, OfTwoPendingSourcesTheHigherPriorityIsServedFirst) {
    g_spin = 0;
    const std::uint32_t st = hw::InterruptsDisable();
    ConverterOn(0);
    IEC0SET.Write(hwbits::kAdcIrq);
    m.RunFor(m.Send({0x33}) - m.Now() + 100);
    ASSERT_NE(IFS0.Read() & hwbits::kAdcIrq, 0u);
    ASSERT_NE(IFS1.Read() & hwbits::kU1RxIrq, 0u);
    AD1CON1CLR.Write(0x8000);  // no further block
    hw::InterruptsRestore(st | 1u);
    ASSERT_GE(g_log.size(), 4u);
    EXPECT_EQ(g_log[0], "adc in at 4");
    EXPECT_EQ(g_log[1], "adc out");
    EXPECT_EQ(g_log[2], "uart in at 2");
    EXPECT_EQ(g_log[3], "uart out");
}

// Two bytes waiting and a converter block completing while the receive
// handler takes the first: the converter's handler nests inside it, and the
// second byte gets its own entry after the first has returned.
TEST_F(SimInterrupts, AConverterBlockNestsInsideTheReceiveHandlerWithASecondByteWaiting) {
    g_spin = 700;  // a handler takes about 2800 ticks
    const std::uint32_t st = hw::InterruptsDisable();
    m.RunFor(m.Send({0x44, 0x55}) - m.Now() + 100);
    ConverterOn(31);  // a block of 8 every 8192 ticks
    const Tick on = m.Now();
    IEC0SET.Write(hwbits::kAdcIrq);
    // Let the receive handler in 1000 ticks before the block completes.
    m.RunFor(8192 - 1000 - (m.Now() - on));
    hw::InterruptsRestore(st | 1u);
    m.RunUntil([] { return g_log.size() >= 6; }, 20000);
    const std::vector<std::string> want = {"uart in at 2", "adc in at 4",  "adc out",
                                           "uart out",     "uart in at 2", "uart out"};
    EXPECT_EQ(std::vector<std::string>(g_log.begin(), g_log.begin() + std::min<std::size_t>(6, g_log.size())), want);
    EXPECT_EQ(m.CurrentPriority(), 0u);
}

// ---- waits that can never end ---------------------------------------------------------

TEST_F(SimChip, WaitingOnTheSampleCounterWithTheConverterOffFailsLoudly) {
    FullBringUp();
    AD1CON1CLR.Write(hwbits::kAdOn);
    try {
        WaitCap(16);
        FAIL() << "WaitCap returned with the converter off";
    } catch (const SimError& e) {
        EXPECT_NE(std::string(e.what()).find("no interrupt can come"), std::string::npos) << e.what();
    }
}

void SpinOnCounterWithConverterOff() {
    INTEnableSystemMultiVectoredInt();
    AdcInit();
    AD1CON1CLR.Write(hwbits::kAdOn);
    WaitCap(1016);
}

TEST_F(SimChip, AHopelessWaitOnTheFirmwareThreadEndsTheRunWithAnError) {
    m.SetFirmwareEntry(&SpinOnCounterWithConverterOff);
    m.StartFirmware();
    EXPECT_THROW(m.RunFor(kxsim::kTicksPerSecond), SimError);
    EXPECT_THROW(m.RunFor(10), SimError) << "the failure stays until reset";
}

// ---- firmware that never reaches the bus again ---------------------------------------

volatile std::uint32_t g_ram = 0;

// Ten register writes (40 ticks), then a loop that touches RAM alone.
void TenWritesThenSpinInRam() {
    for (int i = 0; i < 10; ++i) LATBINV.Write(0x20);
    for (;;) g_ram = g_ram + 1;
}

TEST_F(SimChip, FirmwareSpinningInRamEndsTheProcessWithTheTickWhereTimeStood) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            m.SetFirmwareEntry(&TenWritesThenSpinInRam);
            m.StartFirmware();
            m.RunFor(kxsim::kTicksPerSecond);
        },
        testing::ExitedWithCode(kxsim::kHangExitStatus),
        "without a register access; simulated time stands at tick 40 ");
}

// Spends `seconds` of the calling thread's own processor time on RAM.
void BusyFor(double seconds) {
    auto cpu = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
    };
    const double end = cpu() + seconds;
    while (cpu() < end) g_ram = g_ram + 1;
}

// Long computations, each well under the limit, with a register access
// between them; together they use more processor time than the limit.
void LongComputationsBetweenAccesses() {
    for (int i = 0; i < 4; ++i) {
        BusyFor(0.4);
        LATBINV.Write(0x20);
    }
    for (;;) LATBINV.Write(0x20);
}

TEST_F(SimChip, OnlyProcessorTimeWithoutAnyAccessCountsAsAHang) {
    m.SetFirmwareEntry(&LongComputationsBetweenAccesses);
    m.StartFirmware();
    auto& machine = m;
    ASSERT_TRUE(m.RunUntil([&machine] { return machine.Accesses() >= 4; }, kxsim::kTicksPerSecond))
        << "1.6 s of processor time, never 1 s without an access";
    // The firmware thread waits for the clock while the caller takes its
    // time: wall time is no hang.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    const std::uint64_t before = m.Accesses();
    m.RunFor(4000);
    EXPECT_GT(m.Accesses(), before);
}

void ToggleForever() {
    for (;;) LATBINV.Write(0x20);
}

// The firmware's main at the fastest and the slowest sweep row with CH1 on,
// run three ways: in one stretch; under a run condition that never holds,
// which is looked at after every access and so leaves no wait any room to
// skip ahead; and in slices of odd lengths, so the caller takes the clock
// back in the middle of every kind of wait. Every byte leaves the line at the
// same ticks, after as many converter interrupts, and the first two ways
// make the same register accesses. (A wait on memory that the caller stops
// wakes there as at an event, so slices may move the accesses of such a
// wait by a few ticks; the line never shows it.)
TEST_F(SimChip, HowTheCallerSlicesTimeChangesNothingTheFirmwareDoes) {
    struct Run {
        std::vector<kxsim::TxByte> sent;
        std::uint64_t accesses;
        std::uint64_t adcEntries;
    };
    enum class Way { OneStretch, Slices, Watched };
    auto run = [this](int row, Tick span, Way way) {
        kxharness::Device dev(m);
        dev.PowerOn({Signal::Sine(1000.0, 1.0), Signal::Dc(0.0), Signal::Dc(0.0)});
        m.RunFor(kxsim::Microseconds(300));  // start-up: defaults written
        dev.Command(kCmdSweep, row);
        dev.Command(kCmdChnOn, 0);
        const Tick end = m.Now() + span;
        switch (way) {
            case Way::OneStretch: m.RunFor(end - m.Now()); break;
            case Way::Slices:
                for (Tick step = 997; m.Now() < end; step = step * 7 % 100003 + 1)
                    m.RunFor(std::min(step, end - m.Now()));
                break;
            case Way::Watched: m.RunUntil([] { return false; }, end - m.Now()); break;
        }
        Run r{m.Transmitted(), m.Accesses(), m.HandlerEntries(23)};
        m.Reset();
        return r;
    };
    auto same = [](const Run& a, const Run& b, const char* what, bool accesses) {
        ASSERT_EQ(a.sent.size(), b.sent.size()) << what;
        for (std::size_t i = 0; i < a.sent.size(); ++i) {
            ASSERT_EQ(a.sent[i].value, b.sent[i].value) << what << ", byte " << i;
            ASSERT_EQ(a.sent[i].start, b.sent[i].start) << what << ", byte " << i;
            ASSERT_EQ(a.sent[i].end, b.sent[i].end) << what << ", byte " << i;
        }
        if (accesses) {
            EXPECT_EQ(a.accesses, b.accesses) << what;
        }
        EXPECT_EQ(a.adcEntries, b.adcEntries) << what;
    };
    for (const int row : {0, 5}) {
        SCOPED_TRACE(testing::Message() << "sweep row " << row);
        // The first frame (its trigger wait times out: no ground has been
        // measured yet, so the threshold is at its floor), and the second
        // one's triggered acquisition and part of its line time.
        const Tick span = kxsim::Milliseconds(row == 0 ? 150 : 260);
        const Run whole = run(row, span, Way::OneStretch);
        ASSERT_GT(whole.sent.size(), 267u) << "a whole frame and more";
        same(run(row, span, Way::Watched), whole, "watched", true);
        same(run(row, span, Way::Slices), whole, "in slices", false);
    }
}

TEST_F(SimChip, FirmwareThreadRunsOnlyWhenHandedTheClockAndStopsOnReset) {
    m.SetFirmwareEntry(&ToggleForever);
    m.StartFirmware();
    EXPECT_EQ(m.Accesses(), 0u) << "nothing runs before the first RunFor";
    m.RunFor(4000);
    const Tick t1 = m.Now();
    EXPECT_GE(t1, 4000);
    EXPECT_LE(t1, 4000 + kxsim::kAccessCycles);
    const std::uint64_t a = m.Accesses();
    EXPECT_NEAR(static_cast<double>(a), 1000.0, 1.0);
    // While the caller holds the clock the firmware does not move.
    EXPECT_EQ(m.Accesses(), a);
    std::uint32_t lat = LATB.Read();  // a direct access from the caller's thread
    (void)lat;
    ASSERT_TRUE(m.RunUntil([] { return (kxsim::Machine::Get().Accesses() % 7) == 0; }, 1000));
    EXPECT_EQ(m.Accesses() % 7, 0u);
    m.Reset();  // the blocked firmware thread is stopped
    EXPECT_FALSE(m.FirmwareStarted());
    EXPECT_EQ(m.Now(), 0);
    m.SetFirmwareEntry(&ToggleForever);
    m.StartFirmware();
    m.RunFor(400);
    EXPECT_GE(m.Now(), 400);
}

TEST_F(SimChip, ResetStopsTheFirmwaresMainBlockedInsideAnInterruptHandler) {
    m.SetChannel(0, Signal::Sine(1000.0, 1.0));
    m.StartFirmware();
    m.RunFor(kxsim::Milliseconds(1));
    m.Send({20, 0, 0, 255});  // channel 1 on: the loop starts acquiring
    auto& machine = m;
    ASSERT_TRUE(m.RunUntil([&machine] { return machine.CurrentPriority() == 4; }, kxsim::Milliseconds(20)))
        << "stopped inside the converter handler";
    EXPECT_GE(m.HandlerEntries(23), 1u);
    m.Reset();
    EXPECT_FALSE(m.FirmwareStarted());
    EXPECT_EQ(m.CurrentPriority(), 0u);
    EXPECT_FALSE(m.InterruptsEnabled());
    // A fresh start of main on the reset chip.
    kxsim::InstallFirmware(m);
    m.StartFirmware();
    m.RunFor(kxsim::Milliseconds(1));
    EXPECT_TRUE(m.InterruptsEnabled());
    EXPECT_EQ(m.HandlerEntries(32), 0u);
}

}  // namespace
