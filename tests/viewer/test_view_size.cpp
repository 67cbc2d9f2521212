// The window's view size: 100 % is the specified window as it always was;
// 150 %, 200 % and 300 % (from the picture's menu or the zoom keys) and "fit
// to the window" lay the specified twips out at that scale, the panel's
// fonts with them, and draw the same picture at the new resolution, pixel
// for pixel what the straightforward painter draws at that size. The
// window's height stays put when channels are switched, and nothing of it
// reaches the device.
#include "CtlFakes.h"
#include "Display.h"
#include "FrmNyr.h"
#include "ImageProbe.h"
#include "KeyMap.h"
#include "LinkSupervisor.h"
#include "MeasureStrip.h"
#include "MeasureTools.h"
#include "MenuSearch.h"
#include "PictureBox.h"
#include "PictureMenu.h"
#include "Preferences.h"
#include "ReferencePicture.h"
#include "SignalFrames.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// A control's place from the twips table at a scale, as the documents give
// it (15 twips to the pixel at 96 dpi), its edges converted.
QRect Twips(int left, int top, int width, int height, double zoom, QPoint parent = {}) {
    const auto px = [zoom](int tw) { return int(std::lround(tw * zoom / 15.0)); };
    return QRect(px(left), px(top), px(left + width) - px(left), px(top + height) - px(top)).translated(parent);
}

class ViewSize : public ::testing::Test {
protected:
    void SetUp() override { EnsureApp(); }

    FrmNyr& Start() {
        frm.reset();
        port = std::make_unique<FakeCommPort>();
        FrmNyr::Options o;
        o.showMessage = [](const QString&) {};
        frm = std::make_unique<FrmNyr>(*port, o);
        EXPECT_TRUE(frm->Load());
        frm->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(frm.get()));
        port->outputs.clear();
        return *frm;
    }
    void Key(const QKeySequence& k) {
        const KeyMap::Entry* e = frm->Keys->Find(k);
        ASSERT_NE(e, nullptr) << k.toString().toStdString();
        e->action->trigger();
        QCoreApplication::processEvents();
    }
    void Choose(const QString& text) {
        const std::unique_ptr<QMenu> menu = frm->PicMenu->Build();
        QAction* a = FindAction(*menu, text);
        ASSERT_NE(a, nullptr) << text.toStdString();
        a->trigger();
        QCoreApplication::processEvents();
    }
    // Frames of all three channels, as the device sends them.
    void FeedAll(int n) {
        for (int c = 0; c < 3; ++c) frm->ChkCh[std::size_t(c)]->setChecked(true);
        QByteArray bytes(1, char(100));
        for (int c = 0; c < 3; ++c) bytes += SignalFrame(c == 1 ? Signal::Square : Signal::Busy, c, n);
        port->Receive(bytes);
        EXPECT_TRUE(WaitFor([&] { return frm->Mod().Chn[2].Valid; }, std::chrono::seconds(2)));
    }

    // The controls stand where the twips table puts them at `zoom`, and the
    // fonts are the specified size's times `zoom`.
    void ExpectLaidOutAt(double zoom) {
        FrmNyr& w = *frm;
        SCOPED_TRACE(testing::Message() << "zoom " << zoom);
        EXPECT_DOUBLE_EQ(w.Zoom(), zoom);
        EXPECT_EQ(w.ClientArea(), Twips(0, 0, 7455, 4335, zoom));
        EXPECT_EQ(w.PicGrp->geometry(), Twips(60, 60, 4905, 3780, zoom));
        EXPECT_EQ(w.HScrDspTop->geometry(), Twips(60, 4020, 4875, 255, zoom));
        EXPECT_EQ(w.Picture2->geometry(), Twips(4980, 0, 2475, 4335, zoom));
        EXPECT_EQ(w.CmdRst->geometry(), Twips(1560, 3720, 735, 375, zoom));
        EXPECT_EQ(w.CmbSwp->geometry(), Twips(120, 420, 1215, 300, zoom));
        EXPECT_EQ(w.ChkCh[2]->geometry(), Twips(60, 720, 2295, 315, zoom));
        EXPECT_NEAR(w.CmdRst->font().pointSizeF(), firstPanelPoints * zoom, 1e-9);
        EXPECT_NEAR(w.PicGrp->font().pointSizeF(), firstLabelPoints * zoom, 1e-9);
        // A fixed size: the window is the client area and what lies below.
        if (w.ViewSize() != 0) {
            EXPECT_EQ(w.width(), w.ClientArea().width());
            EXPECT_EQ(w.height(), w.ClientArea().height() + w.Below->height());
        }
        EXPECT_EQ(w.Below->geometry().top(), w.ClientArea().bottom() + 1);
    }

    // The picture in the window against the straightforward painter's on a
    // picture box of the same size at the same scale, pixel for pixel.
    void ExpectThePictureAtItsScale() {
        FrmNyr& w = *frm;
        ReferencePictureBox ref;
        ref.resize(w.PicGrp->size());
        ref.setFont(w.PicGrp->font());
        ref.SetViewScale(w.Zoom());
        ref.SetScaleWidth(255);
        ref.SetScaleTop(0);
        ref.SetScaleHeight(257);
        RedrawPicture(ref, w.Mod(), w.HScrDspTop->value(), w.Panel().channels);
        RedrawPicture(*w.PicGrp, w.Mod(), w.HScrDspTop->value(), w.Panel().channels);
        const QImage& got = w.PicGrp->Image();
        ASSERT_EQ(got.size(), ref.Image().size());
        EXPECT_TRUE(got == ref.Image()) << "the picture differs from the straightforward painter's at zoom "
                                        << w.Zoom();
        if (!qEnvironmentVariableIsEmpty("KX_KEEP_SHOTS"))
            w.grab().save(qEnvironmentVariable("KX_KEEP_SHOTS") + QStringLiteral("/view-%1.png").arg(w.Zoom()));
    }

    std::unique_ptr<FakeCommPort> port;
    std::unique_ptr<FrmNyr> frm;
    double firstPanelPoints = 0, firstLabelPoints = 0;
};

TEST_F(ViewSize, TheMenuAndTheZoomKeysScaleThePictureAndThePanelTogether) {
    FrmNyr& w = Start();
    firstPanelPoints = w.CmdRst->font().pointSizeF();
    firstLabelPoints = w.PicGrp->font().pointSizeF();
    ExpectLaidOutAt(1.0);
    EXPECT_EQ(w.ViewSize(), 100);
    FeedAll(0);
    port->outputs.clear();
    ExpectThePictureAtItsScale();
    const QImage at100 = w.PicGrp->Image().copy();
    {
        const std::unique_ptr<QMenu> menu = w.PicMenu->Build();
        ASSERT_NE(FindAction(*menu, QStringLiteral("100 %\tCtrl+0")), nullptr);
        EXPECT_TRUE(FindAction(*menu, QStringLiteral("100 %\tCtrl+0"))->isChecked());
    }

    Choose(QStringLiteral("150 %"));
    ExpectLaidOutAt(1.5);
    ExpectThePictureAtItsScale();
    Choose(QStringLiteral("300 %"));
    ExpectLaidOutAt(3.0);
    ExpectThePictureAtItsScale();
    // Three times the pixels, the lines three pixels wide: the ground
    // marker's yellow-over-grey rows, one at 100 %, are three now.
    const QImage at300 = w.PicGrp->Image();
    EXPECT_EQ(at300.width(), 981);
    // Rows mostly of it: the horizontal marker, not the vertical one.
    const auto groundRows = [](const QImage& img) {
        int rows = 0;
        for (int y = 0; y < img.height(); ++y)
            rows += CountPixels(
                        img, [](QRgb p) { return p == qRgb(255, 255, 128); }, y, y) > img.width() / 2;
        return rows;
    };
    EXPECT_EQ(groundRows(at100), 1);
    EXPECT_EQ(groundRows(at300), 3);

    // The keys: down one size, down again, up, and Ctrl+0 back to 100 %.
    Key(QKeySequence(QKeySequence::ZoomOut));
    ExpectLaidOutAt(2.0);
    Key(QKeySequence(QKeySequence::ZoomOut));
    ExpectLaidOutAt(1.5);
    Key(QKeySequence(QKeySequence::ZoomIn));
    ExpectLaidOutAt(2.0);
    ExpectThePictureAtItsScale();
    Key(QKeySequence(Qt::CTRL | Qt::Key_0));
    ExpectLaidOutAt(1.0);
    ExpectThePictureAtItsScale();
    EXPECT_EQ(w.PicGrp->Image(), at100) << "back at 100 %, the picture is not the one it was";
    if (!qEnvironmentVariableIsEmpty("KX_KEEP_SHOTS")) {
        at100.save(qEnvironmentVariable("KX_KEEP_SHOTS") + QStringLiteral("/at100-before.png"));
        w.PicGrp->Image().save(qEnvironmentVariable("KX_KEEP_SHOTS") + QStringLiteral("/at100-after.png"));
    }
    EXPECT_TRUE(port->outputs.empty()) << "the view size reached the device";
}

TEST_F(ViewSize, FittedTheScaleFollowsTheWindow) {
    FrmNyr& w = Start();
    firstPanelPoints = w.CmdRst->font().pointSizeF();
    firstLabelPoints = w.PicGrp->font().pointSizeF();
    Choose(QStringLiteral("Fit to the window"));
    EXPECT_EQ(w.ViewSize(), 0);
    for (const QSize size : {QSize(1000, 700), QSize(1400, 1100), QSize(800, 900)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        w.resize(size);
        QCoreApplication::processEvents();
        EXPECT_EQ(w.size(), size) << "the window's size is the user's";
        ExpectLaidOutAt(w.Zoom());
        // Everything inside, and either the width or the height filled.
        const int used = w.Below->geometry().bottom() + 1;
        EXPECT_LE(w.ClientArea().width(), size.width());
        EXPECT_LE(used, size.height());
        EXPECT_TRUE(size.width() - w.ClientArea().width() < 12 || size.height() - used < 12)
            << w.ClientArea().width() << " wide, " << used << " high at zoom " << w.Zoom();
        EXPECT_GT(w.Zoom(), 1.5);
    }
    FeedAll(1);
    ExpectThePictureAtItsScale();
    // A fixed size again: the window takes it.
    Choose(QStringLiteral("200 %"));
    ExpectLaidOutAt(2.0);
}

// Switching channels changes what the strip shows, not the window's height,
// at every view size.
TEST_F(ViewSize, TheWindowsHeightStaysWhenChannelsAreSwitched) {
    FrmNyr& w = Start();
    for (const QString& size : {QStringLiteral("100 %\tCtrl+0"), QStringLiteral("200 %")}) {
        Choose(size);
        const int height = w.height();
        for (const auto& on : {std::array<bool, 3>{true, true, false}, std::array<bool, 3>{true, true, true},
                               std::array<bool, 3>{false, false, true}, std::array<bool, 3>{false, false, false},
                               std::array<bool, 3>{true, false, false}}) {
            for (int c = 0; c < 3; ++c) w.ChkCh[std::size_t(c)]->setChecked(on[std::size_t(c)]);
            // A frame comes, the picture is drawn again and the strip follows.
            const int before = int(w.Link().FramesTaken(0));
            port->Receive((before == 0 ? QByteArray(1, char(100)) : QByteArray()) + SignalFrame(Signal::Busy, 0, 0));
            EXPECT_TRUE(WaitFor([&] { return w.Link().FramesTaken(0) > before; }, std::chrono::seconds(2)));
            QCoreApplication::processEvents();
            EXPECT_EQ(w.Measure->Strip()->Lines().size(), 1 + on[0] + on[1] + on[2]);
            EXPECT_EQ(w.height(), height) << size.toStdString() << " " << on[0] << on[1] << on[2];
        }
    }
}

// The view size is a preference: the next start takes it; a first start,
// and "Forget preferences", is the specified size.
TEST_F(ViewSize, TheViewSizeIsKeptAndForgotten) {
    FrmNyr& w = Start();
    firstPanelPoints = w.CmdRst->font().pointSizeF();
    firstLabelPoints = w.PicGrp->font().pointSizeF();
    Choose(QStringLiteral("300 %"));
    Start();
    ExpectLaidOutAt(3.0);
    EXPECT_EQ(frm->ViewSize(), 300);
    Choose(QStringLiteral("Forget preferences"));
    ExpectLaidOutAt(1.0);
    Start();
    ExpectLaidOutAt(1.0);
}

}  // namespace
