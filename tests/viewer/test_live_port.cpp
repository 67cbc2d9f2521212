// Frames written to a pseudo-terminal reach the window's picture through the
// real serial control: the traces appear, framing recovers from a broken
// stream, a burst is drawn to its end, and frames that come while the
// start-up message waits are kept and drawn once the display is set up.
#include "CtlFakes.h"
#include "ImageProbe.h"
#include "FrmNyr.h"
#include "SerialControl.h"

#include <QCheckBox>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

constexpr QRgb kCh1 = 0xffffffffu;
constexpr QRgb kCh2 = 0xffff8080u;

QByteArray Frame(int chn, unsigned char level, int gnd = 0) {
    QByteArray f(267, '\0');
    for (int k = 0; k < 256; ++k) f[k] = char(level);
    f[258] = char(chn);
    f[259] = char(gnd);
    f[266] = 100;
    return f;
}

class DspLive : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        ASSERT_TRUE(pty.ok()) << "no pseudo-terminal";
    }

    // Pixels of colour c in the row where a flat trace of `level` lies
    // (offset 0, picture at its laid-out size).
    int OnTraceRow(const FrmNyr& w, unsigned char level, QRgb c) const {
        const QImage& img = w.PicGrp->Image();
        const int row = int(std::floor((255.0 - level) / 257.0 * img.height() + 1e-7));
        int n = 0;
        for (int x = 0; x < img.width(); ++x) n += img.pixel(x, row) == c;
        return n;
    }

    int Count(const FrmNyr& w, QRgb c) const { return CountColor(w.PicGrp->Image(), c); }

    Pty pty;
    SerialControl port{NamedPortLister(pty.SlaveName())};
};

TEST_F(DspLive, TracesAppearAndFramingRecovers) {
    FrmNyr::Options o;
    o.showMessage = [](const QString&) {};
    FrmNyr w(port, o);
    ASSERT_TRUE(w.Load());
    w.ChkCh[1]->setChecked(true);
    const int width = w.PicGrp->Image().width();

    // Started in the middle of a frame, with a byte lost later on.
    QByteArray broken = Frame(1, 60);
    broken.remove(100, 1);
    ASSERT_TRUE(
        pty.Write(Frame(0, 200).mid(150) + Frame(0, 128) + broken + Frame(1, 30) + Frame(0, 160) + Frame(1, 90)));
    ASSERT_TRUE(WaitFor([&] { return w.Mod().Chn[1].Valid && w.Mod().Chn[1].Buf == Frame(1, 90); }, 5s));
    // The last redraw shows both channels from their last frames.
    EXPECT_GE(OnTraceRow(w, 160, kCh1), width - 2);
    EXPECT_GE(OnTraceRow(w, 90, kCh2), width - 2);
    EXPECT_EQ(OnTraceRow(w, 128, kCh1), 0);
    EXPECT_EQ(w.Mod().Chn[0].Buf, Frame(0, 160));
    // The broken frame and the one the search went through never arrived.
    EXPECT_EQ(Count(w, kCh2), OnTraceRow(w, 90, kCh2));
}

TEST_F(DspLive, ABurstIsDrawnToItsEndWhenTheDeviceFallsSilent) {
    FrmNyr::Options o;
    o.showMessage = [](const QString&) {};
    FrmNyr w(port, o);
    ASSERT_TRUE(w.Load());
    QByteArray burst(1, 100);
    for (int k = 0; k < 30; ++k) burst += Frame(0, (k == 29) ? 222 : 50 + k, 10 + k % 2);
    ASSERT_TRUE(pty.Write(burst));  // and then nothing more
    EXPECT_TRUE(WaitFor([&] { return w.Mod().Chn[0].Buf == Frame(0, 222, 11); }, 5s));
    EXPECT_TRUE(WaitFor([&] { return OnTraceRow(w, 222, kCh1) > 0; }, 2s));
    EXPECT_EQ(port.InBufferCount(), 0);
}

TEST_F(DspLive, FramesDuringTheStartUpMessageAreKeptThenDrawn) {
    FrmNyr::Options o;
    const FrmNyr* win = nullptr;
    bool keptWhileWaiting = false;
    int drawnWhileWaiting = -1;
    o.showMessage = [&](const QString&) {
        // The user has not closed the message yet; the device already sends.
        if (!pty.Write(QByteArray(1, 100) + Frame(0, 70) + Frame(1, 80))) return;
        keptWhileWaiting = WaitFor([&] { return win->Mod().Chn[1].Valid; }, 5s);
        drawnWhileWaiting = Count(*win, kCh1) + Count(*win, 0xff808080u);
    };
    FrmNyr w(port, o);
    win = &w;
    ASSERT_TRUE(w.Load());
    EXPECT_TRUE(keptWhileWaiting);
    EXPECT_EQ(drawnWhileWaiting, 0);
    EXPECT_EQ(w.Mod().Chn[0].Buf, Frame(0, 70));
    // The next frame after start-up draws the kept CH1 frame with the grid.
    ASSERT_TRUE(pty.Write(Frame(2, 10)));
    ASSERT_TRUE(WaitFor([&] { return w.Mod().Chn[2].Valid; }, 5s));
    EXPECT_GE(OnTraceRow(w, 70, kCh1), w.PicGrp->Image().width() - 2);
    EXPECT_GT(Count(w, 0xff808080u), 100);
}

}  // namespace
