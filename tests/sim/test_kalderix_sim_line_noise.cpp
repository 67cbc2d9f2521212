// kalderix-sim's line noise on the device-to-viewer direction: nothing at
// rate 0, the seed's disturbances, each kind's damage at its rate, every byte
// at rate 1.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kalderix_sim/line_noise.h"

namespace {

using kxprog::NoiseKind;

std::vector<std::uint8_t> Stream(std::size_t n) {
    std::vector<std::uint8_t> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return s;
}

std::vector<std::uint8_t> Through(kxprog::LineNoise& noise, const std::vector<std::uint8_t>& in) {
    std::vector<std::uint8_t> out;
    for (auto b : in) noise.Pass(b, out);
    return out;
}

TEST(KalderixSimLineNoise, RateZeroPassesEverythingUnchanged) {
    kxprog::LineNoise noise(0.0, NoiseKind::Mixed, 7);
    const auto in = Stream(5000);
    EXPECT_EQ(Through(noise, in), in);
}

TEST(KalderixSimLineNoise, SameSeedSameDisturbancesOtherSeedOthers) {
    const auto in = Stream(20000);
    kxprog::LineNoise a(0.05, NoiseKind::Mixed, 42), b(0.05, NoiseKind::Mixed, 42), c(0.05, NoiseKind::Mixed, 43);
    const auto oa = Through(a, in), ob = Through(b, in), oc = Through(c, in);
    EXPECT_EQ(oa, ob);
    EXPECT_NE(oa, oc);
    EXPECT_NE(oa, in);
}

// Each kind does only its own damage, at about the asked rate.
TEST(KalderixSimLineNoise, EachKindDoesItsOwnDamageAtTheRate) {
    const std::size_t n = 40000;
    const double rate = 0.02;
    const auto in = Stream(n);
    {
        kxprog::LineNoise noise(rate, NoiseKind::Corrupt, 1);
        const auto out = Through(noise, in);
        ASSERT_EQ(out.size(), n);
        std::size_t changed = 0;
        for (std::size_t i = 0; i < n; ++i) changed += out[i] != in[i];
        EXPECT_EQ(changed, noise.Corrupted());
        EXPECT_NEAR(static_cast<double>(changed) / n, rate, rate * 0.25);
    }
    {
        kxprog::LineNoise noise(rate, NoiseKind::Drop, 1);
        const auto out = Through(noise, in);
        EXPECT_EQ(out.size(), n - noise.Dropped());
        EXPECT_NEAR(static_cast<double>(noise.Dropped()) / n, rate, rate * 0.25);
        // What is left is the stream with bytes taken out, in order.
        std::size_t j = 0;
        for (std::size_t i = 0; i < n && j < out.size(); ++i)
            if (in[i] == out[j]) ++j;
        EXPECT_EQ(j, out.size());
    }
    {
        kxprog::LineNoise noise(rate, NoiseKind::Insert, 1);
        const auto out = Through(noise, in);
        EXPECT_EQ(out.size(), n + noise.Inserted());
        EXPECT_NEAR(static_cast<double>(noise.Inserted()) / n, rate, rate * 0.25);
        std::size_t j = 0;
        for (std::size_t i = 0; i < out.size() && j < n; ++i)
            if (out[i] == in[j]) ++j;
        EXPECT_EQ(j, n);
    }
    {
        kxprog::LineNoise noise(rate, NoiseKind::Mixed, 1);
        Through(noise, in);
        EXPECT_GT(noise.Corrupted(), 0u);
        EXPECT_GT(noise.Dropped(), 0u);
        EXPECT_GT(noise.Inserted(), 0u);
        const double total = static_cast<double>(noise.Corrupted() + noise.Dropped() + noise.Inserted());
        EXPECT_NEAR(total / n, rate, rate * 0.25);
    }
}

TEST(KalderixSimLineNoise, RateOneDisturbsEveryByte) {
    kxprog::LineNoise noise(1.0, NoiseKind::Drop, 3);
    EXPECT_TRUE(Through(noise, Stream(100)).empty());
}

}  // namespace
