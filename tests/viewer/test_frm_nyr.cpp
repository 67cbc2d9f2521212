// The real main window under the offscreen platform, its serial control
// replaced by a recording fake: the packets of start-up, Reset, Magnify and
// the panel, the port scan, and the layout the user sees.
#include "CtlFakes.h"
#include "Display.h"
#include "FrmNyr.h"
#include "PictureBox.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using Packets = std::vector<std::pair<int, int>>;

const Packets kStartSelections = {{1, 0}, {5, 1}, {15, 896}};
const Packets kFirstReset = {{31, 0},    {20, 0}, {60, 0},   {40, 128}, {30, 128}, {5, 4},  {15, 512},
                             {15, 1024}, {5, 2},  {15, 768}, {1, 2},    {1, 1},    {32, 1}, {32, 0}};
const Packets kSecondReset = {{21, 0}, {20, 0},   {60, 0}, {5, 4}, {15, 512}, {15, 1024},
                              {5, 2},  {15, 768}, {1, 2},  {1, 1}, {32, 1},   {32, 0}};

Packets Concat(const Packets& a, const Packets& b) {
    Packets out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

class Window : public ::testing::Test {
protected:
    FakeCommPort port;
    std::vector<QString> messages;
    std::unique_ptr<FrmNyr> frm;

    void SetUp() override { EnsureApp(); }

    FrmNyr& Make(QString portName = {}) {
        FrmNyr::Options o;
        o.showMessage = [this](const QString& text) { messages.push_back(text); };
        o.portName = portName;
        // The link's clock stands still: these tests see only what the
        // controls send, however long a test takes.
        o.clock = [] { return std::int64_t(0); };
        frm = std::make_unique<FrmNyr>(port, o);
        return *frm;
    }

    // The window after a successful start-up, with the record cleared.
    FrmNyr& Started() {
        FrmNyr& w = Make();
        EXPECT_TRUE(w.Load());
        port.outputs.clear();
        return w;
    }
};

TEST_F(Window, StartUpSelectsFirstEntriesThenResets) {
    port.present = {1};
    Packets atMessage{{-2, -2}};
    // The message comes first, before any command: nothing is sent while the
    // user reads which port is used.
    FrmNyr::Options o;
    o.showMessage = [&](const QString& text) {
        messages.push_back(text);
        atMessage = port.Packets();
    };
    frm = std::make_unique<FrmNyr>(port, o);
    ASSERT_TRUE(frm->Load());
    EXPECT_EQ(messages, std::vector<QString>{QStringLiteral("ＣＯＭ1を利用します。")});
    EXPECT_TRUE(atMessage.empty());
    EXPECT_EQ(port.Packets(), Concat(kStartSelections, kFirstReset));

    // State after Reset.
    FrmNyr& f = *frm;
    EXPECT_TRUE(f.ChkTrgPol->isChecked());
    EXPECT_TRUE(f.ChkCh[0]->isChecked());
    EXPECT_FALSE(f.ChkCh[1]->isChecked());
    EXPECT_TRUE(f.OptTrg[0]->isChecked());
    EXPECT_EQ(f.VScrPos->value(), 128);
    EXPECT_EQ(f.VScrTrgLev->value(), 128);
    EXPECT_EQ(f.CmbEnsmall->currentIndex(), 1);
    EXPECT_EQ(f.HScrDspTop->value(), 768);
    EXPECT_EQ(f.HScrDspTop->maximum(), 1536);
    EXPECT_EQ(f.HScrDspTop->pageStep(), 512);
    EXPECT_EQ(f.CmbSwp->currentIndex(), 1);
    EXPECT_TRUE(f.CmbSwp->isEnabled());
    EXPECT_FALSE(f.ChkHold->isChecked());
    const ModDef& m = f.Mod();
    EXPECT_EQ(m.SweepRate, 2);
    EXPECT_EQ(m.EnsmallRate, 2);
    EXPECT_EQ(m.TimeRate, 4);
    EXPECT_EQ(m.DivWidth, 32);
    EXPECT_EQ(m.LabelFormat, QStringLiteral("0us"));
    EXPECT_EQ(m.DivHeight, 32);
    EXPECT_FALSE(f.isVisible());
}

TEST_F(Window, SecondResetAndResetUnderHold) {
    FrmNyr& w = Started();
    w.CmdRst->click();
    EXPECT_EQ(port.Packets(), kSecondReset);

    // Hold on: the box is already checked, so no 32/1; the Range commands go
    // out while the list is still greyed.
    w.ChkHold->click();
    ASSERT_EQ(port.Packets().back(), std::make_pair(32, 1));
    port.outputs.clear();
    std::vector<bool> rangeEnabledAt1;
    port.onOutput = [&](const QByteArray& b) {
        if (b[0] == 1) rangeEnabledAt1.push_back(w.CmbSwp->isEnabled());
    };
    w.CmdRst->click();
    Packets want = kSecondReset;
    want.erase(want.end() - 2);  // no 32/1
    EXPECT_EQ(port.Packets(), want);
    EXPECT_EQ(rangeEnabledAt1, (std::vector<bool>{false, false}));
    EXPECT_TRUE(w.CmbSwp->isEnabled());
}

TEST_F(Window, ResetResendsOnlyWhatDiffersFromItsTargets) {
    FrmNyr& w = Started();
    // Move every single-stage control away from its target, check two more
    // channels and pick another trigger source.
    w.ChkTrgPol->click();
    w.VScrPos->setValue(3);
    w.VScrTrgLev->setValue(200);
    w.HScrOff[2]->setValue(-50);
    w.ChkCh[2]->click();
    w.ChkCh[1]->click();
    w.OptTrg[2]->click();
    EXPECT_EQ(port.Packets(), Pk({{31, 1}, {40, 3}, {30, 200}, {20, 2}, {20, 1}, {60, 2}}));
    port.outputs.clear();
    w.CmdRst->click();
    EXPECT_EQ(port.Packets(), Pk({{31, 0},
                                  {21, 0},
                                  {21, 1},
                                  {21, 2},
                                  {20, 0},
                                  {60, 0},
                                  {40, 128},
                                  {30, 128},
                                  {5, 4},
                                  {15, 512},
                                  {15, 1024},
                                  {5, 2},
                                  {15, 768},
                                  {1, 2},
                                  {1, 1},
                                  {32, 1},
                                  {32, 0}}));
    EXPECT_EQ(w.Mod().Chn[2].Offset, 0);
    EXPECT_EQ(w.HScrOff[2]->value(), 0);
    EXPECT_TRUE(w.OptTrg[0]->isChecked());
    EXPECT_FALSE(w.OptTrg[2]->isChecked());
    EXPECT_TRUE(w.OptTrgGroup->exclusive());
}

TEST_F(Window, MagnifyClampsThenCentres) {
    FrmNyr& w = Started();
    w.CmbEnsmall->setCurrentIndex(0);  // "X  8" from 768 of 0..1536
    w.HScrDspTop->setValue(1500);
    port.outputs.clear();
    w.CmbEnsmall->setCurrentIndex(2);  // "X  2": maximum 1024
    EXPECT_EQ(port.Packets(), Pk({{5, 4}, {15, 1024}, {15, 512}}));
    EXPECT_EQ(w.HScrDspTop->maximum(), 1024);
    EXPECT_EQ(w.HScrDspTop->pageStep(), 1024);

    w.HScrDspTop->setValue(1024);
    port.outputs.clear();
    w.CmbEnsmall->setCurrentIndex(3);  // "X  1": 0..0, centring changes nothing
    EXPECT_EQ(port.Packets(), Pk({{5, 8}, {15, 0}}));
    EXPECT_EQ(w.HScrDspTop->maximum(), 0);
    EXPECT_EQ(w.HScrDspTop->pageStep(), 2048);
    EXPECT_EQ(w.Mod().EnsmallRate, 8);

    // Back to "X  8" from 0: the maximum rises and only the centring moves.
    port.outputs.clear();
    w.CmbEnsmall->setCurrentIndex(0);
    EXPECT_EQ(port.Packets(), Pk({{5, 1}, {15, 896}}));
    // The Range keeps the position.
    port.outputs.clear();
    w.CmbSwp->setCurrentIndex(5);
    EXPECT_EQ(port.Packets(), Pk({{1, 5}}));
    EXPECT_EQ(w.HScrDspTop->value(), 896);
    EXPECT_EQ(w.Mod().TimeRate, 32);
}

TEST_F(Window, PanelHandlersSendTheirCommands) {
    FrmNyr& w = Started();
    w.ChkTrgPol->click();  // unchecked: inverted on the wire
    w.ChkTrgPol->click();
    w.OptTrg[1]->click();
    w.OptTrg[1]->click();  // already selected: no second command
    w.ChkCh[2]->click();
    w.ChkCh[2]->click();
    w.VScrTrgLev->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    w.VScrPos->triggerAction(QAbstractSlider::SliderPageStepSub);  // the trough moves by 1 too
    w.VScrPos->setValue(255);
    w.VScrPos->setValue(9999);  // beyond the bar: held at 255, nothing new
    EXPECT_EQ(port.Packets(), Pk({{31, 1}, {31, 0}, {60, 1}, {20, 2}, {21, 2}, {30, 129}, {40, 127}, {40, 255}}));
}

TEST_F(Window, DraggedThumbSendsOneCommandPerPositionAndOneAtTheEnd) {
    FrmNyr& w = Started();
    w.VScrTrgLev->setSliderDown(true);
    for (int v : {130, 131, 131, 135}) w.VScrTrgLev->setSliderPosition(v);
    w.VScrTrgLev->setSliderDown(false);  // end of the drag: its Change resends the value
    w.HScrDspTop->setSliderDown(true);
    w.HScrDspTop->setSliderPosition(700);
    w.HScrDspTop->setSliderDown(false);
    // A drag that ends where it began changed nothing and sends nothing more.
    w.VScrPos->setSliderDown(true);
    w.VScrPos->setSliderPosition(129);
    w.VScrPos->setSliderPosition(128);
    w.VScrPos->setSliderDown(false);
    EXPECT_EQ(port.Packets(),
              Pk({{30, 130}, {30, 131}, {30, 135}, {30, 135}, {15, 700}, {15, 700}, {40, 129}, {40, 128}}));
}

TEST_F(Window, OffsetBarsMoveTheTraceOnlyAndSendNothing) {
    FrmNyr& w = Started();
    w.HScrOff[0]->setValue(-128);
    w.HScrOff[1]->triggerAction(QAbstractSlider::SliderPageStepAdd);
    w.HScrOff[2]->setValue(500);
    EXPECT_TRUE(port.outputs.empty());
    EXPECT_EQ(w.Mod().Chn[0].Offset, -128);
    EXPECT_EQ(w.Mod().Chn[1].Offset, 1);
    EXPECT_EQ(w.Mod().Chn[2].Offset, 128);
}

TEST_F(Window, HoldGreysOutTheRangeListOnly) {
    FrmNyr& w = Started();
    w.ChkHold->click();
    EXPECT_FALSE(w.CmbSwp->isEnabled());
    EXPECT_TRUE(w.CmbEnsmall->isEnabled());
    EXPECT_TRUE(w.HScrDspTop->isEnabled());
    // Code can still set the greyed list, and its command goes out.
    w.CmbSwp->setCurrentIndex(4);
    w.ChkHold->click();
    EXPECT_TRUE(w.CmbSwp->isEnabled());
    EXPECT_EQ(port.Packets(), Pk({{32, 1}, {1, 4}, {32, 0}}));
}

TEST_F(Window, HoverOverACheckedChannelPicksTheReferenceChannel) {
    FrmNyr& w = Started();
    auto hover = [](QWidget* target) {
        QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
    };
    hover(w.ChkCh[1]);  // unchecked
    EXPECT_EQ(w.Mod().RefChn, 0);
    w.ChkCh[1]->click();
    port.outputs.clear();
    hover(w.ChkCh[1]);
    EXPECT_EQ(w.Mod().RefChn, 1);
    w.ChkCh[1]->click();  // unchecking keeps it
    EXPECT_EQ(w.Mod().RefChn, 1);
    EXPECT_EQ(port.Packets(), Pk({{21, 1}}));
}

TEST_F(Window, DragOnThePictureMovesThePosition) {
    FrmNyr& w = Started();
    PictureBox* pic = w.PicGrp;
    w.HScrDspTop->setValue(101);
    port.outputs.clear();
    emit pic->MouseDown(1, 0, 50.0f, 10.0f);
    emit pic->MouseMove(1, 0, 50.5f, 10.0f);  // 100.5 -> 100
    EXPECT_EQ(w.HScrDspTop->value(), 100);
    emit pic->MouseMove(1, 0, 49.0f, 10.0f);  // 101.5 -> 102
    EXPECT_EQ(w.HScrDspTop->value(), 102);
    // No button: nothing, and the last x stays where the drag left it.
    emit pic->MouseMove(0, 0, 10.0f, 10.0f);
    EXPECT_EQ(w.LastX, 49.0f);
    emit pic->MouseMove(1, 0, 149.0f, 10.0f);  // to 2: applied
    EXPECT_EQ(w.HScrDspTop->value(), 2);
    emit pic->MouseMove(1, 0, 151.0f, 10.0f);  // to 0: not applied, x still taken
    EXPECT_EQ(w.HScrDspTop->value(), 2);
    EXPECT_EQ(w.LastX, 151.0f);
    // A right-button press does not move the anchor.
    emit pic->MouseDown(2, 0, 200.0f, 10.0f);
    EXPECT_EQ(w.LastX, 151.0f);
    EXPECT_EQ(port.Packets(), Pk({{15, 100}, {15, 102}, {15, 2}}));

    // "X  1": the bar is 0..0 and a drag never moves it.
    w.CmbEnsmall->setCurrentIndex(3);
    port.outputs.clear();
    emit pic->MouseDown(1, 0, 100.0f, 10.0f);
    emit pic->MouseMove(1, 0, 90.0f, 10.0f);
    emit pic->MouseMove(1, 0, 110.0f, 10.0f);
    EXPECT_TRUE(port.outputs.empty());
}

TEST_F(Window, RealMouseDragFollowsTheTrace) {
    FrmNyr& w = Started();
    w.resize(w.size());
    PictureBox* pic = w.PicGrp;
    const int v0 = w.HScrDspTop->value();
    auto send = [&](QEvent::Type t, QPointF at, Qt::MouseButton b, Qt::MouseButtons held) {
        QMouseEvent e(t, at, pic->mapToGlobal(at), b, held, Qt::NoModifier);
        QApplication::sendEvent(pic, &e);
    };
    const double unit = pic->width() / 255.0;  // pixels per user unit
    send(QEvent::MouseButtonPress, QPointF(100 * unit, 50), Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, QPointF(110 * unit, 50), Qt::NoButton, Qt::LeftButton);  // right: earlier
    send(QEvent::MouseButtonRelease, QPointF(110 * unit, 50), Qt::LeftButton, Qt::NoButton);
    EXPECT_NEAR(w.HScrDspTop->value(), v0 - 10, 1);
    ASSERT_EQ(port.outputs.size(), 1u);
    EXPECT_EQ(port.Packets()[0].first, 15);
    EXPECT_EQ(port.Packets()[0].second, w.HScrDspTop->value());
}

struct ScanCase {
    const char* name;
    std::set<int> present, busy;
    std::vector<int> attempts;
    int opened;  // 0: none
};

TEST_F(Window, PortScanTakesTheFirstPortThatOpens) {
    std::vector<int> all;
    for (int n = 1; n <= 20; ++n) all.push_back(n);
    const ScanCase cases[] = {
        {"first", {1, 2}, {}, {1}, 1},
        {"1 missing, 2 free", {2}, {}, {1, 2}, 2},
        {"busy skipped", {1, 3}, {1}, {1, 2, 3}, 3},
        {"only 20", {20, 21}, {}, all, 20},
        {"21 is never tried", {21}, {}, all, 0},
        {"all busy", {1, 2}, {1, 2}, all, 0},
    };
    for (const ScanCase& c : cases) {
        port = FakeCommPort{};
        port.present = c.present;
        port.busy = c.busy;
        messages.clear();
        FrmNyr& w = Make();
        const bool ok = w.Load();
        EXPECT_EQ(ok, c.opened != 0) << c.name;
        EXPECT_EQ(port.openAttempts, c.attempts) << c.name;
        ASSERT_EQ(messages.size(), 1u) << c.name;
        if (c.opened) {
            EXPECT_EQ(messages[0], QStringLiteral("ＣＯＭ%1を利用します。").arg(c.opened)) << c.name;
            EXPECT_EQ(port.Packets(), Concat(kStartSelections, kFirstReset)) << c.name;
        } else {
            EXPECT_EQ(messages[0], QStringLiteral("利用可能なＣＯＭポートがありません")) << c.name;
            EXPECT_TRUE(port.outputs.empty()) << c.name;
            EXPECT_FALSE(w.isVisible()) << c.name;
        }
        frm.reset();
    }
}

TEST_F(Window, MessagesAreModalBoxesTitledWithTheProgramName) {
    // No hook: the real message box. Inspect it while it waits, then close it
    // the way the user would.
    struct Seen {
        QString title, text;
        bool modal = false, noIcon = false, okOnly = false;
        int sent = -1;
    };
    std::vector<Seen> seen;
    std::function<void()> inspect = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            QTimer::singleShot(5, inspect);
            return;
        }
        seen.push_back({box->windowTitle(), box->text(), box->isModal(), box->icon() == QMessageBox::NoIcon,
                        box->standardButtons() == QMessageBox::Ok, int(port.outputs.size())});
        box->button(QMessageBox::Ok)->click();
    };
    for (bool withPort : {true, false}) {
        port = FakeCommPort{};
        if (!withPort) port.present.clear();
        frm = std::make_unique<FrmNyr>(port);
        QTimer::singleShot(0, inspect);
        EXPECT_EQ(frm->Load(), withPort);
        frm.reset();
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].title, QStringLiteral("Nyr"));
    EXPECT_EQ(seen[0].text, QStringLiteral("ＣＯＭ1を利用します。"));
    EXPECT_EQ(seen[0].sent, 0) << "commands went out before the message was closed";
    EXPECT_EQ(seen[1].title, QStringLiteral("Nyr"));
    EXPECT_EQ(seen[1].text, QStringLiteral("利用可能なＣＯＭポートがありません"));
    for (const Seen& s : seen) {
        EXPECT_TRUE(s.modal);
        EXPECT_TRUE(s.noIcon);
        EXPECT_TRUE(s.okOnly);
    }
}

TEST_F(Window, NamedPortIsNamedInTheMessage) {
    FrmNyr& w = Make(QStringLiteral("/dev/pts/5"));
    ASSERT_TRUE(w.Load());
    EXPECT_EQ(messages, std::vector<QString>{QStringLiteral("/dev/pts/5を利用します。")});
}

QByteArray Frame(int chn, unsigned char level) {
    QByteArray f(267, char(level));
    f[256] = 0;
    f[257] = 3;
    f[258] = char(chn);
    f[259] = 0;
    f[260] = 0;
    for (int k = 261; k < 266; ++k) f[k] = 0;
    f[266] = 100;
    return f;
}

int BrightPixels(const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) > 250) ++n;
    return n;
}

TEST_F(Window, FramesWaitForTheTimeBaseThenRedrawThePicture) {
    // A frame arrives while the start-up message is open: kept, not drawn.
    FrmNyr::Options o;
    o.showMessage = [&](const QString&) {
        port.Receive(QByteArray(1, 'd') + Frame(0, 30) + Frame(0, 30));
        WaitFor([&] { return port.InBufferCount() < 267; }, std::chrono::seconds(5));
    };
    frm = std::make_unique<FrmNyr>(port, o);
    ASSERT_TRUE(frm->Load());
    FrmNyr& w = *frm;
    EXPECT_TRUE(w.Mod().Chn[0].Valid);
    EXPECT_EQ(BrightPixels(w.PicGrp->Image()), 0) << "drawn before the time base was set";

    // The next frame redraws: the CH1 trace (white) shows, a CH2 frame is
    // stored but its unchecked channel is not drawn.
    port.Receive(Frame(1, 200));
    WaitFor([&] { return w.Mod().Chn[1].Valid; }, std::chrono::seconds(5));
    ASSERT_TRUE(w.Mod().Chn[1].Valid);
    const QImage img = w.PicGrp->Image();
    EXPECT_GT(BrightPixels(img), 100);
    // CH1 at sample 30 lies low in the picture; CH2's 200 would be near the top.
    const int row200 = int((255 - 200) / 257.0 * img.height());
    int lightRedNearTop = 0;
    for (int x = 0; x < img.width(); ++x)
        for (int dy = -2; dy <= 2; ++dy) {
            const QRgb p = img.pixel(x, std::clamp(row200 + dy, 0, img.height() - 1));
            if (qRed(p) > 200 && qGreen(p) < 160) ++lightRedNearTop;
        }
    EXPECT_EQ(lightRedNearTop, 0);
}

TEST_F(Window, MagnifyAloneRelabelsTheGrid) {
    // After start-up and Reset (Range "0.5ms/DIV", "X  4"), choosing "X  1"
    // and nothing else: TimeRate 2 * 8, a division of 40 units reads 0.50ms.
    FrmNyr& w = Started();
    // A frame drawn first, so the picture keeps the old time grid: the
    // marker at 131 and a line 32 units right of it.
    port.Receive(QByteArray(1, 'd') + Frame(0, 30) + Frame(0, 30));
    WaitFor([&] { return w.Mod().Chn[0].Valid; }, std::chrono::seconds(30));
    ASSERT_TRUE(w.Mod().Chn[0].Valid);
    {
        const QImage before = w.PicGrp->Image();
        const int x = int(std::floor((131 + 32) / 255.0 * before.width() + 1e-7));
        EXPECT_EQ(before.pixel(x, int(100 / 257.0 * before.height())), qRgb(128, 128, 128));
    }
    w.Mod().Chn[0].Valid = false;
    port.outputs.clear();
    w.CmbEnsmall->setCurrentIndex(3);
    EXPECT_EQ(port.Packets(), Pk({{5, 8}, {15, 0}}));
    const ModDef& m = w.Mod();
    EXPECT_EQ(m.EnsmallRate, 8);
    EXPECT_EQ(m.TimeRate, 16);
    EXPECT_EQ(m.DivWidth, 40);
    EXPECT_EQ(m.LabelScale, 1.0);
    EXPECT_EQ(m.LabelFormat, QStringLiteral("0.00ms"));

    // The marker at (1030 - 0) / 8 = 128.75 -> 129, lines 40 apart.
    std::vector<std::pair<int, QString>> got;
    for (const GridLine& g : VerticalLines(m, w.HScrDspTop->value()))
        if (g.x >= 0 && g.x <= 255) got.emplace_back(g.x, g.label);
    const std::vector<std::pair<int, QString>> want = {
        {129, "0.00ms"}, {169, "0.50ms"}, {209, "1.00ms"}, {249, "1.50ms"},
        {89, "-0.50ms"}, {49, "-1.00ms"}, {9, "-1.50ms"},
    };
    EXPECT_EQ(got, want);

    // The next frame draws that grid: a line 40 units right of the marker,
    // none at the old pitch of 32.
    port.Receive(QByteArray(1, 'd') + Frame(0, 30) + Frame(0, 30));
    WaitFor([&] { return w.Mod().Chn[0].Valid; }, std::chrono::seconds(30));
    ASSERT_TRUE(w.Mod().Chn[0].Valid);
    const QImage img = w.PicGrp->Image();
    const auto col = [&](int x) { return int(std::floor(x / 255.0 * img.width() + 1e-7)); };
    const int row = int(100 / 257.0 * img.height());
    EXPECT_EQ(img.pixel(col(169), row), qRgb(128, 128, 128));
    EXPECT_EQ(img.pixel(col(129 + 32), row), qRgb(0, 0, 0));
}

TEST_F(Window, LaysOutTheControlsFromTheTwipsTable) {
    FrmNyr& w = Make();
    const double dpi = w.logicalDpiX();
    auto px = [&](int twips) { return int(std::lround(twips * dpi / 1440.0)); };
    EXPECT_EQ(w.windowTitle(), QStringLiteral("1Msps 3ch Oscilloscope KALDERIX"));
    EXPECT_FALSE(w.windowIcon().isNull());
    ASSERT_NE(w.Image1->pixmap().isNull(), true);
    // The client area keeps its size; the window grows below it by the
    // status line (and any strips), nothing else.
    EXPECT_EQ(w.ClientArea(), QRect(0, 0, px(7455), px(4335)));
    EXPECT_EQ(w.size(), QSize(px(7455), px(4335) + w.Below->height()));
    EXPECT_EQ(w.palette().color(QPalette::Window), QColor(64, 64, 64));

    struct Place {
        QWidget* w;
        QWidget* parent;
        int l, t, wd, h;
    };
    const Place places[] = {
        {w.PicGrp, &w, 60, 60, 4905, 3780},
        {w.HScrDspTop, &w, 60, 4020, 4875, 255},
        {w.Label3[3], &w, 2220, 3840, 615, 255},
        {w.Picture2, &w, 4980, 0, 2475, 4335},
        {w.ChkCh[2], w.Picture1, 60, 720, 2295, 315},
        {w.OptTrg[1], w.Picture1, 660, 360, 255, 315},
        {w.HScrOff[1], w.Picture1, 1020, 420, 1275, 195},
        {w.Trigger, w.Picture2, 60, 1320, 1515, 855},
        {w.VScrTrgLev, w.Trigger, 120, 480, 1275, 255},
        {w.CmbSwp, w.Frame1, 120, 420, 1215, 300},
        {w.CmbEnsmall, w.Frame1, 120, 960, 1215, 300},
        {w.ChkHold, w.Frame1, 1440, 420, 675, 255},
        {w.VScrPos, w.Picture2, 180, 3840, 1215, 255},
        {w.CmdRst, w.Picture2, 1560, 3720, 735, 375},
        {w.Image1, w.Picture2, 1740, 1560, 480, 480},
    };
    for (const Place& p : places) {
        EXPECT_EQ(p.w->parentWidget(), p.parent) << p.l << "," << p.t;
        const QRect r(px(p.l), px(p.t), px(p.l + p.wd) - px(p.l), px(p.t + p.h) - px(p.t));
        EXPECT_EQ(p.w->geometry(), r) << p.l << "," << p.t;
    }

    QStringList range, magnify;
    for (int i = 0; i < w.CmbSwp->count(); ++i) range << w.CmbSwp->itemText(i);
    for (int i = 0; i < w.CmbEnsmall->count(); ++i) magnify << w.CmbEnsmall->itemText(i);
    EXPECT_EQ(range, QStringList({"0.25ms/DIV", "0.5ms/DIV", "1ms/DIV", "2ms/DIV", "5ms/DIV", "10ms/DIV"}));
    EXPECT_EQ(magnify, QStringList({"X  8", "X  4", "X  2", "X  1"}));
    EXPECT_EQ(w.CmbEnsmall->itemData(3).toInt(), 8);
    EXPECT_EQ(w.CmbSwp->currentIndex(), -1);
    EXPECT_EQ(w.CmbEnsmall->currentIndex(), -1);

    QStringList texts;
    for (QLabel* l : {w.Label5, w.Label3[0], w.Label4, w.Label1, w.Label2, w.Label3[2], w.Label3[3]})
        texts << l->text();
    EXPECT_EQ(texts, QStringList({"ON", "Trg.", "Pos.", "Range", "Magnify", "Bias", "T"}));
    EXPECT_EQ(w.Label3[1], nullptr);
    EXPECT_EQ(w.Trigger->title(), QStringLiteral("Trigger"));
    EXPECT_EQ(w.Frame1->title(), QStringLiteral("Horizontal"));
    EXPECT_EQ(w.CmdRst->text(), QStringLiteral("Reset"));
    EXPECT_EQ(w.ChkTrgPol->text(), QStringLiteral("Polarity"));
    EXPECT_EQ(w.ChkCh[1]->text(), QStringLiteral("CH2"));
    EXPECT_EQ(w.ChkCh[1]->palette().color(QPalette::Window), QColor(255, 192, 192));
    EXPECT_EQ(w.Label3[3]->palette().color(QPalette::WindowText), QColor(255, 255, 0));

    // Load values.
    EXPECT_EQ(w.HScrDspTop->maximum(), 4096);
    EXPECT_EQ(w.HScrDspTop->pageStep(), 256);
    EXPECT_EQ(w.HScrOff[0]->minimum(), -128);
    EXPECT_EQ(w.HScrOff[0]->maximum(), 128);
    EXPECT_EQ(w.VScrTrgLev->maximum(), 255);
    EXPECT_TRUE(w.OptTrg[0]->isChecked());
    EXPECT_TRUE(port.outputs.empty()) << "building the window must send nothing";
}

// The channel rows as the user sees them: each row's blank part, and its
// trigger button's corner, in the row's colour (rendered, not the palette).
TEST_F(Window, ChannelRowsRenderTheirColours) {
    FrmNyr& w = Make();
    w.show();
    QCoreApplication::processEvents();
    const QImage panel = w.Picture1->grab().toImage();
    const QRgb colours[3] = {qRgb(255, 255, 255), qRgb(255, 192, 192), qRgb(192, 255, 192)};
    const int tops[3] = {0, 360, 720};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Between the trigger button and the offset bar, above the bar.
        const QPoint blank(w.Tw(968), w.Tw(tops[i] + 30));
        EXPECT_EQ(QColor(panel.pixel(blank)), QColor(colours[i]));
        const QPoint corner = w.OptTrg[i]->geometry().topLeft() + QPoint(1, 1);
        EXPECT_EQ(QColor(panel.pixel(corner)), QColor(colours[i]));
    }
}

// Clicks as the window system delivers them, to whatever lies under the
// pointer: the blank part of a channel row toggles its box, and the strip
// where the "T" label's box reaches into the position bar belongs to the bar.
TEST_F(Window, ClicksReachTheRowsAndTheBarUnderTheLabel) {
    FrmNyr& w = Make();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QWindow* win = w.windowHandle();
    const int tops[3] = {0, 360, 720};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        for (const QPoint inRow :
             {QPoint(968, tops[i] + 30), QPoint(2320, tops[i] + 150), QPoint(450, tops[i] + 280)}) {
            const QPoint at = w.Picture1->mapTo(&w, QPoint(w.Tw(inRow.x()), w.Tw(inRow.y())));
            ASSERT_EQ(w.childAt(at), w.ChkCh[i]) << inRow.x() << "," << inRow.y();
            const bool was = w.ChkCh[i]->isChecked();
            QTest::mouseClick(win, Qt::LeftButton, Qt::NoModifier, at);
            EXPECT_NE(w.ChkCh[i]->isChecked(), was) << "a click at " << inRow.x() << "," << inRow.y();
        }
    }
    // The label keeps its place and lets the click through: a click in the
    // bar's trough moves the position.
    const QRect label = w.Label3[3]->geometry();
    const QRect bar = w.HScrDspTop->geometry();
    const QRect overlap = label & bar;
    ASSERT_FALSE(overlap.isEmpty());
    const int before = w.HScrDspTop->value();
    QTest::mouseClick(win, Qt::LeftButton, Qt::NoModifier, overlap.center());
    EXPECT_NE(w.HScrDspTop->value(), before) << "the label took the bar's click";
}

}  // namespace
