// The horizontal settings a redraw reads, set outright for a picture test:
// what the panel's Range and Magnify leave, with the grid pitch, label scale
// and label format given rather than computed (TimeBase's SetTimeDiv
// computes them), so that a test states the picture it expects.
#pragma once

#include "ModDef.h"

#include <QString>

#include <cstdint>

inline void SetTimeBase(ModDef& m, int sweep, int ensmall, int divWidth, double labelScale, const char* labelFormat) {
    m.SweepRate = std::int16_t(sweep);
    m.EnsmallRate = std::int16_t(ensmall);
    m.TimeRate = sweep * ensmall;
    m.DivWidth = divWidth;
    m.LabelScale = labelScale;
    m.LabelFormat = QString::fromLatin1(labelFormat);
}
