// The readings' statistics against the same numbers worked out directly
// over a known list of frames, with a change of range that starts them
// again, a change of one channel's probe that starts that channel alone,
// and Clear.
#include "Calibration.h"
#include "SignalFrames.h"
#include "Statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct Fed {
    int chn;
    FrameSettings settings;
    Measurement m;
};

Measurement MeasureFrame(const QByteArray& f, const FrameSettings& s, int chn) {
    return Measure(FrameSamples(f), FrameGround(f), s.probe[std::size_t(chn)], s.RowPeriod());
}

// Straight from the definitions, two passes over the values.
struct Direct {
    std::int64_t count = 0;
    double min = 0, max = 0, mean = 0;
    std::optional<double> sd;
};
Direct Compute(const std::vector<double>& v) {
    Direct d;
    d.count = std::int64_t(v.size());
    if (v.empty()) return d;
    d.min = *std::min_element(v.begin(), v.end());
    d.max = *std::max_element(v.begin(), v.end());
    double sum = 0;
    for (double x : v) sum += x;
    d.mean = sum / double(v.size());
    if (v.size() > 1) {
        double sq = 0;
        for (double x : v) sq += (x - d.mean) * (x - d.mean);
        d.sd = std::sqrt(sq / double(v.size() - 1));
    }
    return d;
}

void ExpectCell(const RunningStat& s, const std::vector<double>& values, const char* what) {
    const Direct d = Compute(values);
    ASSERT_EQ(s.count, d.count) << what;
    if (d.count == 0) return;
    const double tol = 1e-12 * std::max(1.0, std::fabs(d.max) + std::fabs(d.min));
    EXPECT_DOUBLE_EQ(s.min, d.min) << what;
    EXPECT_DOUBLE_EQ(s.max, d.max) << what;
    EXPECT_NEAR(s.mean, d.mean, tol) << what;
    ASSERT_EQ(s.StdDev().has_value(), d.sd.has_value()) << what;
    if (d.sd) {
        EXPECT_NEAR(*s.StdDev(), *d.sd, tol + 1e-9 * *d.sd) << what;
    }
}

// Every cell of a channel against the frames fed since `from`.
void ExpectChannel(const Statistics& st, const std::vector<Fed>& fed, std::size_t from, int chn) {
    for (int r = 0; r < kReadingCount; ++r) {
        std::vector<double> values;
        for (std::size_t i = from; i < fed.size(); ++i)
            if (fed[i].chn == chn)
                if (const auto v = Statistics::Values(fed[i].m)[std::size_t(r)]) values.push_back(*v);
        ExpectCell(st.Cell(chn, r), values, MeasurementNames()[r].toUtf8().constData());
    }
}

TEST(Statistics, AgreeWithTheNumbersWorkedOutDirectly) {
    FrameSettings s;
    s.sweep = 1;
    s.ensmall = 2;
    s.position = 768;
    Statistics st;
    std::vector<Fed> fed;
    auto feed = [&](const QByteArray& frame, int chn) {
        const Measurement m = MeasureFrame(frame, s, chn);
        fed.push_back({chn, s, m});
        st.Add(chn, s, m);
    };
    // CH1 and CH2 in turn, kinds of signal that leave some readings
    // undefined now and then (a flat trace has no frequency).
    const Signal kinds[] = {Signal::Busy, Signal::Square, Signal::Ramp, Signal::Low, Signal::Busy};
    for (int n = 0; n < 40; ++n) {
        feed(SignalFrame(kinds[n % 5], 0, n), 0);
        feed(SignalFrame(Signal::Busy, 1, n), 1);
    }
    ExpectChannel(st, fed, 0, 0);
    ExpectChannel(st, fed, 0, 1);
    EXPECT_EQ(st.Frames(0), 40);
    EXPECT_LT(st.Cell(0, 5).count, 40);  // the flat frames have no frequency

    // Range changes: both channels start again with the next frame each.
    s.sweep = 3;
    const std::size_t rangeChange = fed.size();
    for (int n = 0; n < 17; ++n) {
        feed(SignalFrame(kinds[(n + 2) % 5], 0, 100 + n), 0);
        feed(SignalFrame(Signal::Square, 1, 100 + n), 1);
    }
    ExpectChannel(st, fed, rangeChange, 0);
    ExpectChannel(st, fed, rangeChange, 1);
    EXPECT_EQ(st.Frames(1), 17);

    // CH2's probe: CH2 starts again, CH1 goes on.
    s.probe[1] = 10.0;
    const std::size_t probeChange = fed.size();
    for (int n = 0; n < 5; ++n) {
        feed(SignalFrame(Signal::Busy, 0, 200 + n), 0);
        feed(SignalFrame(Signal::Busy, 1, 200 + n), 1);
    }
    ExpectChannel(st, fed, rangeChange, 0);
    ExpectChannel(st, fed, probeChange, 1);

    // Settings that leave the readings as they are: the trigger and the bias.
    s.trgLevel = 10;
    s.rising = false;
    s.bias = 30;
    feed(SignalFrame(Signal::Ramp, 0, 300), 0);
    ExpectChannel(st, fed, rangeChange, 0);

    // Clear: nothing counted until the next frame.
    st.Restart();
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < kReadingCount; ++r) EXPECT_EQ(st.Cell(c, r).count, 0);
    const std::size_t cleared = fed.size();
    feed(SignalFrame(Signal::Busy, 0, 400), 0);
    ExpectChannel(st, fed, cleared, 0);
    EXPECT_FALSE(st.Cell(0, 0).StdDev().has_value());  // one value has no spread
}

TEST(Statistics, StayExactOverAMillionCloseValues) {
    // Welford's update keeps the spread of values far from zero that a sum
    // of squares would lose: 10^6 values of 1e6 + 0.001 * k.
    RunningStat s;
    for (int k = 0; k < 1000000; ++k) s.Add(1e6 + 0.001 * (k % 10));
    EXPECT_NEAR(s.mean, 1e6 + 0.0045, 1e-7);
    // Population spread of 0..9 thousandths is 0.0028723; the sample spread
    // over 10^6 values the same to 6 digits.
    ASSERT_TRUE(s.StdDev());
    EXPECT_NEAR(*s.StdDev(), 0.00287228, 1e-7);
}

TEST(Statistics, CellTextNamesEachNumberWithItsUnit) {
    RunningStat s;
    EXPECT_EQ(Statistics::CellText(s, 0), QStringLiteral("n 0"));
    s.Add(2.0);
    s.Add(2.02);
    EXPECT_EQ(Statistics::CellText(s, 0), QStringLiteral("min 2.00 V  max 2.02 V  mean 2.01 V  \u03c3 14.1 mV  n 2"));
    RunningStat f;
    f.Add(1000.0);
    EXPECT_EQ(Statistics::CellText(f, 5),
              QStringLiteral("min 1.00 kHz  max 1.00 kHz  mean 1.00 kHz  \u03c3 \u2014  n 1"));
}

}  // namespace
