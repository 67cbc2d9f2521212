#include "CursorGeometry.h"

#include "Calibration.h"
#include "TriggerState.h"

#include <algorithm>
#include <cmath>

int GroundOf(const ModDef& m, int chn) {
    const ChnData& c = m.Chn[std::size_t(chn)];
    return c.Valid ? FrameGround(c.Buf) : int(m.MeasGnd);
}

std::optional<double> TriggerLevelY(const ModDef& m, const PanelState& s) {
    const int trg = std::clamp(s.trgChn, 0, 2);
    const ChnData& c = m.Chn[std::size_t(trg)];
    bool anyFrame = false;
    for (int i = 0; i < 3; ++i) anyFrame = anyFrame || m.Chn[std::size_t(i)].Valid;
    if (!anyFrame) return std::nullopt;
    // A sample s of the trace is drawn at y = 255 - s with the scale's top at
    // the channel's offset: at 255 - s - offset in the rest scale.
    return 255.0 - double(TriggerThreshold(s.trgLevel, GroundOf(m, trg))) - double(c.Offset);
}

int TriggerLevelAt(const ModDef& m, const PanelState& s, double y) {
    if (!std::isfinite(y)) return std::clamp(s.trgLevel, 0, 255);
    const int trg = std::clamp(s.trgChn, 0, 2);
    // The inverse of TriggerLevelY: y = 255 - (level - 128 + ground) - offset.
    const double level = 255.0 - y - double(m.Chn[std::size_t(trg)].Offset) - double(GroundOf(m, trg)) + 128.0;
    return int(std::clamp(std::lround(std::clamp(level, -1.0e6, 1.0e6)), 0L, 255L));
}

double CursorY(const ModDef& m, double level) {
    const int ref = std::clamp(int(m.RefChn), 0, 2);
    return 255.0 - level - double(m.Chn[std::size_t(ref)].Offset);
}

double CursorLevel(const ModDef& m, double y) {
    const int ref = std::clamp(int(m.RefChn), 0, 2);
    return 255.0 - y - double(m.Chn[std::size_t(ref)].Offset);
}

CursorLine NearestCursor(const ModDef& m, const CursorSet& c, double x, double y) {
    struct Candidate {
        CursorLine line;
        double distance;
    };
    const std::array<Candidate, 4> all = {{
        {CursorLine::T1, std::fabs(x - c.t[0])},
        {CursorLine::T2, std::fabs(x - c.t[1])},
        {CursorLine::V1, std::fabs(y - CursorY(m, c.v[0]))},
        {CursorLine::V2, std::fabs(y - CursorY(m, c.v[1]))},
    }};
    // A tie goes to the first in this order.
    return std::min_element(all.begin(), all.end(),
                            [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; })
        ->line;
}

void MoveCursor(const ModDef& m, CursorSet& c, CursorLine which, double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    x = std::clamp(x, 0.0, 255.0);
    y = std::clamp(y, 0.0, 257.0);
    switch (which) {
        case CursorLine::T1: c.t[0] = x; break;
        case CursorLine::T2: c.t[1] = x; break;
        case CursorLine::V1: c.v[0] = CursorLevel(m, y); break;
        case CursorLine::V2: c.v[1] = CursorLevel(m, y); break;
    }
}
