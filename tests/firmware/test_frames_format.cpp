// The waveform frame as it leaves the device: 267 bytes, 256 samples taken
// straight from the channel's ring around the trigger, then the trailer
// (window start low and high byte, channel, ground level, six zeros, 100).
#include <gtest/gtest.h>

#include <algorithm>

#include "chip/adc.h"
#include "harness/device.h"

namespace {

using kxharness::Device;
using kxharness::Frame;
using kxsim::kTicksPerSecond;
using kxsim::Signal;

struct WindowCase {
    int topIdx;
    int ensmall;
    int gndLevel;  // bias duty out of 256
    int channel;
};

class FrameFormat : public ::testing::TestWithParam<WindowCase> {};

TEST_P(FrameFormat, TrailerAndSamplesFromTheRing) {
    const WindowCase c = GetParam();
    Device dev;
    dev.PowerOn({Signal::Sine(3000, 1.0), Signal::Triangle(1700, 0.9), Signal::Square(900, 0.6)});
    dev.Command(15, c.topIdx);
    dev.Command(5, c.ensmall);
    dev.Command(40, c.gndLevel);
    dev.Command(20, c.channel);

    const auto frames = dev.TakeFrames(3, 2 * kTicksPerSecond);
    ASSERT_EQ(frames.size(), 3u);
    // The ground reference input reads the bias that GndLevel sets.
    const int ground = static_cast<int>(kxsim::Adc::Quantise(dev.machine().board().BiasLevel()) >> 2);
    for (const Frame& f : frames) {
        EXPECT_TRUE(f.TrailerOk());
        EXPECT_EQ(f.bytes[256], c.topIdx % 256);
        EXPECT_EQ(f.bytes[257], c.topIdx >> 8);
        EXPECT_EQ(f.TopIdx(), c.topIdx);
        EXPECT_EQ(f.Channel(), c.channel);
        EXPECT_EQ(f.Ground(), ground);
    }
    // The run stopped right after the last byte, before the next cycle
    // records: the ring still holds what the last frame was taken from.
    const auto window = kxharness::RingWindow(c.channel, c.topIdx, c.ensmall);
    const auto [lo, hi] = std::minmax_element(window.begin(), window.end());
    EXPECT_GT(*hi - *lo, 40) << "the window shows the channel's signal";
    for (std::size_t k = 0; k < window.size(); ++k) ASSERT_EQ(frames.back().Sample(k), window[k]) << "sample " << k;
}

INSTANTIATE_TEST_SUITE_P(WindowStarts, FrameFormat,
                         ::testing::Values(WindowCase{0, 1, 128, 0}, WindowCase{896, 2, 128, 1},
                                           WindowCase{4096, 16, 128, 2}, WindowCase{896, 2, 60, 0},
                                           WindowCase{1024, 1, 200, 2}));

// The frames follow each other on the line without a byte more or less:
// every 267th byte from the first one is an end-of-frame marker behind six
// zeros, over many cycles of two channels.
TEST(FrameStream, EveryFrameIs267Bytes) {
    Device dev;
    dev.PowerOn({Signal::Sine(3000, 1.0), Signal::Dc(0.7), Signal::Sine(500, 1.5)});
    dev.Command(20, 0);
    dev.Command(20, 2);
    const auto frames = dev.TakeFrames(8, 3 * kTicksPerSecond);
    ASSERT_EQ(frames.size(), 8u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_TRUE(frames[i].TrailerOk()) << "frame " << i;
        if (i > 0) {
            EXPECT_GT(frames[i].start, frames[i - 1].end);
        }
    }
    // Nothing else was sent after the last frame's end.
    EXPECT_EQ(dev.BytesSent(), 8 * kxharness::kFrameBytes);
}

}  // namespace
