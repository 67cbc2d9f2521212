// The drawing surface on its own: user scale, lines merged by OR, text with a
// transparent background, clearing, resizing, showing and mouse events.
#include "ImageProbe.h"
#include "PictureBox.h"
#include "TestApp.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

// The font library keeps a cache for the life of the process; that is not a
// leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

class DspSurface : public ::testing::Test {
protected:
    AppFirst appFirst_;
    PictureBox pic;

    void SetUp() override {
        pic.resize(200, 100);
        pic.SetScaleWidth(200);
        pic.SetScaleHeight(100);
        pic.Cls();
    }

    QRgb At(int x, int y) const { return PixelAt(pic.Image(), x, y); }

    template <class Pred>
    int CountIf(Pred pass) const {
        return CountPixels(pic.Image(), pass);
    }
};

TEST_F(DspSurface, UserScaleMapsPointsToPixels) {
    struct Case {
        double left, top, width, height;
        double x, y;
        int px, py;
    };
    const Case cases[] = {
        {0, 0, 200, 100, 10, 20, 10, 20},        {100, -50, 100, 200, 150, 50, 100, 50},  // shifted and stretched
        {0, 0, 255, 257, 127.5, 128.5, 100, 50},                                          // the picture's rest scale
        {0, 120, 255, 257, 0, 248.5, 0, 50},     // a raised top moves things up
        {0, -40, 255, 257, 255, 87.5, 200, 50},  // right edge is outside the image
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.left << "," << c.top << " " << c.width << "x" << c.height
                                        << " point " << c.x << "," << c.y);
        pic.SetScaleLeft(c.left);
        pic.SetScaleTop(c.top);
        pic.SetScaleWidth(c.width);
        pic.SetScaleHeight(c.height);
        pic.Cls();
        pic.SetForeColor(qRgb(0, 255, 0));
        pic.Line(c.x, c.y, c.x, c.y);
        const int lit = CountIf([](QRgb p) { return p == qRgb(0, 255, 0); });
        if (c.px < 200) {
            EXPECT_EQ(At(c.px, c.py), qRgb(0, 255, 0));
            EXPECT_EQ(lit, 1);
        } else {
            EXPECT_EQ(lit, 0);
        }
    }
    // Setting one part of the scale keeps the others.
    pic.SetScaleTop(3);
    EXPECT_EQ(pic.ScaleLeft(), 0.0);
    EXPECT_EQ(pic.ScaleWidth(), 255.0);
    EXPECT_EQ(pic.ScaleHeight(), 257.0);
}

TEST_F(DspSurface, LinesAreMergedByOrWithoutSmoothing) {
    pic.SetForeColor(qRgb(255, 0, 0));
    pic.Line(0, 50, 199, 50);
    pic.SetForeColor(qRgb(0, 0, 255));
    pic.Line(100, 0, 100, 99);
    pic.SetForeColor(qRgb(0, 128, 0));
    pic.Line(0, 0, 200, 100);  // a slanted line through the crossing
    EXPECT_EQ(At(100, 50), qRgb(255, 128, 255));
    EXPECT_EQ(At(20, 50), qRgb(255, 0, 0));
    EXPECT_EQ(At(100, 20), qRgb(0, 0, 255));
    // Only whole colours and their ORs: no partly covered pixels.
    const int odd = CountIf([](QRgb p) {
        for (int c : {qRed(p), qGreen(p), qBlue(p)})
            if (c != 0 && c != 128 && c != 255) return true;
        return false;
    });
    EXPECT_EQ(odd, 0);
    // Drawing the same line again changes nothing.
    const QImage once = pic.Image().copy();
    pic.SetForeColor(qRgb(255, 0, 0));
    pic.Line(0, 50, 199, 50);
    EXPECT_EQ(pic.Image(), once);
    // Every column of a horizontal line is covered, the row above is not.
    for (int x = 0; x < 200; ++x) ASSERT_EQ(qRed(At(x, 50)), 255) << x;
    EXPECT_EQ(At(20, 49), qRgb(0, 0, 0));
}

TEST_F(DspSurface, TextHasATransparentBackgroundAndIsNotMerged) {
    pic.SetForeColor(qRgb(255, 0, 0));
    for (int y = 10; y < 40; ++y) pic.Line(0, y, 199, y);
    pic.SetForeColor(qRgb(0, 0, 255));
    pic.SetCurrentXY(20, 10);
    pic.Print(QStringLiteral("WWWW"));
    const int blue = CountIf([](QRgb p) { return p == qRgb(0, 0, 255); });
    const int mostlyBlue = CountIf([](QRgb p) { return qBlue(p) >= 200 && qRed(p) <= 55; });
    const int red = CountIf([](QRgb p) { return p == qRgb(255, 0, 0); });
    const int merged = CountIf([](QRgb p) { return qRed(p) == 255 && qBlue(p) > 0; });
    EXPECT_GT(blue, 0);  // glyph cores in the foreground colour itself
    EXPECT_GT(mostlyBlue, 10);
    EXPECT_EQ(merged, 0);             // not OR-ed with the red under them
    EXPECT_GT(red, 200 * 30 - 2000);  // around the glyphs the band shows through
    // Nothing left of the text position or above it.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 17; ++x) ASSERT_NE(qBlue(At(x, y)), 255) << x << "," << y;
    for (int x = 0; x < 200; ++x) ASSERT_EQ(At(x, 9), qRgb(0, 0, 0)) << x;
}

TEST_F(DspSurface, ClsFillsWithTheBackgroundColour) {
    pic.SetForeColor(qRgb(9, 9, 9));
    pic.Line(0, 0, 199, 99);
    pic.SetBackColor(qRgb(10, 20, 30));
    pic.Cls();
    EXPECT_EQ(CountIf([](QRgb p) { return p == qRgb(10, 20, 30); }), 200 * 100);
}

TEST_F(DspSurface, ResizingKeepsWhatWasDrawnAndFollowsTheSize) {
    pic.SetForeColor(qRgb(255, 255, 0));
    pic.Line(10, 10, 10, 10);
    pic.resize(327, 252);  // hidden: no resize event reaches it
    ASSERT_EQ(pic.Image().size(), QSize(327, 252));
    EXPECT_EQ(At(10, 10), qRgb(255, 255, 0));
    EXPECT_EQ(At(300, 200), qRgb(0, 0, 0));
    pic.resize(50, 40);
    EXPECT_EQ(pic.Image().size(), QSize(50, 40));
    EXPECT_EQ(At(10, 10), qRgb(255, 255, 0));
}

TEST_F(DspSurface, RefreshShowsThePersistentImage) {
    pic.resize(327, 252);
    pic.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pic));
    pic.SetScaleWidth(255);
    pic.SetScaleHeight(257);
    pic.Cls();
    pic.SetForeColor(qRgb(128, 255, 128));
    for (int i = 0; i < 255; ++i)
        pic.Line(i, 128 + 40 * std::sin(i / 20.0), i + 1, 128 + 40 * std::sin((i + 1) / 20.0));
    pic.Refresh();
    QApplication::processEvents();
    const QImage shown = pic.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown, pic.Image());
    // A later repaint of the window shows the same picture again.
    pic.repaint();
    EXPECT_EQ(pic.grab().toImage().convertToFormat(QImage::Format_RGB32), pic.Image());
}

TEST_F(DspSurface, MouseEventsReportButtonsShiftAndUserUnits) {
    pic.resize(327, 252);
    pic.SetScaleWidth(255);
    pic.SetScaleHeight(257);
    pic.SetScaleTop(0);
    pic.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pic));
    QSignalSpy down(&pic, &PictureBox::MouseDown);
    QSignalSpy move(&pic, &PictureBox::MouseMove);

    QTest::mousePress(&pic, Qt::LeftButton, Qt::ShiftModifier, QPoint(109, 126));
    ASSERT_EQ(down.count(), 1);
    EXPECT_EQ(down[0][0].toInt(), 1);
    EXPECT_EQ(down[0][1].toInt(), 1);
    EXPECT_NEAR(down[0][2].toFloat(), 109.0f / 327 * 255, 1e-3);
    EXPECT_NEAR(down[0][3].toFloat(), 126.0f / 252 * 257, 1e-3);
    QTest::mouseRelease(&pic, Qt::LeftButton, Qt::ShiftModifier, QPoint(109, 126));

    QTest::mousePress(&pic, Qt::RightButton, Qt::ControlModifier | Qt::AltModifier, QPoint(1, 1));
    ASSERT_EQ(down.count(), 2);
    EXPECT_EQ(down[1][0].toInt(), 2);
    EXPECT_EQ(down[1][1].toInt(), 6);
    EXPECT_NEAR(down[1][2].toFloat(), 1.0f / 327 * 255, 1e-3);
    QTest::mouseRelease(&pic, Qt::RightButton, Qt::ControlModifier | Qt::AltModifier, QPoint(1, 1));

    // Moves: the mask holds every button down, 0 when none is.
    const QPointF at(218, 63);
    QMouseEvent held(QEvent::MouseMove, at, pic.mapToGlobal(at), Qt::NoButton, Qt::LeftButton | Qt::MiddleButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&pic, &held);
    QMouseEvent free(QEvent::MouseMove, at, pic.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&pic, &free);
    ASSERT_GE(move.count(), 2);
    const auto& a = move[move.count() - 2];
    const auto& b = move[move.count() - 1];
    EXPECT_EQ(a[0].toInt(), 5);
    EXPECT_EQ(b[0].toInt(), 0);
    EXPECT_NEAR(a[2].toFloat(), 218.0f / 327 * 255, 1e-3);
    EXPECT_NEAR(a[3].toFloat(), 63.0f / 252 * 257, 1e-3);
    // The scale's left and top shift what is reported.
    pic.SetScaleLeft(-10);
    pic.SetScaleTop(100);
    QApplication::sendEvent(&pic, &free);
    EXPECT_NEAR(move.last()[2].toFloat(), -10 + 218.0f / 327 * 255, 1e-3);
    EXPECT_NEAR(move.last()[3].toFloat(), 100 + 63.0f / 252 * 257, 1e-3);
}

}  // namespace
