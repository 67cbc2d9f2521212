// The picture drawn the straightforward way, as the judge of the picture
// box's own drawing: every point converted to device pixels here, every line
// through a painter of its own with Qt's OR mode, every text through a
// painter of its own, and no kept graticule, so each redraw clears the image
// and draws the grid again.
#pragma once

#include "PictureBox.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPoint>
#include <QtGui/qrgb.h>

#include <algorithm>
#include <cmath>

// One line from a to b (device pixels) OR-ed into img by Qt's raster engine:
// aliased, square caps, cosmetic, `width` device pixels wide.
inline void ReferenceLine(QImage& img, QPoint a, QPoint b, QRgb colour, int width) {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
    QPen pen(QColor::fromRgb(colour), width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    pen.setCosmetic(true);
    p.setPen(pen);
    if (a == b)
        p.drawPoint(a);
    else
        p.drawLine(a, b);
}

class ReferencePictureBox : public PictureBox {
public:
    using PictureBox::PictureBox;

    void Line(double x1, double y1, double x2, double y2) override {
        QImage& img = Pixels();
        ReferenceLine(img, Device(x1, y1), Device(x2, y2), ForeColor(), PenWidth());
    }

    // The device pixel whose square holds a point of the user scale (a point
    // on a border, up to rounding, in the pixel right of or below it), by
    // the plain formula rather than the picture box's own conversion.
    QPoint Device(double x, double y) {
        const QImage& img = Pixels();
        const auto along = [](double v, double origin, double extent, int pixels) {
            if (extent == 0.0) return 0;
            double p = std::floor((v - origin) / extent * double(pixels) + 1.0e-7);
            if (std::isnan(p)) p = -1.0e6;
            return int(std::clamp(p, -1.0e6, 1.0e6));
        };
        return QPoint(along(x, ScaleLeft(), ScaleWidth(), img.width()),
                      along(y, ScaleTop(), ScaleHeight(), img.height()));
    }

    void Print(const QString& text) override {
        QImage& img = Pixels();
        if (text.isEmpty()) return;
        const QFont f = DeviceFont();
        const QFontMetrics fm(f);
        const QPoint at = Device(CurrentX(), CurrentY());
        QPainter p(&img);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        p.setFont(f);
        p.setPen(QColor::fromRgb(ForeColor()));
        p.drawText(QPoint(at.x(), at.y() + fm.ascent()), text);
    }

    bool RestoreLayer(const QByteArray&) override { return false; }
    void KeepLayer(const QByteArray&) override {}
};
