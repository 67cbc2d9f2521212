// The simulated converter: the sample period (SAMC + 13 TAD), the flag
// every SMPI + 1, the split buffer and BUFS, results that do not depend on
// how often they are read, ten-bit quantisation, the sample instant, the
// pin of each analog input, the input chosen during a conversion, the bias
// levels exactly, and DONE.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "hw.h"
#include "machine/machine.h"
#include "peripheral_setup.h"
#include "sim_fixture.h"

namespace {

using kxsim::Pin;
using kxsim::Signal;
using kxsim::Tick;

class SimConverter : public kxtest::SimTest {};

using kxtest::ConverterOn;

// A sample takes SAMC (at least 1) plus 13 TAD: 16 TAD at the firmware's
// SAMC = 3, on every conversion clock; another SAMC changes the rate.
TEST_F(SimConverter, ConverterTakesSamcPlusThirteenTadPerSampleAndFlagsEveryEighth) {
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

TEST_F(SimConverter, SplitBufferAlternatesAndBufsNamesTheFinishedHalfAsTheLowerOneWhenSet) {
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
TEST_F(SimConverter, ConverterReadSeldomShowsWhatItShowsWhenReadOften) {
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

TEST_F(SimConverter, ConverterQuantisesTheSupplyRangeToTenBits) {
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
TEST_F(SimConverter, ConverterTakesItsInputAtTheEndOfTheSampleTime) {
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
TEST_F(SimConverter, ConversionsHeldBeforeASignalChangeKeepTheOldLevel) {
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

// The input chosen again while a conversion is under way: the conversion
// reads the input that AD1CHS named at its hold instant, the end of its
// sample time, however many writes follow before it completes; the next
// conversion reads the last one written before its own hold. Each input's
// pin has a level of its own. At ADCS 31 a conversion takes 1024 ticks and
// holds its input 192 ticks in.
TEST_F(SimConverter, AnInputChosenDuringAConversionCountsFromTheNextHold) {
    struct Write {
        Tick at;  // ticks after the converter was switched on
        std::uint32_t an;
    };
    struct Case {
        const char* what;
        std::vector<Write> writes;
        std::uint32_t first, second;  // the inputs the two conversions read
    };
    const Case cases[] = {
        {"one write after the hold", {{400, 3}}, 4, 3},
        {"two writes after the hold", {{400, 3}, {600, 2}}, 4, 2},
        {"three writes after the hold, back to the first input", {{300, 3}, {500, 2}, {700, 4}}, 4, 4},
        {"one write before the hold and one after", {{100, 3}, {600, 2}}, 3, 2},
        {"two writes before the hold", {{50, 3}, {150, 2}}, 2, 2},
        {"after the first hold and before the second", {{400, 3}, {1100, 2}}, 4, 2},
        {"two after the first hold, one after the second", {{400, 3}, {600, 2}, {1500, 9}}, 4, 2},
    };
    const std::pair<std::uint32_t, Pin> inputs[] = {{4, Pin::RB2}, {3, Pin::RB1}, {2, Pin::RB0}, {9, Pin::RB15}};
    const auto level = [](std::uint32_t an) { return 0.3 + 0.5 * an / 4.0; };  // AN2 0.55 V .. AN9 1.425 V
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m.Reset();
        for (const auto& [an, pin] : inputs) m.SetPinSource(pin, Signal::Dc(level(an)));
        ConverterOn(31);  // on AN4
        const Tick on = m.Now();
        for (const Write& w : c.writes) {
            m.RunFor(on + w.at - kxsim::kAccessCycles - m.Now());
            AD1CHS.Write(w.an << 16);
        }
        m.RunFor(on + 2 * 1024 + 10 - m.Now());
        EXPECT_EQ(ADC1BUF0.Read(), kxsim::Adc::Quantise(level(c.first))) << "the first conversion";
        EXPECT_EQ(ADC1BUF1.Read(), kxsim::Adc::Quantise(level(c.second))) << "the second conversion";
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
TEST_F(SimConverter, EachAnalogInputConvertsItsOwnPin) {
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
TEST_F(SimConverter, BiasLevelsConvertExactlyOnTheGroundAndUnderEachChannel) {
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

// An input whose level holds still (the bias, a pin the chip drives) reads
// what the registers that set it say now: a new duty or latch shows in the
// next conversions without a change of input channel.
TEST_F(SimConverter, ASteadyInputFollowsTheRegistersThatSetIt) {
    DDPCONbits::JTAGEN.Put(0);
    PR2.Write(255);
    T2CON.Write(0x8000);
    OC3CON.Write(0x8006);
    RPB14R.Write(5);
    ConverterOn(0);
    AD1CHS.Write(0x90000);      // AN9, the bias
    const Tick pass = 16 * 32;  // both halves of the buffer written again
    for (std::uint32_t d : {40u, 200u, 7u, 128u, 255u}) {
        OC3RS.Write(d);
        m.RunFor(pass);
        for (unsigned i : {0u, 7u, 8u, 15u}) EXPECT_EQ(ADC1BUF.Read(i), 4 * d) << "duty " << d << ", slot " << i;
    }
    AD1CHS.Write(0x40000);  // AN4 on RB2, driven by the chip
    TRISBCLR.Write(1u << 2);
    for (bool high : {true, false, true}) {
        if (high)
            LATBSET.Write(1u << 2);
        else
            LATBCLR.Write(1u << 2);
        m.RunFor(pass);
        for (unsigned i : {0u, 15u}) EXPECT_EQ(ADC1BUF.Read(i), high ? 1023u : 0u) << "slot " << i;
    }
}

// DONE in AD1CON1 is set by each finished conversion and cleared by a
// software write of 0 to it; a write of 1 does not set it. The converter is
// slow here (a conversion every 8192 ticks), so none finishes between the
// checks.
TEST_F(SimConverter, SoftwareClearsDoneAndOnlyAConversionSetsIt) {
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

}  // namespace
