// Straight lines OR-ed into an RGB32 image, covering exactly the pixels that
// Qt's raster engine covers for the picture's pen (aliased, square caps, a
// cosmetic width of whole device pixels), without a painter per line and
// without the engine's thread pool, which takes over any fill of more than
// about a hundred spans when lines are merged by OR.
//
// For pens one or two pixels wide, axis-aligned lines and points are
// rectangles and are computed. A sloped line is drawn once by Qt itself, in
// the engine's own solid mode (which fills on the calling thread), with a
// colour found nowhere under it; the pixels that took that colour are the
// line. Lines well inside the image keep their shape for later lines of the
// same extent, which cover the same pixels moved along; near an edge the
// engine's clipping moves pixels, so those lines are always asked for afresh.
// Wider pens (screens and view sizes above 200 %) cover what the engine's
// solid pen covers, learnt and merged the same way (the engine's OR mode
// rounds some of their ties the other way, and hands long lines to its
// thread pool); measured on the engine, such a line covers the same pixels
// wherever it lies with its ends a width and two pixels inside. Their
// points are always asked for afresh.
#pragma once

#include <QImage>
#include <QPoint>
#include <QtGui/qrgb.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

class QPainter;

class LineMerger {
public:
    // Pen width in device pixels (at least 1); a new width forgets every
    // learned shape.
    void SetPenWidth(int width);
    int PenWidth() const { return width_; }

    // Merges `colour` into the pixels of the line from a to b (device pixels)
    // when they are known without the engine: for a pen of one or two pixels,
    // axis-aligned lines, points, and sloped lines of a learned shape lying
    // well inside. False when not.
    bool Merge(QImage& img, QPoint a, QPoint b, QRgb colour);

    // Has `painter`, active on img, draw the line, and merges `colour` into
    // what it covered; learns the shape when the line lies well inside.
    void MergeByPainter(QImage& img, QPainter& painter, QPoint a, QPoint b, QRgb colour);

private:
    // One run of pixels of a shape, relative to the line's start point: the
    // row (or column) it lies on, where it starts along it, its length.
    struct Run {
        std::int16_t at;
        std::int16_t from;
        std::int16_t len;
    };
    struct Shape {
        std::vector<Run> runs;
        bool columns = false;  // runs down columns, not along rows
        // The box the shape lies in, relative to the start point (inclusive).
        int left = 0, right = 0, top = 0, bottom = 0;
    };

    bool WellInside(const QImage& img, QPoint a, QPoint b) const;
    static std::uint64_t Key(QPoint a, QPoint b);

    int width_ = 1;
    std::unordered_map<std::uint64_t, Shape> shapes_;
    std::vector<QRgb> saved_;             // scratch: the pixels under a line being asked for
    std::vector<unsigned char> covered_;  // scratch: which of them the line covers
};
