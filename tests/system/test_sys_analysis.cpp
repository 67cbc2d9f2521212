// The spectrum pane, persistence and autoset in the real window on
// kalderix-sim: the keys A, F and P as a user presses them. Autoset on CH1
// with a sine, square or triangle of 100 Hz, 1 kHz or 10 kHz ends with 2 to
// 5 periods shown and the trigger firing, and says what it chose; with a DC
// level or noise it leaves every control as it was and says so.
#include "AnalysisTools.h"
#include "Autoset.h"
#include "Calibration.h"
#include "Display.h"
#include "KeyMap.h"
#include "SpectrumPane.h"
#include "StatusLine.h"
#include "SysSupport.h"
#include "TriggerState.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

using namespace std::chrono_literals;
using namespace kxsys;

namespace {

void Press(FrmNyr& w, const QKeySequence& k) {
    const KeyMap::Entry* e = w.Keys->Find(k);
    ASSERT_NE(e, nullptr) << k.toString().toStdString();
    e->action->trigger();
}

// An autoset pressed and waited for; its time in milliseconds.
qint64 RunAutoset(Viewer& view) {
    QElapsedTimer t;
    t.start();
    Press(view.w(), QKeySequence(Qt::Key_A));
    WaitFor([&] { return !view.w().Analysis->AutosetRunning(); }, 10s);
    return t.elapsed();
}

struct Case {
    const char* name;
    const char* signal;  // --ch1
    bool allChannels;    // CH2 and CH3 switched on too: frames of CH1 come a third as often
};

class SysAutosetFinds : public ::testing::TestWithParam<Case> {};

TEST_P(SysAutosetFinds, TwoToFivePeriodsTriggered) {
    const Case& c = GetParam();
    EnsureApp();
    SimProcess sim({QStringLiteral("--ch1"), QString::fromLatin1(c.signal)});
    ASSERT_TRUE(sim.ok());
    Viewer view(sim.Tty());
    ASSERT_TRUE(view.ok());
    FrmNyr& w = view.w();
    if (c.allChannels) {
        Click(w.ChkCh[1]);
        Click(w.ChkCh[2]);
    }
    ASSERT_FALSE(view.NextFrames(0, 2, 10s).isEmpty());
    const int bias = w.VScrPos->value();
    const qint64 ms = RunAutoset(view);
    const auto& a = w.Analysis->LastAutoset();
    ASSERT_TRUE(a.has_value());
    ASSERT_EQ(a->Result(), Autoset::Outcome::Chosen) << a->Message().toStdString();
    std::printf("%s: %s in %lld ms, %d frames\n", c.name, a->Message().toStdString().c_str(), (long long)ms,
                a->Steps());
    EXPECT_EQ(w.Status->NoteText(), a->Message());
    EXPECT_EQ(w.VScrPos->value(), bias);
    EXPECT_TRUE(w.ChkCh[0]->isChecked());
    EXPECT_EQ(w.ChkCh[1]->isChecked(), c.allChannels);
    EXPECT_EQ(w.ChkCh[2]->isChecked(), c.allChannels);
    EXPECT_TRUE(w.ChkTrgPol->isChecked());
    // Past the frames on their way when the last commands went out.
    view.NextFrames(0, 2, 10s);
    for (int n = 0; n < 2; ++n) {
        const QByteArray f = view.NextFrames(0, 1, 10s);
        ASSERT_FALSE(f.isEmpty());
        const auto samples = FrameSamples(f);
        const PeriodFinding p = FindPeriod(w.CmbEnsmall->currentIndex() == 3 ? samples.first(252) : samples);
        ASSERT_EQ(p.kind, PeriodFinding::Kind::Periodic);
        const double periods = 256.0 / p.period;
        EXPECT_GE(periods, 2.0);
        EXPECT_LE(periods, 5.0);
        EXPECT_EQ(ClassifyTrigger(samples, FrameGround(f), w.Panel()), TrigState::Triggered);
    }
    view.Shoot(QStringLiteral("autoset-") + QString::fromLatin1(c.name));
}

INSTANTIATE_TEST_SUITE_P(
    Waves, SysAutosetFinds,
    ::testing::Values(Case{"Sine100Hz", "sine:100:0.8", false}, Case{"Sine1kHz", "sine:1000:0.8", false},
                      Case{"Sine10kHz", "sine:10000:0.8", false}, Case{"Square100Hz", "square:100:0.6", false},
                      Case{"Square1kHz", "square:1000:0.6", false}, Case{"Square10kHz", "square:10000:0.6", false},
                      Case{"Triangle100Hz", "triangle:100:1", false}, Case{"Triangle1kHz", "triangle:1000:1", false},
                      Case{"Triangle10kHz", "triangle:10000:1", false},
                      Case{"Sine100HzThreeChannels", "sine:100:0.8", true}),
    [](const auto& info) { return std::string(info.param.name); });

class SysAutosetLeaves : public ::testing::TestWithParam<Case> {};

TEST_P(SysAutosetLeaves, EveryControlAsItWas) {
    const Case& c = GetParam();
    EnsureApp();
    SimProcess sim({QStringLiteral("--ch1"), QString::fromLatin1(c.signal)});
    ASSERT_TRUE(sim.ok());
    Viewer view(sim.Tty());
    ASSERT_TRUE(view.ok());
    FrmNyr& w = view.w();
    ASSERT_FALSE(view.NextFrames(0, 2, 10s).isEmpty());
    const PanelState before = w.Panel();
    const qint64 ms = RunAutoset(view);
    const auto& a = w.Analysis->LastAutoset();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->Result(), Autoset::Outcome::NotFound);
    std::printf("%s: %s in %lld ms\n", c.name, a->Message().toStdString().c_str(), (long long)ms);
    const PanelState after = w.Panel();
    EXPECT_EQ(after.sweep, before.sweep);
    EXPECT_EQ(after.ensmall, before.ensmall);
    EXPECT_EQ(after.position, before.position);
    EXPECT_EQ(after.trgLevel, before.trgLevel);
    EXPECT_EQ(after.rising, before.rising);
    EXPECT_EQ(after.bias, before.bias);
    EXPECT_EQ(after.channels, before.channels);
    EXPECT_TRUE(w.Status->NoteText().contains(QStringLiteral("no periodic signal")))
        << w.Status->NoteText().toStdString();
    EXPECT_TRUE(w.Status->NoteText().contains(QStringLiteral("nothing changed")));
    // The device follows: its frames show the start's window again.
    EXPECT_FALSE(view.FrameShowing(0, before.position, 10s).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Signals, SysAutosetLeaves,
                         ::testing::Values(Case{"Dc", "dc:0:0.3", false}, Case{"Noise", "noise:20000:0.6", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// F opens the spectrum under the picture and closes it again, the window
// back at its size; the default 1 kHz sine at "0.5ms/DIV", "X  1" (12.8 us
// a sample, a bin of 305 Hz) peaks within a bin of 1 kHz at -3 dBV (1 V).
TEST(SysSpectrum, FOpensThePaneWithTheSinesPeak) {
    EnsureApp();
    SimProcess sim({});
    ASSERT_TRUE(sim.ok());
    Viewer view(sim.Tty());
    ASSERT_TRUE(view.ok());
    FrmNyr& w = view.w();
    w.CmbEnsmall->setCurrentIndex(3);
    ASSERT_FALSE(view.FrameShowing(0, 0).isEmpty());
    const QSize closed = w.size();
    AnalysisTools& tools = *w.Analysis;
    EXPECT_FALSE(tools.SpectrumShown());
    Press(w, QKeySequence(Qt::Key_F));
    view.Run(50ms);
    ASSERT_TRUE(tools.SpectrumShown());
    EXPECT_GT(w.height(), closed.height());
    EXPECT_EQ(w.width(), closed.width());
    ASSERT_FALSE(view.NextFrames(0, 2, 10s).isEmpty());
    const SpectrumPane& pane = *tools.Pane();
    ASSERT_FALSE(pane.Shown().Empty());
    EXPECT_DOUBLE_EQ(pane.Shown().binWidth, 1.0 / (12.8e-6 * 256));
    ASSERT_FALSE(pane.Peaks().empty());
    EXPECT_NEAR(pane.Peaks()[0].frequency, 1000.0, pane.Shown().binWidth);
    EXPECT_NEAR(Dbv(pane.Peaks()[0].vrms), Dbv(1.0 / std::sqrt(2.0)), 0.3);
    EXPECT_TRUE(pane.HeadText().startsWith(QStringLiteral("CH1 Flat-top"))) << pane.HeadText().toStdString();
    EXPECT_TRUE(pane.PeaksText().startsWith(QStringLiteral("peaks: 1.00 kHz  -3.0 dBV")))
        << pane.PeaksText().toStdString();
    view.Shoot(QStringLiteral("spectrum"));
    Press(w, QKeySequence(Qt::Key_F));
    view.Run(50ms);
    EXPECT_FALSE(tools.SpectrumShown());
    EXPECT_EQ(w.size(), closed);
}

// P steps persistence off, 10, 100, forever, off, the status line saying
// which; kept traces show in the picture beside the live one.
TEST(SysPersistence, PStepsThroughTheCounts) {
    EnsureApp();
    SimProcess sim({QStringLiteral("--ch1"), QStringLiteral("noise:2000:0.8")});
    ASSERT_TRUE(sim.ok());
    Viewer view(sim.Tty());
    ASSERT_TRUE(view.ok());
    FrmNyr& w = view.w();
    AnalysisTools& tools = *w.Analysis;
    EXPECT_EQ(tools.Persistence(), 0);
    const int counts[] = {10, 100, PictureBox::kPersistForever, 0};
    for (int want : counts) {
        Press(w, QKeySequence(Qt::Key_P));
        EXPECT_EQ(tools.Persistence(), want);
        EXPECT_EQ(w.PicGrp->Persistence(), want);
        EXPECT_TRUE(w.Status->NoteText().startsWith(QStringLiteral("persistence: ")))
            << w.Status->NoteText().toStdString();
        if (want == 10) {
            // Held random levels: each frame's trace lies elsewhere, the kept
            // ones beside it in dimmer white.
            ASSERT_FALSE(view.NextFrames(0, 4, 10s).isEmpty());
            // The same frame drawn without persistence: the kept traces are
            // what differs.
            PictureBox plain;
            plain.resize(w.PicGrp->size());
            plain.SetScaleWidth(255);
            plain.SetScaleTop(0);
            plain.SetScaleHeight(257);
            plain.setFont(w.PicGrp->font());
            ::RedrawPicture(plain, w.Mod(), w.Panel().position, w.Panel().channels);
            const QImage img = w.PicGrp->Image(), bare = plain.Image();
            ASSERT_EQ(img.size(), bare.size());
            int kept = 0;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) kept += img.pixel(x, y) != bare.pixel(x, y);
            EXPECT_GT(kept, 50);
            view.Shoot(QStringLiteral("persistence"));
        }
    }
}

}  // namespace
