// The oscilloscope picture, checked on the rendered image of a real picture
// box at 327 x 252 pixels (4905 x 3780 twips at 96 dpi): markers, grid lines,
// labels, traces, offsets and merged colours.
#include "Display.h"
#include "FrameIntake.h"
#include "ImageProbe.h"
#include "MemoryPort.h"
#include "ModDef.h"
#include "PictureBox.h"
#include "TestApp.h"
#include "TimeBaseSetting.h"
#include "TimeBase.h"

#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>
#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

// The font library keeps a cache for the life of the process; that is not a
// leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

constexpr int kW = 327;
constexpr int kH = 252;

constexpr QRgb kYellow = 0xffffff00u;
constexpr QRgb kGrey = 0xff808080u;
constexpr QRgb kGreyOnYellow = 0xffffff80u;
constexpr QRgb kBlack = 0xff000000u;
constexpr QRgb kCh1 = 0xffffffffu;
constexpr QRgb kCh2 = 0xffff8080u;
constexpr QRgb kCh3 = 0xff80ff80u;

// The pixel that holds a point of user units (scale 0..255 x T..T+257).
int Col(double x) { return int(std::floor(x / 255.0 * kW + 1e-7)); }
int Row(double y, double top = 0.0) { return int(std::floor((y - top) / 257.0 * kH + 1e-7)); }

QByteArray Samples(unsigned char value) {
    QByteArray f(ModDef::kFrameLen, '\0');
    for (int k = 0; k < 256; ++k) f[k] = char(value);
    f[266] = 100;
    return f;
}

class DspPicture : public ::testing::Test {
protected:
    AppFirst appFirst_;  // the application exists before any widget
    ModDef m;
    PictureBox pic;

    void SetUp() override {
        pic.resize(kW, kH);
        m.InitDef();
        // Range "0.25ms/DIV", Magnify "X  8": what start-up selects first.
        SetTimeBase(m, 1, 1, 32, 1000.0, "0us");
    }

    QRgb At(int col, int row) const { return PixelAt(pic.Image(), col, row); }

    // Pixels in rows rowFrom..rowTo and columns colFrom..colTo that pass.
    template <class Pred>
    int CountIf(Pred pass, int rowFrom = 0, int rowTo = kH - 1, int colFrom = 0, int colTo = kW - 1) const {
        return CountPixels(pic.Image(), pass, rowFrom, rowTo, colFrom, colTo);
    }

    int CountColour(QRgb c, int rowFrom = 0, int rowTo = kH - 1) const {
        return CountIf([c](QRgb p) { return p == c; }, rowFrom, rowTo);
    }

    void Redraw(int v, std::array<bool, 3> checked = {false, false, false}) { RedrawPicture(pic, m, v, checked); }
};

TEST(DspInitDef, SetsTheDisplayDefaultsAndLeavesEverythingElse) {
    ModDef m;
    m.SweepRate = 4;
    m.EnsmallRate = 2;
    m.TimeRate = 8;
    m.LabelScale = 1.0;
    m.RefChn = 2;
    m.RcvChn = 1;
    m.MeasGnd = 130;
    m.GndOffset = -130;
    m.DivWidth = 50;
    m.LabelFormat = QStringLiteral("0ms");
    for (int i = 0; i < ModDef::kSlots; ++i) {
        m.Chn[i].Buf = QByteArray(267, char(i));
        m.Chn[i].Valid = i % 2 == 0;
        m.Chn[i].Offset = std::int16_t(10 * i - 20);
        m.Chn[i].Color = 0;
    }
    const ModDef before = m;
    m.InitDef();
    EXPECT_EQ(m.LabelFormat, QStringLiteral("0.000"));
    EXPECT_EQ(m.DivWidth, 40);
    EXPECT_EQ(m.DivHeight, 32);
    EXPECT_EQ(m.MarkColor, qRgb(255, 255, 0));
    EXPECT_EQ(m.GridColor, qRgb(128, 128, 128));
    EXPECT_EQ(m.TextColor, qRgb(255, 255, 255));
    const QRgb colours[ModDef::kSlots] = {qRgb(255, 255, 255), qRgb(255, 128, 128), qRgb(128, 255, 128),
                                          qRgb(128, 128, 255), qRgb(255, 255, 255), qRgb(255, 255, 255)};
    for (int i = 0; i < ModDef::kSlots; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m.Chn[i].Color, colours[i]);
        EXPECT_EQ(m.Chn[i].Offset, 0);
        EXPECT_EQ(m.Chn[i].Buf, before.Chn[i].Buf);
        EXPECT_EQ(m.Chn[i].Valid, before.Chn[i].Valid);
    }
    EXPECT_EQ(m.SweepRate, 4);
    EXPECT_EQ(m.EnsmallRate, 2);
    EXPECT_EQ(m.TimeRate, 8);
    EXPECT_EQ(m.LabelScale, 1.0);
    EXPECT_EQ(m.RefChn, 2);
    EXPECT_EQ(m.RcvChn, 1);
    EXPECT_EQ(m.MeasGnd, 130);
    EXPECT_EQ(m.GndOffset, -130);
}

TEST_F(DspPicture, ImageHasTheInnerSize) {
    ASSERT_EQ(pic.Image().size(), QSize(kW, kH));
    EXPECT_EQ(pic.Image().format(), QImage::Format_RGB32);
}

TEST_F(DspPicture, MarkerStandsWhereEachCentredMagnificationPutsIt) {
    struct Case {
        int ensmall;
        int centred;
        int x0;
    };
    for (const Case c : {Case{1, 896, 134}, Case{2, 768, 131}, Case{4, 512, 130}, Case{8, 0, 129}}) {
        SCOPED_TRACE(testing::Message() << "EnsmallRate " << c.ensmall);
        SetTimeBase(m, 1, c.ensmall, 32, 1000.0, "0us");
        m.TimeRate = c.ensmall;
        EXPECT_EQ(MarkerX(c.centred, c.ensmall), c.x0);
        Redraw(c.centred);
        // The first right-hand grid line lies on the marker: grey over yellow.
        const int row = Row(100);
        EXPECT_EQ(At(Col(c.x0), row), kGreyOnYellow);
        EXPECT_EQ(At(Col(c.x0) - 1, row), kBlack);
        EXPECT_EQ(At(Col(c.x0) + 1, row), kBlack);
        const std::vector<GridLine> lines = VerticalLines(m, c.centred);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().x, c.x0);
        EXPECT_EQ(lines.front().index, 0);
        // Lines every DivWidth on both sides of it.
        EXPECT_EQ(At(Col(c.x0 + 32), row), kGrey);
        EXPECT_EQ(At(Col(c.x0 - 32), row), kGrey);
        EXPECT_EQ(At(Col(c.x0 + 16), row), kBlack);
    }
}

TEST_F(DspPicture, MarkerRoundsHalfToEven) {
    struct Case {
        int v;
        int ensmall;
        int x0;
    };
    for (const Case c : {Case{1027, 2, 2}, Case{1025, 2, 2}, Case{1031, 2, 0}, Case{1033, 2, -2}, Case{1035, 2, -2},
                         Case{0, 4, 258}, Case{4096, 8, -383}, Case{4096, 1, -3066}}) {
        SCOPED_TRACE(testing::Message() << "V " << c.v << " EnsmallRate " << c.ensmall);
        EXPECT_EQ(MarkerX(c.v, c.ensmall), c.x0);
    }
}

TEST_F(DspPicture, MarkerAtTheLeftEdgeCarriesNoLineOrLabel) {
    Redraw(1030);
    const int row = Row(100);
    EXPECT_EQ(At(0, row), kYellow);  // marker alone, no grey over it
    const std::vector<GridLine> lines = VerticalLines(m, 1030);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().x, 32);
    EXPECT_EQ(lines.front().label, QStringLiteral("25us"));
    for (const GridLine& g : lines) EXPECT_NE(g.x, 0);
    EXPECT_EQ(At(Col(32), row), kGrey);
}

TEST_F(DspPicture, LineAndLabelAtTheLeftEdgeEndTheLeftHandSide) {
    // "X  8", pitch 32, position 902: marker at 128, left-hand lines at 96,
    // 64, 32 and 0. The one at x 0 is the last of them, and its label starts
    // left of the picture.
    Redraw(902);
    const int row = Row(100);
    EXPECT_EQ(At(Col(128), row), kGreyOnYellow);
    for (int x : {96, 64, 32, 0}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(At(Col(x), row), kGrey);
        EXPECT_EQ(At(Col(x) + 1, row), kBlack);
    }
    // The line at the edge spans the grid area down to the label strip (its
    // end pixels are the painter's choice); it meets the horizontal lines.
    for (int r = 1; r < Row(243); ++r) {
        const QRgb p = At(0, r);
        ASSERT_TRUE(p == kGrey || p == kGreyOnYellow) << "row " << r;
    }
    const std::vector<GridLine> lines = VerticalLines(m, 902);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().x, 0);
    EXPECT_EQ(lines.back().index, -4);

    // The strip under the grid, pixel for pixel, against the labels printed
    // on their own at x - 5: every line's label, the clipped one included.
    struct Label {
        int x;
        const char* text;
    };
    const Label labels[] = {{128, "0us"},   {160, "25us"}, {192, "50us"}, {224, "75us"}, {256, "100us"}, {288, "125us"},
                            {320, "150us"}, {96, "-25us"}, {64, "-50us"}, {32, "-75us"}, {0, "-100us"}};
    PictureBox ref;
    ref.resize(kW, kH);
    ref.Cls();
    ref.SetForeColor(m.TextColor);
    for (const Label& l : labels) {
        ref.SetCurrentXY(l.x - 5.0, 245.0);
        ref.Print(QString::fromLatin1(l.text));
    }
    // The ground marker and its grey lines lie on the bottom row.
    ASSERT_EQ(Row(256), kH - 1);
    const QRect strip(0, Row(245), kW, kH - 1 - Row(245));
    EXPECT_EQ(pic.Image().copy(strip), ref.Image().copy(strip));
    const auto lit = [](QRgb p) { return p != kBlack; };
    EXPECT_GT(CountPixels(ref.Image(), lit, Row(245), kH - 2, 0, Col(5) - 1), 0);  // the clipped label shows
}

TEST_F(DspPicture, OutermostHorizontalLinesLieTenDivisionsFromTheGround) {
    // Offsets near +-128 with the ground near 0 or 255 bring the last of the
    // 21 lines (ground +-320) into the picture; the next would-be line stays
    // dark.
    struct Case {
        int offset;
        int gndOffset;
        int outermost;  // j of the line ground + j * 32 that must show
    };
    const Case cases[] = {
        {-128, 0, -10}, {-128, -40, -10}, {128, -255, 10}, {100, -250, 10}, {-128, -255, 0}, {128, 0, 0},
    };
    const auto onLine = [](QRgb p) { return qRed(p) >= 128 && qGreen(p) >= 128 && qBlue(p) >= 128; };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " GndOffset " << c.gndOffset);
        m.RefChn = 0;
        m.Chn[0].Offset = std::int16_t(c.offset);
        m.GndOffset = c.gndOffset;
        Redraw(896);
        const double top = c.offset - c.gndOffset;
        std::vector<int> want;
        for (int j = -10; j <= 10; ++j) {
            const int r = Row(256 + 32 * j, top);
            if (r >= 0 && r < kH) want.push_back(r);
        }
        ASSERT_FALSE(want.empty());
        const int outer = Row(256 + 32 * c.outermost, top);
        if (c.outermost != 0) {
            EXPECT_NE(std::find(want.begin(), want.end(), outer), want.end());
            const int beyond = Row(256 + 32 * (c.outermost + (c.outermost > 0 ? 1 : -1)), top);
            if (beyond >= 0 && beyond < Row(243)) {
                EXPECT_EQ(At(Col(134 + 16), beyond), kBlack);
            }
        }
        // Every listed row is a line across the whole width; between two
        // vertical lines no other row of the grid area is lit.
        std::vector<int> got;
        for (int r = 0; r < kH; ++r)
            if (CountPixels(pic.Image(), onLine, r, r) == kW) got.push_back(r);
        EXPECT_EQ(got, want);
        for (int r = 0; r < Row(243); ++r) {
            if (std::find(want.begin(), want.end(), r) != want.end()) continue;
            ASSERT_EQ(CountIf([](QRgb p) { return p != kBlack; }, r, r, Col(134) + 1, Col(166) - 1), 0) << "row " << r;
        }
    }
}

TEST_F(DspPicture, MarkerLeftOfThePictureCountsOnFromTheFirstVisibleLine) {
    // x0 = 1030 - 1792 = -762; -762 + 24 * 32 = 6 is the first positive x.
    const std::vector<GridLine> lines = VerticalLines(m, 1792);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().x, 6);
    EXPECT_EQ(lines.front().index, 24);
    EXPECT_EQ(lines.front().label, QStringLiteral("600us"));
    Redraw(1792);
    EXPECT_EQ(At(Col(6), Row(100)), kGrey);
    EXPECT_EQ(At(Col(38), Row(100)), kGrey);
    // No marker anywhere in the grid area.
    const auto yellowish = [](QRgb p) { return qRed(p) == 255 && qGreen(p) == 255 && qBlue(p) != 255; };
    EXPECT_EQ(CountIf(yellowish, 0, Row(243) - 1), 0);
}

TEST_F(DspPicture, MarkerRightOfThePictureLeavesOnlyNegativeLabels) {
    // x0 = 1030: only left-hand lines reach into the picture.
    int visible = 0;
    for (const GridLine& g : VerticalLines(m, 0)) {
        if (g.x < 0 || g.x > 255) continue;
        ++visible;
        EXPECT_LT(g.index, 0);
        EXPECT_TRUE(g.label.startsWith(u'-')) << g.label.toStdString();
    }
    EXPECT_EQ(visible, 8);  // 1030 - 25 * 32 = 230 down to 1030 - 32 * 32 = 6
    Redraw(0);
    EXPECT_EQ(At(Col(230), Row(100)), kGrey);
    EXPECT_EQ(At(Col(6), Row(100)), kGrey);
}

TEST_F(DspPicture, LabelsAcrossTheRangeAndMagnifyTable) {
    struct Case {
        int sweep, ensmall;  // TimeRate is their product
        int divWidth;
        double scale;
        const char* format;
        const char* one;
        const char* minusOne;
        const char* three;
    };
    const Case cases[] = {
        {1, 1, 32, 1000, "0us", "25us", "-25us", "75us"},
        {2, 1, 32, 1000, "0us", "50us", "-50us", "150us"},
        {1, 4, 32, 1000, "0us", "100us", "-100us", "300us"},
        {8, 1, 40, 1, "0.00ms", "0.25ms", "-0.25ms", "0.75ms"},
        {2, 8, 40, 1, "0.00ms", "0.50ms", "-0.50ms", "1.50ms"},
        {4, 8, 40, 1, "0.0ms", "1.0ms", "-1.0ms", "3.0ms"},
        {32, 2, 40, 1, "0ms", "2ms", "-2ms", "6ms"},
        {16, 8, 50, 1, "0ms", "5ms", "-5ms", "15ms"},
        {32, 8, 50, 1, "0ms", "10ms", "-10ms", "30ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "TimeRate " << c.sweep * c.ensmall);
        SetTimeBase(m, c.sweep, c.ensmall, c.divWidth, c.scale, c.format);
        EXPECT_EQ(LabelText(m, 1), QString::fromLatin1(c.one));
        EXPECT_EQ(LabelText(m, -1), QString::fromLatin1(c.minusOne));
        EXPECT_EQ(LabelText(m, 3), QString::fromLatin1(c.three));
        EXPECT_EQ(LabelText(m, 0), FormatNumber(0.0f, m.LabelFormat));
    }
}

TEST_F(DspPicture, EveryRangeAndMagnifySelectionLabelsItsDivisions) {
    // One division's label, by TimeRate = SweepRate * EnsmallRate.
    const std::map<int, std::pair<const char*, const char*>> perDivision = {
        {1, {"25us", "-50us"}},     {2, {"50us", "-100us"}},     {4, {"100us", "-200us"}},
        {8, {"0.25ms", "-0.50ms"}}, {16, {"0.50ms", "-1.00ms"}}, {32, {"1.0ms", "-2.0ms"}},
        {64, {"2ms", "-4ms"}},      {128, {"5ms", "-10ms"}},     {256, {"10ms", "-20ms"}},
    };
    for (int range = 0; range < kRangeCount; ++range)
        for (const MagnifyEntry& mag : kMagnifyEntries) {
            SCOPED_TRACE(testing::Message() << kRangeCaptions[range] << " " << mag.caption);
            m.SweepRate = std::int16_t(1 << range);
            m.EnsmallRate = std::int16_t(mag.ensmall);
            SetTimeDiv(m);
            const auto& want = perDivision.at(m.TimeRate);
            EXPECT_EQ(LabelText(m, 1), QString::fromLatin1(want.first));
            EXPECT_EQ(LabelText(m, -2), QString::fromLatin1(want.second));
            // The drawn grid carries the same labels.
            const std::vector<GridLine> lines = VerticalLines(m, 1030 - 100 * mag.ensmall);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.front().x, 100);
            EXPECT_EQ(lines.front().label, FormatNumber(0.0f, m.LabelFormat));
            EXPECT_EQ(lines[1].label, QString::fromLatin1(want.first));
        }
}

TEST_F(DspPicture, NumberPatterns) {
    struct Case {
        float value;
        const char* pattern;
        const char* text;
    };
    const Case cases[] = {
        {0.25f, "0.00ms", "0.25ms"},
        {-25.0f, "0us", "-25us"},
        {1.0f, "0.0ms", "1.0ms"},
        {0.0f, "0.000", "0.000"},
        {0.0f, "0us", "0us"},
        {1234.5678f, "0.000", "1234.568"},
        {0.125f, "0.00", "0.13"},
        {-0.125f, "0.00", "-0.13"},
        {2.5f, "0", "3"},
        {-0.004f, "0.00ms", "0.00ms"},
        {7.0f, "0.00", "7.00"},
        {-2400.0f, "0us", "-2400us"},
        {0.05f, "0.0ms", "0.1ms"},
        {12.0f, "", "12"},
        {0.5f, "0.0000000000s", "0.5000000000s"},
        {1e20f, "0us", "100000002004087734272us"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " with \"" << c.pattern << "\"");
        EXPECT_EQ(FormatNumber(c.value, QString::fromLatin1(c.pattern)), QString::fromLatin1(c.text));
    }
}

TEST_F(DspPicture, LabelValueIsRoundedToSinglePrecisionFirst) {
    // 1.00000004 ms is 1 in single precision: eight decimals show the rounding.
    SetTimeBase(m, 1, 1, 1, 1280.0 * 1.00000004, "0.00000000ms");
    EXPECT_EQ(LabelText(m, 1), QStringLiteral("1.00000000ms"));
}

TEST_F(DspPicture, DecimalPointIsAPointInAnyLocale) {
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const char* c = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    SetTimeBase(m, 8, 1, 40, 1, "0.00ms");
    EXPECT_EQ(LabelText(m, -3), QStringLiteral("-0.75ms"));
    if (c) std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(saved);
}

TEST_F(DspPicture, LabelsAreDrawnInTheStripBelowTheLines) {
    m.TextColor = qRgb(0, 255, 255);  // a colour nothing else uses
    Redraw(896);
    const auto text = [](QRgb p) { return qRed(p) == 0 && qBlue(p) > 0; };
    const int stripTop = Row(245);
    EXPECT_GT(CountIf(text, stripTop, kH - 1, Col(134 - 5), Col(134 + 20)), 5);
    // Text only there.
    EXPECT_EQ(CountIf(text, 0, stripTop - 1), 0);
    // With no line inside the picture there is no label either.
    m.DivWidth = 400;
    Redraw(1030);
    EXPECT_EQ(CountIf(text), 0);
}

TEST_F(DspPicture, GroundMarkerIsGreyOverYellowAndFollowsTheReferenceChannel) {
    struct Case {
        int refChn;
        int offsets[3];
        int gndOffset;
    };
    const Case cases[] = {
        {0, {0, 0, 0}, 0},       {0, {20, 0, 0}, -100},  // top 120: 136/257 of the height
        {1, {20, -30, 0}, -100}, {2, {0, 0, 64}, -2},   {1, {0, 128, 0}, -128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "RefChn " << c.refChn << " GndOffset " << c.gndOffset);
        m.RefChn = std::int16_t(c.refChn);
        for (int i = 0; i < 3; ++i) m.Chn[i].Offset = std::int16_t(c.offsets[i]);
        m.GndOffset = c.gndOffset;
        Redraw(896);
        const double top = c.offsets[c.refChn] - c.gndOffset;
        const int col = Col(134 + 16);  // between two vertical lines
        const int ground = Row(256, top);
        ASSERT_GE(ground, 0);
        ASSERT_LT(ground, kH);
        EXPECT_EQ(At(col, ground), kGreyOnYellow);
        if (ground + 3 < kH) {
            EXPECT_EQ(At(col, ground + 3), kBlack);
        }
        const int above = Row(256 - 32, top);
        if (above >= 0) {
            EXPECT_EQ(At(col, above), kGrey);
        }
        const int below = Row(256 + 32, top);
        if (below < kH) {
            EXPECT_EQ(At(col, below), kGrey);
        }
    }
    EXPECT_EQ(Row(256, 120), 133);  // 136 / 257 of 252 rows
}

TEST_F(DspPicture, TraceSitsAtItsSampleValueMovedByItsOffset) {
    struct Case {
        unsigned char sample;
        int offset;
    };
    for (const Case c : {Case{50, 0}, Case{50, 40}, Case{50, -40}, Case{200, 128}, Case{0, -128}, Case{255, 0},
                         Case{0, 0}, Case{100, 100}}) {
        SCOPED_TRACE(testing::Message() << "sample " << int(c.sample) << " offset " << c.offset);
        ChnData rec;
        rec.Buf = Samples(c.sample);
        rec.Valid = true;
        rec.Color = qRgb(255, 128, 128);
        rec.Offset = std::int16_t(c.offset);
        pic.Cls();
        DrawWave(pic, rec);
        const int row = Row(255.0 - c.sample, c.offset);
        const int onRow = row >= 0 && row < kH ? CountColour(kCh2, row, row) : 0;
        const int elsewhere = CountColour(kCh2) - onRow;
        if (row >= 0 && row < kH) {
            EXPECT_EQ(onRow, kW);  // across the whole width, the last segment to the right edge
        }
        EXPECT_EQ(elsewhere, 0);
        // The scale is back at rest.
        EXPECT_EQ(pic.ScaleTop(), 0.0);
        EXPECT_EQ(pic.ScaleHeight(), 257.0);
        EXPECT_EQ(pic.ScaleWidth(), 255.0);
    }
    EXPECT_EQ(Row(255.0 - 255), 0);  // 255 touches the top edge
    EXPECT_EQ(Row(255.0), 250);      // 0 lies two units above the bottom
}

TEST_F(DspPicture, TraceFollowsEverySample) {
    ChnData rec;
    rec.Buf = Samples(0);
    for (int k = 0; k < 256; ++k) rec.Buf[k] = char(k);
    rec.Valid = true;
    rec.Color = qRgb(128, 255, 128);
    pic.Cls();
    DrawWave(pic, rec);
    for (int k : {8, 37, 128, 200, 246, 250, 252, 253, 254}) {
        SCOPED_TRACE(k);
        const int row = Row(255.0 - k);
        EXPECT_EQ(At(Col(k), row), kCh3);
        if (row - 6 >= 0) {
            EXPECT_EQ(At(Col(k), row - 6), kBlack);
        }
        EXPECT_EQ(At(Col(k), row + 6), kBlack);
    }
    // Sample 255 lies on the right edge itself (x 255 is the first pixel past
    // the image); the segment from 254 reaches the last column at the top.
    EXPECT_EQ(Col(255), kW);
    EXPECT_EQ(At(kW - 1, Row(0.0)), kCh3);
    EXPECT_EQ(CountIf([](QRgb p) { return p == kCh3; }, 0, kH - 1, kW - 1, kW - 1), 1);
}

TEST_F(DspPicture, EverySampleShowsInItsColumn) {
    // A flat trace at 50 with one sample at 200, moved across all 256 places:
    // the raised sample stands in its own column, the last one in the
    // segment that runs from sample 254 out of the right edge.
    const auto trace = [](QRgb p) { return p == kCh2; };
    const int flatRow = Row(255.0 - 50);
    const int peakRow = Row(255.0 - 200);
    for (int k = 0; k < 256; ++k) {
        SCOPED_TRACE(testing::Message() << "raised sample " << k);
        ChnData rec;
        rec.Buf = Samples(50);
        rec.Buf[k] = char(200);
        rec.Valid = true;
        rec.Color = qRgb(255, 128, 128);
        pic.Cls();
        DrawWave(pic, rec);
        if (Col(k) < kW) {
            ASSERT_EQ(At(Col(k), peakRow), kCh2);
            ASSERT_EQ(CountIf(trace, 0, peakRow - 1), 0);
            for (int j : {k - 2, k + 2}) {
                if (j >= 0 && Col(j) < kW) {
                    ASSERT_EQ(At(Col(j), flatRow), kCh2) << "neighbour " << j;
                }
            }
        } else {
            // Only the rising part of the last segment is in the picture.
            ASSERT_GT(CountIf(trace, peakRow + 1, flatRow - 1, kW - 1, kW - 1), 0);
            ASSERT_EQ(At(kW - 1, flatRow), kBlack);
            ASSERT_EQ(At(Col(253), flatRow), kCh2);
        }
    }
}

TEST_F(DspPicture, LastSegmentRunsFromSample254ToTheRightEdge) {
    // Samples 254 and 255 level with each other and apart from the rest: the
    // last column holds exactly one trace pixel, on their row.
    struct Case {
        unsigned char rest, last;
    };
    for (const Case c : {Case{50, 200}, Case{200, 50}, Case{0, 255}, Case{255, 0}}) {
        SCOPED_TRACE(testing::Message() << "rest " << int(c.rest) << " last two " << int(c.last));
        ChnData rec;
        rec.Buf = Samples(c.rest);
        rec.Buf[254] = char(c.last);
        rec.Buf[255] = char(c.last);
        rec.Valid = true;
        rec.Color = qRgb(128, 255, 128);
        pic.Cls();
        DrawWave(pic, rec);
        const auto trace = [](QRgb p) { return p == kCh3; };
        EXPECT_EQ(At(kW - 1, Row(255.0 - c.last)), kCh3);
        EXPECT_EQ(CountIf(trace, 0, kH - 1, kW - 1, kW - 1), 1);
        EXPECT_EQ(At(Col(254), Row(255.0 - c.last)), kCh3);
    }
}

TEST_F(DspPicture, ChannelColoursMergeByOr) {
    m.Chn[0].Buf = Samples(40);
    m.Chn[1].Buf = Samples(120);
    m.Chn[2].Buf = Samples(120);
    for (int i = 0; i < 3; ++i) m.Chn[i].Valid = true;
    Redraw(896, {true, true, true});
    const int col = Col(134 + 16);
    EXPECT_EQ(At(col, Row(255 - 120)), kGreyOnYellow);  // CH2 | CH3 = 255,255,128
    EXPECT_EQ(At(col, Row(255 - 40)), kCh1);
    // White stays white over the grid; CH2 over grey keeps CH2's colour.
    m.Chn[0].Buf = Samples(255 - 32 * 4);  // on a grey horizontal line
    m.Chn[2].Valid = false;
    Redraw(896, {true, true, true});
    EXPECT_EQ(At(col, Row(255 - 127)), kCh1);
    EXPECT_EQ(At(Col(134), Row(255 - 120)), kGreyOnYellow | kCh2);
    EXPECT_EQ(CountColour(kCh3), 0);
}

TEST_F(DspPicture, OnlyCheckedChannelsWithAFrameAreDrawn) {
    m.Chn[1].Buf = Samples(90);
    m.Chn[1].Valid = true;
    // Received but unchecked: not drawn.
    Redraw(896, {true, false, true});
    EXPECT_EQ(CountColour(kCh2), 0);
    // Checked but never received: not drawn either.
    EXPECT_EQ(CountColour(kCh3), 0);
    // Checked again: its stored frame shows at the next redraw.
    Redraw(896, {false, true, false});
    EXPECT_GT(CountColour(kCh2), kW / 2);
}

TEST_F(DspPicture, ARecordWithoutAFrameLeavesPictureAndScaleAlone) {
    ChnData rec;
    rec.Color = qRgb(255, 128, 128);
    rec.Buf = Samples(50);  // bytes, but not marked valid
    pic.Cls();
    pic.SetScaleTop(7.0);
    DrawWave(pic, rec);
    EXPECT_EQ(pic.ScaleTop(), 7.0);
    rec.Buf.clear();
    rec.Valid = true;  // valid but holding no frame: nothing read, nothing drawn
    DrawWave(pic, rec);
    EXPECT_EQ(CountColour(kBlack), kW * kH);
    pic.SetScaleTop(0.0);
}

TEST_F(DspPicture, NothingIsDrawnBeforeTheTimeBaseIsSet) {
    ModDef fresh;  // program start: EnsmallRate and DivWidth are 0
    pic.SetBackColor(qRgb(0, 0, 0));
    pic.Cls();
    pic.SetForeColor(qRgb(10, 20, 30));
    pic.Line(0, 10, 255, 10);
    const QImage before = pic.Image().copy();
    RedrawPicture(pic, fresh, 896, {true, true, true});
    DrawGrid(pic, fresh, 896);
    EXPECT_EQ(pic.Image(), before);
    EXPECT_TRUE(VerticalLines(fresh, 896).empty());
}

TEST_F(DspPicture, IntakeRedrawsTheWholePictureForEachFrame) {
    MemoryPort port;
    port.inputLen = FrameIntake::kFramed;
    std::array<bool, 3> checked{true, false, false};
    FrameIntake intake(m, port, [&] { RedrawPicture(pic, m, 896, checked); });
    QByteArray f0 = Samples(30);
    f0[258] = 0;
    QByteArray f1 = Samples(90);
    f1[258] = 1;
    port.rx = f0;
    intake.OnComm();
    EXPECT_GT(CountColour(kCh1), kW / 2);
    // A frame of the unchecked CH2: stored, picture redrawn with CH1 only.
    pic.Cls();
    port.rx = f1;
    intake.OnComm();
    EXPECT_TRUE(m.Chn[1].Valid);
    EXPECT_EQ(CountColour(kCh2), 0);
    EXPECT_GT(CountColour(kCh1), kW / 2);
    EXPECT_GT(CountColour(kGrey), 100);
}

}  // namespace
