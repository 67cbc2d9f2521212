// The picture drawn the straightforward way, as the judge of the picture
// box's own drawing: every point converted to device pixels here, every line
// through a painter of its own with Qt's OR mode, every text through a
// painter of its own, and no kept graticule, so each redraw clears the image
// and draws the grid again; kept traces as whole images, one per frame.
#pragma once

#include <algorithm>

#include "PictureBox.h"

#include <QFontMetrics>
#include <QRect>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPoint>
#include <QtGui/qrgb.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

// One line from a to b (device pixels) OR-ed into img by Qt's raster engine:
// aliased, square caps, cosmetic, `width` device pixels wide. Up to two
// pixels wide in the engine's OR mode; wider, the pixels its solid pen
// covers (drawn alone on a black image of the same size), OR-ed in: at those
// widths the two modes round some ties apart, and the picture box follows
// the solid pen.
inline void ReferenceLine(QImage& img, QPoint a, QPoint b, QRgb colour, int width) {
    if (width > 2) {
        // Only the part of the black image a line can reach is cleared and
        // read: a width and a pixel around its ends.
        static QImage alone;
        if (alone.size() != img.size()) alone = QImage(img.size(), QImage::Format_RGB32);
        const int reach = width + 1;
        const QRect box = QRect(QPoint(std::min(a.x(), b.x()) - reach, std::min(a.y(), b.y()) - reach),
                                QPoint(std::max(a.x(), b.x()) + reach, std::max(a.y(), b.y()) + reach)) &
                          img.rect();
        if (box.isEmpty()) return;
        for (int y = box.top(); y <= box.bottom(); ++y)
            std::fill_n(reinterpret_cast<QRgb*>(alone.scanLine(y)) + box.left(), box.width(), 0xff000000u);
        {
            QPainter p(&alone);
            p.setRenderHint(QPainter::Antialiasing, false);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            QPen pen(QColor::fromRgb(0xffffffffu), width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
            pen.setCosmetic(true);
            p.setPen(pen);
            if (a == b)
                p.drawPoint(a);
            else
                p.drawLine(a, b);
        }
        for (int y = box.top(); y <= box.bottom(); ++y) {
            const auto* on = reinterpret_cast<const QRgb*>(alone.constScanLine(y));
            auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = box.left(); x <= box.right(); ++x)
                if (on[x] & 0xffffffu) row[x] |= colour;
        }
        return;
    }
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
        if (fresh_ >= 0) ReferenceLine(freshTrace_, Device(x1, y1), Device(x2, y2), 0xffffffffu, PenWidth());
    }

    // Persistence the straightforward way: every fresh trace kept whole as
    // an image of its own, newest first; a pixel takes, per channel, the
    // intensity of the youngest kept trace that covers it.
    void ClearPersistence() override {
        for (auto& h : kept_) h.clear();
        PictureBox::ClearPersistence();
    }
    void BeginFreshTrace(int channel) override {
        fresh_ = -1;
        if (Persistence() == 0 || channel < 0 || channel > 2) return;
        if (!kept_[std::size_t(channel)].empty() && kept_[std::size_t(channel)].front().size() != Image().size())
            for (auto& h : kept_) h.clear();
        fresh_ = channel;
        freshTrace_ = QImage(Image().size(), QImage::Format_RGB32);
        freshTrace_.fill(0xff000000u);
    }
    void EndFreshTrace() override {
        if (fresh_ < 0) return;
        auto& h = kept_[std::size_t(fresh_)];
        h.insert(h.begin(), freshTrace_);
        // Older than the count: nothing of it shows any more.
        if (Persistence() > 0 && int(h.size()) > Persistence()) h.resize(std::size_t(Persistence()));
        fresh_ = -1;
    }
    void DrawPersistence(const std::array<QRgb, 3>& colours, const std::array<bool, 3>& shown) override {
        QImage& img = Pixels();
        for (int c = 0; c < 3; ++c) {
            const auto& h = kept_[std::size_t(c)];
            if (!shown[std::size_t(c)] || h.empty() || h.front().size() != img.size()) continue;
            for (int y = 0; y < img.height(); ++y) {
                auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
                for (int x = 0; x < img.width(); ++x) {
                    for (std::size_t age = 0; age < h.size(); ++age) {
                        if (reinterpret_cast<const QRgb*>(h[age].constScanLine(y))[x] == 0xff000000u) continue;
                        row[x] |= DimmedColour(colours[std::size_t(c)], PersistIntensity(Persistence(), int(age)));
                        break;
                    }
                }
            }
        }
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

private:
    int fresh_ = -1;
    QImage freshTrace_;
    std::array<std::vector<QImage>, 3> kept_;
};
