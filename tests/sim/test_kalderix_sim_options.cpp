// kalderix-sim's command line: the defaults, every option in both spellings,
// numbers, the later of two options, and bad arguments refused with a reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kalderix_sim/options.h"

namespace {

using kxprog::NoiseKind;
using kxprog::ParseArgs;
using kxprog::Wave;

TEST(KalderixSimOptions, DefaultsGiveThreeSignals) {
    const auto r = ParseArgs({});
    ASSERT_TRUE(r.ok) << r.error;
    const auto& o = r.options;
    EXPECT_EQ(o.channel[0].wave, Wave::Sine);
    EXPECT_DOUBLE_EQ(o.channel[0].frequencyHz, 1000.0);
    EXPECT_DOUBLE_EQ(o.channel[0].amplitudeV, 1.0);
    EXPECT_EQ(o.channel[1].wave, Wave::Square);
    EXPECT_DOUBLE_EQ(o.channel[1].frequencyHz, 2500.0);
    EXPECT_DOUBLE_EQ(o.channel[1].amplitudeV, 0.5);
    EXPECT_EQ(o.channel[2].wave, Wave::Triangle);
    EXPECT_DOUBLE_EQ(o.channel[2].frequencyHz, 400.0);
    EXPECT_DOUBLE_EQ(o.channel[2].amplitudeV, 0.8);
    EXPECT_FALSE(o.fast);
    EXPECT_FALSE(o.seconds.has_value());
    EXPECT_TRUE(o.link.empty());
    EXPECT_EQ(o.lineNoiseRate, 0.0);
    EXPECT_EQ(o.noiseKind, NoiseKind::Mixed);
}

TEST(KalderixSimOptions, EveryOptionInBothSpellings) {
    const auto a = ParseArgs({"--ch2", "noise:20000:0.3", "--ch3=dc:0:-0.4", "--ch1", "Triangle:50:2", "--link",
                              "/tmp/x", "--fast", "--seconds", "2.5", "--line-noise=0.01", "--noise-kind", "drop",
                              "--noise-seed=18446744073709551615"});
    ASSERT_TRUE(a.ok) << a.error;
    const auto& o = a.options;
    EXPECT_EQ(o.channel[0].wave, Wave::Triangle);
    EXPECT_DOUBLE_EQ(o.channel[0].frequencyHz, 50.0);
    EXPECT_DOUBLE_EQ(o.channel[0].amplitudeV, 2.0);
    EXPECT_EQ(o.channel[1].wave, Wave::Noise);
    EXPECT_EQ(o.channel[2].wave, Wave::Dc);
    EXPECT_DOUBLE_EQ(o.channel[2].amplitudeV, -0.4);
    EXPECT_EQ(o.link, "/tmp/x");
    EXPECT_TRUE(o.fast);
    ASSERT_TRUE(o.seconds.has_value());
    EXPECT_DOUBLE_EQ(*o.seconds, 2.5);
    EXPECT_DOUBLE_EQ(o.lineNoiseRate, 0.01);
    EXPECT_EQ(o.noiseKind, NoiseKind::Drop);
    EXPECT_EQ(o.noiseSeed, 18446744073709551615ull);
}

TEST(KalderixSimOptions, NumbersAreDecimalInEveryForm) {
    const std::pair<const char*, double> cases[] = {{"2", 2.0},     {"+2", 2.0},     {"0.25", 0.25},
                                                    {".5", 0.5},    {"3.", 3.0},     {"1e1", 10.0},
                                                    {"25E-1", 2.5}, {"1.5e+0", 1.5}, {"007", 7.0}};
    for (const auto& [text, value] : cases) {
        const auto r = ParseArgs({"--seconds", text});
        ASSERT_TRUE(r.ok) << text << ": " << r.error;
        ASSERT_TRUE(r.options.seconds.has_value()) << text;
        EXPECT_DOUBLE_EQ(*r.options.seconds, value) << text;
    }
}

TEST(KalderixSimOptions, LaterOptionWinsAndHelpIsSeen) {
    const auto r = ParseArgs({"--ch1", "sine:10:1", "--ch1", "square:20:0.5", "--help"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.channel[0].wave, Wave::Square);
    EXPECT_TRUE(r.options.help);
    EXPECT_NE(kxprog::Usage().find("--line-noise"), std::string::npos);
}

struct BadArgs {
    std::vector<std::string> args;
    const char* mentions;  // the message names what is wrong
};

TEST(KalderixSimOptions, BadArgumentsAreRefusedWithAReason) {
    const BadArgs cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"stray"}, "stray"},
        {{"--ch1"}, "needs a value"},
        {{"--ch4", "sine:1:1"}, "--ch4"},
        {{"--ch1", "sine"}, "WAVE:FREQUENCY_HZ:AMPLITUDE_V"},
        {{"--ch1", "sine:1000"}, "WAVE:FREQUENCY_HZ:AMPLITUDE_V"},
        {{"--ch1", "sine:1000:1:2"}, "WAVE:FREQUENCY_HZ:AMPLITUDE_V"},
        {{"--ch1", "saw:1000:1"}, "saw"},
        {{"--ch1", ":1000:1"}, "wave"},
        {{"--ch2", "sine:abc:1"}, "abc"},
        {{"--ch2", "sine::1"}, "frequency"},
        {{"--ch2", "sine:1000:"}, "amplitude"},
        {{"--ch2", "sine:1000:1V"}, "1V"},
        {{"--ch2", "sine:nan:1"}, "nan"},
        {{"--ch2", "sine:inf:1"}, "inf"},
        {{"--ch2", "sine:1e400:1"}, "1e400"},
        {{"--ch3", "sine:0:1"}, "frequency"},
        {{"--ch3", "square:-5:1"}, "frequency"},
        {{"--ch3", "triangle:2e6:1"}, "frequency"},
        {{"--ch3", "sine:1000:-1"}, "amplitude"},
        {{"--ch3", "sine:1000:3.4"}, "amplitude"},
        {{"--ch3", "dc:0:-3.5"}, "amplitude"},
        {{"--ch3", "dc:-1:1"}, "frequency"},
        {{"--link"}, "needs a value"},
        {{"--link="}, "--link"},
        {{"--seconds", "0"}, "--seconds"},
        {{"--seconds", "-1"}, "--seconds"},
        {{"--seconds", "ten"}, "ten"},
        {{"--seconds", " 5"}, "--seconds"},
        {{"--seconds", "2e6"}, "--seconds"},
        {{"--seconds", "1e300"}, "--seconds"},
        {{"--seconds=1000000.5"}, "--seconds"},
        {{"--line-noise", "1.5"}, "--line-noise"},
        {{"--line-noise", "-0.1"}, "--line-noise"},
        {{"--noise-kind", "flip"}, "flip"},
        {{"--noise-seed", "-1"}, "--noise-seed"},
        {{"--noise-seed", "12x"}, "12x"},
        {{"--noise-seed", "18446744073709551616"}, "--noise-seed"},
        {{"--ch2", "sine:0x10:1"}, "0x10"},
        {{"--ch2", "sine:1000:0x1p-2"}, "0x1p-2"},
        {{"--seconds", "0x1p3"}, "0x1p3"},
        {{"--seconds", "1e"}, "1e"},
        {{"--seconds", "."}, "--seconds"},
        {{"--seconds", "1,5"}, "1,5"},
        {{"--line-noise", "0x0"}, "--line-noise"},
        {{"--fast=1"}, "takes no value"},
        {{"--help=yes"}, "takes no value"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += "[" + a + "]";
        const auto r = ParseArgs(c.args);
        EXPECT_FALSE(r.ok) << joined;
        EXPECT_NE(r.error.find(c.mentions), std::string::npos) << joined << " -> " << r.error;
    }
}

}  // namespace
