// The drawing surface on a screen scaled to 200 %: the image holds device
// pixels, lines stay one logical pixel wide, text grows with the scale, and
// the mouse still reports user units.
#include "Display.h"
#include "ImageProbe.h"
#include "ModDef.h"
#include "PictureBox.h"
#include "TestApp.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

class DspHiDpi : public ::testing::Test {
protected:
    AppFirst appFirst_{2};  // a screen at 200 %, before any widget
    PictureBox pic;

    void SetUp() override {
        pic.resize(327, 252);
        pic.SetScaleWidth(255);
        pic.SetScaleTop(0);
        pic.SetScaleHeight(257);
        pic.Cls();
    }

    QRgb At(int x, int y) const { return PixelAt(pic.Image(), x, y); }

    // Rows of the image that hold at least one pixel passing the test.
    template <class Pred>
    int RowsWith(Pred pass) const {
        return ::RowsWith(pic.Image(), pass);
    }
};

TEST_F(DspHiDpi, ImageHoldsDevicePixels) {
    ASSERT_DOUBLE_EQ(pic.devicePixelRatioF(), 2.0);
    EXPECT_EQ(pic.Image().size(), QSize(654, 504));
}

TEST_F(DspHiDpi, LinesAreOneLogicalPixelWide) {
    pic.SetForeColor(qRgb(255, 128, 128));
    pic.Line(127.5, 0, 127.5, 200);  // device column 327
    EXPECT_EQ(At(327, 100), qRgb(255, 128, 128));
    int wide = 0;
    for (int x = 320; x < 335; ++x) wide += At(x, 100) == qRgb(255, 128, 128);
    EXPECT_EQ(wide, 2);
    // Still merged by OR where lines cross.
    pic.SetForeColor(qRgb(128, 255, 128));
    pic.Line(0, 100, 255, 100);
    const int row = int(100.0 / 257 * 504);
    EXPECT_EQ(At(327, row), qRgb(255, 255, 128));
}

TEST_F(DspHiDpi, PictureShowsTheSameAtTwiceThePixels) {
    ModDef m;
    m.InitDef();
    m.EnsmallRate = 1;
    m.TimeRate = 1;
    m.DivWidth = 32;
    m.LabelScale = 1000;
    m.LabelFormat = QStringLiteral("0us");
    RedrawPicture(pic, m, 896, {false, false, false});
    // Marker and first line at x 134: device column floor(134 / 255 * 654).
    EXPECT_EQ(At(343, 200), qRgb(255, 255, 128));
    // Ground marker at y 256 lies in the last two rows.
    EXPECT_EQ(At(400, 502), qRgb(255, 255, 128));
    // Labels are drawn at twice the logical font size.
    const int textRows = RowsWith([](QRgb p) { return p == qRgb(255, 255, 255); });
    EXPECT_GE(textRows, 2 * 6);
}

TEST_F(DspHiDpi, MouseReportsUserUnits) {
    pic.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pic));
    QSignalSpy down(&pic, &PictureBox::MouseDown);
    QTest::mousePress(&pic, Qt::LeftButton, Qt::NoModifier, QPoint(109, 126));
    ASSERT_EQ(down.count(), 1);
    EXPECT_NEAR(down[0][2].toFloat(), 109.0f / 327 * 255, 1e-3);
    EXPECT_NEAR(down[0][3].toFloat(), 126.0f / 252 * 257, 1e-3);
    QTest::mouseRelease(&pic, Qt::LeftButton, Qt::NoModifier, QPoint(109, 126));
}

}  // namespace
