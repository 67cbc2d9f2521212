// Calibration, measurements and trigger state on made-up frames: sines,
// squares of several duty cycles, triangles, DC, a clipped wave and noise,
// from 1.5 to 20 periods in the window, against the values of the ideal wave.
#include "Calibration.h"
#include "Measurements.h"
#include "TriggerState.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <tuple>
#include <vector>

namespace {

constexpr double kStep = 3.3 / 256.0;
constexpr double kLevelTol = 1.5 * kStep;  // 1.5 quantisation steps

enum class Wave { Sine, Square, Triangle, Dc, Noise };

struct Shape {
    const char* name;
    Wave wave;
    double periods;    // in the 256-sample window
    double amplitude;  // steps, peak around the middle
    double dc;         // steps of the middle above ground
    double duty;       // square: fraction of the period high
    double phase;      // fraction of a period at sample 0
    int ground;
};

// The ideal wave at sample k, in steps above ground; cosine-like shapes start
// at their peak with phase 0.
double Ideal(const Shape& s, double k) {
    const double t = k * s.periods / 256.0 + s.phase;
    const double f = t - std::floor(t);
    switch (s.wave) {
        case Wave::Sine: return s.dc + s.amplitude * std::cos(2.0 * std::numbers::pi * t);
        case Wave::Square: return s.dc + (f < s.duty ? s.amplitude : -s.amplitude);
        case Wave::Triangle: return s.dc + s.amplitude * (f < 0.5 ? 1.0 - 4.0 * f : 4.0 * f - 3.0);
        case Wave::Dc:
        case Wave::Noise: break;
    }
    return s.dc;
}

// The frame's samples: the ideal wave quantised and clipped to 0..255 as the
// converter does; noise from a fixed linear congruential sequence, uniform in
// +-amplitude.
std::vector<std::uint8_t> Samples(const Shape& s) {
    std::vector<std::uint8_t> v(256);
    std::uint32_t seed = 12345;
    for (int k = 0; k < 256; ++k) {
        double x = Ideal(s, k);
        if (s.wave == Wave::Noise) {
            seed = seed * 1664525u + 1013904223u;
            x += s.amplitude * (double(seed >> 8) / double(1u << 24) * 2.0 - 1.0);
        }
        v[std::size_t(k)] = std::uint8_t(std::clamp(std::lround(s.ground + x), 0L, 255L));
    }
    return v;
}

struct Expected {
    double vmax, vmin, vmean, vrms;  // steps above ground
};

Expected ExpectedLevels(const Shape& s) {
    const double a = s.amplitude, d = s.dc;
    switch (s.wave) {
        case Wave::Sine: return {d + a, d - a, d, std::sqrt(d * d + a * a / 2.0)};
        case Wave::Square: {
            const double hi = d + a, lo = d - a;
            return {hi, lo, s.duty * hi + (1 - s.duty) * lo, std::sqrt(s.duty * hi * hi + (1 - s.duty) * lo * lo)};
        }
        case Wave::Triangle: return {d + a, d - a, d, std::sqrt(d * d + a * a / 3.0)};
        case Wave::Dc: return {d, d, d, std::fabs(d)};
        case Wave::Noise: return {d + a, d - a, d, std::sqrt(d * d + a * a / 3.0)};
    }
    return {};
}

const Shape kPeriodic[] = {
    {"sine 1.5", Wave::Sine, 1.5, 90, 0, 0, 0.1, 128},
    {"sine 3.3", Wave::Sine, 3.3, 77, 0, 0, 0.0, 128},
    {"sine 7 offset", Wave::Sine, 7.0, 40, 30, 0, 0.37, 120},
    {"sine 20", Wave::Sine, 20.0, 60, -10, 0, 0.0, 128},
    {"square 25%", Wave::Square, 4.0, 60, 0, 0.25, 0.6, 128},
    {"square 50%", Wave::Square, 10.0, 50, 10, 0.50, 0.2, 128},
    {"square 75%", Wave::Square, 2.5, 70, -5, 0.75, 0.9, 140},
    {"square 25% x20", Wave::Square, 20.0, 40, 0, 0.25, 0.1, 128},
    {"triangle 1.5", Wave::Triangle, 1.5, 100, 0, 0, 0.2, 128},
    {"triangle 12", Wave::Triangle, 12.0, 64, 20, 0, 0.0, 100},
};

TEST(Measure, PeriodicWavesGiveLevelsFrequencyAndDuty) {
    constexpr double kRow = 12.8e-6;  // 0.5ms/DIV at "X  1"
    for (const Shape& s : kPeriodic) {
        SCOPED_TRACE(s.name);
        const auto samples = Samples(s);
        const Measurement m = Measure(samples, s.ground, 1.0, kRow);
        const Expected e = ExpectedLevels(s);
        ASSERT_TRUE(m.valid);
        EXPECT_FALSE(m.clipped);
        EXPECT_NEAR(m.vmax, e.vmax * kStep, kLevelTol);
        EXPECT_NEAR(m.vmin, e.vmin * kStep, kLevelTol);
        EXPECT_NEAR(m.vpp, (e.vmax - e.vmin) * kStep, kLevelTol);
        ASSERT_TRUE(m.vmean && m.vrms && m.period && m.frequency && m.duty);
        EXPECT_NEAR(*m.vmean, e.vmean * kStep, kLevelTol);
        EXPECT_NEAR(*m.vrms, e.vrms * kStep, kLevelTol);
        // Every edge is placed within half a sample, so a period measured over
        // n whole periods is within one sample of n periods, and the time
        // high in each period within one sample.
        const double perUnits = 256.0 / s.periods;
        // Between like edges a window of p periods holds p - 1 to p whole ones
        // (one fewer when an edge falls right at its end).
        EXPECT_GE(m.wholePeriods, int(std::ceil(s.periods)) - 2);
        EXPECT_LE(m.wholePeriods, int(std::floor(s.periods)));
        const double spanUnits = m.wholePeriods * perUnits;
        EXPECT_NEAR(*m.period, perUnits * kRow, kRow / spanUnits * perUnits);
        EXPECT_NEAR(*m.frequency * perUnits * kRow, 1.0, 1.0 / spanUnits);
        const double duty = s.wave == Wave::Square ? s.duty : 0.5;
        EXPECT_NEAR(*m.duty, duty, 1.0 / perUnits);
    }
}

TEST(Measure, ScalesWithTheProbeFactorAndTheRowPeriod) {
    const Shape s{"sine", Wave::Sine, 5.0, 77, 0, 0, 0.0, 128};
    const auto samples = Samples(s);
    const Measurement x1 = Measure(samples, s.ground, 1.0, 1.6e-6);
    const Measurement x10 = Measure(samples, s.ground, 10.0, 3.2e-6);
    ASSERT_TRUE(x1.period && x10.period);
    EXPECT_NEAR(x10.vpp, 10.0 * x1.vpp, 1e-12);
    EXPECT_NEAR(*x10.vrms, 10.0 * *x1.vrms, 1e-12);
    EXPECT_NEAR(*x10.period, 2.0 * *x1.period, 1e-15);
    EXPECT_NEAR(*x10.duty, *x1.duty, 1e-12);
}

TEST(Measure, WithoutAWholePeriodOnlyTheLevelsAreDefined) {
    const Shape cases[] = {
        {"0.8 periods", Wave::Sine, 0.8, 80, 0, 0, 0.3, 128},
        {"one edge", Wave::Square, 0.6, 50, 0, 0.5, 0.75, 128},
    };
    for (const Shape& s : cases) {
        SCOPED_TRACE(s.name);
        const Measurement m = Measure(Samples(s), s.ground, 1.0, 1e-6);
        ASSERT_TRUE(m.valid);
        EXPECT_GT(m.vpp, 50 * kStep);
        EXPECT_EQ(m.wholePeriods, 0);
        EXPECT_FALSE(m.period || m.frequency || m.duty || m.vmean || m.vrms);
        // The period and frequency say what the crossings tell: bounds.
        ASSERT_TRUE(m.periodAbove);
        const QStringList cells = MeasurementCells(m);
        EXPECT_EQ(cells[6], QStringLiteral("> ") + FormatReading(*m.periodAbove, QStringLiteral("s")));
        EXPECT_EQ(cells[5], QStringLiteral("< ") + FormatReading(1.0 / *m.periodAbove, QStringLiteral("Hz")));
        const QString text = MeasurementText(m);
        EXPECT_EQ(text.count(NotDefinedText()), 3) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("T > "))) << text.toStdString();
    }
}

// Less than a whole period on screen: whatever the wave, its period and its
// phase, the bound the period cell shows holds for the true period, and it
// says more than a useless bound would (any lone crossing tells nearly half
// the window).
TEST(Measure, TheBoundWithoutAWholePeriodHoldsForTheTruePeriod) {
    constexpr double kRow = 3.2e-6;  // "0.5ms/DIV" at "X  4": 819 us on screen
    int bounded = 0;
    for (Wave wave : {Wave::Sine, Wave::Square, Wave::Triangle})
        for (double amplitude : {8.0, 60.0})
            for (double periods = 0.3; periods < 2.0; periods += 0.0625)
                for (double phase = 0.0; phase < 1.0; phase += 0.03125) {
                    const Shape s{"wave", wave, periods, amplitude, 0, 0.4, phase, 128};
                    const Measurement m = Measure(Samples(s), s.ground, 1.0, kRow);
                    if (m.period || !m.periodAbove) continue;
                    ++bounded;
                    const double truePeriod = 256.0 / periods * kRow;
                    EXPECT_LT(*m.periodAbove, truePeriod) << int(wave) << " " << periods << " periods, phase " << phase;
                    EXPECT_GE(*m.periodAbove, 100 * kRow);
                }
    EXPECT_GT(bounded, 100);
    // The 1 kHz sine of the demo at the default time base.
    const Shape demo{"1 kHz", Wave::Sine, 256 * kRow / 1e-3, 77, 0, 0, 0.1, 128};
    const Measurement m = Measure(Samples(demo), demo.ground, 1.0, kRow);
    ASSERT_TRUE(m.periodAbove);
    EXPECT_FALSE(m.period);
    EXPECT_LT(*m.periodAbove, 1e-3);
    EXPECT_TRUE(MeasurementCells(m)[6].startsWith(QStringLiteral("> "))) << MeasurementCells(m)[6].toStdString();
}

TEST(Measure, DcHasMeanAndRmsOverTheWindowAndNoPeriod) {
    for (double level : {0.0, 25.0, -40.0}) {
        const Shape s{"dc", Wave::Dc, 0, 0, level, 0, 0, 128};
        const Measurement m = Measure(Samples(s), s.ground, 1.0, 1e-6);
        ASSERT_TRUE(m.vmean && m.vrms) << level;
        EXPECT_NEAR(*m.vmean, level * kStep, kLevelTol);
        EXPECT_NEAR(*m.vrms, std::fabs(level) * kStep, kLevelTol);
        EXPECT_NEAR(m.vpp, 0.0, kLevelTol);
        EXPECT_FALSE(m.frequency || m.period || m.duty) << level;
    }
    // A level that wanders by a step or so is still DC, not a wave.
    std::vector<std::uint8_t> wobble(256);
    for (int k = 0; k < 256; ++k) wobble[std::size_t(k)] = std::uint8_t(150 + (k / 7) % 3);
    const Measurement w = Measure(wobble, 128, 1.0, 1e-6);
    EXPECT_FALSE(w.frequency);
    ASSERT_TRUE(w.vmean);
    EXPECT_NEAR(*w.vmean, 23 * kStep, kLevelTol);
}

TEST(Measure, MarksClippingAndReadsTheRailsAsTheyAre) {
    const Shape s{"clipped", Wave::Sine, 4.0, 180, 0, 0, 0.1, 128};
    const Measurement m = Measure(Samples(s), s.ground, 1.0, 1e-6);
    EXPECT_TRUE(m.clipped);
    EXPECT_DOUBLE_EQ(m.vmax, 127 * kStep);
    EXPECT_DOUBLE_EQ(m.vmin, -128 * kStep);
    ASSERT_TRUE(m.period);
    EXPECT_NEAR(*m.period, 64e-6, 1e-6 * 64.0 / 192.0);
    EXPECT_TRUE(MeasurementText(m).contains(QStringLiteral("clipped")));
    // Touching only one rail is clipping too; staying a step inside is not.
    for (const auto& [lo, hi, clipped] : {std::tuple{0, 100, true}, {50, 255, true}, {1, 254, false}}) {
        std::vector<std::uint8_t> v(256, std::uint8_t(lo));
        v[100] = std::uint8_t(hi);
        EXPECT_EQ(Measure(v, 128, 1.0, 1e-6).clipped, clipped) << lo << ".." << hi;
    }
}

TEST(Measure, NoiseGivesItsLevelsAndKeepsMeanAndRmsInRange) {
    const Shape s{"noise", Wave::Noise, 0, 20, 10, 0, 0, 128};
    const Measurement m = Measure(Samples(s), s.ground, 1.0, 1e-6);
    const Expected e = ExpectedLevels(s);
    EXPECT_FALSE(m.clipped);
    EXPECT_NEAR(m.vmax, e.vmax * kStep, kLevelTol);
    EXPECT_NEAR(m.vmin, e.vmin * kStep, kLevelTol);
    // Crossings of noise are many and irregular; whatever span they give, the
    // mean and RMS over it are the noise's.
    ASSERT_TRUE(m.vmean && m.vrms);
    EXPECT_NEAR(*m.vmean, e.vmean * kStep, kLevelTol);
    EXPECT_NEAR(*m.vrms, e.vrms * kStep, kLevelTol);
    if (m.duty) {
        EXPECT_GE(*m.duty, 0.0);
        EXPECT_LE(*m.duty, 1.0);
    }
}

TEST(Measure, HysteresisKeepsANoisyEdgeOneEdge) {
    // A square wave whose edges chatter across the middle for a few samples:
    // each edge still counts once, so the period and duty stay the wave's.
    std::vector<std::uint8_t> v(256);
    for (int k = 0; k < 256; ++k) {
        const int f = k % 64;
        int s = f < 32 ? 178 : 78;
        if (f >= 30 && f < 34) s = 128 + ((k & 1) ? 1 : -1);
        if (f >= 62 || f < 2) s = 128 + ((k & 1) ? -1 : 1);
        v[std::size_t(k)] = std::uint8_t(s);
    }
    const Crossings c = FindCrossings(v);
    EXPECT_EQ(c.rising.size(), 3u);
    EXPECT_EQ(c.falling.size(), 4u);
    const Measurement m = Measure(v, 128, 1.0, 1e-6);
    ASSERT_TRUE(m.period && m.duty);
    EXPECT_NEAR(*m.period, 64e-6, 1e-6);
    EXPECT_NEAR(*m.duty, 0.5, 1.0 / 64.0);
}

TEST(Measure, MeanAndRmsAreTakenOverWholePeriodsOnly) {
    // A square of +-20 steps around the ground, 15 samples high and 15 low,
    // starting high: 256 samples are not a whole number of periods, so only
    // an average over whole periods reads a mean of exactly 0 V.
    std::vector<std::uint8_t> v(256);
    for (int k = 0; k < 256; ++k) v[std::size_t(k)] = std::uint8_t(k % 30 < 15 ? 148 : 108);
    const Measurement m = Measure(v, 128, 1.0, 1e-6);
    ASSERT_TRUE(m.vmean && m.vrms && m.period);
    EXPECT_EQ(*m.vmean, 0.0);
    EXPECT_NEAR(*m.vrms, 20 * kStep, 1e-12);
    EXPECT_NEAR(*m.period, 30e-6, 1e-12);
}

TEST(Measure, TheSmallestSwingThatLeavesTheBandStillHasEdges) {
    // Edges need the trace to reach kHysteresis (2) steps past the middle on
    // both sides: a swing of 4 steps does, one of 3 does not.
    struct Case {
        int low, high;
        bool edges;
    };
    for (const Case& c : {Case{126, 130, true}, Case{126, 129, false}, Case{100, 104, true}}) {
        SCOPED_TRACE(testing::Message() << c.low << ".." << c.high);
        std::vector<std::uint8_t> v(256);
        for (int k = 0; k < 256; ++k) v[std::size_t(k)] = std::uint8_t(k % 32 < 16 ? c.high : c.low);
        const Measurement m = Measure(v, 128, 1.0, 1e-6);
        EXPECT_EQ(m.frequency.has_value(), c.edges);
        if (c.edges && m.period) {
            EXPECT_NEAR(*m.period, 32e-6, 1e-12);
        }
    }
}

TEST(Measure, RefusesWhatIsNotAWholeFrame) {
    const std::vector<std::uint8_t> shortFrame(100, 128);
    EXPECT_FALSE(Measure(shortFrame, 128, 1.0, 1e-6).valid);
    EXPECT_FALSE(Measure({}, 128, 1.0, 1e-6).valid);
    EXPECT_EQ(MeasurementText(Measurement{}), QStringLiteral("no frame"));
}

TEST(Measure, TextNamesEachCellInOrder) {
    const Shape s{"sine", Wave::Sine, 5.0, 77, 0, 0, 0.0, 128};
    const Measurement m = Measure(Samples(s), s.ground, 1.0, 1e-6);
    ASSERT_TRUE(m.valid);
    const QStringList names = MeasurementNames();
    const QStringList cells = MeasurementCells(m);
    ASSERT_EQ(cells.size(), kReadingCount);
    const QString text = MeasurementText(m);
    // In order, each name followed by its own cell.
    qsizetype at = 0;
    for (int i = 0; i < kReadingCount; ++i) {
        const qsizetype found = text.indexOf(names[i] + QLatin1Char(' ') + cells[i], at);
        EXPECT_GE(found, at) << names[i].toStdString() << " in " << text.toStdString();
        at = std::max(at, found);
    }
}

TEST(Calibration, VoltsOfSamplesAndSteps) {
    struct Case {
        int sample, ground;
        double probe, volts;
    };
    const Case cases[] = {
        {128, 128, 1, 0.0},
        {205, 128, 1, 77 * 0.012890625},
        {0, 128, 1, -1.65},
        {255, 0, 1, 255 * 0.012890625},
        {51, 128, 10, -77 * 0.12890625},
        {138, 128, 2.5, 10 * 2.5 * 0.012890625},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(SampleVolts(c.sample, c.ground, c.probe), c.volts) << c.sample;
    EXPECT_EQ(ShortestNumber(VoltsPerStep(1)), QStringLiteral("0.012890625"));
    EXPECT_EQ(ShortestNumber(VoltsPerStep(10)), QStringLiteral("0.12890625"));
    EXPECT_EQ(ShortestNumber(VoltsPerDivision(1)), QStringLiteral("0.4125"));
    // Whole step counts print as their short decimals, not as 0.03867187499999999.
    EXPECT_EQ(ShortestNumber(SampleVolts(131, 128, 1)), QStringLiteral("0.038671875"));
    EXPECT_EQ(ShortestNumber(SampleVolts(118, 128, 10)), QStringLiteral("-1.2890625"));
    for (double p : {1.0, 10.0, kProbeMin, kProbeMax, 2.5}) EXPECT_TRUE(ValidProbe(p)) << p;
    for (double p : {0.0, -1.0, kProbeMax * 2, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(ValidProbe(p)) << p;
}

TEST(Calibration, TrueTimeOfRowsAndDivisions) {
    EXPECT_EQ(SweepRow(1), 0);
    EXPECT_EQ(SweepRow(32), 5);
    EXPECT_EQ(SweepRow(3), -1);
    EXPECT_EQ(SweepRow(0), -1);
    struct Case {
        int row, ensmall;
        const char* rowPeriod;
    };
    const Case cases[] = {
        {0, 1, "8e-07"}, {1, 2, "3.2e-06"}, {1, 8, "1.28e-05"}, {5, 8, "0.0002048"}, {2, 4, "1.28e-05"}};
    for (const Case& c : cases)
        EXPECT_EQ(ShortestNumber(RowPeriod(c.row, c.ensmall)), QString::fromLatin1(c.rowPeriod))
            << c.row << "x" << c.ensmall;
    EXPECT_DOUBLE_EQ(DevicePeriod(5), 25.6e-6);
    EXPECT_TRUE(std::isnan(DevicePeriod(6)));
    // 0.5ms/DIV at "X  1": 40 units of 12.8 us, 2.4 % above the label's 0.5 ms.
    EXPECT_DOUBLE_EQ(TimePerDivision(40, 1, 8), 512e-6);
    // The marker, the picture's 0 label, stands six device samples after the
    // trigger sample, which is 1024 - position device samples into the window.
    EXPECT_DOUBLE_EQ(MarkerUnit(768, 2), 131.0);
    EXPECT_DOUBLE_EQ(MarkerUnit(0, 8), 128.75);
    EXPECT_EQ(RowTime(131, 768, 1, 2), 0.0);
    EXPECT_DOUBLE_EQ(RowTime(0, 768, 1, 2), -131 * 3.2e-6);
    EXPECT_DOUBLE_EQ(RowTime(129, 0, 1, 8), 2 * 1.6e-6);
    EXPECT_DOUBLE_EQ(RowTime(255, 0, 1, 8), (255 * 8 - 1030) * 1.6e-6);
}

TEST(Calibration, ShortestNumbersReadBackAndIgnoreTheLocale) {
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const char* c = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    const double values[] = {0.0,   -0.0,   1.0,      -1.65, 0.012890625, 3.2e-6, -0.0032960000000000003,
                             1e300, 5e-324, 1.0 / 3.0};
    for (double v : values) {
        const QByteArray text = ShortestNumber(v).toLatin1();
        EXPECT_FALSE(text.contains(',')) << text.constData();
        EXPECT_FALSE(text.startsWith('-') && v == 0.0) << "no negative zero";
        double back = 0;
        const auto r = std::from_chars(text.constData(), text.constData() + text.size(), back);
        EXPECT_EQ(r.ptr, text.constData() + text.size()) << text.constData();
        EXPECT_EQ(back, v) << text.constData();
    }
    if (c) std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(saved);
}

TEST(Calibration, ReadingsForPeople) {
    struct Case {
        double value;
        const char* unit;
        const char16_t* text;
    };
    const Case cases[] = {
        {2.0, "V", u"2.00 V"},           {-0.4126, "V", u"-413 mV"},
        {0.4125, "V", u"413 mV"},  // one volts-per-division step of 32
        {5.12e-5, "s", u"51.2 \u00b5s"}, {1000.0, "Hz", u"1.00 kHz"},
        {0.000998, "s", u"998 \u00b5s"}, {0.9996, "V", u"1.00 V"},
        {0.0, "V", u"0.00 V"},           {12.34, "Hz", u"12.3 Hz"},
        {99.96, "Hz", u"100 Hz"},        {2.5e-7, "s", u"250 ns"},
        {std::nan(""), "V", u"\u2014"},  {std::numeric_limits<double>::infinity(), "Hz", u"\u2014"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatReading(c.value, QString::fromLatin1(c.unit)), QString::fromUtf16(c.text)) << c.value;
}

// A reading written the straightforward way: the same rounding as
// FormatReading's, the digits by the library. The judge of every digit that
// FormatReading writes itself.
QString LibraryReading(double value, const QString& unit) {
    if (!std::isfinite(value)) return NotDefinedText();
    const double mag = std::fabs(value);
    int exp3 = mag > 0.0 ? int(std::floor(std::log10(mag) / 3.0)) * 3 : 0;
    exp3 = std::clamp(exp3, -12, 9);
    const auto scaled = [](double v, int e) { return e < 0 ? v * std::pow(10.0, -e) : v / std::pow(10.0, e); };
    const auto decimals = [](double x) { return std::fabs(x) >= 100.0 ? 0 : std::fabs(x) >= 10.0 ? 1 : 2; };
    double m = scaled(value, exp3);
    double rounded = std::round(m * std::pow(10.0, decimals(m))) / std::pow(10.0, decimals(m));
    if (std::fabs(rounded) >= 1000.0 && exp3 < 9) {
        exp3 += 3;
        m = scaled(value, exp3);
        rounded = m;
    }
    const char16_t* prefixes[] = {u"p", u"n", u"\u00b5", u"m", u"", u"k", u"M", u"G"};
    return QString::number(rounded, 'f', decimals(rounded)) + QLatin1Char(' ') +
           QString::fromUtf16(prefixes[(exp3 + 12) / 3]) + unit;
}

TEST(Calibration, ReadingsHaveTheLibrarysDigitsAcrossTheWholeRange) {
    std::vector<double> values = {0.0,
                                  -0.0,
                                  4.9e-324,
                                  -4.9e-324,
                                  1e-300,
                                  1e300,
                                  -1e300,
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::lowest()};
    // Each decade, at the digits where rounding goes up, stays or carries
    // into the next decade or prefix.
    const double mantissas[] = {1.0,    1.004, 1.005, 1.234, 2.5,   4.125, 9.994, 9.995, 9.996,
                                9.9996, 12.34, 99.94, 99.95, 99.96, 123.4, 999.4, 999.5, 999.6};
    for (int e = -16; e <= 14; ++e)
        for (double mant : mantissas)
            for (double sign : {1.0, -1.0}) values.push_back(sign * mant * std::pow(10.0, e));
    // And values anywhere in between.
    std::mt19937_64 rng(12);
    std::uniform_real_distribution<double> decade(-15.0, 13.0);
    for (int i = 0; i < 20000; ++i) values.push_back((i % 2 ? -1.0 : 1.0) * std::pow(10.0, decade(rng)));
    int differing = 0;
    for (const char* unit : {"V", "s/div", ""})
        for (double v : values) {
            const QString u = QString::fromLatin1(unit);
            const QString got = FormatReading(v, u), want = LibraryReading(v, u);
            if (got != want && ++differing <= 10)
                ADD_FAILURE() << v << ": " << got.toStdString() << " where the library writes " << want.toStdString();
        }
    EXPECT_EQ(differing, 0);
}

// A rising ramp through the middle whose crossing sits at display unit x.
std::vector<std::uint8_t> RampThrough(double x, int ground, bool rising) {
    std::vector<std::uint8_t> v(256);
    for (int k = 0; k < 256; ++k) {
        const double d = (k - x) * 3.0;
        v[std::size_t(k)] = std::uint8_t(std::clamp(std::lround(ground + (rising ? d : -d)), 0L, 255L));
    }
    return v;
}

TEST(TriggerState, ReadsTheTriggerChannelsFrame) {
    struct Case {
        const char* name;
        double crossingAt;  // display unit of the trace's crossing of ground
        bool traceRises;
        PanelState view;
        int ground;
        TrigState expected;
    };
    // Start-up settings: position 768, "X  4": trigger sample at unit 128,
    // marker at 131.
    PanelState startUp;
    startUp.trgLevel = 128;
    startUp.rising = true;
    startUp.position = 768;
    startUp.ensmall = 2;
    PanelState falling = startUp;
    falling.rising = false;
    PanelState high = startUp;
    high.trgLevel = 200;
    PanelState held = startUp;
    held.hold = true;
    // The window at a position and magnification, the trigger as at start-up.
    auto window = [&](int position, int ensmall) {
        PanelState v = startUp;
        v.position = position;
        v.ensmall = ensmall;
        return v;
    };
    const Case cases[] = {
        {"rising at the trigger sample", 128.3, true, startUp, 128, TrigState::Triggered},
        {"rising at the marker", 130.6, true, startUp, 128, TrigState::Triggered},
        {"falling edge asked for", 128.3, false, falling, 128, TrigState::Triggered},
        {"wrong direction", 128.3, false, startUp, 128, TrigState::Auto},
        {"edge elsewhere", 60.0, true, startUp, 128, TrigState::Auto},
        {"level above the trace there", 128.3, true, high, 128, TrigState::Auto},
        // The device sets the threshold level - 128 steps from its ground.
        {"ground moved with the bias", 128.3, true, startUp, 90, TrigState::Triggered},
        {"held", 128.3, true, held, 128, TrigState::Hold},
        {"trigger left of the window", 5.0, true, window(1792, 1), 128, TrigState::OffScreen},
        {"trigger right of the window", 5.0, true, window(0, 1), 128, TrigState::OffScreen},
        {"X  1 centred", 128.1, true, window(0, 8), 128, TrigState::Triggered},
        // The window's last pair of samples, 131 and 132 around the marker
        // at 131, still counts; the pair after it does not.
        {"crossing in the last pair", 131.5, true, startUp, 128, TrigState::Triggered},
        {"crossing just after the window", 132.5, true, startUp, 128, TrigState::Auto},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto v = RampThrough(c.crossingAt, c.ground, c.traceRises);
        EXPECT_EQ(ClassifyTrigger(v, c.ground, c.view), c.expected);
    }
    EXPECT_EQ(ClassifyTrigger({}, 128, startUp), TrigState::OffScreen);
    // A flat trace right at the threshold never crosses it, either way.
    const std::vector<std::uint8_t> flat(256, 128);
    EXPECT_EQ(ClassifyTrigger(flat, 128, startUp), TrigState::Auto);
    EXPECT_EQ(ClassifyTrigger(flat, 128, falling), TrigState::Auto);
    EXPECT_EQ(TriggerThreshold(128, 90), 90);
    EXPECT_EQ(TriggerThreshold(200, 128), 200);
}

TEST(TriggerState, Texts) {
    EXPECT_EQ(TrigStateText(TrigState::Triggered), QStringLiteral("Trig'd"));
    EXPECT_EQ(TrigStateText(TrigState::Auto), QStringLiteral("Auto"));
    EXPECT_EQ(TrigStateText(TrigState::OffScreen), QStringLiteral("\u2014"));
    EXPECT_EQ(TrigStateText(TrigState::Hold), QStringLiteral("Hold"));
}

}  // namespace
