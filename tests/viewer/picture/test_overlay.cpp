// The overlays on a real picture box under the offscreen platform: painted
// over the picture's image and never into it, on the screen as in the
// composed picture, each line on the row or column of its place, and nothing
// at all while nothing is switched on.
#include "Display.h"
#include "ImageProbe.h"
#include "ModDef.h"
#include "PictureBox.h"
#include "PictureOverlay.h"
#include "TestApp.h"
#include "TimeBase.h"

#include <QApplication>

#include <gtest/gtest.h>

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

constexpr int kW = 327;
constexpr int kH = 252;
constexpr QRgb kTriggerColor = 0xffff8080u;

class Overlay : public ::testing::Test {
protected:
    void SetUp() override {
        pic.resize(kW, kH);
        m.InitDef();
        m.SweepRate = 2;
        m.EnsmallRate = 2;
        SetTimeDiv(m);
        QByteArray f(ModDef::kFrameLen, '\0');
        for (int k = 0; k < 256; ++k) f[k] = char(40 + (k % 64) * 2);
        f[266] = 100;
        m.Chn[0].Buf = f;
        m.Chn[0].Valid = true;
        RedrawPicture(pic, m, 768, {true, false, false});
        drawn = pic.Image().copy();
    }

    void Show(const OverlayLines& lines) {
        pic.SetOverlay([lines](QPainter& p, const QSize& size, double ratio) { PaintOverlay(p, size, ratio, lines); });
    }

    // Pixels where the composed picture differs from the drawn one, and how
    // many of those lie outside the given rows and columns.
    struct Diff {
        int changed = 0;
        int elsewhere = 0;
    };
    Diff Compare(const QImage& composed, std::vector<int> rows, std::vector<int> cols) const {
        Diff d;
        for (int y = 0; y < composed.height(); ++y)
            for (int x = 0; x < composed.width(); ++x) {
                if (PixelAt(composed, x, y) == PixelAt(drawn, x, y)) continue;
                ++d.changed;
                const bool onLine = std::find(rows.begin(), rows.end(), y) != rows.end() ||
                                    std::find(cols.begin(), cols.end(), x) != cols.end();
                if (!onLine) ++d.elsewhere;
            }
        return d;
    }

    AppFirst appFirst_;  // before any widget
    PictureBox pic;
    ModDef m;
    QImage drawn;
};

TEST_F(Overlay, NothingSwitchedOnLeavesThePictureAsDrawn) {
    ASSERT_EQ(drawn.size(), QSize(kW, kH));
    EXPECT_EQ(pic.Composed(), drawn);
    Show(OverlayLines{});
    EXPECT_EQ(pic.Composed(), drawn);
    pic.SetOverlay({});
    EXPECT_EQ(pic.Composed(), drawn);
    // The screen shows the image as it is.
    EXPECT_EQ(pic.grab().toImage().convertToFormat(QImage::Format_RGB32), drawn);
}

TEST_F(Overlay, EachLineOnItsRowOrColumnAndOnlyOverTheImage) {
    struct Case {
        const char* name;
        OverlayLines lines;
        std::vector<int> rows, cols;
        std::vector<QRgb> colors;
    };
    OverlayLines trig;
    trig.triggerY = 135.0;
    trig.triggerColor = kTriggerColor;
    OverlayLines cursors;
    cursors.cursorX = std::array<double, 2>{64.0, 192.0};
    cursors.cursorY = std::array<double, 2>{95.0, 159.0};
    // The rows and columns as the picture places its own lines, written out:
    // y 135 of 257 units on 252 rows is row 132 (132.4 floored), x 64 of
    // 255 on 327 columns column 82 (82.1).
    const Case cases[] = {
        {"trigger level", trig, {132}, {}, {kTriggerColor}},
        {"cursors", cursors, {93, 155}, {82, 246}, {kTimeCursorColor, kVoltCursorColor}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Show(c.lines);
        const QImage composed = pic.Composed();
        const Diff d = Compare(composed, c.rows, c.cols);
        EXPECT_EQ(d.elsewhere, 0);
        // Dashed: most of each line, not all of it.
        const int length = int(c.rows.size()) * kW + int(c.cols.size()) * kH;
        EXPECT_GT(d.changed, length / 3);
        EXPECT_LT(d.changed, length);
        for (QRgb color : c.colors) EXPECT_GT(CountColor(composed, color), 0) << std::hex << color;
        // The picture's own image is not touched, and the screen shows the
        // composed picture.
        EXPECT_EQ(pic.Image(), drawn);
        EXPECT_EQ(pic.grab().toImage().convertToFormat(QImage::Format_RGB32), composed);
    }
}

TEST_F(Overlay, LinesOffThePictureDrawNothing) {
    OverlayLines off;
    off.triggerY = 391.0;  // the trigger channel's trace far below
    off.triggerColor = kTriggerColor;
    off.cursorX = std::array<double, 2>{-10.0, 300.0};
    off.cursorY = std::array<double, 2>{-1.0, std::nan("")};
    Show(off);
    EXPECT_EQ(pic.Composed(), drawn);
}

}  // namespace
