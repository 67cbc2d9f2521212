// The tests' harness (firmware/sim/harness): its frame check, which the
// firmware tests lean on for every frame they take. A frame is good with six
// zeros and the end marker 100 after its ground byte; a byte other than 100
// in the marker's place, or a non-zero byte among the zeros, is refused;
// the samples and the four bytes before the zeros are not looked at.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "harness/device.h"

namespace {

using kxharness::Frame;

Frame GoodFrame() {
    Frame f;
    for (std::size_t k = 0; k < kxharness::kFrameSampleCount; ++k) f.bytes[k] = static_cast<std::uint8_t>(k * 7);
    f.bytes[256] = 0x34;  // window start 0x234
    f.bytes[257] = 0x02;
    f.bytes[258] = 1;    // CH2
    f.bytes[259] = 100;  // a ground level of the marker's value
    for (std::size_t k = 260; k < 266; ++k) f.bytes[k] = 0;
    f.bytes[266] = 100;
    return f;
}

TEST(HarnessFrame, TheTrailerCheckWantsSixZerosAndTheEndMarker) {
    EXPECT_TRUE(GoodFrame().TrailerOk());
    struct Case {
        std::size_t at;
        std::uint8_t value;
        bool ok;
    };
    // clang-format off
    const Case cases[] = {
        // Without its end marker.
        {266, 0, false}, {266, 99, false}, {266, 101, false}, {266, 255, false}, {266, 228, false},
        // A non-zero byte in each place of the zeros.
        {260, 1, false}, {261, 100, false}, {262, 128, false}, {263, 1, false}, {264, 255, false}, {265, 1, false},
        // Bytes the check leaves alone: samples (also of the marker's
        // value), the window start, the channel, the ground.
        {0, 100, true}, {255, 0, true}, {256, 255, true}, {257, 16, true}, {258, 2, true}, {259, 0, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        Frame f = GoodFrame();
        f.bytes[c.at] = c.value;
        EXPECT_EQ(f.TrailerOk(), c.ok) << "byte " << c.at << " = " << int(c.value);
    }
}

}  // namespace
