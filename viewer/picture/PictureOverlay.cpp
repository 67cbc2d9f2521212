#include "PictureOverlay.h"

#include <QColor>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace {

int ToPixel(double v, double units, int pixels) {
    if (!std::isfinite(v)) return -1;
    const double p = std::floor(v / units * pixels + 1.0e-7);
    return int(std::clamp(p, -1.0e6, 1.0e6));
}

QPen DashedPen(QRgb color, double ratio) {
    QPen pen(QColor::fromRgb(color));
    pen.setWidth(std::max(1, int(std::lround(ratio))));
    pen.setCosmetic(true);
    // Dashes in logical pixels, so a HiDPI screen shows the same pattern.
    pen.setDashPattern({4.0, 3.0});
    return pen;
}

}  // namespace

int OverlayColumn(double x, int width) { return ToPixel(x, 255.0, width); }
int OverlayRow(double y, int height) { return ToPixel(y, 257.0, height); }

void PaintOverlay(QPainter& p, const QSize& size, double ratio, const OverlayLines& lines) {
    const int w = size.width(), h = size.height();
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    auto horizontal = [&](double y, QRgb color) {
        const int row = OverlayRow(y, h);
        if (row < 0 || row >= h) return;
        p.setPen(DashedPen(color, ratio));
        p.drawLine(0, row, w - 1, row);
    };
    auto vertical = [&](double x, QRgb color) {
        const int col = OverlayColumn(x, w);
        if (col < 0 || col >= w) return;
        p.setPen(DashedPen(color, ratio));
        p.drawLine(col, 0, col, h - 1);
    };
    if (lines.triggerY) horizontal(*lines.triggerY, lines.triggerColor);
    if (lines.cursorX)
        for (double x : *lines.cursorX) vertical(x, kTimeCursorColor);
    if (lines.cursorY)
        for (double y : *lines.cursorY) horizontal(y, kVoltCursorColor);
    p.restore();
}
