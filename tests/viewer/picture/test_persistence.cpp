// Persistence in the picture box (an intensity per pixel that each fresh
// trace fades and sets, merged into the image) against the straightforward
// painter, which keeps every trace whole and looks up each pixel's youngest:
// the same frames give the same image, pixel for pixel, for 10 and 100 kept
// traces and forever, through a Clear, a channel unticked, a resize. Off, the
// picture is the one without persistence. Built twice, at 100 % and 200 %.
#include "Display.h"
#include "ModDef.h"
#include "PictureBox.h"
#include "ReferencePicture.h"
#include "SignalFrames.h"
#include "TestApp.h"
#include "TimeBaseSetting.h"

#include <gtest/gtest.h>

#include <string>

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

#if KX_SCREEN_SCALE == 2
#define KX_SUITE DspPersistenceAt200
#define KX_SUITE_KEPT DspPersistenceAt200Kept
#else
#define KX_SUITE DspPersistenceAt100
#define KX_SUITE_KEPT DspPersistenceAt100Kept
#endif

int Differing(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) n += ra[x] != rb[x];
    }
    return n;
}

class KX_SUITE : public ::testing::Test {
protected:
    AppFirst appFirst_{kScreenScale};
    ModDef m;
    PictureBox pic;
    ReferencePictureBox ref;
    PictureBox plain;  // the same frames without persistence
    std::array<bool, 3> checked{true, true, true};
    int frame = 0;

    void SetUp() override {
        for (PictureBox* p : {&pic, static_cast<PictureBox*>(&ref), &plain}) {
            p->resize(327, 252);
            p->SetScaleWidth(255);
            p->SetScaleTop(0);
            p->SetScaleHeight(257);
        }
        m.InitDef();
        SetTimeBase(m, 2, 2, 32, 1000.0, "0us");
    }

    // The next frame of the channels in turn, as the device sends them: a
    // moving sine, a square and noise, so each fresh trace lands elsewhere.
    int NextFrame() {
        const Signal kinds[3] = {Signal::Busy, Signal::Square, Signal::Noise};
        const int chn = frame % 3;
        m.Chn[std::size_t(chn)].Buf = SignalFrame(kinds[chn], chn, frame);
        m.Chn[std::size_t(chn)].Valid = true;
        ++frame;
        return chn;
    }

    // One frame through both painters (and the plain one); the images must
    // be the same. Returns how many pixels persistence added.
    int RedrawAll(int chn) {
        RedrawPicture(pic, m, 768, checked, chn);
        RedrawPicture(ref, m, 768, checked, chn);
        RedrawPicture(plain, m, 768, checked, chn);
        EXPECT_EQ(Differing(pic.Image(), ref.Image()), 0) << "frame " << frame;
        return Differing(pic.Image(), plain.Image());
    }
};

TEST_F(KX_SUITE, OffLeavesThePictureExact) {
    EXPECT_EQ(pic.Persistence(), 0);
    for (int n = 0; n < 9; ++n) {
        EXPECT_EQ(RedrawAll(NextFrame()), 0);
        if (HasFailure()) return;
    }
}

struct Kept {
    int traces, frames;
};

class KX_SUITE_KEPT : public KX_SUITE, public ::testing::WithParamInterface<Kept> {};

TEST_P(KX_SUITE_KEPT, MatchTheStraightforwardPainter) {
    const Kept c = GetParam();
    pic.SetPersistence(c.traces);
    ref.SetPersistence(c.traces);
    int added = 0;
    for (int n = 0; n < c.frames; ++n) {
        added = RedrawAll(NextFrame());
        if (HasFailure()) return;
    }
    EXPECT_GT(added, 1000) << "the kept traces show";
    pic.SetPersistence(0);
    ref.SetPersistence(0);
    EXPECT_EQ(RedrawAll(NextFrame()), 0) << "switched off, nothing is kept";
}

// Ten: past the count (12 traces a channel), so the oldest fade out; the
// others shorter runs (the straightforward painter looks through every trace
// it keeps at every pixel).
INSTANTIATE_TEST_SUITE_P(, KX_SUITE_KEPT,
                         ::testing::Values(Kept{10, 36}, Kept{100, 15}, Kept{PictureBox::kPersistForever, 15}),
                         [](const ::testing::TestParamInfo<Kept>& info) {
                             return info.param.traces < 0 ? std::string("Forever")
                                                          : "Last" + std::to_string(info.param.traces);
                         });

TEST_F(KX_SUITE, ClearUntickAndResizeForgetOrHide) {
    pic.SetPersistence(PictureBox::kPersistForever);
    ref.SetPersistence(PictureBox::kPersistForever);
    for (int n = 0; n < 9; ++n) RedrawAll(NextFrame());
    // A channel unticked: its kept traces go from the picture with it, and
    // come back with it.
    checked = {true, false, true};
    const int withoutCh2 = RedrawAll(NextFrame());
    EXPECT_GT(withoutCh2, 0);
    checked = {true, true, true};
    EXPECT_GT(RedrawAll(NextFrame()), withoutCh2);
    // Clear: only what comes after shows.
    pic.ClearPersistence();
    ref.ClearPersistence();
    EXPECT_EQ(RedrawAll(NextFrame()), 0);
    for (int n = 0; n < 6; ++n) RedrawAll(NextFrame());
    // A new size: what was kept no longer lines up and is gone.
    for (PictureBox* p : {&pic, static_cast<PictureBox*>(&ref), &plain}) p->resize(400, 300);
    // (A channel's kept trace shows apart from its shown one from its
    // second frame on: the fourth frame from here.)
    for (int n = 0; n < 3; ++n) EXPECT_EQ(RedrawAll(NextFrame()), 0);
    EXPECT_GT(RedrawAll(NextFrame()), 0);
}

// The fade itself: n kept traces, the newest full, each older one 1/n less,
// the n-th the last that shows.
TEST_F(KX_SUITE, IntensityFallsByOneNthPerTrace) {
    EXPECT_EQ(PictureBox::PersistIntensity(10, 0), PictureBox::kPersistFull);
    EXPECT_GT(PictureBox::PersistIntensity(10, 9), 0);
    EXPECT_EQ(PictureBox::PersistIntensity(10, 10), 0);
    EXPECT_GT(PictureBox::PersistIntensity(100, 99), 0);
    EXPECT_EQ(PictureBox::PersistIntensity(100, 100), 0);
    for (int age = 1; age < 10; ++age)
        EXPECT_LT(PictureBox::PersistIntensity(10, age), PictureBox::PersistIntensity(10, age - 1));
    EXPECT_EQ(PictureBox::PersistIntensity(PictureBox::kPersistForever, 100000), PictureBox::kPersistFull);
    EXPECT_EQ(PictureBox::DimmedColour(qRgb(255, 192, 192), PictureBox::kPersistFull), qRgb(255, 192, 192));
    EXPECT_EQ(PictureBox::DimmedColour(qRgb(255, 192, 192), 0), qRgb(0, 0, 0));
    // Bad counts are off.
    pic.SetPersistence(-7);
    EXPECT_EQ(pic.Persistence(), 0);
}

}  // namespace
