// A past frame's picture against the straightforward painter, and against
// the picture the window drew when that frame came: the same pixels. Frames
// of three channels under changing Range, Magnify, position, offsets and
// reference channel. Built twice, once on a screen at 100 % and once at
// 200 % (KX_SCREEN_SCALE).
#include "CaptureTools.h"
#include "CtlFakes.h"
#include "Display.h"
#include "FrmNyr.h"
#include "ReferencePicture.h"
#include "SignalFrames.h"
#include "TestApp.h"
#include "wire.h"

#include <QCheckBox>
#include <QComboBox>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

#if KX_SCREEN_SCALE == 2
#define KX_SUITE PastPictureAt200
#else
#define KX_SUITE PastPictureAt100
#endif

std::string Difference(const QImage& got, const QImage& want) {
    if (got.size() != want.size()) return "sizes differ";
    int n = 0;
    std::string first;
    for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x)
            if (got.pixel(x, y) != want.pixel(x, y) && n++ == 0)
                first = " first at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    return n == 0 ? std::string() : std::to_string(n) + " pixels differ," + first;
}

class KX_SUITE : public ::testing::Test {
protected:
    AppFirst appFirst_{kScreenScale};
    FakeCommPort port;
    std::unique_ptr<FrmNyr> w;
    bool synced = false;

    void SetUp() override {
        FrmNyr::Options o;
        o.showMessage = [](const QString&) {};
        w = std::make_unique<FrmNyr>(port, o);
        ASSERT_TRUE(w->Load());
        ASSERT_DOUBLE_EQ(w->PicGrp->devicePixelRatioF(), double(kScreenScale));
    }
    void Feed(const QByteArray& frame) {
        const int chn = frame[wire::kFrameChannel];
        const auto before = w->Link().FramesTaken(chn);
        port.Receive(synced ? frame : QByteArray(1, char(100)) + frame);
        synced = true;
        ASSERT_TRUE(WaitFor([&] { return w->Link().FramesTaken(chn) > before; }, std::chrono::seconds(2)));
    }
};

TEST_F(KX_SUITE, APastFrameIsDrawnAsThePainterAndTheWindowThenDrewIt) {
    for (QCheckBox* c : w->ChkCh) c->setChecked(true);
    std::vector<QImage> then;
    const Signal kinds[] = {Signal::Busy, Signal::Square, Signal::Noise, Signal::Ramp, Signal::High, Signal::Low};
    for (int n = 0; n < 18; ++n) {
        if (n == 3) w->CmbSwp->setCurrentIndex(4);
        if (n == 6) w->CmbEnsmall->setCurrentIndex(3);
        if (n == 8) w->HScrDspTop->setValue(300);
        if (n == 10) w->HScrOff[1]->setValue(70);
        if (n == 12) w->HScrOff[2]->setValue(-128);
        if (n == 14) w->CmbEnsmall->setCurrentIndex(0);
        ASSERT_NO_FATAL_FAILURE(Feed(SignalFrame(kinds[n % 6], n % 3, n)));
        then.push_back(w->PicGrp->Image().copy());
    }
    CaptureTools& cap = *w->Capture;
    ASSERT_EQ(cap.Store().Size(), 18);
    ReferencePictureBox ref;
    ref.setFont(w->PicGrp->font());
    ref.resize(w->PicGrp->size());
    ref.SetScaleWidth(255);
    ref.SetScaleTop(0);
    ref.SetScaleHeight(257);
    // Back and forth, so that the kept graticule is used and drawn anew.
    for (int i : {16, 15, 9, 10, 3, 0, 1, 13, 7, 2, 17}) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        cap.ShowIndex(i);
        ASSERT_TRUE(cap.Past() || i == 17);
        const PanelState& p = cap.ShownPanel();
        RedrawPicture(ref, cap.ShownMod(), p.position, p.channels);
        EXPECT_EQ(Difference(w->PicGrp->Image(), ref.Image()), "");
        EXPECT_EQ(Difference(w->PicGrp->Image(), then[std::size_t(i)]), "");
    }
}

}  // namespace
