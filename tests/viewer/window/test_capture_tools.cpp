// The store's uses in the real window under the offscreen platform, its
// serial control a recording fake: nothing changes until a use is asked for;
// Single's rules (arm, hold the triggered capture, check what the device
// holds, release and arm again); the history shows a past frame as it was
// drawn and read then, with its own settings, while new frames go on into
// the store; Clear; statistics, which start again the moment a setting of
// the readings changes; recordings saved and opened again give the same
// pictures and readings, the panel showing each frame's settings greyed;
// a span of the history, shown in its bar, saved as a recording and
// exported for sigrok (read back by sigrok-cli); and no key is asked for
// twice.
#include "Calibration.h"
#include "CaptureTools.h"
#include "CsvExport.h"
#include "CtlFakes.h"
#include "FrmNyr.h"
#include "ImageProbe.h"
#include "KeyMap.h"
#include "MeasureStrip.h"
#include "MeasureTools.h"
#include "PictureBox.h"
#include "PictureMenu.h"
#include "RecordingFile.h"
#include "SerialLink.h"
#include "SigrokRead.h"
#include "StatisticsStrip.h"
#include "StatusLine.h"
#include "TextLabel.h"
#include "wire.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <set>

namespace {

constexpr QRgb kCh1 = 0xffffffffu;

// After Reset the window starts at 768 with Magnify "X  4": the trigger
// sample is display unit 128. A step through the ground there is a
// triggered frame (rising); a flat trace one that timed out.
QByteArray StepFrame(int chn, int low, int high, int ground = 128) {
    QByteArray f(ModDef::kFrameLen, '\0');
    for (int k = 0; k < 256; ++k) f[k] = char(k < 128 ? low : high);
    f[wire::kFrameChannel] = char(chn);
    f[wire::kFrameGround] = char(ground);
    f[wire::kFrameMarker] = char(wire::kEndOfFrame);
    return f;
}
QByteArray Triggered(int chn, int n = 0) { return StepFrame(chn, 60 + n % 7, 200 - n % 5); }
QByteArray TimedOut(int chn, int n = 0) { return StepFrame(chn, 190 + n % 3, 190 + n % 3); }

// A sine of `amp` steps, `periods` in the window, shifted by `phase` units.
QByteArray Sine(int chn, double amp, double periods, int phase = 0, int ground = 128) {
    QByteArray f(ModDef::kFrameLen, '\0');
    for (int k = 0; k < 256; ++k)
        f[k] = char(std::lround(ground + amp * std::sin(2.0 * std::numbers::pi * (k + phase) * periods / 256.0)));
    f[wire::kFrameChannel] = char(chn);
    f[wire::kFrameGround] = char(ground);
    f[wire::kFrameMarker] = char(wire::kEndOfFrame);
    return f;
}

// What the panel's controls show.
struct Controls {
    int sweep, ensmall, position, trgChn, trgLevel, bias;
    bool rising, hold;
    std::array<bool, 3> channels;
    std::array<int, 3> offsets;
};
Controls ControlsShown(const FrmNyr& w) {
    Controls c{};
    c.sweep = w.CmbSwp->currentIndex();
    c.ensmall = w.CmbEnsmall->currentData().toInt();
    c.position = w.HScrDspTop->value();
    c.trgChn = w.OptTrgGroup->checkedId();
    c.trgLevel = w.VScrTrgLev->value();
    c.bias = w.VScrPos->value();
    c.rising = w.ChkTrgPol->isChecked();
    c.hold = w.ChkHold->isChecked();
    for (int i = 0; i < 3; ++i) {
        c.channels[std::size_t(i)] = w.ChkCh[std::size_t(i)]->isChecked();
        c.offsets[std::size_t(i)] = w.HScrOff[std::size_t(i)]->value();
    }
    return c;
}
Controls ControlsFor(const FrameSettings& s) {
    return {s.sweep, s.ensmall, s.position, s.trgChn, s.trgLevel, s.bias, s.rising, s.hold, s.channels, s.offset};
}
std::string Text(const Controls& c) {
    return QStringLiteral(
               "range %1 magnify %2 position %3 trigger CH%4 level %5 %6 bias %7 hold %8 on %9%10%11 "
               "offsets %12 %13 %14")
        .arg(c.sweep)
        .arg(c.ensmall)
        .arg(c.position)
        .arg(c.trgChn + 1)
        .arg(c.trgLevel)
        .arg(c.rising ? "rising" : "falling")
        .arg(c.bias)
        .arg(c.hold)
        .arg(c.channels[0])
        .arg(c.channels[1])
        .arg(c.channels[2])
        .arg(c.offsets[0])
        .arg(c.offsets[1])
        .arg(c.offsets[2])
        .toStdString();
}
// Which of the panel's controls take input.
std::string Enabled(const FrmNyr& w) {
    std::string out;
    const std::vector<std::pair<const char*, const QWidget*>> all = {
        {"CH1", w.ChkCh[0]},       {"CH2", w.ChkCh[1]},       {"CH3", w.ChkCh[2]},     {"Trg1", w.OptTrg[0]},
        {"Trg2", w.OptTrg[1]},     {"Trg3", w.OptTrg[2]},     {"Pos1", w.HScrOff[0]},  {"Pos2", w.HScrOff[1]},
        {"Pos3", w.HScrOff[2]},    {"Polarity", w.ChkTrgPol}, {"Level", w.VScrTrgLev}, {"Range", w.CmbSwp},
        {"Hold", w.ChkHold},       {"Magnify", w.CmbEnsmall}, {"Bias", w.VScrPos},     {"Reset", w.CmdRst},
        {"Position", w.HScrDspTop}};
    for (const auto& [name, widget] : all)
        if (widget->isEnabled()) out += std::string(out.empty() ? "" : " ") + name;
    return out;
}
const std::string kAllEnabled =
    "CH1 CH2 CH3 Trg1 Trg2 Trg3 Pos1 Pos2 Pos3 Polarity Level Range Hold Magnify Bias Reset Position";

void ChoosePort(FrmNyr& w, const QString& text) {
    const std::unique_ptr<QMenu> menu = w.PicMenu->Build();
    for (QAction* a : menu->actions())
        if (a->menu() && a->text() == QStringLiteral("Port"))
            for (QAction* p : a->menu()->actions())
                if (p->text() == text) p->trigger();
}

// The middle of the history bar's slider when it stands at `value`, as the
// style places it.
int SliderMiddle(const QScrollBar& bar, int value) {
    QStyleOptionSlider opt;
    opt.initFrom(&bar);
    opt.subControls = QStyle::SC_All;
    opt.orientation = bar.orientation();
    opt.minimum = bar.minimum();
    opt.maximum = bar.maximum();
    opt.sliderPosition = value;
    opt.sliderValue = value;
    opt.singleStep = bar.singleStep();
    opt.pageStep = bar.pageStep();
    opt.upsideDown = bar.invertedAppearance();
    return bar.style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, &bar).center().x();
}

// The columns of the bar's picture that hold the span's amber, first and
// last (-1, -1 when none does).
std::pair<int, int> AmberColumns(QScrollBar& bar) {
    const QImage img = bar.grab().toImage();
    const qreal dpr = img.devicePixelRatio();
    int first = -1, last = -1;
    for (int x = 0; x < img.width(); ++x)
        for (int y = 0; y < img.height(); ++y)
            if (img.pixel(x, y) == 0xffffb000u) {
                if (first < 0) first = int(x / dpr);
                last = int(x / dpr);
                break;
            }
    return {first, last};
}

// A frame's volts as the viewer reads them.
std::vector<float> FrameVolts(const QByteArray& f, double probe = 1.0) {
    std::vector<float> v;
    for (int k = 0; k < 256; ++k)
        v.push_back(float(SampleVolts(std::uint8_t(f[k]), std::uint8_t(f[wire::kFrameGround]), probe)));
    return v;
}

class Capture : public ::testing::Test {
protected:
    void SetUp() override { EnsureApp(); }

    // The window before its start-up routine: the ports the menu offers are
    // the fake's, not the machine's.
    std::unique_ptr<FrmNyr> Unloaded(FakeCommPort& p) {
        FrmNyr::Options o;
        o.showMessage = [](const QString&) {};
        o.portTable = [] { return std::vector<PortEntry>{{QStringLiteral("COM1"), QString(), false}}; };
        auto w = std::make_unique<FrmNyr>(p, o);
        w->Capture->showError = [this](const QString& t) { errors.push_back(t); };
        return w;
    }
    std::unique_ptr<FrmNyr> Window(FakeCommPort& p) {
        auto w = Unloaded(p);
        EXPECT_TRUE(w->Load());
        w->Capture->showError = [this](const QString& t) { errors.push_back(t); };
        w->Measure->showError = [this](const QString& t) { errors.push_back(t); };
        return w;
    }
    FrmNyr& Started() {
        frm = Window(port);
        port.outputs.clear();
        return *frm;
    }
    CaptureTools& cap() { return *frm->Capture; }
    void Key(const QKeySequence& k) {
        const KeyMap::Entry* e = frm->Keys->Find(k);
        ASSERT_NE(e, nullptr) << k.toString().toStdString();
        e->action->trigger();
    }
    // The first frame comes behind a marker, so intake is framed from it;
    // each is taken in before the next comes.
    void Feed(const QByteArray& frame) {
        const int chn = frame[wire::kFrameChannel];
        const auto before = frm->Link().FramesTaken(chn);
        port.Receive(synced_ ? frame : QByteArray(1, char(100)) + frame);
        synced_ = true;
        EXPECT_TRUE(WaitFor([&] { return frm->Link().FramesTaken(chn) > before; }, std::chrono::seconds(2)));
    }
    bool HoldSent(int value) const {
        for (const auto& p : port.Packets())
            if (p.first == wire::kCmdDataHold && p.second == value) return true;
        return false;
    }

    FakeCommPort port;
    std::unique_ptr<FrmNyr> frm;
    std::vector<QString> errors;
    bool synced_ = false;
};

TEST_F(Capture, NothingChangesUntilAUseIsAskedFor) {
    FrmNyr& w = Started();
    const int height = w.height();
    for (int n = 0; n < 5; ++n) Feed(Sine(0, 70, 4, n));
    // The frames went into the store; nothing of it shows.
    EXPECT_EQ(cap().Store().Size(), 5);
    EXPECT_TRUE(w.Status->CaptureText().isEmpty());
    EXPECT_EQ(cap().HistoryBar(), nullptr);
    EXPECT_EQ(cap().StatsStrip(), nullptr);
    EXPECT_EQ(w.height(), height);
    EXPECT_TRUE(port.Packets().empty());  // nothing sent of its own
    // Every key of the window is bound once.
    EXPECT_TRUE(w.Keys->Clashes().empty()) << w.Keys->Clashes().front().toStdString();
    for (const QKeySequence& k :
         {QKeySequence(Qt::Key_S), QKeySequence(Qt::Key_R), QKeySequence(Qt::Key_Comma), QKeySequence(Qt::Key_Period),
          QKeySequence(Qt::Key_Less), QKeySequence(Qt::Key_Greater), QKeySequence(Qt::SHIFT | Qt::Key_M),
          QKeySequence(Qt::Key_Delete), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
          QKeySequence(Qt::Key_BracketLeft), QKeySequence(Qt::Key_BracketRight), QKeySequence(Qt::Key_Backslash),
          QKeySequence(Qt::CTRL | Qt::Key_O), QKeySequence(Qt::CTRL | Qt::Key_L)})
        EXPECT_NE(w.Keys->Find(k), nullptr) << k.toString().toStdString();
    // Space stays the focused control's.
    EXPECT_EQ(w.Keys->Find(QKeySequence(Qt::Key_Space)), nullptr);
}

TEST_F(Capture, AKeyAskedForTwiceIsAnErrorThatShows) {
    QWidget host;
    KeyMap keys(&host);
    EXPECT_NE(keys.Add(QKeySequence(Qt::Key_S), QStringLiteral("Single"), [] {}), nullptr);
    EXPECT_EQ(keys.Add(QKeySequence(Qt::Key_S), QStringLiteral("Save"), [] {}), nullptr);
    ASSERT_EQ(keys.Clashes().size(), 1u);
    EXPECT_TRUE(keys.Clashes()[0].contains(QStringLiteral("Save")));
    EXPECT_TRUE(keys.Clashes()[0].contains(QStringLiteral("Single")));
}

TEST_F(Capture, SingleHoldsOnlyATriggeredCaptureTheDeviceHolds) {
    FrmNyr& w = Started();
    Key(QKeySequence(Qt::Key_S));
    EXPECT_EQ(w.Status->CaptureText(), QStringLiteral("Single: armed"));
    // Timed-out frames of the trigger channel leave it armed.
    for (int n = 0; n < 3; ++n) Feed(TimedOut(0, n));
    EXPECT_FALSE(w.ChkHold->isChecked());
    EXPECT_EQ(cap().SingleNow(), CaptureTools::SingleState::Armed);

    // A triggered frame: Hold goes out at once.
    Feed(Triggered(0, 1));
    EXPECT_TRUE(w.ChkHold->isChecked());
    EXPECT_TRUE(HoldSent(1));
    EXPECT_EQ(w.Status->CaptureText(), QStringLiteral("Single: armed"));
    // The command takes effect at the next probe: the frame after is a new
    // acquisition, here one that timed out; the device then holds it and
    // sends it again. Not triggered: released and armed again.
    const QByteArray after = TimedOut(0, 7);
    Feed(after);
    EXPECT_EQ(cap().SingleNow(), CaptureTools::SingleState::Holding);
    port.outputs.clear();
    Feed(after);
    EXPECT_FALSE(w.ChkHold->isChecked());
    EXPECT_TRUE(HoldSent(0));
    EXPECT_EQ(cap().SingleNow(), CaptureTools::SingleState::Armed);

    // Next time the held capture is a triggered one: captured.
    Feed(Triggered(0, 2));
    const QByteArray held = Triggered(0, 3);
    Feed(held);
    Feed(held);
    EXPECT_EQ(cap().SingleNow(), CaptureTools::SingleState::Captured);
    EXPECT_EQ(w.Status->CaptureText(), QStringLiteral("Single: captured"));
    EXPECT_TRUE(w.ChkHold->isChecked());
    // The held capture goes on arriving; it is stored once.
    const int stored = cap().Store().Size();
    for (int n = 0; n < 5; ++n) Feed(held);
    EXPECT_EQ(cap().Store().Size(), stored);

    // Run/Stop: runs, and says so; again: stops.
    Key(QKeySequence(Qt::Key_R));
    EXPECT_FALSE(w.ChkHold->isChecked());
    EXPECT_EQ(w.Status->CaptureText(), QStringLiteral("Running"));
    Key(QKeySequence(Qt::Key_R));
    EXPECT_TRUE(w.ChkHold->isChecked());
    EXPECT_EQ(w.Status->CaptureText(), QStringLiteral("Stopped"));
}

TEST_F(Capture, SingleGivesUpAfterItsTriesAndSaysSo) {
    FrmNyr& w = Started();
    Key(QKeySequence(Qt::Key_S));
    for (int t = 0; t < CaptureTools::kSingleTries; ++t) {
        Feed(Triggered(0, t));
        const QByteArray after = TimedOut(0, t);
        Feed(after);
        Feed(after);
    }
    EXPECT_EQ(cap().SingleNow(), CaptureTools::SingleState::Off);
    EXPECT_FALSE(w.ChkHold->isChecked());
    EXPECT_EQ(w.Status->CaptureText(),
              QStringLiteral("Single: no triggered capture held in %1 tries").arg(CaptureTools::kSingleTries));
}

TEST_F(Capture, AUsersClickOnHoldEndsSingle) {
    FrmNyr& w = Started();
    Key(QKeySequence(Qt::Key_S));
    w.ChkHold->setChecked(true);
    EXPECT_EQ(cap().SingleNow(), CaptureTools::SingleState::Off);
    EXPECT_EQ(w.Status->CaptureText(), QStringLiteral("Stopped"));
}

TEST_F(Capture, APastFrameShowsAsItWasDrawnAndReadWithItsOwnSettings) {
    FrmNyr& w = Started();
    struct Then {
        QImage picture;
        QStringList strip;
        QString range;
    };
    std::vector<Then> then;
    // Frames under changing settings: Range, Magnify, position, offsets.
    for (int n = 0; n < 8; ++n) {
        if (n == 3) w.CmbSwp->setCurrentIndex(3);
        if (n == 5) w.CmbEnsmall->setCurrentIndex(3);
        if (n == 6) w.HScrOff[0]->setValue(-40);
        Feed(Sine(0, 60 + n * 5, 2 + n, n));
        then.push_back({w.PicGrp->Image().copy(), w.Measure->Strip()->Lines(), w.CmbSwp->currentText()});
    }
    // Back four frames: frame 3 shows.
    for (int i = 0; i < 4; ++i) Key(QKeySequence(Qt::Key_Comma));
    ASSERT_TRUE(cap().Past());
    EXPECT_EQ(cap().ShownIndex(), 3);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^history 4 / 8, -?\\d+\\.\\d s$")).match(w.Status->CaptureText()).hasMatch())
        << w.Status->CaptureText().toStdString();
    EXPECT_EQ(w.PicGrp->Image(), then[3].picture);
    EXPECT_EQ(w.Measure->Strip()->Lines(), then[3].strip);
    // The CSV says the settings of that frame.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString csv = dir.filePath(QStringLiteral("past.csv"));
    w.Measure->chooseSaveFile = [&](const QString&, const QString&, const QString&) { return csv; };
    ASSERT_TRUE(w.Measure->SaveCsv());
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains(("# range " + then[3].range + ", magnify X  4").toUtf8())) << text.left(300).constData();

    // New frames go into the store; the picture stays.
    const QImage shown = w.PicGrp->Image().copy();
    for (int n = 0; n < 3; ++n) Feed(Sine(0, 90, 9, n));
    EXPECT_EQ(cap().Store().Size(), 11);
    EXPECT_EQ(w.PicGrp->Image(), shown);
    EXPECT_TRUE(w.Status->CaptureText().startsWith(QStringLiteral("history 4 / 11, ")))
        << w.Status->CaptureText().toStdString();

    // The oldest, then the wheel over the history bar: one frame a notch.
    Key(QKeySequence(Qt::Key_Less));
    EXPECT_EQ(cap().ShownIndex(), 0);
    EXPECT_EQ(w.PicGrp->Image(), then[0].picture);
    ASSERT_NE(cap().HistoryBar(), nullptr);
    QWheelEvent down(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -240), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(cap().HistoryBar(), &down);
    EXPECT_EQ(cap().ShownIndex(), 2);
    EXPECT_EQ(w.PicGrp->Image(), then[2].picture);
    EXPECT_EQ(w.Measure->Strip()->Lines(), then[2].strip);

    // Live again: the newest frame and the panel's settings.
    Key(QKeySequence(Qt::Key_Greater));
    EXPECT_FALSE(cap().Past());
    Feed(Sine(0, 50, 3));
    EXPECT_EQ(w.Status->CaptureText(), QStringLiteral("Running"));
    EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
}

TEST_F(Capture, ClearBlanksThePictureAndStartsTheStatisticsAgain) {
    FrmNyr& w = Started();
    Key(QKeySequence(Qt::SHIFT | Qt::Key_M));
    ASSERT_NE(cap().StatsStrip(), nullptr);
    for (int n = 0; n < 3; ++n) Feed(Sine(0, 60 + 10 * n, 4));
    EXPECT_EQ(cap().Stats().Cell(0, 0).count, 3);
    // Vpp's cells: min, max, mean over the three frames.
    QStringList lines = cap().StatsStrip()->Lines();
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[4].startsWith(QStringLiteral("CH1 n  Vpp 3"))) << lines[4].toStdString();
    ASSERT_GT(CountColor(w.PicGrp->Image(), kCh1), 0);

    Key(QKeySequence(Qt::Key_Delete));
    EXPECT_EQ(CountColor(w.PicGrp->Image(), kCh1), 0);
    EXPECT_EQ(cap().Stats().Cell(0, 0).count, 0);
    EXPECT_TRUE(cap().StatsStrip()->Lines()[4].startsWith(QStringLiteral("CH1 n  Vpp 0")));
    EXPECT_EQ(cap().Store().Size(), 3);  // the store keeps its frames
    Feed(Sine(0, 80, 4));
    EXPECT_GT(CountColor(w.PicGrp->Image(), kCh1), 0);
    EXPECT_EQ(cap().Stats().Cell(0, 0).count, 1);

    // Held, the device sends its capture again and again: that is no new
    // frame, the picture stays clear until one comes.
    w.ChkHold->setChecked(true);
    const QByteArray held = Sine(0, 70, 5);
    Feed(held);
    Key(QKeySequence(Qt::Key_Delete));
    Feed(held);
    Feed(held);
    EXPECT_EQ(CountColor(w.PicGrp->Image(), kCh1), 0);
    Feed(Sine(0, 70, 6));
    EXPECT_GT(CountColor(w.PicGrp->Image(), kCh1), 0);
    w.ChkHold->setChecked(false);

    // A change of Range starts them again with the next frame.
    Feed(Sine(0, 80, 4));
    w.CmbSwp->setCurrentIndex(4);
    Feed(Sine(0, 80, 4));
    EXPECT_EQ(cap().Stats().Cell(0, 0).count, 1);
}

TEST_F(Capture, EmptyingABigStoreAsksFirst) {
    Started();
    for (int n = 0; n < 101; ++n) Feed(Sine(0, 60, 4, n));
    bool asked = false;
    cap().confirm = [&](const QString&) {
        asked = true;
        return false;
    };
    EXPECT_FALSE(cap().EmptyStore());
    EXPECT_TRUE(asked);
    EXPECT_EQ(cap().Store().Size(), 101);
    cap().confirm = [](const QString&) { return true; };
    EXPECT_TRUE(cap().EmptyStore());
    EXPECT_TRUE(cap().Store().Empty());
}

TEST_F(Capture, ARecordingOpensAgainWithTheSamePicturesAndReadings) {
    FrmNyr& w = Started();
    w.ChkCh[1]->setChecked(true);
    std::vector<QImage> pictures;
    std::vector<QStringList> strips;
    for (int n = 0; n < 6; ++n) {
        if (n == 4) w.CmbSwp->setCurrentIndex(2);
        Feed(Sine(n % 2, 50 + 9 * n, 3 + n, 2 * n));
        pictures.push_back(w.PicGrp->Image().copy());
        strips.push_back(w.Measure->Strip()->Lines());
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("six.kxrec"));
    QString suggested;
    cap().chooseSaveFile = [&](const QString&, const QString&, const QString& s) {
        suggested = s;
        return path;
    };
    Key(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    ASSERT_TRUE(QFile::exists(path));
    // The next recording's dialog starts where this one went, as the other
    // save dialogs do.
    Key(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    EXPECT_EQ(QFileInfo(suggested).absolutePath(), QFileInfo(path).absolutePath()) << suggested.toStdString();
    EXPECT_TRUE(suggested.endsWith(QStringLiteral(".kxrec"))) << suggested.toStdString();

    // Opened in another window: no port, the newest frame shown.
    FakeCommPort other;
    std::unique_ptr<FrmNyr> again = Window(other);
    again->Capture->chooseOpenFile = [&](const QString&, const QString&) { return path; };
    ASSERT_TRUE(again->Capture->OpenRecording());
    EXPECT_FALSE(other.PortOpen());
    EXPECT_TRUE(again->Capture->RecordingShown());
    EXPECT_EQ(again->Status->CaptureText(), QStringLiteral("recording six.kxrec, 6 frames  history 6 / 6, 0.0 s"));
    for (int i = 5; i >= 0; --i) {
        again->Capture->ShowIndex(i);
        EXPECT_EQ(again->PicGrp->Image(), pictures[std::size_t(i)]) << "frame " << i;
        EXPECT_EQ(again->Measure->Strip()->Lines(), strips[std::size_t(i)]) << "frame " << i;
    }
    // Past the newest stays at the newest: a recording has no live frames.
    again->Capture->Step(10);
    EXPECT_EQ(again->Capture->ShownIndex(), 5);

    // A file that is no recording: refused with its name, nothing changes.
    const QString bad = dir.filePath(QStringLiteral("bad.kxrec"));
    {
        QFile b(bad);
        ASSERT_TRUE(b.open(QIODevice::WriteOnly));
        b.write("time_s,CH1_V\n");
    }
    again->Capture->chooseOpenFile = [&](const QString&, const QString&) { return bad; };
    errors.clear();
    EXPECT_FALSE(again->Capture->OpenRecording());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].contains(bad + QStringLiteral(": not a KALDERIX recording"))) << errors[0].toStdString();
    EXPECT_EQ(again->Capture->Store().Size(), 6);
}

TEST_F(Capture, StatisticsStartAgainTheMomentASettingOfTheReadingsChanges) {
    FrmNyr& w = Started();
    w.ChkCh[1]->setChecked(true);
    Key(QKeySequence(Qt::SHIFT | Qt::Key_M));
    for (int n = 0; n < 4; ++n) Feed(Sine(n % 2, 60 + 5 * n, 4));
    ASSERT_EQ(cap().Stats().Frames(0), 2);
    ASSERT_EQ(cap().Stats().Frames(1), 2);
    const auto ch1Count = [&] { return cap().StatsStrip()->Lines()[4]; };

    struct Case {
        const char* what;
        std::function<void()> change;
        bool ch1, ch2;  // whether each channel starts again
    };
    const std::vector<Case> cases = {
        {"trigger level", [&] { w.VScrTrgLev->setValue(100); }, false, false},
        {"bias", [&] { w.VScrPos->setValue(140); }, false, false},
        {"CH2's probe", [&] { w.SetProbe(1, 10.0); }, false, true},
        {"Range", [&] { w.CmbSwp->setCurrentIndex(3); }, true, true},
        {"the window", [&] { w.HScrDspTop->setValue(w.HScrDspTop->value() - 64); }, true, true},
        {"Magnify", [&] { w.CmbEnsmall->setCurrentIndex(2); }, true, true},
    };
    for (const Case& c : cases) {
        const std::int64_t before0 = cap().Stats().Frames(0), before1 = cap().Stats().Frames(1);
        ASSERT_GT(before0, 0) << c.what;
        c.change();
        // At once, before any frame: the counts and the strip.
        EXPECT_EQ(cap().Stats().Frames(0), c.ch1 ? 0 : before0) << c.what;
        EXPECT_EQ(cap().Stats().Frames(1), c.ch2 ? 0 : before1) << c.what;
        EXPECT_EQ(ch1Count().startsWith(QStringLiteral("CH1 n  Vpp 0")), c.ch1)
            << c.what << ": " << ch1Count().toStdString();
        for (int n = 0; n < 2; ++n) Feed(Sine(n % 2, 70, 4, n));
    }

    // A change undone before the next frame came still starts them again:
    // the frames before it were made under the other setting.
    Feed(Sine(0, 70, 4));
    w.CmbSwp->setCurrentIndex(4);
    w.CmbSwp->setCurrentIndex(3);
    EXPECT_EQ(cap().Stats().Frames(0), 0);
    Feed(Sine(0, 70, 4));
    EXPECT_EQ(cap().Stats().Frames(0), 1);
}

TEST_F(Capture, ARecordingsPanelShowsEachFramesSettingsGreyedAndSendsNothing) {
    FrmNyr& w = Started();
    // Frames under settings that differ from one to the next.
    w.ChkCh[1]->setChecked(true);
    for (int n = 0; n < 6; ++n) {
        if (n == 1) w.CmbSwp->setCurrentIndex(3);
        if (n == 2) {
            w.CmbEnsmall->setCurrentIndex(3);
            w.OptTrg[1]->setChecked(true);
        }
        if (n == 3) {
            w.VScrTrgLev->setValue(90);
            w.ChkTrgPol->setChecked(false);
            w.VScrPos->setValue(150);
        }
        if (n == 4) {
            w.HScrOff[1]->setValue(-30);
            w.HScrDspTop->setValue(100);
            w.ChkCh[2]->setChecked(true);
        }
        if (n == 5) w.ChkHold->setChecked(true);
        Feed(Sine(n % 2, 50 + 5 * n, 3, n));
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("settings.kxrec"));
    cap().chooseSaveFile = [&](const QString&, const QString&, const QString&) { return path; };
    ASSERT_TRUE(cap().SaveRecording());
    QString error;
    const std::optional<Recording> rec = ReadRecording(path, &error);
    ASSERT_TRUE(rec) << error.toStdString();
    ASSERT_EQ(rec->frames.size(), 6u);

    // Another window, live under settings of its own, opens it.
    FakeCommPort other;
    std::unique_ptr<FrmNyr> again = Window(other);
    FrmNyr& v = *again;
    v.CmbSwp->setCurrentIndex(4);
    v.ChkCh[2]->setChecked(true);
    v.HScrOff[0]->setValue(20);
    v.ChkHold->setChecked(true);
    const Controls before = ControlsShown(v);
    const PanelState panelBefore = v.Panel();
    const std::string enabledBefore = Enabled(v);
    ASSERT_EQ(enabledBefore.find("Range"), std::string::npos) << "held: Range greyed";
    other.outputs.clear();
    v.Capture->chooseOpenFile = [&](const QString&, const QString&) { return path; };
    ASSERT_TRUE(v.Capture->OpenRecording());
    EXPECT_TRUE(v.PanelReadOnly());
    for (int i : {5, 0, 3, 4, 2, 1}) {
        v.Capture->ShowIndex(i);
        EXPECT_EQ(Text(ControlsShown(v)), Text(ControlsFor(rec->frames[std::size_t(i)].settings))) << "frame " << i;
        EXPECT_EQ(Enabled(v), "") << "frame " << i;
    }
    // What a user would try: a drag across the picture, a click on a box,
    // Single and Run/Stop. The panel stays the frame's; nothing goes out.
    const Controls shown = ControlsShown(v);
    v.PicGrp->MouseDown(1, 0, 200.0f, 100.0f);
    v.PicGrp->MouseMove(1, 0, 20.0f, 100.0f);
    QTest::mouseClick(v.ChkCh[0], Qt::LeftButton);
    for (const QKeySequence& k : {QKeySequence(Qt::Key_S), QKeySequence(Qt::Key_R)}) v.Keys->Find(k)->action->trigger();
    EXPECT_EQ(Text(ControlsShown(v)), Text(shown));
    EXPECT_FALSE(other.PortOpen());
    EXPECT_TRUE(other.outputs.empty());
    EXPECT_EQ(other.writesWhileClosed, 0);

    // A port chosen: the controls as they were, the device given them.
    ChoosePort(v, QStringLiteral("COM1"));
    EXPECT_TRUE(other.PortOpen());
    EXPECT_FALSE(v.PanelReadOnly());
    EXPECT_FALSE(v.Capture->RecordingShown());
    EXPECT_EQ(Text(ControlsShown(v)), Text(before));
    EXPECT_EQ(Enabled(v), enabledBefore);
    EXPECT_EQ(StatePackets(v.Panel()), StatePackets(panelBefore));
    EXPECT_EQ(other.Packets(), StatePackets(panelBefore));

    // Started with the recording (Nyr --open): no port is tried; a port
    // chosen gets the start-up settings, as a window that opened one has.
    FakeCommPort none;
    std::unique_ptr<FrmNyr> opened = Unloaded(none);
    opened->LoadRecording(*rec, path);
    EXPECT_TRUE(none.openAttempts.empty());
    EXPECT_EQ(Text(ControlsShown(*opened)), Text(ControlsFor(rec->frames.back().settings)));
    EXPECT_EQ(Enabled(*opened), "");
    // Autoset (the start-up panel lets it run) sets nothing either.
    const PanelState startPanel = opened->Panel();
    opened->Keys->Find(QKeySequence(Qt::Key_A))->action->trigger();
    EXPECT_EQ(Text(ControlsShown(*opened)), Text(ControlsFor(rec->frames.back().settings))) << "autoset";
    EXPECT_EQ(StatePackets(opened->Panel()), StatePackets(startPanel)) << "autoset";
    FakeCommPort fresh;
    std::unique_ptr<FrmNyr> started = Window(fresh);
    ChoosePort(*opened, QStringLiteral("COM1"));
    EXPECT_TRUE(none.PortOpen());
    EXPECT_EQ(Text(ControlsShown(*opened)), Text(ControlsShown(*started)));
    EXPECT_EQ(Enabled(*opened), kAllEnabled);
    EXPECT_EQ(none.Packets(), StatePackets(started->Panel()));
    EXPECT_TRUE(none.writesWhileClosed == 0);
    EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
}

TEST_F(Capture, ASpanOfTheHistoryIsShownSavedAndExported) {
    FrmNyr& w = Started();
    w.ChkCh[1]->setChecked(true);
    std::vector<QByteArray> fed;
    std::vector<QImage> pictures;
    std::vector<QStringList> strips;
    for (int n = 0; n < 10; ++n) {
        fed.push_back(Sine(n % 2, 40 + 7 * n, 2 + n % 4, 3 * n));
        Feed(fed.back());
        pictures.push_back(w.PicGrp->Image().copy());
        strips.push_back(w.Measure->Strip()->Lines());
    }
    // Back to frame 4 (index 3): the span starts; forth to 7: it ends.
    Key(QKeySequence(Qt::Key_Comma));
    const int height = w.height();
    for (int i = 0; i < 5; ++i) Key(QKeySequence(Qt::Key_Comma));
    ASSERT_EQ(cap().ShownIndex(), 3);
    Key(QKeySequence(Qt::Key_BracketLeft));
    EXPECT_EQ(cap().Span(), std::make_optional(std::make_pair(3, 3)));
    for (int i = 0; i < 3; ++i) Key(QKeySequence(Qt::Key_Period));
    Key(QKeySequence(Qt::Key_BracketRight));
    ASSERT_EQ(cap().Span(), std::make_optional(std::make_pair(3, 6)));
    EXPECT_EQ(w.height(), height) << "the span's words sit in the history bar's row";

    // In the history bar: the amber band from the first frame's place to
    // the last one's, and the words beside it.
    QScrollBar& bar = *cap().HistoryBar();
    const auto [left, right] = AmberColumns(bar);
    EXPECT_NEAR(left, SliderMiddle(bar, 3), 2);
    EXPECT_NEAR(right, SliderMiddle(bar, 6), 2);
    bool said = false;
    for (const TextLabel* l : bar.parentWidget()->findChildren<TextLabel*>())
        if (!l->isHidden() && l->Text() == QStringLiteral("span 4\u20137, 4 frames")) said = true;
    EXPECT_TRUE(said);
    // A start marked after the end: a span of that frame; "\" clears it.
    Key(QKeySequence(Qt::Key_Period));
    Key(QKeySequence(Qt::Key_Period));
    Key(QKeySequence(Qt::Key_BracketLeft));
    EXPECT_EQ(cap().Span(), std::make_optional(std::make_pair(8, 8)));
    Key(QKeySequence(Qt::Key_Backslash));
    EXPECT_EQ(cap().Span(), std::nullopt);
    EXPECT_EQ(AmberColumns(bar).first, -1);
    // Marked again as before.
    Key(QKeySequence(Qt::Key_Less));
    for (int i = 0; i < 3; ++i) Key(QKeySequence(Qt::Key_Period));
    Key(QKeySequence(Qt::Key_BracketLeft));
    for (int i = 0; i < 3; ++i) Key(QKeySequence(Qt::Key_Period));
    Key(QKeySequence(Qt::Key_BracketRight));
    ASSERT_EQ(cap().Span(), std::make_optional(std::make_pair(3, 6)));

    // Saving offers all frames or the span.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList offered;
    int pick = 1;
    cap().chooseOne = [&](const QString&, const QStringList& choices) {
        offered = choices;
        return pick;
    };
    QString path = dir.filePath(QStringLiteral("span.kxrec"));
    cap().chooseSaveFile = [&](const QString&, const QString&, const QString&) { return path; };
    Key(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    EXPECT_EQ(offered, QStringList({"All 10 stored frames", "The span, 4 frames"}));
    QString error;
    std::optional<Recording> rec = ReadRecording(path, &error);
    ASSERT_TRUE(rec) << error.toStdString();
    // The span, and before it the frame of CH1 its first picture shows.
    ASSERT_EQ(rec->frames.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k)
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(rec->frames[k].bytes.data()), 267), fed[2 + k]) << k;

    // Opened again: the span's frames show as they showed.
    FakeCommPort other;
    std::unique_ptr<FrmNyr> again = Window(other);
    again->Capture->chooseOpenFile = [&](const QString&, const QString&) { return path; };
    ASSERT_TRUE(again->Capture->OpenRecording());
    for (int i = 3; i <= 6; ++i) {
        again->Capture->ShowIndex(i - 2);
        EXPECT_EQ(again->PicGrp->Image(), pictures[std::size_t(i)]) << "frame " << i;
        EXPECT_EQ(again->Measure->Strip()->Lines(), strips[std::size_t(i)]) << "frame " << i;
    }
    // All frames, when chosen.
    pick = 0;
    path = dir.filePath(QStringLiteral("all.kxrec"));
    Key(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    rec = ReadRecording(path, &error);
    ASSERT_TRUE(rec) << error.toStdString();
    EXPECT_EQ(rec->frames.size(), 10u);
    // Cancelled: nothing is written.
    pick = -1;
    path = dir.filePath(QStringLiteral("none.kxrec"));
    Key(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    EXPECT_FALSE(QFile::exists(path));

    // The sigrok session of the span: CH1's frames 5 and 7, CH2's 4 and 6,
    // read back by sigrok-cli.
    pick = 1;
    path = dir.filePath(QStringLiteral("span.sr"));
    ASSERT_TRUE(cap().ExportSigrok());
    EXPECT_EQ(offered, QStringList({"The frame shown", "The span, 4 frames"}));
    SigrokRead r = ReadWithSigrok(path);
    ASSERT_TRUE(r.ok) << "sigrok-cli could not read " << path.toStdString();
    // 0.5 ms/DIV at X 4: 3.2 us per sample.
    EXPECT_TRUE(r.show.contains(QStringLiteral("Samplerate: 312500\n"))) << r.show.toStdString();
    ASSERT_EQ(r.rows.size(), 512u);
    const std::array<std::vector<float>, 2> want = {
        [&] {
            std::vector<float> v = FrameVolts(fed[4]), b = FrameVolts(fed[6]);
            v.insert(v.end(), b.begin(), b.end());
            return v;
        }(),
        [&] {
            std::vector<float> v = FrameVolts(fed[3]), b = FrameVolts(fed[5]);
            v.insert(v.end(), b.begin(), b.end());
            return v;
        }()};
    for (std::size_t k = 0; k < 512; ++k) {
        ASSERT_EQ(r.rows[k].size(), 2u) << k;
        for (std::size_t c = 0; c < 2; ++c)
            ASSERT_NEAR(r.rows[k][c], want[c][k], 5.01e-6 * std::fabs(want[c][k]) + 1e-30) << "CH" << c + 1 << " " << k;
    }
    // The frame shown (frame 4 of CH2, with CH1's frame 3 beside it).
    pick = 0;
    path = dir.filePath(QStringLiteral("shown.sr"));
    Key(QKeySequence(Qt::Key_Less));
    for (int i = 0; i < 3; ++i) Key(QKeySequence(Qt::Key_Period));
    ASSERT_TRUE(cap().ExportSigrok());
    r = ReadWithSigrok(path);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.rows.size(), 256u);
    const std::vector<float> ch1 = FrameVolts(fed[2]), ch2 = FrameVolts(fed[3]);
    for (std::size_t k = 0; k < 256; ++k) {
        ASSERT_NEAR(r.rows[k][0], ch1[k], 5.01e-6 * std::fabs(ch1[k]) + 1e-30) << k;
        ASSERT_NEAR(r.rows[k][1], ch2[k], 5.01e-6 * std::fabs(ch2[k]) + 1e-30) << k;
    }
    EXPECT_TRUE(errors.empty()) << errors.front().toStdString();

    // A span across a change of Range, or of the window, is refused with
    // a message that says so, and nothing is written.
    struct Case {
        const char* what;
        std::function<void()> change;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"window", [&] { w.HScrDspTop->setValue(w.HScrDspTop->value() + 32); }, "differ in their window"},
        {"Range", [&] { w.CmbSwp->setCurrentIndex(3); }, "differ in sample rate"},
        {"Magnify", [&] { w.CmbEnsmall->setCurrentIndex(2); }, "differ in sample rate"},
    };
    for (const Case& c : cases) {
        Key(QKeySequence(Qt::Key_Greater));
        Feed(Sine(0, 60, 3));
        Key(QKeySequence(Qt::Key_BracketLeft));
        c.change();
        Feed(Sine(0, 60, 5));
        Key(QKeySequence(Qt::Key_BracketRight));
        errors.clear();
        path = dir.filePath(QStringLiteral("%1.sr").arg(QString::fromLatin1(c.what)));
        pick = 1;
        EXPECT_FALSE(cap().ExportSigrok()) << c.what;
        ASSERT_EQ(errors.size(), 1u) << c.what;
        EXPECT_TRUE(errors[0].contains(QStringLiteral("Cannot export the span"))) << errors[0].toStdString();
        EXPECT_TRUE(errors[0].contains(QString::fromLatin1(c.says))) << errors[0].toStdString();
        EXPECT_FALSE(QFile::exists(path)) << c.what;
    }
}

}  // namespace
