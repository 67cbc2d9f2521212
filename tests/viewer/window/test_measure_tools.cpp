// The measuring tools in the real window under the offscreen platform, its
// serial control a recording fake: the strip under the client area with its
// rows and the M key, the probe factors from the picture's menu, the
// overlays only when switched on (the picture otherwise as the renderer
// draws it), Shift+drag for the cursors while every other drag pans, and the
// export of CSV, PNG and clipboard.
#include "Calibration.h"
#include "CtlFakes.h"
#include "CursorGeometry.h"
#include "Display.h"
#include "FrmNyr.h"
#include "ImageProbe.h"
#include "KeyMap.h"
#include "MeasureStrip.h"
#include "MeasureTools.h"
#include "MenuSearch.h"
#include "PictureBox.h"
#include "PictureMenu.h"
#include "PictureOverlay.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace {

constexpr QRgb kCh1 = 0xffffffffu;
constexpr QRgb kCh2 = 0xffff8080u;

// A sine of `amp` steps around `ground`, four periods in the window.
QByteArray SineFrame(int chn, int ground = 128, double amp = 77.0) {
    QByteArray f(ModDef::kFrameLen, '\0');
    for (int k = 0; k < 256; ++k) f[k] = char(std::lround(ground + amp * std::sin(2.0 * std::numbers::pi * k / 64.0)));
    f[258] = char(chn);
    f[259] = char(ground);
    f[266] = 100;
    return f;
}

class Tools : public ::testing::Test {
protected:
    void SetUp() override { EnsureApp(); }

    FrmNyr& Started() {
        FrmNyr::Options o;
        o.showMessage = [](const QString&) {};
        frm = std::make_unique<FrmNyr>(port, o);
        EXPECT_TRUE(frm->Load());
        if (!frm->Measure) ADD_FAILURE() << "the window has no measuring tools";
        tools().showError = [this](const QString& t) { errors.push_back(t); };
        port.outputs.clear();
        return *frm;
    }
    MeasureTools& tools() { return *frm->Measure; }
    void Key(const QKeySequence& k) {
        const KeyMap::Entry* e = frm->Keys->Find(k);
        ASSERT_NE(e, nullptr) << k.toString().toStdString();
        e->action->trigger();
    }
    // A mouse event on the picture at pixel `px` with the left button held.
    void Mouse(QEvent::Type t, QPoint px, Qt::KeyboardModifiers mods) {
        PictureBox* pic = frm->PicGrp;
        const Qt::MouseButton b = t == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(t, QPointF(px), pic->mapToGlobal(QPointF(px)), b, Qt::LeftButton, mods);
        QCoreApplication::sendEvent(pic, &e);
    }
    // A frame as the device sends it; the first one after a marker, as the
    // intake starts by searching for one.
    void Feed(const QByteArray& frame) {
        port.Receive(synced_ ? frame : QByteArray(1, char(100)) + frame);
        synced_ = true;
        const int chn = frame[258];
        EXPECT_TRUE(WaitFor([&] { return frm->Mod().Chn[std::size_t(chn)].Buf == frame; }, std::chrono::seconds(2)));
    }
    bool synced_ = false;
    double UserX(int px) const { return px / double(frm->PicGrp->width()) * 255.0; }

    FakeCommPort port;
    std::unique_ptr<FrmNyr> frm;
    std::vector<QString> errors;
};

TEST_F(Tools, StripShowsTheCheckedChannelsInTheirColoursAndTheMKeyHidesIt) {
    FrmNyr& w = Started();
    MeasureStrip* strip = tools().Strip();
    ASSERT_NE(strip, nullptr);
    // Before any frame: the row of CH1 says so, and the trigger row has
    // nothing to judge.
    ASSERT_EQ(strip->Lines().size(), 2);
    EXPECT_TRUE(strip->Lines()[0].startsWith(QStringLiteral("CH1  Vpp \u2014  Vmax \u2014")))
        << strip->Lines()[0].toStdString();
    EXPECT_TRUE(strip->Lines()[0].endsWith(QStringLiteral("V/div 413 mV  no frame")))
        << strip->Lines()[0].toStdString();
    EXPECT_TRUE(strip->Lines()[1].startsWith(QStringLiteral("\u2014  CH1 rising"))) << strip->Lines()[1].toStdString();

    Feed(SineFrame(0));
    w.ChkCh[1]->setChecked(true);
    Feed(SineFrame(1, 100, 30.0));
    const QStringList lines = strip->Lines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("CH1  Vpp 1.99 V"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("CH2  Vpp 773 mV"))) << lines[1].toStdString();
    // Four periods of 64 units at 3.2 us ("0.5ms/DIV", "X  4").
    EXPECT_TRUE(lines[0].contains(QStringLiteral("T 205 \u00b5s"))) << lines[0].toStdString();
    EXPECT_EQ(strip->LineColor(0), kCh1);
    EXPECT_EQ(strip->LineColor(1), kCh2);

    // M hides the strip and the window shrinks by it; M again brings both
    // back. Nothing goes to the device.
    w.show();
    QCoreApplication::processEvents();
    port.outputs.clear();
    const int tall = w.height();
    const int stripHeight = strip->height();
    ASSERT_GT(stripHeight, 0);
    const QRect client = w.ClientArea();
    Key(QKeySequence(Qt::Key_M));
    QCoreApplication::processEvents();
    EXPECT_TRUE(strip->isHidden());
    EXPECT_EQ(w.height(), tall - stripHeight);
    EXPECT_EQ(w.ClientArea(), client);
    // The real key, with the focus on a panel control.
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.CmbEnsmall->setFocus();
    QTest::keyClick(w.CmbEnsmall, Qt::Key_M);
    QCoreApplication::processEvents();
    EXPECT_FALSE(strip->isHidden());
    EXPECT_EQ(w.height(), tall);
    EXPECT_TRUE(port.outputs.empty());
}

TEST_F(Tools, ThePictureIsTheRenderersUntilAnOverlayIsSwitchedOn) {
    FrmNyr& w = Started();
    w.show();
    Feed(SineFrame(0));
    // The same picture, drawn by the renderer alone on a picture of the same
    // size.
    PictureBox plain;
    plain.resize(w.PicGrp->size());
    plain.setFont(w.PicGrp->font());
    RedrawPicture(plain, w.Mod(), w.HScrDspTop->value(), {true, false, false});
    const QImage drawn = w.PicGrp->Image().copy();
    ASSERT_EQ(drawn.size(), plain.Image().size());
    ASSERT_EQ(drawn, plain.Image()) << CountPixels(drawn, [](QRgb) { return true; }) << " " << CountColor(drawn, kCh1)
                                    << " " << CountColor(plain.Image(), kCh1);
    EXPECT_EQ(w.PicGrp->Composed(), drawn);
    EXPECT_EQ(w.PicGrp->grab().toImage().convertToFormat(QImage::Format_RGB32), drawn);

    // The trigger level line: the threshold sits at the ground (level 128),
    // drawn on the row of sample 128 of CH1.
    Key(QKeySequence(Qt::Key_L));
    EXPECT_TRUE(tools().TriggerLine());
    // y 127 of 257 units on the picture's 252 rows: row 124 (124.5 floored).
    ASSERT_EQ(drawn.height(), 252);
    const int row = 124;
    QImage composed = w.PicGrp->Composed();
    int changed = 0, elsewhere = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            if (PixelAt(composed, x, y) != PixelAt(drawn, x, y)) {
                ++changed;
                elsewhere += y != row;
            }
    EXPECT_GT(changed, drawn.width() / 4);
    EXPECT_EQ(elsewhere, 0);
    EXPECT_EQ(w.PicGrp->Image(), drawn);

    // The cursors: their lines and a row of readings in the strip.
    Key(QKeySequence(Qt::Key_C));
    composed = w.PicGrp->Composed();
    EXPECT_GT(CountColor(composed, kTimeCursorColor), 0);
    EXPECT_GT(CountColor(composed, kVoltCursorColor), 0);
    // The voltage cursors at levels 96 and 160 of CH1's trace (offset 0):
    // y 159 and 95, rows 155 and 93; the time cursors at x 64 and 192 on
    // 327 columns, columns 82 and 246.
    // (Dashed: more than a quarter of each line in its colour.)
    const auto onRow = [&](int y, QRgb c) {
        int n = 0;
        for (int x = 0; x < composed.width(); ++x) n += PixelAt(composed, x, y) == c;
        return n;
    };
    const auto onColumn = [&](int x, QRgb c) {
        int n = 0;
        for (int y = 0; y < composed.height(); ++y) n += PixelAt(composed, x, y) == c;
        return n;
    };
    for (int y : {155, 93}) EXPECT_GT(onRow(y, kVoltCursorColor), composed.width() / 4) << "row " << y;
    for (int x : {82, 246}) EXPECT_GT(onColumn(x, kTimeCursorColor), composed.height() / 4) << "column " << x;
    ASSERT_EQ(tools().Strip()->Lines().size(), 3);
    EXPECT_TRUE(tools().Strip()->Lines()[2].startsWith(QStringLiteral("Cursors CH1  t1 ")));

    // Both off again: the picture as drawn, also after the next frame.
    Key(QKeySequence(Qt::Key_L));
    Key(QKeySequence(Qt::Key_C));
    EXPECT_EQ(w.PicGrp->Composed(), drawn);
    EXPECT_EQ(tools().Strip()->Lines().size(), 2);
    Feed(SineFrame(0));
    EXPECT_EQ(w.PicGrp->Composed(), drawn);
    EXPECT_EQ(w.PicGrp->grab().toImage().convertToFormat(QImage::Format_RGB32), drawn);
}

TEST_F(Tools, ShiftDragPlacesTheNearestCursorAndEveryOtherDragPans) {
    FrmNyr& w = Started();
    w.show();
    Feed(SineFrame(0));
    const int start = w.HScrDspTop->value();

    // Cursors hidden: a Shift drag pans as any other.
    Mouse(QEvent::MouseButtonPress, {100, 10}, Qt::ShiftModifier);
    Mouse(QEvent::MouseMove, {140, 10}, Qt::ShiftModifier);
    EXPECT_NE(w.HScrDspTop->value(), start);
    EXPECT_FALSE(port.outputs.empty());
    Mouse(QEvent::MouseButtonRelease, {140, 10}, Qt::ShiftModifier);
    w.HScrDspTop->setValue(start);

    Key(QKeySequence(Qt::Key_C));
    port.outputs.clear();
    const CursorSet before = tools().CursorPlaces();
    // Near the first time cursor (64 units): it jumps to the press and
    // follows the drag; the position bar stays, nothing is sent.
    Mouse(QEvent::MouseButtonPress, {100, 10}, Qt::ShiftModifier);
    EXPECT_NEAR(tools().CursorPlaces().t[0], UserX(100), 1e-3);
    Mouse(QEvent::MouseMove, {130, 12}, Qt::ShiftModifier);
    EXPECT_NEAR(tools().CursorPlaces().t[0], UserX(130), 1e-3);
    EXPECT_EQ(tools().CursorPlaces().t[1], before.t[1]);
    EXPECT_EQ(tools().CursorPlaces().v, before.v);
    EXPECT_EQ(w.HScrDspTop->value(), start);
    EXPECT_TRUE(port.outputs.empty());
    // The strip reads the moved cursor.
    ASSERT_EQ(tools().Strip()->Lines().size(), 3);
    const QString readings = tools().Strip()->Lines()[2];
    Mouse(QEvent::MouseMove, {160, 12}, Qt::ShiftModifier);
    EXPECT_NE(tools().Strip()->Lines()[2], readings);
    Mouse(QEvent::MouseButtonRelease, {160, 12}, Qt::ShiftModifier);

    // Without Shift the same drag pans, and the cursors stay.
    const CursorSet placed = tools().CursorPlaces();
    Mouse(QEvent::MouseButtonPress, {100, 10}, Qt::NoModifier);
    Mouse(QEvent::MouseMove, {140, 10}, Qt::NoModifier);
    EXPECT_NE(w.HScrDspTop->value(), start);
    EXPECT_FALSE(port.outputs.empty());
    EXPECT_EQ(tools().CursorPlaces().t, placed.t);
    EXPECT_EQ(tools().CursorPlaces().v, placed.v);
}

// With the trigger level line shown, a drag that starts on it moves the
// Trigger level bar, which sends what the bar sends; the line follows the
// mouse. Hidden, or pressed away from it, the same drag pans.
TEST_F(Tools, DraggingTheTriggerLineMovesTheLevelBarAndSendsItsPacket) {
    FrmNyr& w = Started();
    w.show();
    Feed(SineFrame(0, 120));
    const int h = w.PicGrp->height();
    const auto lineRow = [&] { return OverlayRow(*TriggerLevelY(w.Mod(), w.Panel()), h); };
    const int start = w.HScrDspTop->value();
    const int onLine = lineRow();

    // Hidden: a drag from the same place pans.
    Mouse(QEvent::MouseButtonPress, {100, onLine}, Qt::NoModifier);
    Mouse(QEvent::MouseMove, {140, onLine - 30}, Qt::NoModifier);
    EXPECT_NE(w.HScrDspTop->value(), start);
    EXPECT_EQ(w.VScrTrgLev->value(), 128);
    Mouse(QEvent::MouseButtonRelease, {140, onLine - 30}, Qt::NoModifier);
    w.HScrDspTop->setValue(start);

    Key(QKeySequence(Qt::Key_L));
    port.outputs.clear();
    Mouse(QEvent::MouseButtonPress, {100, onLine + 2}, Qt::NoModifier);
    for (int row : {onLine - 10, onLine - 25, onLine - 40}) {
        Mouse(QEvent::MouseMove, {110, row}, Qt::NoModifier);
        EXPECT_LE(std::abs(lineRow() - row), 1) << "the line does not follow the mouse to row " << row;
    }
    Mouse(QEvent::MouseButtonRelease, {110, onLine - 40}, Qt::NoModifier);
    const int level = w.VScrTrgLev->value();
    EXPECT_GT(level, 128 + 30);
    EXPECT_EQ(w.Panel().trgLevel, level);
    EXPECT_EQ(w.HScrDspTop->value(), start) << "the drag panned too";
    // Only trigger levels, rising, the last one the bar's.
    const auto sent = port.Packets();
    ASSERT_FALSE(sent.empty());
    int last = 128;
    for (const auto& [cmd, val] : sent) {
        EXPECT_EQ(cmd, 30);
        EXPECT_GT(val, last);
        last = val;
    }
    EXPECT_EQ(sent.back(), std::make_pair(30, level));

    // Pressed well away from the line: a pan again, the level stays.
    port.outputs.clear();
    Mouse(QEvent::MouseButtonPress, {100, lineRow() + 40}, Qt::NoModifier);
    Mouse(QEvent::MouseMove, {140, lineRow() + 60}, Qt::NoModifier);
    EXPECT_NE(w.HScrDspTop->value(), start);
    EXPECT_EQ(w.VScrTrgLev->value(), level);
}

// The reference channel from the picture's menu, among the checked channels.
TEST_F(Tools, ThePicturesMenuChoosesTheReferenceChannel) {
    FrmNyr& w = Started();
    w.ChkCh[1]->setChecked(true);
    port.outputs.clear();
    auto menu = w.PicMenu->Build();
    QAction* ch2 = FindAction(*menu, QStringLiteral("CH2"));
    QAction* ch3 = FindAction(*menu, QStringLiteral("CH3"));
    ASSERT_TRUE(ch2 && ch3);
    EXPECT_TRUE(FindAction(*menu, QStringLiteral("CH1"))->isChecked());
    EXPECT_TRUE(ch2->isEnabled());
    EXPECT_FALSE(ch3->isEnabled()) << "an unchecked channel offered";
    ch2->trigger();
    EXPECT_EQ(w.Mod().RefChn, 1);
    EXPECT_TRUE(FindAction(*w.PicMenu->Build(), QStringLiteral("CH2"))->isChecked());
    EXPECT_TRUE(port.outputs.empty());
}

TEST_F(Tools, ProbeFactorsFromThePicturesMenuScaleTheReadings) {
    FrmNyr& w = Started();
    Feed(SineFrame(0));
    auto menu = w.PicMenu->Build();
    QAction* x10 = FindAction(*menu, QStringLiteral("x10"));
    ASSERT_NE(x10, nullptr);
    x10->trigger();
    EXPECT_EQ(tools().Probe(0), 10.0);
    EXPECT_TRUE(tools().Strip()->Lines()[0].startsWith(QStringLiteral("CH1  Vpp 19.9 V")))
        << tools().Strip()->Lines()[0].toStdString();
    EXPECT_TRUE(tools().Strip()->Lines()[0].endsWith(QStringLiteral("V/div 4.13 V")))
        << tools().Strip()->Lines()[0].toStdString();

    // A typed factor; the menu then ticks it.
    tools().askProbe = [](const QString&, double) { return std::optional<double>(2.5); };
    menu = w.PicMenu->Build();
    QAction* other = FindAction(*menu, QStringLiteral("Other..."));
    ASSERT_NE(other, nullptr);
    other->trigger();
    EXPECT_EQ(tools().Probe(0), 2.5);
    EXPECT_TRUE(errors.empty());
    menu = w.PicMenu->Build();
    QAction* ticked = FindAction(*menu, QStringLiteral("Other (x2.5)..."));
    ASSERT_NE(ticked, nullptr);
    EXPECT_TRUE(ticked->isChecked());
    EXPECT_FALSE(FindAction(*menu, QStringLiteral("x10"))->isChecked());

    // A factor that would make every reading zero or endless is refused
    // with a word, and the last one stays.
    for (double bad : {0.0, -1.0, 1e9, std::nan("")}) {
        tools().askProbe = [bad](const QString&, double) { return std::optional<double>(bad); };
        FindAction(*w.PicMenu->Build(), QStringLiteral("Other (x2.5)..."))->trigger();
        EXPECT_EQ(tools().Probe(0), 2.5) << bad;
    }
    EXPECT_EQ(errors.size(), 4u);
    // Cancelled: nothing changes, nothing is said.
    tools().askProbe = [](const QString&, double) { return std::optional<double>(); };
    FindAction(*w.PicMenu->Build(), QStringLiteral("Other (x2.5)..."))->trigger();
    EXPECT_EQ(tools().Probe(0), 2.5);
    EXPECT_EQ(errors.size(), 4u);
    // The other channels keep x1.
    EXPECT_EQ(tools().Probe(1), 1.0);
}

TEST_F(Tools, AnUncheckedChannelLeavesTheStripAndTheCsvThoughItHasAFrame) {
    FrmNyr& w = Started();
    Feed(SineFrame(0));
    w.ChkCh[1]->setChecked(true);
    Feed(SineFrame(1, 100, 30.0));
    ASSERT_EQ(tools().Strip()->Lines().size(), 3);
    w.ChkCh[0]->setChecked(false);
    // The strip follows at once, before the next frame; the frames stay
    // stored.
    const QStringList lines = tools().Strip()->Lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("CH2  "))) << lines[0].toStdString();
    ASSERT_TRUE(w.Mod().Chn[0].Valid);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("ch2.csv"));
    tools().chooseSaveFile = [&](const QString&, const QString&, const QString&) { return path; };
    ASSERT_TRUE(tools().SaveCsv());
    QFile csv(path);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = csv.readAll().split('\n');
    ASSERT_GE(rows.size(), 7 + 256);
    EXPECT_EQ(rows[3], "# CH2 ground 100, 0.012890625 V per step, probe x1");
    EXPECT_EQ(rows[5], "time_s,CH2_V");
    EXPECT_EQ(rows[6].split(',').size(), 2);
}

// The annotated PNG: the picture on top as shown, under it the legend that
// LegendLines lays out, its text in the channels' colours, each channel's
// line with a square of its colour.
TEST_F(Tools, TheAnnotatedPngCarriesTheLegendUnderThePicture) {
    FrmNyr& w = Started();
    w.show();
    w.ChkCh[1]->setChecked(true);
    Feed(SineFrame(0));
    Feed(SineFrame(1, 100, 30.0));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("scope.png"));
    tools().chooseSaveFile = [&](const QString&, const QString&, const QString&) { return path; };
    EXPECT_TRUE(tools().PngLegend()) << "the legend is not the default";
    ASSERT_TRUE(tools().SavePng());
    const QImage saved = QImage(path).convertToFormat(QImage::Format_RGB32);
    if (!qEnvironmentVariableIsEmpty("KX_KEEP_LEGEND")) saved.save(qEnvironmentVariable("KX_KEEP_LEGEND"));
    const QImage picture = w.PicGrp->Composed();
    ASSERT_EQ(saved.width(), picture.width());
    ASSERT_GT(saved.height(), picture.height() + 40);
    EXPECT_EQ(saved.copy(QRect(QPoint(0, 0), picture.size())), picture);
    const QImage legend = saved.copy(0, picture.height(), saved.width(), saved.height() - picture.height());
    // Each channel's square of its colour at the left margin, where no text
    // goes; the trigger line's yellow and the other text.
    const int margin = 4 * saved.width() / w.PicGrp->width();
    for (QRgb c : {kCh1, kCh2}) {
        int rowsOfSquare = 0;
        for (int y = 0; y < legend.height(); ++y)
            rowsOfSquare += CountPixels(
                                legend, [c](QRgb p) { return p == c; }, y, y, margin, margin + 4) == 5;
        EXPECT_GE(rowsOfSquare, 5) << std::hex << c;
    }
    // Yellow text, its edges smoothed: red and green well above blue.
    EXPECT_GT(CountPixels(legend, [](QRgb p) { return qRed(p) > 160 && qGreen(p) > 160 && qBlue(p) < 100; }), 10);
    EXPECT_GT(CountPixels(legend, [](QRgb p) { return p != 0xff000000u; }), 500);
    // The bottom rows are the margin: nothing cut off at the end.
    EXPECT_EQ(CountPixels(
                  legend, [](QRgb p) { return p != 0xff000000u; }, legend.height() - 2),
              0);
}

TEST_F(Tools, ExportsTheTracesThePictureAndTheClipboard) {
    FrmNyr& w = Started();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString answer;
    int asked = 0;
    tools().chooseSaveFile = [&](const QString&, const QString&, const QString&) {
        ++asked;
        return answer;
    };

    // Nothing received yet: nothing to save, and no file dialog for it.
    Key(QKeySequence(Qt::CTRL | Qt::Key_E));
    EXPECT_EQ(asked, 0);
    ASSERT_EQ(errors.size(), 1u);
    errors.clear();

    Feed(SineFrame(0));
    answer = dir.filePath(QStringLiteral("capture.csv"));
    Key(QKeySequence(Qt::CTRL | Qt::Key_E));
    EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
    QFile csv(answer);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csv.readAll().split('\n');
    ASSERT_GE(lines.size(), 7 + 256);
    EXPECT_TRUE(lines[0].startsWith("# KALDERIX capture, saved ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(", port COM1")) << lines[0].toStdString();
    EXPECT_EQ(lines[1], "# range 0.5ms/DIV, magnify X  4, position 768, 3.2e-06 s per row");
    EXPECT_EQ(lines[2], "# trigger CH1 rising, level 128; bias 128");
    EXPECT_EQ(lines[3], "# CH1 ground 128, 0.012890625 V per step, probe x1");
    EXPECT_EQ(lines[5], "time_s,CH1_V");
    const QByteArray frame = SineFrame(0);
    for (int k = 0; k < 256; k += 37) {
        const QList<QByteArray> cells = lines[6 + k].split(',');
        ASSERT_EQ(cells.size(), 2);
        EXPECT_DOUBLE_EQ(cells[1].toDouble(), SampleVolts(std::uint8_t(frame[k]), 128, 1.0)) << k;
    }

    // A name that cannot be written: said so, and nothing left under it.
    answer = dir.filePath(QStringLiteral("no-such-folder/capture.csv"));
    Key(QKeySequence(Qt::CTRL | Qt::Key_E));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].contains(answer)) << errors[0].toStdString();
    EXPECT_FALSE(QFile::exists(answer));
    errors.clear();
    // Cancelled: nothing written, nothing said.
    answer.clear();
    asked = 0;
    Key(QKeySequence(Qt::CTRL | Qt::Key_E));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(errors.empty());

    // The picture as shown, overlay included, at its device pixels.
    Key(QKeySequence(Qt::Key_L));
    const QImage shown = w.PicGrp->Composed();
    ASSERT_NE(shown, w.PicGrp->Image());
    // By default with the legend under it (test below); "Picture only" is
    // the picture alone.
    answer = dir.filePath(QStringLiteral("annotated.png"));
    Key(QKeySequence(Qt::CTRL | Qt::Key_S));
    EXPECT_TRUE(errors.empty());
    const QImage annotated = QImage(answer).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(annotated.isNull());
    EXPECT_EQ(annotated.width(), shown.width());
    EXPECT_GT(annotated.height(), shown.height());
    EXPECT_EQ(annotated.copy(QRect(QPoint(0, 0), shown.size())), shown);
    FindAction(*w.PicMenu->Build(), QStringLiteral("Picture only"))->trigger();
    answer = dir.filePath(QStringLiteral("picture.png"));
    Key(QKeySequence(Qt::CTRL | Qt::Key_S));
    EXPECT_TRUE(errors.empty());
    QImage saved(answer);
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), w.PicGrp->Image().size());
    EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32), shown);
    answer = dir.filePath(QStringLiteral("no-such-folder/picture.png"));
    Key(QKeySequence(Qt::CTRL | Qt::Key_S));
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_FALSE(QFile::exists(answer));

    Key(QKeySequence(Qt::CTRL | Qt::Key_C));
    EXPECT_EQ(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), shown);
}

}  // namespace
