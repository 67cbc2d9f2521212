#include "TimeBase.h"

#include <cmath>

const std::array<const char*, kRangeCount> kRangeCaptions = {
    "0.25ms/DIV", "0.5ms/DIV", "1ms/DIV", "2ms/DIV", "5ms/DIV", "10ms/DIV",
};

// Two spaces between the X and the digit, so the captions line up.
const std::array<MagnifyEntry, kMagnifyCount> kMagnifyEntries = {{
    {"X  8", 1},
    {"X  4", 2},
    {"X  2", 4},
    {"X  1", 8},
}};

namespace {

struct DivRow {
    int timeRate;
    int divWidth;
    double labelScale;
    const char* labelFormat;
};

// The labels count 1/1280 ms per TimeRate unit. Pitches are chosen so that a
// division reads a round time: 1000/31, 2000/63 and 4000/125 all round to 32
// units for 25, 50 and 100 us; 200/4 and 400/8 give 50 units for 5 and 10 ms.
constexpr std::array<DivRow, 9> kDivRows = {{
    {1, 32, 1000.0, "0us"},
    {2, 32, 1000.0, "0us"},
    {4, 32, 1000.0, "0us"},
    {8, 40, 1.0, "0.00ms"},
    {16, 40, 1.0, "0.00ms"},
    {32, 40, 1.0, "0.0ms"},
    {64, 40, 1.0, "0ms"},
    {128, 50, 1.0, "0ms"},
    {256, 50, 1.0, "0ms"},
}};

}  // namespace

void SetTimeDiv(ModDef& m) {
    m.TimeRate = std::int32_t(m.SweepRate) * std::int32_t(m.EnsmallRate);
    for (const DivRow& r : kDivRows) {
        if (r.timeRate != m.TimeRate) continue;
        m.DivWidth = r.divWidth;
        m.LabelScale = r.labelScale;
        m.LabelFormat = QString::fromLatin1(r.labelFormat);
        return;
    }
}

std::optional<int> DragTarget(int value, int minimum, int maximum, float x, float lastX) {
    // Single precision throughout: the step is what the mouse position in
    // user units gives, rounded the way the panel rounds everywhere.
    const float delta = x - lastX;
    const float n = float(value) - delta;
    if (!(n < float(maximum) && n > float(minimum))) return std::nullopt;
    return int(std::nearbyint(n));
}
