// What the user may switch on over the picture: the trigger level as a line
// on the trigger channel's trace, and two time and two voltage cursors.
// Painted over the picture's image, never into it, so the picture itself
// stays as it is whatever is shown.
#pragma once

#include <QSize>
#include <QtGui/qrgb.h>

#include <array>
#include <optional>

class QPainter;

struct OverlayLines {
    std::optional<double> triggerY;  // user units at the rest scale
    QRgb triggerColor = 0;
    std::optional<std::array<double, 2>> cursorX;  // the time cursors
    std::optional<std::array<double, 2>> cursorY;  // the voltage cursors
};

// The cursors' colours: the time cursors and the voltage cursors.
inline constexpr QRgb kTimeCursorColor = 0xff40c0ffu;
inline constexpr QRgb kVoltCursorColor = 0xffffa040u;

// Device pixel of a point in user units at the rest scale (x 0..255,
// y 0..257), as the picture places its own lines.
int OverlayColumn(double x, int width);
int OverlayRow(double y, int height);

// Paints the lines on an image (or the screen) of `size` device pixels;
// `ratio` is the device pixel ratio the lines' width follows.
void PaintOverlay(QPainter& p, const QSize& size, double ratio, const OverlayLines& lines);
