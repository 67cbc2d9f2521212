// The device end of the serial link on the simulated chip: command bytes
// arrive through the UART at line timing (the PC's 57600 baud against the
// device's divisor), the receive interrupt assembles packets with the
// resynchronisation rule, and SioOut sends bytes back to back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "harness/device.h"
#include "hw.h"
#include "serial.h"
#include "settings.h"
#include "sim_fixture.h"

namespace {

using kxsim::Tick;

// One byte on the line from the PC: 10 bits at 57600 baud.
constexpr double kHostByte = 10.0 * kxsim::Machine::kHostBitTicks;

struct Fields {
    std::int32_t Sweep, DspEnsmall, DspTopIdx, TriggerLevel, TriggerPolarity, DataHold, GndLevel, TrgChn;
    std::uint8_t Chn0, Chn1, Chn2;
    bool operator==(const Fields&) const = default;
};

Fields Now() {
    const volatile t_Setting& s = NextSetting;
    return Fields{s.Sweep,    s.DspEnsmall, s.DspTopIdx,    s.TriggerLevel, s.TriggerPolarity, s.DataHold,
                  s.GndLevel, s.TrgChn,     s.ChnEnable[0], s.ChnEnable[1], s.ChnEnable[2]};
}

std::string Show(const Fields& f) {
    return "Sweep " + std::to_string(f.Sweep) + " DspEnsmall " + std::to_string(f.DspEnsmall) + " DspTopIdx " +
           std::to_string(f.DspTopIdx) + " TriggerLevel " + std::to_string(f.TriggerLevel) + " TriggerPolarity " +
           std::to_string(f.TriggerPolarity) + " ChnEnable " + std::to_string(f.Chn0) + std::to_string(f.Chn1) +
           std::to_string(f.Chn2);
}

class SerialLink : public kxtest::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        SerialBringUp();
        SettingDefault();
    }
    // Sends the bytes at line timing and runs until they have all arrived.
    void Feed(const std::vector<std::uint8_t>& bytes) {
        const Tick end = m.Send(bytes);
        m.RunFor(end - m.Now() + kxsim::Microseconds(20));
    }
};

// The sequences of the decoder, one after the other: each leaves the
// receiver aligned for the next.
TEST_F(SerialLink, PacketsAndResynchronisationThroughTheUart) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        void (*expect)(Fields&);
    };
    const Case cases[] = {
        {"1 3 0 255 selects sweep row 3", {1, 3, 0, 255}, [](Fields& f) { f.Sweep = 3; }},
        {"a bad terminator: 7 and 8 are dropped, the 255 executes 5 4 0",
         {5, 4, 0, 7, 8, 255},
         [](Fields& f) { f.DspEnsmall = 4; }},
        {"1 2 0 7 255 then 5 2 0 255: two commands",
         {1, 2, 0, 7, 255, 5, 2, 0, 255},
         [](Fields& f) {
             f.Sweep = 2;
             f.DspEnsmall = 2;
         }},
        {"5 0 255 0 executes nothing, a following 255 stores 255*256 clamped to 16",
         {5, 0, 255, 0, 255},
         [](Fields& f) { f.DspEnsmall = 16; }},
        {"30 100 0 254 then 31 1 0 255: level 100, the second packet is lost",
         {30, 100, 0, 254, 31, 1, 0, 255},
         [](Fields& f) { f.TriggerLevel = 100; }},
        {"15 0 16 255 carries 4096", {15, 0, 16, 255}, [](Fields& f) { f.DspTopIdx = 4096; }},
        {"15 255 255 255 carries 65535, stored as 4096",
         {15, 17, 0, 255, 15, 255, 255, 255},
         [](Fields& f) { f.DspTopIdx = 4096; }},
        {"30 255 0 255: a value byte of 255 keeps the receiver aligned",
         {30, 255, 0, 255, 40, 77, 0, 255},
         [](Fields& f) {
             f.TriggerLevel = 255;
             f.GndLevel = 77;
         }},
        {"an unknown code is consumed and changes nothing",
         {61, 1, 0, 255, 0, 9, 9, 255, 2, 1, 1, 255},
         [](Fields&) {}},
        {"20 2 0 255 enables CH3, 20 0 0 255 CH1, 21 9 0 255 disables CH3 again",
         {20, 2, 0, 255, 20, 0, 0, 255, 21, 9, 0, 255},
         [](Fields& f) { f.Chn0 = 1; }},
        {"5 0 0 255 stores a decimation of 1", {5, 0, 0, 255}, [](Fields& f) { f.DspEnsmall = 1; }},
    };
    std::uint64_t bytes = 0;
    for (const Case& c : cases) {
        Fields want = Now();
        c.expect(want);
        Feed(c.bytes);
        bytes += c.bytes.size();
        EXPECT_EQ(Now(), want) << c.what << "\n  got  " << Show(Now()) << "\n  want " << Show(want);
    }
    EXPECT_EQ(m.HandlerEntries(32), bytes) << "one receive interrupt per byte";
    EXPECT_EQ(m.chip().uart.FramingErrors, 0u);
    EXPECT_EQ(m.chip().uart.Overruns, 0u);
}

TEST_F(SerialLink, ACommandTakesEffectWhenItsTerminatorArrivesAndNotBefore) {
    const Tick start = m.Now();
    m.Send({1, 3, 0, 7, 8, 255});
    // Until the sixth byte is in, the sweep stays.
    m.RunFor(static_cast<Tick>(5 * kHostByte + kHostByte * 0.9) - (m.Now() - start));
    EXPECT_EQ(NextSetting.Sweep, 0);
    ASSERT_TRUE(m.RunUntil([] { return NextSetting.Sweep == 3; }, kxsim::Milliseconds(1)));
    const double byteEnd = 6 * kHostByte;
    EXPECT_GT(static_cast<double>(m.Now() - start), byteEnd - kxsim::Machine::kHostBitTicks);
    EXPECT_LT(static_cast<double>(m.Now() - start), byteEnd + kxsim::Microseconds(30));
}

TEST_F(SerialLink, APacketSplitByALongPauseIsStillExecuted) {
    Feed({60, 2, 0});
    m.RunFor(3 * kxsim::kTicksPerSecond);
    EXPECT_EQ(NextSetting.TrgChn, 0);
    Feed({255});
    EXPECT_EQ(NextSetting.TrgChn, 2);
    Feed({31, 1, 0, 255});
    EXPECT_EQ(NextSetting.TriggerPolarity, 1) << "aligned after the split packet";
}

TEST_F(SerialLink, DivisorGivesTheLineRateWithinTheReceiversTolerance) {
    const double bit = static_cast<double>(m.chip().uart.BitTicks());
    EXPECT_NEAR(bit / kxsim::Machine::kHostBitTicks, 1.0, 0.02) << "U1BRG " << U1BRG.Read();
    EXPECT_EQ(m.chip().uart.FrameBits(), 10u) << "8 data bits, no parity, 1 stop bit";
}

// Line garbage of every kind (random bytes, many of them 255) through the
// UART: whatever the decoder executes, every setting stays in its range,
// and a clean packet afterwards is applied once the stream is realigned.
TEST_F(SerialLink, RandomBytesLeaveEverySettingInRange) {
    std::uint32_t x = 12345;
    auto next = [&x] {
        x = x * 1103515245u + 12345u;
        return static_cast<std::uint8_t>((x >> 16) % 3 == 0 ? 255 : (x >> 8) & 0xFF);
    };
    for (int round = 0; round < 20; ++round) {
        std::vector<std::uint8_t> junk(100);
        for (auto& b : junk) b = next();
        Feed(junk);
        const volatile t_Setting& s = NextSetting;
        EXPECT_GE(s.Sweep, 0);
        EXPECT_LE(s.Sweep, 5);
        EXPECT_GE(s.DspEnsmall, 1);
        EXPECT_LE(s.DspEnsmall, 16);
        EXPECT_GE(s.DspTopIdx, 0);
        EXPECT_LE(s.DspTopIdx, 4096);
        EXPECT_GE(s.TriggerLevel, 0);
        EXPECT_LE(s.TriggerLevel, 255);
        EXPECT_GE(s.GndLevel, 0);
        EXPECT_LE(s.GndLevel, 255);
        EXPECT_GE(s.TrgChn, 0);
        EXPECT_LE(s.TrgChn, 2);
        EXPECT_GE(s.TriggerPolarity, 0);
        EXPECT_LE(s.TriggerPolarity, 1);
        EXPECT_GE(s.DataHold, 0);
        EXPECT_LE(s.DataHold, 1);
        for (int c = 0; c < 3; ++c) EXPECT_LE(s.ChnEnable[c], 1);
    }
    // From any state the junk left: 0 0 0 255 ends within the packet or the
    // wait for a terminator; 255 255 255 and 0 0 0 255 then end on the
    // ignored code 255 with the receiver aligned.
    Feed({0, 0, 0, 255, 255, 255, 255});
    Feed({0, 0, 0, 255});
    Feed({40, 33, 0, 255});
    EXPECT_EQ(NextSetting.GndLevel, 33);
}

// ---- SioOut, alone and while packets come in ---------------------------------------

std::uint8_t g_next = 0;

void SendForever() {
    for (;;) SioOut(g_next++);
}

TEST_F(SerialLink, SioOutSendsBackToBackAndPacketsAreDecodedMeanwhile) {
    m.SetFirmwareEntry(&SendForever);
    m.StartFirmware();
    m.RunFor(kxsim::Milliseconds(2));
    const Tick sentAt = m.Now();
    const Tick end = m.Send({15, 0x34, 0x02, 255});
    ASSERT_TRUE(m.RunUntil([] { return NextSetting.DspTopIdx == 0x234; }, kxsim::Milliseconds(5)));
    const Tick applied = m.Now();
    EXPECT_GE(applied, end - static_cast<Tick>(kxsim::Machine::kHostBitTicks));
    EXPECT_LT(applied, end + kxsim::Microseconds(30)) << "executed as soon as the fourth byte is in";
    EXPECT_EQ(U1STA.Read() & (1u << 8), 0u) << "the transmitter is busy with a byte meanwhile";
    m.RunFor(kxsim::Milliseconds(3));

    const auto& tx = m.Transmitted();
    ASSERT_GT(tx.size(), 20u);
    const Tick byteTicks = 10 * m.chip().uart.BitTicks();
    bool spansThePacket = false;
    for (std::size_t i = 0; i < tx.size(); ++i) {
        EXPECT_EQ(tx[i].value, static_cast<std::uint8_t>(i)) << "byte " << i;
        EXPECT_EQ(tx[i].end - tx[i].start, byteTicks);
        if (i > 0) {
            // The next byte is handed over only when the last has left, so a
            // short gap, well under a bit time.
            EXPECT_GE(tx[i].start, tx[i - 1].end);
            EXPECT_LT(tx[i].start - tx[i - 1].end, m.chip().uart.BitTicks() / 4) << "byte " << i;
        }
        if (tx[i].start <= sentAt && tx[i].end >= sentAt) spansThePacket = true;
    }
    EXPECT_TRUE(spansThePacket);
    EXPECT_EQ(m.HandlerEntries(32), 4u);
}

// SioOut called while the transmitter is still busy: five bytes written
// straight to U1TXREG fill the shift register and the four-deep buffer, and
// SioOut's byte waits for room instead of being dropped by the full buffer.
TEST_F(SerialLink, SioOutWaitsForRoomInTheTransmitterBeforeItsByte) {
    const std::vector<std::uint8_t> queued{0x11, 0x22, 0x33, 0x44, 0x55};
    for (const std::uint8_t b : queued) U1TXREG.Write(b);
    ASSERT_NE(U1STA.Read() & (1u << 9), 0u) << "the transmit buffer is full";
    SioOut(0xA6);
    std::vector<std::uint8_t> want = queued;
    want.push_back(0xA6);
    EXPECT_EQ(m.TransmittedBytes(), want);
    const auto& tx = m.Transmitted();
    ASSERT_EQ(tx.size(), want.size());
    // Each byte leaves right after the one before: nothing was lost or held.
    for (std::size_t i = 1; i < tx.size(); ++i) EXPECT_EQ(tx[i].start, tx[i - 1].end) << "byte " << i;
}

// The firmware's own main at the fastest sweep row, where the converter
// interrupt comes every 6.4 us and nests inside the receive handler: packets
// back to back at line rate are all taken, none is lost to an overrun, and
// frames keep going out meanwhile.
TEST_F(SerialLink, BackToBackPacketsWhileMainAcquiresAtTheFastestRowAreAllTaken) {
    m.Reset();
    kxsim::InstallFirmware(m);
    m.SetChannel(0, kxsim::Signal::Sine(1000.0, 1.0));
    m.StartFirmware();
    m.RunFor(kxsim::Milliseconds(1));
    m.Send({1, 0, 0, 255, 20, 0, 0, 255});
    // The first frame's acquisition waits out the trigger's time-out.
    ASSERT_TRUE(m.RunUntil([this] { return m.Transmitted().size() >= 10; }, kxsim::Milliseconds(250)));
    std::vector<std::uint8_t> burst;
    for (int i = 0; i < 300; ++i) {
        const int v = (i * 37) % 4097;
        for (int b : {15, v & 0xFF, v >> 8, 255}) burst.push_back(static_cast<std::uint8_t>(b));
    }
    const int last = (299 * 37) % 4097;
    const std::uint64_t entriesBefore = m.HandlerEntries(32);
    const Tick end = m.Send(burst);
    m.RunFor(end - m.Now() + kxsim::Microseconds(50));
    EXPECT_EQ(NextSetting.DspTopIdx, last);
    EXPECT_EQ(m.HandlerEntries(32) - entriesBefore, burst.size());
    EXPECT_EQ(m.chip().uart.Overruns, 0u);
    EXPECT_GT(m.NestedEntries(), 0u) << "the converter interrupt came inside the receive handler";
    EXPECT_GT(m.Transmitted().size(), 267u) << "frames went on meanwhile";
}

// The first frame whose cycle took its settings after tick t: the cycle in
// progress at t (the first frame to end after it) took them before. An empty
// frame if none comes.
kxharness::Frame FirstFrameAfter(kxharness::Device& dev, Tick t) {
    bool inProgress = true;
    for (int n = 0; n < 4; ++n) {
        for (const kxharness::Frame& f : dev.TakeFrames(1, kxsim::kTicksPerSecond)) {
            if (f.end <= t) continue;
            if (inProgress) {
                inProgress = false;
                continue;
            }
            return f;
        }
    }
    return {};
}

// A receive overrun with the firmware running: the receive interrupt is held
// off from outside while more bytes arrive than the receive buffer holds.
// The packet that sat whole in the buffer takes effect once the interrupt
// is let through, and the device goes on obeying: a command sent twice after
// the overrun takes effect (its first copy may be mis-assembled, as after
// line noise). The bytes are laid out from the model's buffer depth, so the
// case holds for any depth of at least one packet.
TEST(SerialOverrun, TheBufferedPacketTakesEffectAndLaterCommandsAreObeyed) {
    kxharness::Device dev;
    dev.PowerOn({kxsim::Signal::Sine(1000.0, 1.0), kxsim::Signal::Dc(0.0), kxsim::Signal::Dc(0.0)});
    dev.Command(20, 0);
    ASSERT_EQ(dev.TakeFrames(1, kxsim::kTicksPerSecond).size(), 1u);
    kxsim::Machine& m = dev.machine();
    auto& chip = m.chip();
    const auto maskReceive = [&](bool masked) {
        const std::uint32_t iec1 = chip.Peek(kxsim::Reg::IEC1, m.Now());
        chip.Write(kxsim::Reg::IEC1, masked ? iec1 & ~hwbits::kU1RxIrq : iec1 | hwbits::kU1RxIrq, m.Now());
    };

    maskReceive(true);
    const auto first = kxharness::Packet(15, 300);
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < kxsim::kUartFifoDepth + 2; ++i) bytes.push_back(first[i % first.size()]);
    const Tick sent = m.Send(bytes);
    m.RunFor(sent - m.Now() + kxsim::Microseconds(50));
    ASSERT_NE(chip.Peek(kxsim::Reg::U1STA, m.Now()) & hwbits::kU1Oerr, 0u) << "the buffer overran";
    EXPECT_EQ(NextSetting.DspTopIdx, 896) << "nothing is taken while the interrupt is held off";

    maskReceive(false);
    const Tick unmasked = m.Now();
    ASSERT_TRUE(m.RunUntil([] { return NextSetting.DspTopIdx == 300; }, kxsim::Milliseconds(1)))
        << "the packet in the buffer";
    m.RunFor(kxsim::Microseconds(100));
    EXPECT_EQ(chip.Peek(kxsim::Reg::U1STA, m.Now()) & hwbits::kU1Oerr, 0u) << "OERR cleared";
    EXPECT_EQ(FirstFrameAfter(dev, unmasked).TopIdx(), 300);

    dev.Command(15, 700);
    const Tick in = dev.Command(15, 700);
    EXPECT_EQ(FirstFrameAfter(dev, in).TopIdx(), 700) << "the command sent after the overrun";
    EXPECT_EQ(NextSetting.DspTopIdx, 700);
}

}  // namespace
