#include "LineMerger.h"

#include <QPainter>
#include <QPen>
#include <QRect>

#include <algorithm>

namespace {

// A bound on what the cache may hold: traces need a few hundred extents,
// and anything beyond this is forgotten at once rather than kept for ever.
constexpr std::size_t kMaxShapes = 8192;

// What lies farther than this from both ends of a line is not part of it,
// whatever the width: the square cap reaches half a width past an end.
int Reach(int width) { return width + 1; }

// OR `colour` into the pixels [x0, x1] x [y0, y1] that lie in the image.
void OrRect(QImage& img, long long x0, long long y0, long long x1, long long y1, QRgb colour) {
    x0 = std::max(x0, 0LL);
    y0 = std::max(y0, 0LL);
    x1 = std::min(x1, (long long)img.width() - 1);
    y1 = std::min(y1, (long long)img.height() - 1);
    if (x0 > x1 || y0 > y1) return;
    uchar* bits = img.bits();
    const qsizetype bpl = img.bytesPerLine();
    for (long long y = y0; y <= y1; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(bits + y * bpl);
        for (long long x = x0; x <= x1; ++x) row[x] |= colour;
    }
}

}  // namespace

void LineMerger::SetPenWidth(int width) {
    width = std::max(1, width);
    if (width == width_) return;
    width_ = width;
    shapes_.clear();
}

std::uint64_t LineMerger::Key(QPoint a, QPoint b) {
    const auto dx = std::uint32_t(b.x() - a.x());
    const auto dy = std::uint32_t(b.y() - a.y());
    return (std::uint64_t(dx) << 32) | dy;
}

bool LineMerger::WellInside(const QImage& img, QPoint a, QPoint b) const {
    // Measured on the engine: a one-pixel line keeps its shape with both ends
    // up to one pixel outside the image; a wider one is cut at the edges by
    // its outline and keeps it only with both ends a width inside.
    const int in = width_ == 1 ? -1 : width_ > 2 ? width_ + 2 : width_;
    const int right = img.width() - 1 - in, bottom = img.height() - 1 - in;
    auto ok = [&](QPoint p) { return p.x() >= in && p.y() >= in && p.x() <= right && p.y() <= bottom; };
    return ok(a) && ok(b);
}

bool LineMerger::Merge(QImage& img, QPoint a, QPoint b, QRgb colour) {
    // Axis-aligned lines are rectangles for the widths of 100 % and 200 %
    // screens only: an odd width from 3 on puts the pen's edge on pixel
    // centres, where the engine's rounding of a long line's caps depends on
    // its length. Wider lines keep their shapes like sloped ones; a point
    // of an odd width does not keep its shape from place to place.
    if (width_ <= 2 && (a.x() == b.x() || a.y() == b.y())) {
        // The engine samples pixel centres at whole coordinates: a width-w
        // line with square caps covers [min - w/2, max + w/2) along each axis.
        const int lo = width_ / 2, hi = (width_ - 1) / 2;
        OrRect(img, (long long)std::min(a.x(), b.x()) - lo, (long long)std::min(a.y(), b.y()) - lo,
               (long long)std::max(a.x(), b.x()) + hi, (long long)std::max(a.y(), b.y()) + hi, colour);
        return true;
    }
    if (a == b || !WellInside(img, a, b)) return false;
    const auto it = shapes_.find(Key(a, b));
    if (it == shapes_.end()) return false;
    const Shape& shape = it->second;
    uchar* bits = img.bits();
    const qsizetype bpl = img.bytesPerLine();
    const int w = img.width(), h = img.height();
    const bool inside =
        a.x() + shape.left >= 0 && a.x() + shape.right < w && a.y() + shape.top >= 0 && a.y() + shape.bottom < h;
    if (shape.columns) {
        for (const Run& r : shape.runs) {
            const int x = a.x() + r.at;
            int y0 = a.y() + r.from, y1 = y0 + r.len;
            if (!inside) {
                if (x < 0 || x >= w) continue;
                y0 = std::max(0, y0);
                y1 = std::min(h, y1);
            }
            uchar* p = bits + y0 * bpl + x * qsizetype(sizeof(QRgb));
            for (int y = y0; y < y1; ++y, p += bpl) *reinterpret_cast<QRgb*>(p) |= colour;
        }
    } else {
        for (const Run& r : shape.runs) {
            const int y = a.y() + r.at;
            int x0 = a.x() + r.from, x1 = x0 + r.len;
            if (!inside) {
                if (y < 0 || y >= h) continue;
                x0 = std::max(0, x0);
                x1 = std::min(w, x1);
            }
            QRgb* row = reinterpret_cast<QRgb*>(bits + y * bpl);
            for (int x = x0; x < x1; ++x) row[x] |= colour;
        }
    }
    return true;
}

void LineMerger::MergeByPainter(QImage& img, QPainter& painter, QPoint a, QPoint b, QRgb colour) {
    painter.setRenderHint(QPainter::Antialiasing, false);
    const int reach = Reach(width_);
    const QRect around(QPoint(std::min(a.x(), b.x()) - reach, std::min(a.y(), b.y()) - reach),
                       QPoint(std::max(a.x(), b.x()) + reach, std::max(a.y(), b.y()) + reach));
    const QRect box = around & img.rect();
    if (box.isEmpty()) return;  // nothing of it falls on the image

    // Keep what lies under the line, and find a colour that occurs nowhere
    // in it: the pixels that take that colour are exactly the line's.
    saved_.resize(std::size_t(box.width()) * std::size_t(box.height()));
    for (int y = 0; y < box.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(box.top() + y)) + box.left();
        std::copy(row, row + box.width(), saved_.begin() + std::ptrdiff_t(y) * box.width());
    }
    QRgb mark = 0xff5a3c1du;
    while (std::find(saved_.begin(), saved_.end(), mark) != saved_.end())
        mark = 0xff000000u | ((mark + 0x9e3779u) & 0xffffffu);

    // The solid mode fills on this thread; the merging modes would hand long
    // lines to the engine's thread pool.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    QPen pen(QColor::fromRgb(mark), width_, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    pen.setCosmetic(true);
    painter.setPen(pen);
    if (a == b)
        painter.drawPoint(a);
    else
        painter.drawLine(a, b);

    // Learnt only when the whole shape is on the image (and its offsets fit).
    const bool learn = a != b && box == around && box.width() < 32768 && box.height() < 32768 && WellInside(img, a, b);
    uchar* bits = img.bits();
    const qsizetype bpl = img.bytesPerLine();
    if (learn) covered_.assign(std::size_t(box.width()) * std::size_t(box.height()), 0);
    for (int y = 0; y < box.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(bits + (box.top() + y) * bpl) + box.left();
        const QRgb* under = saved_.data() + std::ptrdiff_t(y) * box.width();
        for (int x = 0; x < box.width(); ++x) {
            if (row[x] != mark) continue;
            row[x] = under[x] | colour;
            if (learn) covered_[std::size_t(y) * std::size_t(box.width()) + std::size_t(x)] = 1;
        }
    }
    if (!learn) return;

    // The shape as runs along rows or along columns, whichever are fewer: a
    // steep line is a few long columns.
    const int bw = box.width(), bh = box.height();
    const auto at = [&](int x, int y) { return covered_[std::size_t(y) * std::size_t(bw) + std::size_t(x)] != 0; };
    const auto runs = [&](bool columns) {
        std::vector<Run> out;
        const int lines = columns ? bw : bh, along = columns ? bh : bw;
        for (int l = 0; l < lines; ++l) {
            int i = 0;
            while (i < along) {
                if (!(columns ? at(l, i) : at(i, l))) {
                    ++i;
                    continue;
                }
                const int from = i;
                while (i < along && (columns ? at(l, i) : at(i, l))) ++i;
                const int lineAt = l + (columns ? box.left() - a.x() : box.top() - a.y());
                const int runFrom = from + (columns ? box.top() - a.y() : box.left() - a.x());
                out.push_back({std::int16_t(lineAt), std::int16_t(runFrom), std::int16_t(i - from)});
            }
        }
        return out;
    };
    Shape shape;
    shape.runs = runs(false);
    std::vector<Run> byColumn = runs(true);
    if (byColumn.size() < shape.runs.size()) {
        shape.runs = std::move(byColumn);
        shape.columns = true;
    }
    shape.left = box.left() - a.x();
    shape.right = box.right() - a.x();
    shape.top = box.top() - a.y();
    shape.bottom = box.bottom() - a.y();
    if (shapes_.size() >= kMaxShapes) shapes_.clear();
    shapes_.emplace(Key(a, b), std::move(shape));
}
