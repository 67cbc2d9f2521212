// The spectrum pane, persistence and autoset in the real window under the
// offscreen platform, its serial control a recording fake: all off at start
// (the window's size, the picture and the status line as before), the
// picture's menu and the keys F, P and A, the pane's peaks and cursor on a
// known frame and on a past frame of the store, and autoset's commands, its choice from a frame and its
// give-up with every control put back.
#include "AnalysisTools.h"
#include "Calibration.h"
#include "CaptureTools.h"
#include "CtlFakes.h"
#include "FrmNyr.h"
#include "KeyMap.h"
#include "MenuSearch.h"
#include "PictureBox.h"
#include "PictureMenu.h"
#include "SpectrumPane.h"
#include "StatusLine.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace {

// A sine of `amp` steps around `ground`, `periods` in the window, showing
// window start `top` in its trailer.
QByteArray SineFrame(int chn, int top, double periods = 4.0, int ground = 128, double amp = 77.0) {
    QByteArray f(ModDef::kFrameLen, '\0');
    for (int k = 0; k < 256; ++k)
        f[k] = char(std::lround(ground + amp * std::sin(2.0 * std::numbers::pi * periods * k / 256.0 + 0.2)));
    f[256] = char(top % 256);
    f[257] = char(top / 256);
    f[258] = char(chn);
    f[259] = char(ground);
    f[266] = 100;
    return f;
}

// The command packets sent, as (code, value).
std::vector<std::pair<int, int>> Commands(const std::vector<QByteArray>& outputs) {
    std::vector<std::pair<int, int>> c;
    for (const QByteArray& o : outputs)
        for (qsizetype i = 0; i + 3 < o.size(); i += 4)
            c.emplace_back(std::uint8_t(o[i]), std::uint8_t(o[i + 1]) + 256 * std::uint8_t(o[i + 2]));
    return c;
}

class Analysis : public ::testing::Test {
protected:
    void SetUp() override { EnsureApp(); }

    FrmNyr& Started() {
        FrmNyr::Options o;
        o.showMessage = [](const QString&) {};
        frm = std::make_unique<FrmNyr>(port, o);
        EXPECT_TRUE(frm->Load());
        if (!frm->Analysis) ADD_FAILURE() << "the window has no analysis tools";
        port.outputs.clear();
        return *frm;
    }
    AnalysisTools& tools() { return *frm->Analysis; }
    void Key(const QKeySequence& k) {
        const KeyMap::Entry* e = frm->Keys->Find(k);
        ASSERT_NE(e, nullptr) << k.toString().toStdString();
        e->action->trigger();
    }
    void Feed(const QByteArray& frame) {
        port.Receive(synced_ ? frame : QByteArray(1, char(100)) + frame);
        synced_ = true;
        const int chn = frame[258];
        EXPECT_TRUE(WaitFor([&] { return frm->Mod().Chn[std::size_t(chn)].Buf == frame; }, std::chrono::seconds(2)));
    }
    bool synced_ = false;

    FakeCommPort port;
    std::unique_ptr<FrmNyr> frm;
};

TEST_F(Analysis, AllOffAtStartAndTheWindowAsItWas) {
    FrmNyr& w = Started();
    w.show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    const QSize size = w.size();
    EXPECT_FALSE(tools().SpectrumShown());
    EXPECT_EQ(w.PicGrp->Persistence(), 0);
    EXPECT_TRUE(w.Status->NoteText().isEmpty());
    EXPECT_FALSE(tools().AutosetRunning());
    // F opens the pane under the picture (the window grows, its width kept)
    // and closes it again.
    Key(QKeySequence(Qt::Key_F));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(tools().SpectrumShown());
    EXPECT_GT(w.height(), size.height());
    EXPECT_EQ(w.width(), size.width());
    Key(QKeySequence(Qt::Key_F));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(tools().SpectrumShown());
    EXPECT_EQ(w.size(), size);
    EXPECT_TRUE(port.outputs.empty()) << "the pane sends nothing";
}

TEST_F(Analysis, MenuChoosesSpectrumPersistenceAndAutoset) {
    FrmNyr& w = Started();
    {
        auto menu = w.PicMenu->Build();
        ASSERT_NE(FindAction(*menu, QStringLiteral("Show the spectrum")), nullptr);
        EXPECT_TRUE(FindAction(*menu, QStringLiteral("Flat-top window"))->isChecked());
        EXPECT_TRUE(FindAction(*menu, QStringLiteral("Off"))->isChecked());
        EXPECT_FALSE(FindAction(*menu, QStringLiteral("Clear the kept traces"))->isEnabled());
        ASSERT_NE(FindAction(*menu, QStringLiteral("Autoset")), nullptr);
        FindAction(*menu, QStringLiteral("Show the spectrum"))->trigger();
        FindAction(*menu, QStringLiteral("Hann window"))->trigger();
        FindAction(*menu, QStringLiteral("of CH2"))->trigger();
        FindAction(*menu, QStringLiteral("V rms"))->trigger();
        FindAction(*menu, QStringLiteral("the last 100 traces"))->trigger();
    }
    EXPECT_TRUE(tools().SpectrumShown());
    EXPECT_EQ(tools().Window(), SpectrumWindow::Hann);
    EXPECT_EQ(tools().SpectrumChannel(), 1);
    EXPECT_EQ(tools().Pane()->Scale(), SpectrumScale::VoltsRms);
    EXPECT_EQ(w.PicGrp->Persistence(), 100);
    EXPECT_EQ(w.Status->NoteText(), QStringLiteral("persistence: the last 100 traces"));
    auto menu = w.PicMenu->Build();
    EXPECT_TRUE(FindAction(*menu, QStringLiteral("Show the spectrum"))->isChecked());
    EXPECT_TRUE(FindAction(*menu, QStringLiteral("the last 100 traces"))->isChecked());
    EXPECT_TRUE(FindAction(*menu, QStringLiteral("Clear the kept traces"))->isEnabled());
}

TEST_F(Analysis, PStepsPersistenceAndSaysSo) {
    FrmNyr& w = Started();
    const int counts[] = {10, 100, PictureBox::kPersistForever, 0, 10};
    const char* says[] = {"the last 10 traces", "the last 100 traces", "forever (until cleared)", "off",
                          "the last 10 traces"};
    for (int i = 0; i < 5; ++i) {
        Key(QKeySequence(Qt::Key_P));
        EXPECT_EQ(w.PicGrp->Persistence(), counts[i]);
        EXPECT_EQ(w.Status->NoteText(), QStringLiteral("persistence: ") + QString::fromLatin1(says[i]));
    }
    Key(QKeySequence(Qt::SHIFT | Qt::Key_P));
    EXPECT_EQ(w.Status->NoteText(), QStringLiteral("persistence: cleared"));
    EXPECT_TRUE(port.outputs.empty()) << "persistence sends nothing";
}

// After Reset ("0.5ms/DIV", "X  4": 3.2 us a sample, a bin of 1221 Hz) a
// sine of four periods stands on bin 4; the peak reads its level, a click
// puts the cursor there.
TEST_F(Analysis, PaneShowsTheFramesPeakAndTheCursorReadsIt) {
    FrmNyr& w = Started();
    w.show();
    Key(QKeySequence(Qt::Key_F));
    Feed(SineFrame(0, 768));
    SpectrumPane& pane = *tools().Pane();
    ASSERT_FALSE(pane.Shown().Empty());
    const double bin = 1.0 / (256 * 3.2e-6);
    EXPECT_DOUBLE_EQ(pane.Shown().binWidth, bin);
    ASSERT_FALSE(pane.Peaks().empty());
    EXPECT_NEAR(pane.Peaks()[0].frequency, 4 * bin, 0.25 * bin);
    EXPECT_NEAR(Dbv(pane.Peaks()[0].vrms), Dbv(77 * VoltsPerStep(1.0) / std::numbers::sqrt2), 0.1);
    EXPECT_EQ(pane.Peaks()[0].bin, 4);
    // A probe factor of 10 reads ten times the volts (20 dB).
    const double before = pane.Peaks()[0].vrms;
    w.SetProbe(0, 10.0);
    tools().PanelChanged();
    EXPECT_NEAR(pane.Peaks()[0].vrms, 10 * before, 1e-9);

    EXPECT_FALSE(pane.Cursor().has_value());
    const QPointF at(pane.XOf(4 * bin), pane.PlotRect().center().y());
    QMouseEvent press(QEvent::MouseButtonPress, at, pane.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&pane, &press);
    ASSERT_TRUE(pane.Cursor().has_value());
    EXPECT_NEAR(*pane.Cursor(), 4 * bin, pane.Shown().NyquistFrequency() / pane.PlotRect().width());
    EXPECT_TRUE(pane.CursorText().contains(QStringLiteral("dBV at 4.88 kHz"))) << pane.CursorText().toStdString();
}

// The pane follows the frame the picture shows: a past one of the store (the
// , key), with its peak, and the live one again (>).
TEST_F(Analysis, PaneFollowsAPastFrameOfTheStore) {
    FrmNyr& w = Started();
    w.show();
    Key(QKeySequence(Qt::Key_F));
    Feed(SineFrame(0, 768, 4.0));
    Feed(SineFrame(0, 768, 8.0));
    SpectrumPane& pane = *tools().Pane();
    ASSERT_FALSE(pane.Peaks().empty());
    EXPECT_EQ(pane.Peaks()[0].bin, 8);
    Key(QKeySequence(Qt::Key_Comma));
    ASSERT_TRUE(w.Capture->Past());
    ASSERT_FALSE(pane.Peaks().empty());
    EXPECT_EQ(pane.Peaks()[0].bin, 4);
    Key(QKeySequence(Qt::Key_Greater));
    EXPECT_FALSE(w.Capture->Past());
    EXPECT_EQ(pane.Peaks()[0].bin, 8);
}

// A: the first step goes out as the panel's own commands (Range 0.25ms/DIV,
// Magnify X  8 and its centred position); a frame that shows it, with four
// periods in its 0.2 ms, is chosen at once and the status line says so.
TEST_F(Analysis, AutosetStepsThroughTheControlsAndSaysWhatItChose) {
    FrmNyr& w = Started();
    Feed(SineFrame(0, 768));
    port.outputs.clear();
    Key(QKeySequence(Qt::Key_A));
    ASSERT_TRUE(tools().AutosetRunning());
    const auto sent = Commands(port.outputs);
    const std::vector<std::pair<int, int>> want = {{1, 0}, {5, 1}, {15, 896}};
    EXPECT_EQ(sent, want);
    EXPECT_EQ(w.CmbSwp->currentIndex(), 0);
    EXPECT_EQ(w.CmbEnsmall->currentIndex(), 0);
    // A frame of before the step is passed over.
    Feed(SineFrame(0, 768, 1.0));
    EXPECT_TRUE(tools().AutosetRunning());
    Feed(SineFrame(0, 896, 4.0, 120));
    ASSERT_FALSE(tools().AutosetRunning());
    ASSERT_EQ(tools().LastAutoset()->Result(), Autoset::Outcome::Chosen);
    EXPECT_EQ(w.Status->NoteText(), tools().LastAutoset()->Message());
    EXPECT_EQ(w.Status->NoteText(), QStringLiteral("autoset CH1 19.5 kHz: 0.25ms/DIV, X  8, level 129 rising"));
    // The swing's middle (samples 43..197 stand for the steps 43..198) is
    // 121, a step above the frame's ground of 120: level 128 + 1.
    EXPECT_EQ(w.VScrTrgLev->value(), 129);
    EXPECT_TRUE(w.ChkTrgPol->isChecked());
    EXPECT_EQ(w.VScrPos->value(), 128);
}

// No frame in time: everything the search moved goes back, through the
// controls, and the status line says why; Hold on: nothing is sent at all.
TEST_F(Analysis, AutosetGivesUpAndPutsEverythingBack) {
    FrmNyr& w = Started();
    w.VScrTrgLev->setValue(40);
    w.ChkTrgPol->setChecked(false);
    const PanelState before = w.Panel();
    tools().autosetLimitMs = 100;
    Key(QKeySequence(Qt::Key_A));
    EXPECT_TRUE(tools().AutosetRunning());
    EXPECT_TRUE(WaitFor([&] { return !tools().AutosetRunning(); }, std::chrono::seconds(5)));
    EXPECT_EQ(w.Status->NoteText(), QStringLiteral("autoset: no frame of CH1 in time; nothing changed"));
    const PanelState after = w.Panel();
    EXPECT_EQ(after.sweep, before.sweep);
    EXPECT_EQ(after.ensmall, before.ensmall);
    EXPECT_EQ(after.position, before.position);
    EXPECT_EQ(after.trgLevel, before.trgLevel);
    EXPECT_EQ(after.rising, before.rising);

    w.ChkHold->setChecked(true);
    port.outputs.clear();
    Key(QKeySequence(Qt::Key_A));
    EXPECT_FALSE(tools().AutosetRunning());
    EXPECT_TRUE(port.outputs.empty());
    EXPECT_EQ(w.Status->NoteText(), QStringLiteral("autoset: Hold is on; nothing changed"));
}

}  // namespace
