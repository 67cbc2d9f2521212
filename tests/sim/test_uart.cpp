// The simulated UART1: bit time from U1BRG and BRGH, the transmit buffer
// and its flags, the pins and JTAG in the way of the line, reception at a
// wrong divisor, the tick each byte from the PC starts and is taken in, the
// receive flag, overrun and its clearing, and polls of U1STA with the poll
// hook.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "hw.h"
#include "machine/machine.h"
#include "peripheral_setup.h"
#include "sim_fixture.h"

namespace {

using kxsim::SimError;
using kxsim::Tick;

class SimUart : public kxtest::SimTest {};

using kxtest::UartOn;

TEST_F(SimUart, UartBitTimeComesFromTheDivisor) {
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

TEST_F(SimUart, UartTransmitFlagsFollowTheBufferAndTheShiftRegister) {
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

TEST_F(SimUart, UartBytesOffTheLineNeedTheTransmitPinMappedAndJtagOff) {
    UartOn(42, false);
    DDPCONbits::JTAGEN.Put(1);  // RB7 is TDI again
    U1TXREG.Write(7);
    m.RunFor(20000);
    EXPECT_TRUE(m.Transmitted().empty());
    EXPECT_EQ(m.chip().uart.TxBlocked, 1u);
}

TEST_F(SimUart, UartReceivesTheHostRateOnlyWithAMatchingDivisor) {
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

// Bytes from the PC back to back at 57600 baud: a bit is 694.44 ticks, so
// the k-th byte's start bit begins k * 6944.44 ticks after the first's, on
// the nearest tick. The receiver (U1BRG 42: 688 ticks a bit) has each one
// when it samples the stop bit, 9.5 of its own bits (6536 ticks) after the
// start: the tick at which URXDA rises.
TEST_F(SimUart, EachByteFromThePcStartsOnTheNearestTick) {
    UartOn(42, false);
    const Tick start = m.Now() + 1000;
    // k * 6944.44, rounded: .44 down, .89 up, .33 down, .78 up, ...
    const Tick offsets[] = {0, 6944, 13889, 20833, 27778, 34722, 41667, 48611, 55556};
    m.SendAt(start, std::vector<std::uint8_t>(std::size(offsets), 0xA5));
    for (std::size_t k = 0; k < std::size(offsets); ++k) {
        ASSERT_TRUE(m.RunUntil([] { return (U1STA.Read() & 1u) != 0; }, 10000)) << "byte " << k;
        EXPECT_EQ(m.Now(), start + offsets[k] + 6536) << "byte " << k;
        EXPECT_EQ(U1RXREG.Read(), 0xA5u);  // taken: URXDA falls until the next
    }
}

TEST_F(SimUart, UartReceiveFlagStaysWhileDataWaitsAndOverrunStopsReception) {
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
TEST_F(SimUart, ClearingTheOverrunEmptiesTheReceiveBuffer) {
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
TEST_F(SimUart, PollsOfTheUartStatusSeeEveryChangeAtTheSameTickWithTheHook) {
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

}  // namespace
