// The golden digest: one fixed run of the firmware on the simulated board,
// reduced to a hash of every byte it transmitted with the ticks at which its
// start bit began and its stop bit ended. Any change to the firmware or to
// the simulated machine that moves a single byte or a single tick of the
// line shows here.
//
// The run: kalderix-sim's default signals on the three channels, every sweep
// row in turn for 0.3 simulated seconds, command packets at fixed
// ticks, written as the bytes that go on the line (channels on and off, hold,
// magnification, position, trigger level, polarity and channel, ground
// level, a stray byte the decoder must skip),
// and a last stretch with a seeded noise source on channel 3. No line noise.
//
// A change that moves the digest on purpose updates kDigest in a commit that
// says why, with the old and the new value. To see the current value:
//   KX_PRINT_DIGEST=1 build/tests/firmware_test_frames_digest
#include <gtest/gtest.h>

#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "harness/device.h"
#include "kalderix_sim/options.h"
#include "kalderix_sim/program.h"

namespace {

using kxsim::Milliseconds;
using kxsim::Tick;

constexpr std::uint64_t kDigest = 0x9D9D1B330B4FFC49ull;

// FNV-1a, 64 bits: simple, stable across compilers and byte orders.
class Fnv {
public:
    void Add(std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            h_ ^= (v >> (8 * i)) & 0xFFu;
            h_ *= 0x100000001B3ull;
        }
    }
    std::uint64_t Value() const { return h_; }

private:
    std::uint64_t h_ = 0xCBF29CE484222325ull;
};

// A packet as it goes on the line: code, value low, value high, 255. The
// bytes are written out here rather than taken from the wire header, so a
// command code changed there changes the digest.
using Packet = std::array<std::uint8_t, 4>;

struct Step {
    Tick at;  // the packet starts here, or when the line is free
    Packet packet;
};

constexpr Tick kRowTicks = Milliseconds(300);
constexpr Tick kRowsStart = Milliseconds(2);
constexpr Tick RowAt(int row, int ms) { return kRowsStart + row * kRowTicks + Milliseconds(ms); }

// clang-format off
const std::vector<Step>& Script() {
    static const std::vector<Step> s = {
        {Milliseconds(1), {20, 0, 0, 255}}, {Milliseconds(1), {20, 1, 0, 255}}, {Milliseconds(1), {20, 2, 0, 255}},  // CH1..CH3 on
        {RowAt(0, 0),   {1, 0, 0, 255}},        // sweep row 0
        {RowAt(0, 100), {5, 1, 0, 255}},        // ring step 1
        {RowAt(0, 150), {15, 0, 0, 255}},       // window start 0
        {RowAt(1, 0),   {1, 1, 0, 255}},        // sweep row 1
        {RowAt(1, 80),  {31, 1, 0, 255}},       // rising edge
        {RowAt(1, 160), {30, 100, 0, 255}},     // trigger level 100
        {RowAt(2, 0),   {1, 2, 0, 255}},        // sweep row 2
        {RowAt(2, 60),  {32, 1, 0, 255}},       // hold
        {RowAt(2, 180), {32, 0, 0, 255}},       // run
        {RowAt(3, 0),   {1, 3, 0, 255}},        // sweep row 3
        {RowAt(3, 50),  {60, 1, 0, 255}},       // trigger on CH2
        {RowAt(3, 120), {5, 8, 0, 255}},        // ring step 8
        {RowAt(3, 200), {15, 0xD0, 0x07, 255}}, // window start 2000
        {RowAt(4, 0),   {1, 4, 0, 255}},        // sweep row 4
        {RowAt(4, 70),  {40, 100, 0, 255}},     // ground level 100
        {RowAt(4, 150), {21, 1, 0, 255}},       // CH2 off
        {RowAt(5, 0),   {1, 5, 0, 255}},        // sweep row 5
        {RowAt(5, 40),  {60, 2, 0, 255}},       // trigger on CH3
        {RowAt(5, 40),  {31, 0, 0, 255}},       // falling edge
        {RowAt(5, 40),  {20, 1, 0, 255}},       // CH2 on
        {RowAt(5, 120), {5, 16, 0, 255}},       // ring step 16
        {RowAt(6, 0),   {1, 0, 0, 255}},        // sweep row 0
        {RowAt(6, 0),   {5, 2, 0, 255}},        // ring step 2
        {RowAt(6, 0),   {15, 0x80, 0x03, 255}}, // window start 896
        {RowAt(6, 0),   {30, 128, 0, 255}},     // trigger level 128
        {RowAt(6, 0),   {40, 128, 0, 255}},     // ground level 128
    };
    return s;
}
// clang-format on

constexpr Tick kStrayByteAt = RowAt(2, 100);
constexpr Tick kNoiseAt = RowAt(6, 0);
constexpr Tick kEnd = RowAt(7, 0);

struct Outcome {
    std::uint64_t digest;
    std::uint64_t bytes;
    std::uint64_t frameEnds;  // end-of-frame markers behind six zeros
};

Outcome RunScenario() {
    kxharness::Device dev;
    const kxprog::Options defaults;
    std::array<kxsim::Signal, 3> signals;
    for (int c = 0; c < 3; ++c) signals[static_cast<std::size_t>(c)] = kxprog::SignalOf(defaults.channel[c], c);
    dev.PowerOn(signals);
    kxsim::Machine& m = dev.machine();

    Fnv h;
    Outcome out{0, 0, 0};
    int zeros = 0;
    auto fold = [&] {
        for (const kxsim::TxByte& b : m.Transmitted()) {
            h.Add(b.value, 1);
            h.Add(static_cast<std::uint64_t>(b.start), 8);
            h.Add(static_cast<std::uint64_t>(b.end), 8);
            ++out.bytes;
            if (b.value == 100 && zeros >= 6) ++out.frameEnds;
            zeros = b.value == 0 ? zeros + 1 : 0;
        }
        m.ClearTransmitted();
    };
    auto runTo = [&](Tick t) {
        while (m.Now() < t) {
            m.RunFor(std::min<Tick>(Milliseconds(50), t - m.Now()));
            fold();
        }
    };

    bool strayDone = false;
    for (const Step& s : Script()) {
        if (!strayDone && s.at > kStrayByteAt) {
            runTo(kStrayByteAt);
            m.Send({42});  // half a packet's worth of nothing: the decoder resynchronises at the next 255
            strayDone = true;
        }
        if (s.at >= kNoiseAt && m.Now() < kNoiseAt) {
            runTo(kNoiseAt);
            m.SetChannel(2, kxsim::Signal::Noise(50000.0, 0.6, 7));
        }
        runTo(s.at);
        m.Send(std::span<const std::uint8_t>(s.packet.data(), s.packet.size()));
    }
    runTo(kEnd);
    fold();
    out.digest = h.Value();
    return out;
}

TEST(GoldenDigest, EveryTransmittedByteAndItsTicksAsCommitted) {
    const Outcome o = RunScenario();
    if (std::getenv("KX_PRINT_DIGEST") != nullptr)
        std::printf("digest 0x%016" PRIX64 " (%" PRIu64 " bytes, %" PRIu64 " frames)\n", o.digest, o.bytes,
                    o.frameEnds);
    // The scenario itself must keep producing frames on every row, or the
    // digest would guard an idle line.
    EXPECT_GE(o.frameEnds, 30u);
    EXPECT_EQ(o.digest, kDigest) << "current digest 0x" << std::hex << std::uppercase << o.digest << " over "
                                 << std::dec << o.bytes << " bytes";
}

}  // namespace
