// The oscilloscope screen: graticule with trigger marker, time labels and the
// ground marker, the traces of the channel slots, and the full redraw that
// frame intake runs after every accepted frame.
//
// Coordinates are the picture's user units: x 0..255 (one unit per sample),
// y from the scale top T to T + 257, growing downwards.
#pragma once

#include "ModDef.h"
#include "PictureBox.h"

#include <QString>

#include <array>
#include <vector>

// Trigger marker position: (1030 - V) / EnsmallRate in double precision,
// rounded to the nearest 16-bit integer, a tie going to the even neighbour.
int MarkerX(int hscrDspTopValue, int ensmallRate);

// Text of the time label of grid line i (negative left of the marker).
QString LabelText(const ModDef& m, int i);

// value formatted with a number pattern such as "0.00ms": "0" for the whole
// digits, "." plus one "0" per rounded decimal, the letters after the pattern
// copied; a negative value gets a leading minus sign. The decimal point is
// always ".", whatever the user's locale, so the labels read the same
// everywhere.
QString FormatNumber(float value, const QString& pattern);

// One vertical grid line: its x in user units, its index from the marker
// (negative to the left) and the label printed under it.
struct GridLine {
    int x;
    int index;
    QString label;
};

// The vertical grid lines DrawGrid draws, in drawing order: the right-hand
// lines first, then the left-hand ones. Lines off the picture (x < 0 or
// x > 255) are listed too; they fall outside the image. Empty while
// !DisplayReady(m).
std::vector<GridLine> VerticalLines(const ModDef& m, int hscrDspTopValue);

// Graticule, markers and labels. Draws nothing while !DisplayReady(m).
void DrawGrid(PictureBox& pic, const ModDef& m, int hscrDspTopValue);

// One channel's trace; nothing when the record holds no frame.
void DrawWave(PictureBox& pic, const ChnData& rec);

// The whole picture: clear, DrawGrid, DrawWave for the checked channels 0, 1,
// 2 in that order, refresh. Leaves the picture untouched while
// !DisplayReady(m). The time grid (marker, vertical lines, labels) is drawn
// once and kept by the picture while its inputs stay the same; what follows
// it is merged over it, so the picture is the same as drawn from scratch.
//
// With persistence on in the picture, the trace of channel `fresh` (the one
// whose frame just came; -1: none) is kept as it is drawn, and the kept
// traces of the checked channels are merged in before the refresh. With it
// off, `fresh` changes nothing.
void RedrawPicture(PictureBox& pic, const ModDef& m, int hscrDspTopValue, const std::array<bool, 3>& checked,
                   int fresh = -1);
