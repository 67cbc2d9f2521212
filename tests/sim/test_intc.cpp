// The simulated interrupt controller with the processor: priorities and
// nesting (the converter's 4 inside the receiver's 2), flags set while
// disabled and taken when enabled, the order of two pending sources, also
// of one priority.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "hw.h"
#include "machine/machine.h"
#include "peripheral_setup.h"
#include "sim_fixture.h"

namespace {

using kxsim::Tick;

using kxtest::ConverterOn;
using kxtest::UartOn;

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

// Two sources of one priority pending at once: the higher subpriority is
// served first, and with equal subpriorities the natural order, the lower
// vector (the converter's 23 before the UART's 32). The second waits for the
// first to return: one priority never nests inside itself.
TEST_F(SimInterrupts, OfTwoPendingSourcesOfOnePriorityTheSubpriorityThenTheLowerVectorGoesFirst) {
    struct Case {
        unsigned priority, adcSub, uartSub;
        bool adcFirst;
    };
    for (const Case c : {Case{3, 0, 0, true}, Case{3, 2, 2, true}, Case{3, 0, 1, false}, Case{3, 1, 0, true},
                         Case{3, 2, 3, false}, Case{3, 3, 2, true}, Case{6, 1, 3, false}, Case{1, 0, 0, true}}) {
        SCOPED_TRACE(testing::Message() << "priority " << c.priority << ", subpriority: converter " << c.adcSub
                                        << ", UART " << c.uartSub);
        SetUp();
        g_spin = 0;
        IPC8.Write((c.priority << 2) | c.uartSub);
        IPC5.Write((c.priority << 26) | (c.adcSub << 24));
        const std::uint32_t st = hw::InterruptsDisable();
        ConverterOn(0);
        IEC0SET.Write(hwbits::kAdcIrq);
        m.RunFor(m.Send({0x66}) - m.Now() + 100);
        AD1CON1CLR.Write(0x8000);  // no further block
        ASSERT_NE(IFS0.Read() & hwbits::kAdcIrq, 0u);
        ASSERT_NE(IFS1.Read() & hwbits::kU1RxIrq, 0u);
        hw::InterruptsRestore(st | 1u);
        const std::string at = " at " + std::to_string(c.priority);
        const std::vector<std::string> adc = {"adc in" + at, "adc out"}, uart = {"uart in" + at, "uart out"};
        std::vector<std::string> want = c.adcFirst ? adc : uart;
        const auto& second = c.adcFirst ? uart : adc;
        want.insert(want.end(), second.begin(), second.end());
        EXPECT_EQ(g_log, want);
    }
}

}  // namespace
