// Reading a picture's persistent image in tests: single pixels and counts,
// straight from the scan lines (RGB32).
#pragma once

#include <QImage>
#include <QtGui/qrgb.h>

// What a pixel outside the image reads as: a colour no drawing produces, so a
// check there fails instead of passing.
inline constexpr QRgb kOutsideImage = 0x00123456u;

inline QRgb PixelAt(const QImage& img, int x, int y) {
    if (x < 0 || y < 0 || x >= img.width() || y >= img.height()) return kOutsideImage;
    return reinterpret_cast<const QRgb*>(img.constScanLine(y))[x];
}

// Pixels in rows rowFrom..rowTo and columns colFrom..colTo (-1: to the last)
// that pass.
template <class Pred>
int CountPixels(const QImage& img, Pred pass, int rowFrom = 0, int rowTo = -1, int colFrom = 0, int colTo = -1) {
    if (rowTo < 0) rowTo = img.height() - 1;
    if (colTo < 0) colTo = img.width() - 1;
    int n = 0;
    for (int y = rowFrom; y <= rowTo; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = colFrom; x <= colTo; ++x) n += pass(line[x]) ? 1 : 0;
    }
    return n;
}

inline int CountColor(const QImage& img, QRgb c) {
    return CountPixels(img, [c](QRgb p) { return p == c; });
}

// Rows that hold at least one pixel passing the test.
template <class Pred>
int RowsWith(const QImage& img, Pred pass) {
    int rows = 0;
    for (int y = 0; y < img.height(); ++y)
        if (CountPixels(img, pass, y, y) > 0) ++rows;
    return rows;
}
