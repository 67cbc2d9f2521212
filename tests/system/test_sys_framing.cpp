// Framing on the live line: the viewer finds the frames of a running device
// whatever the samples hold. A sample may carry the end-of-frame marker's
// value 100; the search may take it for the marker, and the frame check that
// follows must then send it searching again, or the window never shows the
// trace.
#include "SysSupport.h"

#include <QCheckBox>

#include <gtest/gtest.h>

#include <signal.h>

using namespace std::chrono_literals;
using namespace kxsys;

namespace {

struct Case {
    const char* name;
    const char* ch1;
};

class SysFraming : public ::testing::TestWithParam<Case> {};

TEST_P(SysFraming, TheTraceShowsWhateverTheSamplesHold) {
    EnsureApp();
    SimProcess sim({"--ch1", GetParam().ch1});
    ASSERT_TRUE(sim.ok());
    Viewer v(sim.Tty());
    ASSERT_TRUE(v.ok());
    // A frame takes 46 ms on the line, a trigger time-out some more: in two
    // seconds a dozen frames have come.
    const QByteArray f = v.NextFrames(0, 3, 2s);
    if (f.isEmpty()) {
        sim.Stop(SIGTERM);
        FAIL() << "no frame accepted; " << sim.Stderr().toStdString();
    }
    EXPECT_EQ(static_cast<unsigned char>(f[258]), 0);
    EXPECT_EQ(f[266], 100);
    EXPECT_EQ(f.mid(260, 6), QByteArray(6, '\0'));
}

// A level that converts to exactly 100 (the bias 1.65 V minus 0.3545 V is
// 1.2955 V, 10-bit code 402): every sample is the marker's value, and frame
// after frame is the same, so a sample taken for the marker is followed 267
// bytes later by another sample of 100. A sine through 100 does the same at
// the two places where it crosses that level, whenever the start of the line
// lies before one of them.
INSTANTIATE_TEST_SUITE_P(Inputs, SysFraming,
                         ::testing::Values(Case{"LevelOfTheMarker", "dc:0:-0.3545"},
                                           Case{"LevelBelowTheMarker", "dc:0:-0.5"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
