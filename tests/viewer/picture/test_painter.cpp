// The picture box's drawing (lines merged straight into the image, one
// painter per picture, the graticule kept while its inputs stay the same)
// against the straightforward painter: the same frames and controls give the
// same image, pixel for pixel. Built twice, once on a screen at 100 % and
// once at 200 % (KX_SCREEN_SCALE), where lines are two device pixels wide.
#include "Display.h"
#include "ModDef.h"
#include "PictureBox.h"
#include "ReferencePicture.h"
#include "SignalFrames.h"
#include "TestApp.h"
#include "TimeBaseSetting.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QLineF>
#include <QBackingStore>
#include <QWindow>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

// The font library keeps a cache for the life of the process; that is not a
// leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

constexpr int kScale = kScreenScale;
// The window's view size (KX_VIEW_PERCENT, built as viewer_..._view<N>):
// the picture boxes that much larger, lines that many logical pixels wide.
#ifndef KX_VIEW_PERCENT
#define KX_VIEW_PERCENT 100
#endif
constexpr double kView = KX_VIEW_PERCENT / 100.0;
// The cases carry the scale in their names, so the programs' cases stay
// apart in the test list.
#if KX_SCREEN_SCALE == 2 && KX_VIEW_PERCENT == 150
#define KX_SUITE DspPainterAt200View150
#define KX_SUITE_TIME_BASE DspPainterAt200View150TimeBase
#elif KX_VIEW_PERCENT == 300
#define KX_SUITE DspPainterAt100View300
#define KX_SUITE_TIME_BASE DspPainterAt100View300TimeBase
#elif KX_SCREEN_SCALE == 2
#define KX_SUITE DspPainterAt200
#define KX_SUITE_TIME_BASE DspPainterAt200TimeBase
#else
#define KX_SUITE DspPainterAt100
#define KX_SUITE_TIME_BASE DspPainterAt100TimeBase
#endif

// Where two images differ: the count of differing pixels and the first one.
std::string Difference(const QImage& got, const QImage& want) {
    if (got.size() != want.size())
        return "size " + std::to_string(got.width()) + "x" + std::to_string(got.height()) + " against " +
               std::to_string(want.width()) + "x" + std::to_string(want.height());
    int n = 0, fx = -1, fy = -1;
    QRgb fg = 0, fw = 0;
    for (int y = 0; y < got.height(); ++y) {
        const auto* g = reinterpret_cast<const QRgb*>(got.constScanLine(y));
        const auto* w = reinterpret_cast<const QRgb*>(want.constScanLine(y));
        for (int x = 0; x < got.width(); ++x) {
            if (g[x] == w[x]) continue;
            if (n++ == 0) {
                fx = x;
                fy = y;
                fg = g[x];
                fw = w[x];
            }
        }
    }
    if (n == 0) return {};
    return std::to_string(n) + " pixels differ, the first at (" + std::to_string(fx) + ", " + std::to_string(fy) +
           "): " + QString::number(fg, 16).toStdString() + " against " + QString::number(fw, 16).toStdString();
}

// The picture box under test, telling whether a redraw printed labels (drew
// the graticule) or took the kept one.
class WatchedPictureBox : public PictureBox {
public:
    int prints = 0;
    int LinePenWidth() const { return PenWidth(); }
    void Print(const QString& text) override {
        ++prints;
        PictureBox::Print(text);
    }
};

class KX_SUITE : public ::testing::Test {
public:  // the table of changes below reaches in
    AppFirst appFirst_{kScale};
    ModDef m;
    WatchedPictureBox pic;
    ReferencePictureBox ref;
    int position = 896;
    std::array<bool, 3> checked{true, true, true};

    void SetUp() override {
        for (PictureBox* p : {static_cast<PictureBox*>(&pic), static_cast<PictureBox*>(&ref)}) {
            p->resize(int(std::lround(327 * kView)), int(std::lround(252 * kView)));
            p->SetViewScale(kView);
            p->SetScaleWidth(255);
            p->SetScaleTop(0);
            p->SetScaleHeight(257);
        }
        ASSERT_DOUBLE_EQ(pic.devicePixelRatioF(), double(kScale));
        m.InitDef();
        SetTimeBase(m, 1, 1, 32, 1000.0, "0us");
    }

    void SetFrames(Signal a, Signal b, Signal c, int n) {
        const Signal kinds[3] = {a, b, c};
        for (int i = 0; i < 3; ++i) {
            m.Chn[i].Buf = SignalFrame(kinds[i], i, n);
            m.Chn[i].Valid = true;
        }
    }

    // Shows the picture under test in a window; false when the platform
    // never exposes it.
    bool ShowOnScreen() {
        pic.show();
        for (int i = 0; i < 200 && !(pic.windowHandle() && pic.windowHandle()->isExposed()); ++i)
            QApplication::processEvents();
        return pic.windowHandle() && pic.windowHandle()->isExposed();
    }
    // The window's pixels as the platform holds them (its backing store: an
    // image in device pixels on this platform), once pending paints are done.
    QImage Shown() {
        QApplication::processEvents();
        const auto* store =
            pic.backingStore() ? dynamic_cast<const QImage*>(pic.backingStore()->paintDevice()) : nullptr;
        return store ? store->copy(QRect(QPoint(0, 0), pic.Image().size())).convertToFormat(QImage::Format_RGB32)
                     : QImage();
    }

    // Both painters redraw; the images must be the same. Returns whether the
    // picture under test drew its graticule.
    bool RedrawBoth() {
        pic.prints = 0;
        RedrawPicture(pic, m, position, checked);
        RedrawPicture(ref, m, position, checked);
        const std::string diff = Difference(pic.Image(), ref.Image());
        EXPECT_EQ(diff, "");
        return pic.prints > 0;
    }
};

TEST_F(KX_SUITE, DrawsOnTheCallingThreadOnly) {
    // Qt's raster engine hands long fills in its merging modes to a thread
    // pool of its own; the picture box must not, so no thread appears while
    // it draws. The straightforward painter shows that the probe sees them.
    const auto threads = [] {
        return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    };
    SetFrames(Signal::Square, Signal::Noise, Signal::Busy, 0);
    const qsizetype before = threads();
    for (int n = 0; n < 20; ++n) {
        position = 700 + 13 * n;  // a new graticule every time
        RedrawPicture(pic, m, position, checked);
    }
    EXPECT_EQ(threads(), before);
    if (QThread::idealThreadCount() > 1) {
        // Wider than two pixels the straightforward painter uses the solid
        // pen too; the engine's OR mode, in which its thin lines are drawn,
        // still shows the probe at work.
        if (pic.LinePenWidth() <= 2) {
            for (int n = 0; n < 20; ++n) RedrawPicture(ref, m, 700 + 13 * n, checked);
        } else {
            QImage tall(64, 1000, QImage::Format_RGB32);
            tall.fill(0xff000000u);
            for (int n = 0; n < 20; ++n) ReferenceLine(tall, QPoint(n, 0), QPoint(n + 3, 999), 0xff808080u, 2);
        }
        EXPECT_GT(threads(), before);
    }
}

struct TimeBase {
    int sweep, ensmall, divWidth;
    double scale;
    const char* format;
};

void PrintTo(const TimeBase& b, std::ostream* os) {
    *os << "SweepRate " << b.sweep << " EnsmallRate " << b.ensmall << " DivWidth " << b.divWidth;
}

class KX_SUITE_TIME_BASE : public KX_SUITE, public ::testing::WithParamInterface<TimeBase> {};

TEST_P(KX_SUITE_TIME_BASE, FramesOfEveryKindAtEachPosition) {
    const TimeBase& b = GetParam();
    SetTimeBase(m, b.sweep, b.ensmall, b.divWidth, b.scale, b.format);
    // Marker inside, on the left edge, with a line at x 0, left and right of
    // the picture, and the bar's extremes.
    const int positions[] = {896, 768, 1030, 902, 1792, 0, -32768, 32767};
    const Signal kinds[][3] = {
        {Signal::Busy, Signal::Busy, Signal::Busy},
        {Signal::Square, Signal::Noise, Signal::Ramp},
        {Signal::Noise, Signal::Square, Signal::High},
        {Signal::Low, Signal::Ramp, Signal::Noise},
    };
    int n = 0;
    for (int v : positions) {
        position = v;
        // Several frames under one graticule: the first draws it, the rest
        // copy it back.
        for (const auto& k : kinds) {
            SCOPED_TRACE(testing::Message() << "position " << v << " frame " << n);
            SetFrames(k[0], k[1], k[2], n++);
            RedrawBoth();
            if (HasFailure()) return;
        }
    }
}

// One time base per case, so that they run side by side.
INSTANTIATE_TEST_SUITE_P(, KX_SUITE_TIME_BASE,
                         ::testing::Values(TimeBase{1, 1, 32, 1000, "0us"}, TimeBase{2, 2, 32, 1000, "0us"},
                                           TimeBase{1, 4, 32, 1000, "0us"}, TimeBase{2, 8, 40, 1, "0.00ms"},
                                           TimeBase{32, 2, 40, 1, "0ms"}, TimeBase{16, 8, 50, 1, "0ms"}),
                         [](const ::testing::TestParamInfo<TimeBase>& info) {
                             return "Sweep" + std::to_string(info.param.sweep) + "Magnify" +
                                    std::to_string(info.param.ensmall) + "Div" + std::to_string(info.param.divWidth);
                         });

TEST_F(KX_SUITE, OffsetsCarryTracesAndTheGroundAcrossTheEdges) {
    struct Case {
        int offsets[3];
        int refChn;
        int gndOffset;
    };
    const Case cases[] = {
        {{0, 0, 0}, 0, 0},        {{128, -128, 60}, 0, -255}, {{-128, 128, -60}, 1, 0},
        {{40, 80, 120}, 2, -130}, {{-1, 1, 127}, 1, -250},    {{100, -100, 0}, 2, -2},
    };
    int n = 0;
    for (const Case& c : cases) {
        for (int i = 0; i < 3; ++i) m.Chn[i].Offset = std::int16_t(c.offsets[i]);
        m.RefChn = std::int16_t(c.refChn);
        m.GndOffset = c.gndOffset;
        for (const Signal s : {Signal::Square, Signal::Noise, Signal::High, Signal::Low}) {
            SCOPED_TRACE(testing::Message()
                         << "offsets " << c.offsets[0] << " " << c.offsets[1] << " " << c.offsets[2] << " RefChn "
                         << c.refChn << " GndOffset " << c.gndOffset << " frame " << n);
            SetFrames(s, Signal::Busy, s, n++);
            RedrawBoth();
            if (HasFailure()) return;
        }
    }
}

TEST_F(KX_SUITE, EachInputOfTheGridRedrawsWhatItMoves) {
    // One input changed at a time, and a new frame: the picture matches the
    // straightforward one. An input of the time grid (marker, vertical lines,
    // labels) has it drawn afresh at the next redraw and copied back at the
    // one after; the level grid (ground marker, horizontal lines) is drawn
    // every time, so its inputs leave the time grid kept.
    struct Change {
        const char* what;
        bool timeGrid;
        std::function<void(KX_SUITE&)> apply;
    };
    const Change changes[] = {
        {"position", true, [](KX_SUITE& t) { t.position = 880; }},
        {"magnification", true, [](KX_SUITE& t) { SetTimeBase(t.m, 1, 2, 32, 1000.0, "0us"); }},
        {"division width", true, [](KX_SUITE& t) { t.m.DivWidth = 40; }},
        {"division height", false, [](KX_SUITE& t) { t.m.DivHeight = 25; }},
        {"time rate", true, [](KX_SUITE& t) { t.m.TimeRate = 4; }},
        {"label scale", true, [](KX_SUITE& t) { t.m.LabelScale = 500.0; }},
        {"label format", true, [](KX_SUITE& t) { t.m.LabelFormat = QStringLiteral("0.0us"); }},
        {"reference offset", false, [](KX_SUITE& t) { t.m.Chn[0].Offset = 30; }},
        {"ground offset", false, [](KX_SUITE& t) { t.m.GndOffset = -20; }},
        {"reference channel", false,
         [](KX_SUITE& t) {
             t.m.Chn[2].Offset = -50;
             t.m.RefChn = 2;
         }},
        {"marker colour", true, [](KX_SUITE& t) { t.m.MarkColor = qRgb(255, 0, 255); }},
        {"grid colour", true, [](KX_SUITE& t) { t.m.GridColor = qRgb(0, 96, 0); }},
        {"text colour", true, [](KX_SUITE& t) { t.m.TextColor = qRgb(0, 255, 255); }},
        {"back colour", true,
         [](KX_SUITE& t) {
             t.pic.SetBackColor(qRgb(0, 0, 64));
             t.ref.SetBackColor(qRgb(0, 0, 64));
         }},
        {"size", true,
         [](KX_SUITE& t) {
             t.pic.resize(400, 300);
             t.ref.resize(400, 300);
         }},
        {"font", true,
         [](KX_SUITE& t) {
             QFont f = t.pic.font();
             f.setPointSize(f.pointSize() + 3);
             t.pic.setFont(f);
             t.ref.setFont(f);
         }},
        {"scale left", true,
         [](KX_SUITE& t) {
             t.pic.SetScaleLeft(-20);
             t.ref.SetScaleLeft(-20);
         }},
        {"back to the first position", true, [](KX_SUITE& t) { t.position = 896; }},
        {"the ground moving by two", false, [](KX_SUITE& t) { t.m.GndOffset -= 2; }},
    };
    int n = 0;
    SetFrames(Signal::Busy, Signal::Square, Signal::Noise, n++);
    EXPECT_TRUE(RedrawBoth());
    SetFrames(Signal::Busy, Signal::Square, Signal::Noise, n++);
    EXPECT_FALSE(RedrawBoth());
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        c.apply(*this);
        SetFrames(Signal::Busy, Signal::Square, Signal::Noise, n++);
        EXPECT_EQ(RedrawBoth(), c.timeGrid);
        SetFrames(Signal::Ramp, Signal::Noise, Signal::Busy, n++);
        EXPECT_FALSE(RedrawBoth());
        if (HasFailure()) return;
    }
}

TEST_F(KX_SUITE, DrawingBetweenRedrawsLeavesTheNextPictureAlone) {
    // Whatever else was drawn on the picture after a redraw (and the scale
    // it left) is gone at the next one, as after a clear.
    // Lines alone leave the kept graticule under the picture with lines
    // over it, so the next redraw puts back only what lines covered; text
    // leaves it unknown. Each case starts from a redraw and ends with one.
    struct Case {
        const char* name;
        bool text;
        std::vector<QLineF> lines;
    };
    const Case cases[] = {
        {"lines, text and a scale", true, {{0, 0, 255, 257}, {10, 200, 10, 20}}},
        {"lines only", false, {{0, 0, 255, 257}, {10, 200, 10, 20}, {30, 5, 250, 5}, {128, 128, 128, 128}}},
        {"lines reaching far outside", false, {{-5000, -300, 9000, 400}, {300, 10, 300, 240}, {-1e9, 100, 1e9, 101}}},
        {"a steep line at each edge", false, {{0, 0, 1, 257}, {255, 257, 254, 0}, {0, 257, 255, 256}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetFrames(Signal::Busy, Signal::Square, Signal::Busy, n++);
        RedrawBoth();
        for (PictureBox* p : {static_cast<PictureBox*>(&pic), static_cast<PictureBox*>(&ref)}) {
            p->SetForeColor(qRgb(0, 0, 255));
            for (const QLineF& l : c.lines) p->Line(l.x1(), l.y1(), l.x2(), l.y2());
            if (c.text) {
                p->SetCurrentXY(100, 100);
                p->Print(QStringLiteral("x"));
            }
            p->SetScaleTop(40);
        }
        SetFrames(Signal::Noise, Signal::Ramp, Signal::Square, n++);
        EXPECT_FALSE(RedrawBoth());
        // Another frame over the same graticule, with nothing in between.
        SetFrames(Signal::Ramp, Signal::High, Signal::Low, n++);
        EXPECT_FALSE(RedrawBoth());
    }
}

// A refresh asks the screen for the part of the picture that changed since
// the last one; whatever the change, the window then holds the whole
// picture: read back from the platform's copy of the window after each
// refresh, it is the picture box's image, pixel for pixel.
TEST_F(KX_SUITE, TheWindowHoldsTheWholePictureAfterEachRefresh) {
    ASSERT_TRUE(ShowOnScreen());
    const auto shown = [&] { return Shown(); };
    struct Step {
        const char* what;
        std::function<void(KX_SUITE&)> change;
    };
    int n = 0;
    const Step steps[] = {
        {"first frame", [&](KX_SUITE& t) { t.SetFrames(Signal::Busy, Signal::Square, Signal::Noise, n++); }},
        {"the same frames again", [](KX_SUITE&) {}},
        {"new frames", [&](KX_SUITE& t) { t.SetFrames(Signal::Busy, Signal::Square, Signal::Noise, n++); }},
        {"CH2 alone changes", [&](KX_SUITE& t) { t.m.Chn[1].Buf = SignalFrame(Signal::Ramp, 1, n++); }},
        {"the ground moves", [](KX_SUITE& t) { t.m.GndOffset -= 7; }},
        {"an offset moves a trace", [](KX_SUITE& t) { t.m.Chn[2].Offset = 90; }},
        {"CH1 unchecked", [](KX_SUITE& t) { t.checked[0] = false; }},
        {"CH1 checked again", [](KX_SUITE& t) { t.checked[0] = true; }},
        {"flat traces", [&](KX_SUITE& t) { t.SetFrames(Signal::Low, Signal::High, Signal::Low, n++); }},
        {"the marker moves (a new graticule)", [](KX_SUITE& t) { t.position += 64; }},
        {"busy again", [&](KX_SUITE& t) { t.SetFrames(Signal::Noise, Signal::Busy, Signal::Square, n++); }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.change(*this);
        RedrawBoth();
        EXPECT_EQ(Difference(shown(), pic.Image()), "");
        if (HasFailure()) return;
    }
    // Drawn over the picture between redraws and shown: lines only, then
    // text; then the next redraw takes them away again.
    pic.SetForeColor(qRgb(0, 0, 255));
    pic.Line(0, 0, 255, 257);
    pic.Line(30, 200, 30, 20);
    pic.Refresh();
    EXPECT_EQ(Difference(shown(), pic.Image()), "") << "lines drawn over the picture";
    pic.SetCurrentXY(100, 100);
    pic.Print(QStringLiteral("x"));
    pic.Refresh();
    EXPECT_EQ(Difference(shown(), pic.Image()), "") << "text drawn over the picture";
    SetFrames(Signal::Ramp, Signal::Noise, Signal::Busy, n++);
    RedrawBoth();
    EXPECT_EQ(Difference(shown(), pic.Image()), "") << "the redraw after them";
}

// A refresh after a small change asks the screen for a small part only: it
// must reach past every end of the changed lines by what the pen covers
// beyond them, on every side and at every place a line may end on (at 200 %
// an end at an odd device pixel ends in the middle of a widget pixel).
TEST_F(KX_SUITE, ASmallChangeReachesTheScreenOnEverySideOfItsLines) {
    ASSERT_TRUE(ShowOnScreen());
    const auto shown = [&] { return Shown(); };
    // Frames that differ in one sample of CH2 only, a flat trace in the
    // middle: the change is the two short segments around that sample,
    // peaking up or down.
    SetFrames(Signal::Low, Signal::Low, Signal::High, 0);
    QByteArray base = m.Chn[1].Buf;
    for (int k = 0; k < 256; ++k) base[k] = char(128);
    m.Chn[1].Buf = base;
    RedrawBoth();
    ASSERT_EQ(Difference(shown(), pic.Image()), "");
    for (int k = 20; k < 236; k += 23)
        for (int step : {-37, -1, 1, 37}) {
            SCOPED_TRACE(testing::Message() << "sample " << k << " moved by " << step);
            QByteArray f = base;
            f[k] = char(128 + step);
            m.Chn[1].Buf = f;
            RedrawBoth();
            EXPECT_EQ(Difference(shown(), pic.Image()), "");
            m.Chn[1].Buf = base;
            RedrawBoth();
            EXPECT_EQ(Difference(shown(), pic.Image()), "") << "and back";
            if (HasFailure()) return;
        }
}

TEST_F(KX_SUITE, PointsLeftOfAndAboveThePictureLandOnTheirFloorPixel) {
    // A label that starts just left of the picture and lines whose ends lie
    // above or left of it: a point at -0.3 units is in pixel -1, not 0, so
    // the text starts a pixel further left and a sloped line takes the
    // path from there.
    struct Case {
        const char* name;
        double x, y;  // where the text starts
        std::vector<QLineF> lines;
    };
    const Case cases[] = {
        {"label left of the edge", -0.5, 100.0, {}},
        {"label above and left", -1.7, -0.4, {}},
        {"line from above the top", 300.0, 300.0, {{40.0, -0.3, 90.0, 30.0}, {200.0, -2.6, 120.0, 9.0}}},
        {"line from left of the edge", 300.0, 300.0, {{-0.3, 10.0, 60.0, 14.0}, {-3.9, 250.0, 30.0, 200.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (PictureBox* p : {static_cast<PictureBox*>(&pic), static_cast<PictureBox*>(&ref)}) {
            p->Cls();
            p->SetForeColor(qRgb(255, 255, 255));
            p->SetCurrentXY(c.x, c.y);
            p->Print(QStringLiteral("-100us"));
            for (const QLineF& l : c.lines) p->Line(l.x1(), l.y1(), l.x2(), l.y2());
        }
        EXPECT_EQ(Difference(pic.Image(), ref.Image()), "");
    }
}

TEST_F(KX_SUITE, LinesOfEverySlopeAndPlace) {
    // Random lines in random colours straight through the picture boxes,
    // most of them inside, some across or beyond the edges, some points.
    std::mt19937 rng(20261222u);
    std::uniform_real_distribution<double> inside(0.0, 255.0), around(-60.0, 320.0), far(-5000.0, 5000.0);
    std::uniform_int_distribution<int> pick(0, 9), bit(0, 23);
    for (PictureBox* p : {static_cast<PictureBox*>(&pic), static_cast<PictureBox*>(&ref)}) p->Cls();
    for (int batch = 0; batch < 20; ++batch) {
        for (int i = 0; i < 200; ++i) {
            double x1, y1, x2, y2;
            const int kind = pick(rng);
            if (kind < 6) {
                x1 = inside(rng), y1 = inside(rng);
                // Mostly short, as trace segments are.
                x2 = kind < 4 ? x1 + around(rng) / 40.0 : inside(rng);
                y2 = kind < 4 ? y1 + around(rng) / 4.0 : inside(rng);
            } else if (kind < 9) {
                x1 = around(rng), y1 = around(rng), x2 = around(rng), y2 = around(rng);
            } else {
                x1 = far(rng), y1 = far(rng), x2 = x1, y2 = y1;
                if (i % 2) x2 = far(rng), y2 = far(rng);
            }
            // One bit of colour each, so that crossings stay told apart.
            const QRgb c = QRgb(1) << bit(rng);
            for (PictureBox* p : {static_cast<PictureBox*>(&pic), static_cast<PictureBox*>(&ref)}) {
                p->SetForeColor(c);
                p->Line(x1, y1, x2, y2);
            }
        }
        SCOPED_TRACE(testing::Message() << "batch " << batch);
        EXPECT_EQ(Difference(pic.Image(), ref.Image()), "");
        if (HasFailure()) return;
        // The same shapes again at other places once the first batches are
        // learned: clear now and then so that the colours do not saturate.
        if (batch % 4 == 3)
            for (PictureBox* p : {static_cast<PictureBox*>(&pic), static_cast<PictureBox*>(&ref)}) p->Cls();
    }
}

#if KX_SCREEN_SCALE == 1 && KX_VIEW_PERCENT == 100
TEST(DspLineMerger, WiderPensMatchTheEngine) {
    // Widths beyond those of the screens in the tests, on an image with
    // every colour under the lines, repeated shapes at new places and across
    // the edges.
    EnsureApp(kScale);
    std::mt19937 rng(7u);
    std::uniform_int_distribution<int> px(-12, 140), step(-9, 9), bit(0, 11);
    std::uniform_int_distribution<QRgb> colour(0, 0xffffffu);
    for (int width : {1, 2, 3, 4, 5}) {
        LineMerger lines;
        lines.SetPenWidth(width);
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(testing::Message() << "width " << width << " round " << round);
            // Low bits of every channel under the lines, one high bit added
            // by each line.
            QImage fast(128, 96, QImage::Format_RGB32);
            for (int y = 0; y < fast.height(); ++y)
                for (int x = 0; x < fast.width(); ++x) fast.setPixel(x, y, 0xff000000u | (colour(rng) & 0x0f0f0fu));
            QImage want = fast.copy();
            {
                QPainter painter(&fast);
                for (int i = 0; i < 150; ++i) {
                    const QPoint a(px(rng), px(rng));
                    const QPoint b = a + QPoint(step(rng), step(rng) * (i % 3 == 0 ? 6 : 1));
                    const int k = bit(rng);
                    const QRgb c = 0xff000000u | (QRgb(0x10) << (k % 4 + 8 * (k / 4)));
                    if (!lines.Merge(fast, a, b, c)) lines.MergeByPainter(fast, painter, a, b, c);
                    ReferenceLine(want, a, b, c, width);
                }
            }
            EXPECT_EQ(Difference(fast, want), "");
            if (HasFailure()) return;
        }
    }
}

#endif

}  // namespace
