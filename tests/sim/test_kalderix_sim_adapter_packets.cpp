// kalderix-sim's stand-in for a USB serial adapter's packets: full packets
// at once, a burst's tail the latency after its oldest byte, every byte once
// and in order.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "kalderix_sim/adapter_packets.h"

namespace {

// The adapter hands over whole packets as soon as they are full and a
// burst's tail once its oldest byte has waited the latency time; every
// byte comes out once, in order, and none is held much beyond the latency.
// Fed as the run loop feeds it: frames of 267 bytes at 57600 baud, 50 ms
// apart, looked at after every 1 ms slice.
TEST(KalderixSimAdapterPackets, FullPacketsAtOnceTailsAfterTheLatency) {
    using kxprog::AdapterPackets;
    constexpr kxsim::Tick kByte = kxsim::kTicksPerSecond * 10 / 57600;
    constexpr kxsim::Tick kSlice = kxsim::Milliseconds(1);
    std::vector<std::pair<kxsim::Tick, std::uint8_t>> line;  // arrival, value
    for (int f = 0; f < 4; ++f)
        for (int i = 0; i < 267; ++i)
            line.emplace_back(kxsim::Milliseconds(50) * f + kByte * (i + 1), static_cast<std::uint8_t>(f * 31 + i));

    AdapterPackets a;
    std::vector<std::uint8_t> got;
    std::size_t next = 0, handovers = 0;
    for (kxsim::Tick now = kSlice; now <= kxsim::Milliseconds(250); now += kSlice) {
        for (; next < line.size() && line[next].first <= now; ++next) a.Add(line[next].second, line[next].first);
        std::vector<std::uint8_t> out;
        const std::size_t heldBefore = a.Held();
        a.TakeDue(now, out);
        EXPECT_EQ(a.Held() + out.size(), heldBefore);
        if (out.empty()) continue;
        ++handovers;
        const std::size_t first = got.size();
        got.insert(got.end(), out.begin(), out.end());
        const bool tail = a.Held() == 0 && out.size() % AdapterPackets::kPacketBytes != 0;
        if (!tail) {
            EXPECT_EQ(out.size() % AdapterPackets::kPacketBytes, 0u) << "at " << now;
        }
        const kxsim::Tick oldest = line[first].first;
        if (tail) {
            EXPECT_GE(now - oldest, AdapterPackets::kLatency) << "tail handed over early at " << now;
        }
        EXPECT_LT(now - oldest, AdapterPackets::kLatency + kSlice + AdapterPackets::kPacketBytes * kByte)
            << "held too long at " << now;
    }
    ASSERT_EQ(got.size(), line.size());
    for (std::size_t i = 0; i < line.size(); ++i) ASSERT_EQ(got[i], line[i].second) << "byte " << i;
    EXPECT_EQ(a.Held(), 0u);
    // Four packets and a tail a frame at most: a few hand-overs, not 267.
    EXPECT_LE(handovers, 4u * 5u);

    a.Add(7, 0);
    a.Add(8, 1);
    std::vector<std::uint8_t> rest;
    a.TakeDue(2, rest);
    EXPECT_TRUE(rest.empty());
    a.TakeAll(rest);
    EXPECT_EQ(rest, (std::vector<std::uint8_t>{7, 8}));
    EXPECT_EQ(a.Held(), 0u);
}

// A burst's tail leaves exactly kLatency (16 ms) after its oldest byte
// arrived, not after its newest, and not a tick before: a lone byte, a tail
// of several bytes spread over 10 ms, and the tail left behind a full packet
// (its oldest byte is the 63rd of the burst, not the first).
TEST(KalderixSimAdapterPackets, ATailLeavesTheLatencyAfterItsOldestByte) {
    using kxprog::AdapterPackets;
    constexpr kxsim::Tick kByte = kxsim::kTicksPerSecond * 10 / 57600;
    struct Case {
        const char* what;
        std::size_t bytes;  // one every kByte from tick 1000
        std::size_t tail;   // of them, left after the full packets
    };
    for (const Case c : {Case{"one byte", 1, 1}, Case{"a tail of 58 bytes", 58, 58},
                         Case{"a packet and a tail of 3", 65, 3}, Case{"two packets and a tail of 1", 125, 1}}) {
        SCOPED_TRACE(c.what);
        AdapterPackets a;
        std::vector<std::uint8_t> out;
        kxsim::Tick last = 0;
        for (std::size_t i = 0; i < c.bytes; ++i) {
            last = 1000 + static_cast<kxsim::Tick>(i) * kByte;
            a.Add(static_cast<std::uint8_t>(i), last);
            a.TakeDue(last, out);  // full packets go as they fill
        }
        ASSERT_EQ(out.size(), c.bytes - c.tail);
        ASSERT_EQ(a.Held(), c.tail);
        const kxsim::Tick oldest = 1000 + static_cast<kxsim::Tick>(c.bytes - c.tail) * kByte;
        a.TakeDue(oldest + AdapterPackets::kLatency - 1, out);
        EXPECT_EQ(a.Held(), c.tail) << "a tick before the latency";
        a.TakeDue(oldest + AdapterPackets::kLatency, out);
        EXPECT_EQ(a.Held(), 0u) << "the latency after the oldest byte of the tail, "
                                << kxsim::TicksToSeconds(oldest + AdapterPackets::kLatency - last) * 1e3
                                << " ms after its newest";
        ASSERT_EQ(out.size(), c.bytes);
        for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], static_cast<std::uint8_t>(i)) << "byte " << i;
    }
}

}  // namespace
