// kalderix-sim and the viewer's window together over a real pseudo-terminal:
// the traces appear, and every change made through the window's controls
// reaches the simulated device and shows in the frames that follow.
#include "SysSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;
using namespace kxsys;

namespace {

constexpr QRgb kCh1 = 0xffffffffu;
constexpr QRgb kCh2 = 0xffff8080u;
constexpr QRgb kCh3 = 0xff80ff80u;
constexpr QRgb kMark = 0xffffff00u;
constexpr QRgb kMarkOnGrid = 0xffffff80u;  // merged with the grid line at 0

// Display units from the left edge to the trigger sample, from the window
// start in the frame's trailer.
double TriggerK(const QByteArray& f, int ensmall) { return (1024.0 - TopIdx(f)) / ensmall; }

int MarkerX(const FrmNyr& w) { return int(std::nearbyint((1030.0 - w.HScrDspTop->value()) / w.Mod().EnsmallRate)); }

// The edge nearest the trigger sample.
const Edge* EdgeAt(const std::vector<Edge>& edges, double k, double tolerance) {
    const Edge* best = nullptr;
    for (const Edge& e : edges)
        if (std::abs(e.k + 1 - k) <= tolerance && (!best || std::abs(e.k + 1 - k) < std::abs(best->k + 1 - k)))
            best = &e;
    return best;
}

class SysLive : public ::testing::Test {
protected:
    void Start(const QStringList& args) {
        EnsureApp();
        sim = std::make_unique<SimProcess>(args);
        ASSERT_TRUE(sim->ok()) << "kalderix-sim did not start";
        view = std::make_unique<Viewer>(sim->Tty());
        ASSERT_TRUE(view->ok()) << "the window did not open " << sim->Tty().toStdString();
    }
    void TearDown() override {
        view.reset();
        sim.reset();
    }
    FrmNyr& w() { return view->w(); }

    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<Viewer> view;
};

// The same with either back end: the firmware compiled for the PC, or the
// flashed image on the simulated core (kalderix-sim --image).
class SysLiveBoth : public SysLive, public ::testing::WithParamInterface<bool> {
protected:
    void Start(QStringList args) {
        if (GetParam()) args << QStringLiteral("--image") << ImageHex();
        SysLive::Start(args);
    }
};

// Inputs whose samples stay clear of the marker's value 100 (bias 128, peaks
// of 0.3 V are 23 steps), so framing never depends on where the line starts;
// what a sample of 100 does to framing is SysFraming's subject.
const QStringList kClearOfMarker = {"--ch1", "sine:1000:0.3", "--ch2", "square:2500:0.3", "--ch3", "triangle:400:0.3"};

TEST_P(SysLiveBoth, TracesOfTheCheckedChannelsAppear) {
    Start(kClearOfMarker);
    // Reset leaves CH1 alone switched on.
    ASSERT_FALSE(view->NextFrames(0, 3, 5s).isEmpty());
    EXPECT_EQ(view->Frames(1) + view->Frames(2), 0);
    EXPECT_FALSE(w().Mod().Chn[1].Valid);
    const QImage one = w().PicGrp->Image();
    EXPECT_GT(CountColor(one, kCh1), 300);
    EXPECT_EQ(CountColor(one, kCh2), 0);

    Click(w().ChkCh[1]);
    Click(w().ChkCh[2]);
    ASSERT_TRUE(w().ChkCh[1]->isChecked() && w().ChkCh[2]->isChecked());
    ASSERT_FALSE(view->NextFrames(2, 2, 5s).isEmpty());
    // The device takes the switched-on channels in turn, one frame each: over
    // any stretch of the line, as many CH1 and CH2 frames as CH3 frames, give
    // or take one (however many a loaded viewer takes in at a time).
    const int c1 = view->Frames(0), c2 = view->Frames(1), c3 = view->Frames(2);
    ASSERT_FALSE(view->NextFrames(2, 3, 5s).isEmpty());
    const int d3 = view->Frames(2) - c3;
    EXPECT_NEAR(view->Frames(0) - c1, d3, 1);
    EXPECT_NEAR(view->Frames(1) - c2, d3, 1);
    EXPECT_EQ(static_cast<unsigned char>(w().Mod().Chn[1].Buf[258]), 1);
    const QImage three = w().PicGrp->Image();
    view->Shoot(QStringLiteral("three-channels"));
    EXPECT_GT(CountColor(three, kCh1), 300);
    EXPECT_GT(CountColor(three, kCh2), 300);
    EXPECT_GT(CountColor(three, kCh3), 300);

    // CH1 off: its frames stop, the others go on, and its trace is no longer
    // drawn (only the white labels are left).
    Click(w().ChkCh[0]);
    // The first CH2 frame that shows a window start sent after it was built
    // with CH1 off: no CH1 frame comes after it.
    ASSERT_FALSE(view->FrameAfterMovingTo(1, 776).isEmpty());
    const int stopped = view->Frames(0);
    ASSERT_FALSE(view->NextFrames(2, 3, 5s).isEmpty());
    EXPECT_EQ(view->Frames(0), stopped);
    EXPECT_LT(CountColor(w().PicGrp->Image(), kCh1), CountColor(three, kCh1) / 2);
}

TEST_P(SysLiveBoth, TriggerMarkerStandsOverTheSquareEdgeAtEveryRange) {
    // 1500 Hz: a half period is 333 us, 104 display units at Range 0.25ms/DIV
    // shrinking by half with every step, so each Range shows its own count of
    // edges around the one at the trigger.
    Start({"--ch1", "square:1500:1"});
    const int ens = w().Mod().EnsmallRate;
    ASSERT_EQ(ens, 2);
    const std::array<int, 6> edgeCount = {1, 3, 5, 9, 19, 39};
    for (int r = 0; r < 6; ++r) {
        SCOPED_TRACE(testing::Message() << "Range " << w().CmbSwp->itemText(r).toStdString());
        w().CmbSwp->setCurrentIndex(r);
        // A position of its own for each Range proves which frames carry it.
        const int top = 864 + 12 * r;  // none sent before
        const QByteArray f = view->FrameAfterMovingTo(0, top);
        ASSERT_FALSE(f.isEmpty()) << "no frame with the window at " << top;
        const std::vector<Edge> edges = Edges(f);
        EXPECT_NEAR(int(edges.size()), edgeCount[r], 1);
        // The edge at the trigger sample, and the marker six device samples
        // after it.
        const double k = TriggerK(f, ens);
        const Edge* e = EdgeAt(edges, k, 1.0);
        ASSERT_NE(e, nullptr) << "no edge at the trigger sample " << k;
        const int mx = MarkerX(w());
        EXPECT_NEAR(mx, k + 6.0 / ens, 1.0);

        // In the picture: the marker line, and the trace's step at the edge
        // spanning most of the height between the two levels.
        const QImage img = w().PicGrp->Image();
        const auto mark = ColumnSpan(img, {kMark, kMarkOnGrid}, mx);
        EXPECT_GT(mark.second - mark.first, img.height() / 2);
        const std::vector<int> s = Samples(f);
        const int lo = *std::min_element(s.begin(), s.end()), hi = *std::max_element(s.begin(), s.end());
        const auto step = ColumnSpan(img, {kCh1}, e->k + 1.5);
        EXPECT_GT(step.second - step.first, (hi - lo) * img.height() / 257 * 3 / 4);
        if (r == 0) view->Shoot(QStringLiteral("square-range0"));
        if (r == 5) view->Shoot(QStringLiteral("square-range5"));
    }
}

TEST_F(SysLive, MagnifyAndPositionReachTheDevice) {
    Start({"--ch1", "square:1500:1"});
    w().CmbSwp->setCurrentIndex(2);  // 1ms/DIV: 3.2 us a sample, a half period of 104 samples
    for (int i = 0; i < 4; ++i) {
        const int ens = 1 << i;
        SCOPED_TRACE(testing::Message() << "Magnify " << w().CmbEnsmall->itemText(i).toStdString());
        // The control sends the magnification, then the centred window: a
        // new window start at every step, so the first frame that shows it
        // has the new magnification.
        w().CmbEnsmall->setCurrentIndex(i);
        ASSERT_EQ(w().HScrDspTop->value(), (2048 - 256 * ens) / 2);
        const QByteArray f = view->FrameShowing(0, (2048 - 256 * ens) / 2);
        ASSERT_FALSE(f.isEmpty()) << "no frame with the centred window";
        // The edges closer together by the factor.
        const std::vector<Edge> e = Edges(f);
        ASSERT_GE(e.size(), 2u);
        const double spacing = double(e.back().k - e.front().k) / double(e.size() - 1);
        EXPECT_NEAR(spacing, 104.2 / ens, 104.2 / ens * 0.1 + 0.6);
        EXPECT_NE(EdgeAt(e, TriggerK(f, ens), 1.0), nullptr);
    }

    // Position: the bar 128 device samples to the left, then one step on.
    w().CmbEnsmall->setCurrentIndex(1);
    ASSERT_FALSE(view->FrameShowing(0, 768).isEmpty());
    const int v1 = 768 - 128;
    QByteArray f = view->FrameAfterMovingTo(0, v1);
    ASSERT_FALSE(f.isEmpty()) << "the position never reached the device";
    // The trigger edge has moved 64 display units to the right, with its
    // marker.
    const std::vector<Edge> moved = Edges(f);
    EXPECT_NE(EdgeAt(moved, (1024.0 - v1) / 2, 1.0), nullptr);
    EXPECT_EQ(MarkerX(w()), 195);
    const auto mark = ColumnSpan(w().PicGrp->Image(), {kMark, kMarkOnGrid}, 195);
    EXPECT_GT(mark.second - mark.first, w().PicGrp->Image().height() / 2);
    w().HScrDspTop->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    ASSERT_EQ(w().HScrDspTop->value(), v1 + 1);
    EXPECT_FALSE(view->FrameShowing(0, v1 + 1).isEmpty()) << "the step never reached the device";
}

TEST_F(SysLive, TriggerPolaritySourceAndLevel) {
    // CH2 runs at a frequency of its own, so it is still only when it is the
    // trigger source.
    Start({"--ch1", "triangle:1500:0.25", "--ch2", "square:700:1"});
    w().CmbSwp->setCurrentIndex(2);
    const int ens = w().Mod().EnsmallRate;
    // Level: the triangle crosses the threshold at the trigger sample. Each
    // level is proved by a window start of its own sent after it.
    int top = 768;
    for (int level : {115, 128, 140}) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        w().VScrTrgLev->setValue(level);
        top += 8;
        const QByteArray f = view->FrameAfterMovingTo(0, top);
        ASSERT_FALSE(f.isEmpty()) << "no frame with the window at " << top;
        const int k = int(TriggerK(f, ens));
        EXPECT_NEAR(Samples(f)[k], level, 4);
    }

    // Polarity: the box checked at Reset gives one edge, unchecked the other.
    w().VScrTrgLev->setValue(128);
    Click(w().ChkCh[1]);
    Click(w().OptTrg[1]);
    ASSERT_TRUE(w().OptTrg[1]->isChecked());
    int dir = 0;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(testing::Message() << "polarity box " << w().ChkTrgPol->isChecked());
        top += 8;
        for (int n = 0; n < 3; ++n) {
            const QByteArray f = n == 0 ? view->FrameAfterMovingTo(1, top) : view->NextFrames(1, 1, 10s);
            ASSERT_FALSE(f.isEmpty()) << "CH2 frame " << n;
            const std::vector<Edge> edges = Edges(f);
            const Edge* e = EdgeAt(edges, TriggerK(f, ens), 1.0);
            ASSERT_NE(e, nullptr) << "CH2 frame " << n << " has no edge at its trigger sample";
            if (pass == 0 && n == 0) dir = e->dir;
            EXPECT_EQ(e->dir, pass == 0 ? dir : -dir);
        }
        if (pass == 0) Click(w().ChkTrgPol);
    }
    EXPECT_FALSE(w().ChkTrgPol->isChecked());
    view->Shoot(QStringLiteral("trigger-ch2"));
}

TEST_P(SysLiveBoth, HoldKeepsTheTraceStillAndLetsTheWindowMove) {
    Start({"--ch1", "noise:50000:1"});
    w().CmbSwp->setCurrentIndex(2);
    // Every hold change below is proved by a window start sent after it.
    const QByteArray a = view->FrameAfterMovingTo(0, 736);
    ASSERT_FALSE(a.isEmpty());
    const QByteArray b = view->NextFrames(0, 1, 10s);
    ASSERT_FALSE(b.isEmpty());
    EXPECT_NE(a.left(256), b.left(256)) << "a noise input gives a new trace every frame";

    Click(w().ChkHold);
    ASSERT_TRUE(w().ChkHold->isChecked());
    EXPECT_FALSE(w().CmbSwp->isEnabled());
    const QByteArray h1 = view->FrameAfterMovingTo(0, 712);
    ASSERT_FALSE(h1.isEmpty());
    const QImage still = w().PicGrp->Image();
    const QByteArray h2 = view->NextFrames(0, 1, 10s);
    const QByteArray h3 = view->NextFrames(0, 1, 10s);
    ASSERT_FALSE(h3.isEmpty());
    EXPECT_EQ(h1.left(256), h2.left(256));
    EXPECT_EQ(h1.left(256), h3.left(256));
    EXPECT_EQ(w().PicGrp->Image(), still);

    // The window moves over the held capture: 64 device samples on is 32
    // display units on.
    const QByteArray moved = view->FrameAfterMovingTo(0, 712 + 64);
    ASSERT_FALSE(moved.isEmpty());
    EXPECT_EQ(moved.left(256 - 32), h1.mid(32, 256 - 32));

    Click(w().ChkHold);
    EXPECT_TRUE(w().CmbSwp->isEnabled());
    const QByteArray free1 = view->FrameAfterMovingTo(0, 800);
    ASSERT_FALSE(free1.isEmpty());
    const QByteArray free2 = view->NextFrames(0, 1, 10s);
    ASSERT_FALSE(free2.isEmpty());
    EXPECT_NE(free1.left(256), free2.left(256));
    // Still held, it would be the capture above 24 device samples on.
    EXPECT_NE(free1.left(256 - 12), moved.mid(12, 256 - 12)) << "the first frame after the release is still held";
}

}  // namespace

namespace {

// kalderix-sim flat out: frames come far faster than the line would carry
// them and the terminal drops what the viewer has not read. The window keeps
// up: it goes on taking in frames, and a control still reaches the device.
TEST_F(SysLive, AFlatOutDeviceDoesNotDrownTheWindow) {
    Start({"--fast", "--ch1", "sine:1000:0.3", "--ch2", "square:2500:0.3"});
    // The limits only end a run that has stopped: flat out is as fast as this
    // machine's load allows.
    ASSERT_FALSE(view->NextFrames(0, 20, 60s).isEmpty()) << sim->Stderr().toStdString();
    Click(w().ChkCh[1]);
    const QByteArray f = view->NextFrames(1, 5, 30s);
    ASSERT_FALSE(f.isEmpty()) << "CH2 frames never came";
    EXPECT_EQ(static_cast<unsigned char>(f[258]), 1);
    EXPECT_GT(view->Frames(0), 20) << "CH1 frames stopped";
}

}  // namespace

namespace {

// Reset after a user has changed everything: the device is back on the start
// settings (Range 0.5ms/DIV, Magnify X 4, centred window, CH1 alone, no hold)
// and the frames show it.
TEST_P(SysLiveBoth, ResetPutsTheDeviceBackOnTheStartSettings) {
    Start({"--ch1", "square:1500:1", "--ch2", "square:700:0.3"});
    w().CmbSwp->setCurrentIndex(5);
    w().CmbEnsmall->setCurrentIndex(2);  // X 2: the bar spans 0..1024
    Click(w().ChkCh[1]);
    Click(w().ChkHold);
    // The window start last: the frame that shows it carries all of the above.
    ASSERT_FALSE(view->FrameAfterMovingTo(0, 100).isEmpty());

    QTest::mouseClick(w().CmdRst, Qt::LeftButton);
    // The centred window reaches the device...
    ASSERT_EQ(w().HScrDspTop->value(), 768);
    ASSERT_FALSE(view->FrameShowing(0, 768).isEmpty()) << "no frame with the centred window";
    // ... but Reset sends Range and hold after it: a window start of the
    // test's own, 8 device samples on, proves the whole of Reset.
    const QByteArray f = view->FrameAfterMovingTo(0, 776);
    ASSERT_FALSE(f.isEmpty());
    // 0.5ms/DIV at X 4: three edges of the 1500 Hz square, one at the trigger.
    const std::vector<Edge> e = Edges(f);
    EXPECT_EQ(e.size(), 3u);
    EXPECT_NE(EdgeAt(e, TriggerK(f, 2), 1.0), nullptr);
    // Hold is off again: the capture follows the input, and CH2 is off.
    const int ch2 = view->Frames(1);
    ASSERT_FALSE(view->NextFrames(0, 3, 10s).isEmpty());
    EXPECT_EQ(view->Frames(1), ch2);
    EXPECT_FALSE(w().ChkHold->isChecked());
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(BackEnd, SysLiveBoth, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Image" : "PcBuild"; });
