// What the measurements strip says and where the overlays' lines stand,
// worked out from stored frames and the window's settings: rows for the
// checked channels in their colours, probe factors, the trigger state with
// its level in volts, the cursors' readings on the reference channel, and
// the picking and moving of a cursor.
#include "Calibration.h"
#include "Legend.h"
#include "ModDef.h"
#include "Readout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

constexpr double kStep = 3.3 / 256.0;

// A frame of a sine of `amp` steps around `ground` with `periods` whole
// periods in the window, rising through the ground at sample `rise0`.
QByteArray SineFrame(int chn, int ground, double amp, double periods, double rise0 = 0.0) {
    QByteArray f(ModDef::kFrameLen, '\0');
    for (int k = 0; k < 256; ++k) {
        const double ph = 2.0 * std::numbers::pi * (k - rise0) * periods / 256.0;
        f[k] = char(std::lround(ground + amp * std::sin(ph)));
    }
    f[258] = char(chn);
    f[259] = char(ground);
    f[266] = 100;
    return f;
}

// Start-up settings: "0.5ms/DIV" (row 1), "X  4", position 768, CH1 only.
PanelState StartUp() {
    PanelState s;
    s.channels = {true, false, false};
    s.trgChn = 0;
    s.rising = true;
    s.trgLevel = 128;
    s.position = 768;
    s.sweep = 1;
    s.ensmall = 2;
    s.divWidth = 32;
    return s;
}

class Readouts : public ::testing::Test {
protected:
    void SetUp() override { m.InitDef(); }
    void Store(int chn, const QByteArray& frame) {
        m.Chn[std::size_t(chn)].Buf = frame;
        m.Chn[std::size_t(chn)].Valid = true;
        m.MeasGnd = std::uint8_t(frame[259]);
    }
    ModDef m;
};

TEST_F(Readouts, OneRowPerCheckedChannelInItsColour) {
    Store(0, SineFrame(0, 128, 77, 4));
    Store(2, SineFrame(2, 120, 40, 8));
    struct Case {
        std::array<bool, 3> checked;
        std::vector<int> rows;
    };
    const Case cases[] = {
        {{true, false, false}, {0}},
        {{true, true, true}, {0, 1, 2}},
        {{false, false, true}, {2}},
        {{false, false, false}, {}},
    };
    for (const Case& c : cases) {
        PanelState s = StartUp();
        s.channels = c.checked;
        const Readout r = MakeReadout(m, s);
        ASSERT_EQ(r.channels.size(), c.rows.size());
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            const ChannelReadout& row = r.channels[i];
            const QString line = ChannelLine(r, row);
            EXPECT_EQ(row.chn, c.rows[i]);
            EXPECT_EQ(row.color, m.Chn[std::size_t(c.rows[i])].Color);
            EXPECT_TRUE(line.startsWith(QStringLiteral("CH%1  ").arg(c.rows[i] + 1))) << line.toStdString();
            EXPECT_TRUE(line.contains(QStringLiteral("413 mV/div"))) << line.toStdString();
            // The same row as the strip's table: one cell under each head.
            ASSERT_EQ(row.cells.size(), ChannelReadout::Heads().size());
            EXPECT_EQ(row.cells[0], QStringLiteral("CH%1").arg(c.rows[i] + 1));
            EXPECT_EQ(row.cells[1 + kReadingCount], QStringLiteral("413 mV"));
            // The line holds the readings as the measurement itself names them.
            EXPECT_EQ(line, QStringLiteral("CH%1  ").arg(c.rows[i] + 1) + MeasurementText(row.m) +
                                QStringLiteral("  |  413 mV/div  102 \u00b5s/div"));
            if (!row.m.valid) continue;  // CH2: no frame (below)
            EXPECT_EQ(row.cells.back(), QString());
            EXPECT_TRUE(line.contains(QStringLiteral("Vpp ") + row.cells[1])) << line.toStdString();
            // 32 units of 3.2 us at "0.5ms/DIV" with "X  4".
            EXPECT_TRUE(line.contains(QStringLiteral("102 \u00b5s/div"))) << line.toStdString();
        }
    }
    // A wave symmetric about its ground has a mean of exactly nothing, not a
    // rounding residue with a small prefix.
    const Readout start = MakeReadout(m, StartUp());
    EXPECT_TRUE(ChannelLine(start, start.channels[0]).contains(QStringLiteral("Vmean 0.00 V  ")));
    // A checked channel that never had a frame has its row, with nothing
    // measured.
    PanelState s = StartUp();
    s.channels = {false, true, false};
    const Readout r = MakeReadout(m, s);
    ASSERT_EQ(r.channels.size(), 1u);
    EXPECT_FALSE(r.channels[0].m.valid);
    EXPECT_TRUE(ChannelLine(r, r.channels[0]).contains(QStringLiteral("no frame")));
    ASSERT_EQ(r.channels[0].cells.size(), ChannelReadout::Heads().size());
    EXPECT_EQ(r.channels[0].cells[1], NotDefinedText());
    EXPECT_EQ(r.channels[0].cells.back(), QStringLiteral("no frame"));
    // A clipped channel says so in its last cell.
    QByteArray rail = SineFrame(1, 128, 100, 4);
    rail[10] = char(255);
    Store(1, rail);
    EXPECT_EQ(MakeReadout(m, s).channels[0].cells.back(), QStringLiteral("clipped"));
}

TEST_F(Readouts, MeasuresEachChannelFromItsOwnFrameGroundAndProbe) {
    Store(0, SineFrame(0, 128, 77, 4));
    Store(1, SineFrame(1, 100, 30, 10));
    m.MeasGnd = 60;  // the last frame's ground is another channel's business
    PanelState s = StartUp();
    s.channels = {true, true, false};
    s.probe = {1.0, 10.0, 1.0};
    const Readout r = MakeReadout(m, s);
    ASSERT_EQ(r.channels.size(), 2u);
    const Measurement& a = r.channels[0].m;
    const Measurement& b = r.channels[1].m;
    EXPECT_NEAR(a.vpp, 154 * kStep, 1.5 * kStep);
    EXPECT_NEAR(b.vpp, 10 * 60 * kStep, 10 * 1.5 * kStep);
    ASSERT_TRUE(a.vmean && b.vmean && a.period && b.period);
    EXPECT_NEAR(*a.vmean, 0.0, 1.5 * kStep);
    EXPECT_NEAR(*b.vmean, 0.0, 10 * 1.5 * kStep);
    // True time: 3.2 us per unit at "0.5ms/DIV", "X  4".
    EXPECT_NEAR(*a.period, 64 * 3.2e-6, 3.2e-6);
    EXPECT_NEAR(*b.period, 25.6 * 3.2e-6, 3.2e-6);
    EXPECT_DOUBLE_EQ(r.channels[1].voltsPerDiv, 32 * 10 * kStep);
    EXPECT_DOUBLE_EQ(r.timePerDiv, 32 * 3.2e-6);
    // A probe factor outside what the menu accepts reads as x1.
    s.probe = {0.0, std::nan(""), 1.0};
    const Readout bad = MakeReadout(m, s);
    EXPECT_DOUBLE_EQ(bad.channels[0].m.vpp, a.vpp);
    EXPECT_DOUBLE_EQ(bad.channels[1].m.vpp, b.vpp / 10.0);
}

TEST_F(Readouts, TriggerStateAndLevelOfTheTriggerChannel) {
    // Trigger sample at unit 128 with the start-up settings, marker at 131.
    Store(0, SineFrame(0, 128, 77, 4, 60.0));   // rising at 60, 124, 188: no edge there
    Store(1, SineFrame(1, 128, 77, 4, 129.0));  // rising right after the trigger sample
    struct Case {
        const char* name;
        int trgChn;
        bool rising, hold;
        int level;
        double probe;
        QString text;
    };
    const Case cases[] = {
        {"edge of CH2", 1, true, false, 128, 1.0, QStringLiteral("Trig'd  CH2 rising  level 0.00 V")},
        {"CH1 without an edge", 0, true, false, 128, 1.0, QStringLiteral("Auto  CH1 rising  level 0.00 V")},
        {"wrong way", 1, false, false, 128, 1.0, QStringLiteral("Auto  CH2 falling  level 0.00 V")},
        {"held", 1, true, true, 128, 1.0, QStringLiteral("Hold  CH2 rising  level 0.00 V")},
        {"level in volts", 1, true, false, 160, 1.0, QStringLiteral("Auto  CH2 rising  level 413 mV")},
        {"with the probe", 1, true, false, 96, 10.0, QStringLiteral("Auto  CH2 rising  level -4.13 V")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanelState s = StartUp();
        s.trgChn = c.trgChn;
        s.rising = c.rising;
        s.hold = c.hold;
        s.trgLevel = c.level;
        s.probe[std::size_t(c.trgChn)] = c.probe;
        EXPECT_EQ(MakeReadout(m, s).trigger.text, c.text);
    }
    // The trigger place off the window.
    PanelState s = StartUp();
    s.trgChn = 1;
    s.position = 0;
    s.ensmall = 1;
    EXPECT_EQ(MakeReadout(m, s).trigger.state, TrigState::OffScreen);
    // No frame of the trigger channel: nothing to judge.
    s = StartUp();
    s.trgChn = 2;
    EXPECT_EQ(MakeReadout(m, s).trigger.state, TrigState::OffScreen);
}

TEST_F(Readouts, CursorsReadTimeFromTheMarkerAndVoltsOfTheReferenceChannel) {
    Store(1, SineFrame(1, 100, 50, 4));
    m.RefChn = 1;
    PanelState s = StartUp();
    s.probe = {1.0, 10.0, 1.0};
    CursorSet c;
    // The marker stands at unit (1030 - 768) / 2 = 131.
    c.t = {131.0, 171.0};
    c.v = {100.0, 132.0};
    const CursorReadout r = MakeCursorReadout(m, s, c);
    EXPECT_NEAR(r.t[0], 0.0, 1e-15);
    EXPECT_NEAR(r.t[1], 40 * 3.2e-6, 1e-15);
    EXPECT_NEAR(r.dt, 128e-6, 1e-15);
    ASSERT_TRUE(r.inverseDt && r.v && r.dv);
    EXPECT_NEAR(*r.inverseDt, 7812.5, 1e-6);
    EXPECT_NEAR((*r.v)[0], 0.0, 1e-12);
    EXPECT_NEAR((*r.v)[1], 32 * 10 * kStep, 1e-12);
    EXPECT_NEAR(*r.dv, 4.125, 1e-12);
    EXPECT_EQ(r.text, QStringLiteral("Cursors CH2  t1 0.00 s  t2 128 \u00b5s  \u0394t 128 \u00b5s  1/\u0394t 7.81 kHz  "
                                     "V1 0.00 V  V2 4.13 V  \u0394V 4.13 V"));

    // Cursors swapped: a negative time difference, the same frequency.
    std::swap(c.t[0], c.t[1]);
    const CursorReadout sw = MakeCursorReadout(m, s, c);
    EXPECT_NEAR(sw.dt, -128e-6, 1e-15);
    ASSERT_TRUE(sw.inverseDt);
    EXPECT_NEAR(*sw.inverseDt, 7812.5, 1e-6);

    // Cursors on one place, and a reference channel without a frame.
    c.t = {50.0, 50.0};
    m.RefChn = 2;
    const CursorReadout none = MakeCursorReadout(m, s, c);
    EXPECT_FALSE(none.inverseDt || none.v || none.dv);
    EXPECT_EQ(none.text.count(NotDefinedText()), 4) << none.text.toStdString();
}

TEST_F(Readouts, OverlayLinesFollowTheTraceTheyMark) {
    PanelState s = StartUp();
    // Nothing received yet: no ground, no trigger line.
    EXPECT_FALSE(TriggerLevelY(m, s));
    Store(0, SineFrame(0, 120, 50, 4));
    struct Case {
        int level, offset;
        double y;
    };
    // Threshold level - 128 + ground, drawn at 255 - threshold - offset.
    const Case cases[] = {{128, 0, 135.0}, {160, 0, 103.0}, {128, 20, 115.0}, {0, -128, 391.0}};
    for (const Case& c : cases) {
        s.trgLevel = c.level;
        m.Chn[0].Offset = std::int16_t(c.offset);
        const auto y = TriggerLevelY(m, s);
        ASSERT_TRUE(y);
        EXPECT_DOUBLE_EQ(*y, c.y) << c.level << " " << c.offset;
    }
    // A trigger channel with no frame of its own takes the last ground.
    s.trgChn = 2;
    s.trgLevel = 128;
    m.MeasGnd = 90;
    EXPECT_DOUBLE_EQ(*TriggerLevelY(m, s), 165.0);

    // Voltage cursors are levels of the reference channel's trace.
    m.RefChn = 0;
    m.Chn[0].Offset = 30;
    EXPECT_DOUBLE_EQ(CursorY(m, 100.0), 125.0);
    EXPECT_DOUBLE_EQ(CursorLevel(m, 125.0), 100.0);
}

TEST_F(Readouts, ShiftClickPicksTheNearestCursorAndMovesItInsideThePicture) {
    CursorSet c;
    c.t = {64.0, 192.0};
    c.v = {96.0, 160.0};  // y 159 and 95 with offset 0
    struct Case {
        double x, y;
        CursorLine nearest;
    };
    const Case cases[] = {
        {70.0, 10.0, CursorLine::T1},  {185.0, 10.0, CursorLine::T2},  {128.0, 150.0, CursorLine::V1},
        {128.0, 90.0, CursorLine::V2}, {128.0, 127.0, CursorLine::V1},  // 32 to either voltage cursor, 64 to either time cursor: the first
    };
    for (const Case& k : cases) EXPECT_EQ(NearestCursor(m, c, k.x, k.y), k.nearest) << k.x << "," << k.y;

    MoveCursor(m, c, CursorLine::T2, 300.0, 0.0);
    EXPECT_DOUBLE_EQ(c.t[1], 255.0);
    MoveCursor(m, c, CursorLine::T1, -3.0, 0.0);
    EXPECT_DOUBLE_EQ(c.t[0], 0.0);
    m.Chn[0].Offset = 10;
    MoveCursor(m, c, CursorLine::V1, 0.0, 145.0);
    EXPECT_DOUBLE_EQ(c.v[0], 100.0);
    MoveCursor(m, c, CursorLine::V2, 0.0, -50.0);
    EXPECT_DOUBLE_EQ(c.v[1], 245.0);
    // A point that is no number moves nothing.
    const CursorSet before = c;
    MoveCursor(m, c, CursorLine::V2, std::nan(""), 10.0);
    EXPECT_EQ(c.v, before.v);
    EXPECT_EQ(c.t, before.t);
}

}  // namespace

namespace {

// The legend under a saved picture, line by line: the shown channels' scales
// and probes in their colours, the true time per division, the trigger, the
// strip's readings as the strip words them, the date and port.
TEST_F(Readouts, TheLegendSaysScalesTriggerReadingsDateAndPort) {
    Store(0, SineFrame(0, 128, 70, 4));
    Store(2, SineFrame(2, 128, 40, 0.8, 30));
    PanelState s = StartUp();
    s.channels = {true, false, true};
    s.probe = {1.0, 1.0, 10.0};
    s.trgChn = 2;
    s.rising = false;
    s.trgLevel = 138;
    s.rangeCaption = QStringLiteral("0.5ms/DIV");
    s.magnifyCaption = QStringLiteral("X  4");
    const QDateTime when(QDate(2026, 12, 22), QTime(6, 0, 0));
    const std::vector<LegendLine> lines = LegendLines(m, s, std::nullopt, when, QStringLiteral("/dev/ttyUSB0"));
    const auto plain = [](const LegendLine& l) { return QString(l.text).replace(QChar(0x00a0), QLatin1Char(' ')); };
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(plain(lines[0]), QStringLiteral("CH1  413 mV/div  probe x1"));
    EXPECT_EQ(plain(lines[1]), QStringLiteral("CH3  4.13 V/div  probe x10"));
    EXPECT_TRUE(lines[0].swatch && lines[1].swatch);
    EXPECT_EQ(lines[0].color, 0xffffffffu);
    EXPECT_EQ(lines[1].color, 0xff80ff80u);
    // 32 units of 3.2 us: 102 us, not the grid's 100us.
    EXPECT_EQ(plain(lines[2]), QStringLiteral("Time 102 \u00b5s/div  Range 0.5ms/DIV  Magnify X  4"));
    const Readout r = MakeReadout(m, s);
    EXPECT_EQ(plain(lines[3]), QStringLiteral("Trigger CH3 falling  level ") +
                                   FormatReading(10 * 10 * kStep, QStringLiteral("V")) + QStringLiteral("  ") +
                                   TrigStateText(r.trigger.state));
    // The readings as the strip shows them, cell by cell.
    for (int row = 0; row < 2; ++row) {
        const ChannelReadout& c = r.channels[std::size_t(row)];
        QStringList want{c.cells[0]};
        for (int i = 0; i < kReadingCount; ++i) want << MeasurementNames()[i] + QLatin1Char(' ') + c.cells[1 + i];
        EXPECT_EQ(plain(lines[std::size_t(4 + row)]), want.join(QStringLiteral("  "))) << row;
        EXPECT_EQ(lines[std::size_t(4 + row)].color, c.color | 0xff000000u);
    }
    EXPECT_TRUE(plain(lines[5]).contains(QStringLiteral("T > "))) << plain(lines[5]).toStdString();
    EXPECT_EQ(plain(lines[6]), QStringLiteral("Saved 2026-12-22 06:00:00  port /dev/ttyUSB0"));
    // A wrapped line breaks between items only.
    EXPECT_FALSE(lines[4].text.contains(QStringLiteral("Vpp 1"))) << "a name and its value may be wrapped apart";

    // The cursors' line when they are shown.
    const CursorReadout cur = MakeCursorReadout(m, s, CursorSet{});
    const std::vector<LegendLine> with = LegendLines(m, s, cur, when, QStringLiteral("COM3"));
    ASSERT_EQ(with.size(), 8u);
    EXPECT_EQ(plain(with[6]), cur.text);
}

}  // namespace
