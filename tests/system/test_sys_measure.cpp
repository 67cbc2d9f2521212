// The viewer as a measuring instrument against kalderix-sim's default CH1,
// a 1 kHz sine of 1 V amplitude: at Range "0.5ms/DIV" and "X  1" (12.8 us
// per row, 3.3 ms in the window) the strip and the saved CSV read 2 V peak
// to peak, a 1 ms period, and the trace rising through 0 V at the trigger
// marker.
#include "MeasureStrip.h"
#include "MeasureTools.h"
#include "SysSupport.h"

#include <QComboBox>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace std::chrono_literals;
using namespace kxsys;

namespace {

constexpr double kStep = 3.3 / 256.0;

TEST(SysMeasure, DefaultSineReadsTwoVoltsPeakToPeakAndOneMillisecond) {
    EnsureApp();
    SimProcess sim({});
    ASSERT_TRUE(sim.ok()) << "kalderix-sim did not start";
    Viewer view(sim.Tty());
    ASSERT_TRUE(view.ok());
    FrmNyr& w = view.w();
    ASSERT_EQ(w.CmbSwp->currentText(), QStringLiteral("0.5ms/DIV"));
    w.CmbEnsmall->setCurrentIndex(3);
    ASSERT_EQ(w.CmbEnsmall->currentText(), QStringLiteral("X  1"));
    // The control sends the magnification, then the centred window: the
    // first frame that shows that window has the new magnification.
    ASSERT_EQ(w.HScrDspTop->value(), 0);
    ASSERT_FALSE(view.FrameShowing(0, 0).isEmpty()) << "no frame with the centred window";

    MeasureTools& tools = *w.Measure;
    const Readout r = MakeReadout(w.Mod(), tools.Panel());
    ASSERT_EQ(r.channels.size(), 1u);
    const Measurement& m = r.channels[0].m;
    ASSERT_TRUE(m.valid);
    EXPECT_FALSE(m.clipped);
    EXPECT_NEAR(m.vpp, 2.0, 3 * kStep);
    ASSERT_TRUE(m.period && m.frequency && m.vmean);
    EXPECT_NEAR(*m.period, 1e-3, 1e-5);
    EXPECT_NEAR(*m.frequency, 1000.0, 10.0);
    EXPECT_NEAR(*m.vmean, 0.0, 2 * kStep);
    std::printf("strip: Vpp %.4g V, period %.5g s, frequency %.5g Hz, mean %.3g V\n", m.vpp, *m.period, *m.frequency,
                *m.vmean);
    EXPECT_EQ(r.trigger.state, TrigState::Triggered);
    // 40 units of 12.8 us: the label says 0.50ms, the true time is 2.4 % more.
    EXPECT_DOUBLE_EQ(r.timePerDiv, 40 * 12.8e-6);
    EXPECT_TRUE(tools.Strip()->Lines()[0].startsWith(QStringLiteral("CH1  Vpp 2.0")))
        << tools.Strip()->Lines()[0].toStdString();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("sine.csv"));
    tools.chooseSaveFile = [&](const QString&, const QString&, const QString&) { return path; };
    tools.showError = [](const QString& e) { ADD_FAILURE() << e.toStdString(); };
    ASSERT_TRUE(tools.SaveCsv());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    const qsizetype head = lines.indexOf(QByteArray("time_s,CH1_V"));
    ASSERT_GE(head, 0);
    EXPECT_TRUE(lines[1].endsWith(", 1.28e-05 s per row")) << lines[1].toStdString();
    std::vector<double> t, v;
    for (qsizetype i = head + 1; i < lines.size() && !lines[i].isEmpty(); ++i) {
        const QList<QByteArray> cells = lines[i].split(',');
        ASSERT_EQ(cells.size(), 2);
        t.push_back(cells[0].toDouble());
        v.push_back(cells[1].toDouble());
    }
    ASSERT_EQ(t.size(), 256u);
    EXPECT_NEAR(t[1] - t[0], 12.8e-6, 1e-12);
    EXPECT_NEAR(t.back() - t.front(), 255 * 12.8e-6, 1e-9);
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    EXPECT_NEAR(*hi - *lo, 2.0, 3 * kStep);

    // The rising crossing of 0 V nearest the time 0 of the file (the
    // marker), between rows: at the trigger sample, six device samples
    // (9.6 us) before the marker, give or take the time the sine takes for
    // one step plus a little (1 V at 1 kHz: 2 us a step).
    double nearest = 1.0;
    for (std::size_t k = 0; k + 1 < v.size(); ++k)
        if (v[k] < 0.0 && v[k + 1] >= 0.0) {
            const double at = t[k] + (0.0 - v[k]) / (v[k + 1] - v[k]) * (t[k + 1] - t[k]);
            if (std::fabs(at) < std::fabs(nearest)) nearest = at;
        }
    std::printf("rising through 0 V at %.3g s from the marker\n", nearest);
    EXPECT_NEAR(nearest, -6 * 1.6e-6, 2.5e-6);
}

}  // namespace
