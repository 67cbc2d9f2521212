// Framing on the live line: the viewer finds the frames of a running device
// whatever the samples hold. A sample may carry the end-of-frame marker's
// value 100; the search may take it for the marker, and the frame check that
// follows must then send it searching again, or the window never shows the
// trace.
#include "SysSupport.h"

#include <QCheckBox>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <ostream>

using namespace std::chrono_literals;
using namespace kxsys;

namespace {

struct Case {
    const char* name;
    const char* ch1;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name << " (--ch1 " << c.ch1 << ")"; }

class SysFraming : public ::testing::TestWithParam<Case> {};

TEST_P(SysFraming, TheTraceShowsWhateverTheSamplesHold) {
    EnsureApp();
    SimProcess sim({"--ch1", GetParam().ch1});
    ASSERT_TRUE(sim.ok());
    Viewer v(sim.Tty());
    ASSERT_TRUE(v.ok());
    // A frame takes 46 ms on the line, a trigger time-out some more; a loaded
    // machine simulates more slowly than that. The limit only ends a run in
    // which the window never finds a frame.
    const QByteArray f = v.NextFrames(0, 3, 30s);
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
                                           Case{"LevelBelowTheMarker", "dc:0:-0.5"},
                                           Case{"SineThroughTheMarker", "sine:1000:1"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

struct NoiseCase {
    const char* name;
    const char* rate;
    double share;  // of the frames the device sent, the least the window must take in
    int slack;     // frames the last moments of the run may leave unread
};

void PrintTo(const NoiseCase& c, std::ostream* os) { *os << "--line-noise " << c.rate; }

class SysNoise : public ::testing::TestWithParam<NoiseCase> {};

// A number from the simulator's summary line: the one before `what`, 0 if
// the line does not have it.
long long SummaryCount(const QString& summary, const char* what) {
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("(\\d+) ") + what).match(summary);
    return m.hasMatch() ? m.captured(1).toLongLong() : 0;
}

// Disturbed bytes on the device-to-viewer line (corrupted, dropped, inserted):
// the window keeps finding the frames. The run is ten simulated seconds,
// which the simulator ends by itself, however long they take on this
// machine (they count from its start, and a loaded machine may take a few
// of them to bring the window up and switch CH1 on); the window's frames are then counted against the frames the
// device sent, from the simulator's own summary. A frame has no checksum, so
// one whose samples or trailer were corrupted while its marker survived is
// taken in as it came; how often is bench_noise's figure, printed here, not
// judged.
TEST_P(SysNoise, TheWindowKeepsFramingUnderLineNoise) {
    const NoiseCase& c = GetParam();
    EnsureApp();
    SimProcess sim({"--seconds", "10", "--ch1", "sine:1000:0.3", "--line-noise", c.rate, "--noise-kind", "mixed",
                    "--noise-seed", "7"});
    ASSERT_TRUE(sim.ok());
    Viewer v(sim.Tty());
    ASSERT_TRUE(v.ok());
    // The limits only end a run that has gone wrong.
    QString summary;
    ASSERT_TRUE(WaitFor(
        [&] {
            summary = sim.Stderr().section('\n', 1);
            // The whole line: it may be read while the simulator writes it.
            return summary.contains(QStringLiteral(" simulated s, ")) && summary.endsWith('\n');
        },
        90s))
        << "the simulator did not end after its simulated seconds";
    const long long bytes =
        SummaryCount(summary, "bytes to the viewer") - SummaryCount(summary, "unread bytes discarded");
    const int sent = static_cast<int>(bytes / 267);
    ASSERT_GT(sent, 10) << qPrintable(summary);
    const int need = std::max(1, static_cast<int>(c.share * sent) - c.slack);
    WaitFor([&] { return v.Frames(0) >= need; }, 10s);
    const int got = v.Frames(0);
    RecordProperty("frames", got);
    EXPECT_GE(got, need) << "of " << sent << " sent; " << qPrintable(summary);
    std::printf("line noise %s: %d of %d frames taken in as CH1's, %d in other slots; %s", c.rate, got, sent,
                v.Frames(1) + v.Frames(2), qPrintable(summary));
}

// A clean line loses nothing; at 1e-3 about three frames in four are
// untouched (bench_noise); at 1e-2 one in fifteen, and damaged frames whose
// marker survived come in too.
INSTANTIATE_TEST_SUITE_P(Rates, SysNoise,
                         ::testing::Values(NoiseCase{"Clean", "0", 1.0, 2}, NoiseCase{"Rate1e3", "0.001", 0.6, 0},
                                           NoiseCase{"Rate1e2", "0.01", 0.15, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
