#include "Display.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Vertical lines span the picture from its top down to here; the labels sit
// in the strip below, from y 245 to the bottom edge at 257.
constexpr double kGridBottom = 243.0;
constexpr double kLabelTop = 245.0;
// The line loops run on a little beyond the right edge (x 255).
constexpr std::int64_t kGridRight = 325;
constexpr double kHorizontalEnd = 320.0;
// The device puts its trigger sample at 1024 - V; the marker stands six
// device samples later.
constexpr double kMarkerBase = 1030.0;

void RestScale(PictureBox& pic) {
    pic.SetScaleWidth(255.0);
    pic.SetScaleTop(0.0);
    pic.SetScaleHeight(257.0);
}

// Everything the time grid (marker, vertical lines, labels) is drawn from,
// as one value: the same value draws the same picture (its size, pixel
// ratio, font and background the picture itself watches).
QByteArray TimeGridTag(const PictureBox& pic, const ModDef& m, int hscrDspTopValue) {
    QByteArray tag;
    const auto add = [&tag](const auto& v) { tag.append(reinterpret_cast<const char*>(&v), qsizetype(sizeof v)); };
    add(pic.ScaleLeft());
    add(pic.ScaleWidth());
    add(pic.ScaleHeight());
    add(m.LabelScale);
    add(hscrDspTopValue);
    add(m.EnsmallRate);
    add(m.DivWidth);
    add(m.TimeRate);
    add(m.MarkColor);
    add(m.GridColor);
    add(m.TextColor);
    tag.append(reinterpret_cast<const char*>(m.LabelFormat.utf16()),
               m.LabelFormat.size() * qsizetype(sizeof(char16_t)));
    return tag;
}

// Marker, vertical lines and their labels.
void DrawTimeGrid(PictureBox& pic, const ModDef& m, int hscrDspTopValue) {
    pic.SetScaleTop(0.0);
    pic.SetForeColor(m.MarkColor);
    const int x0 = MarkerX(hscrDspTopValue, m.EnsmallRate);
    pic.Line(double(x0), kGridBottom, double(x0), 0.0);

    for (const GridLine& g : VerticalLines(m, hscrDspTopValue)) {
        pic.SetForeColor(m.GridColor);
        pic.Line(double(g.x), kGridBottom, double(g.x), 0.0);
        pic.SetCurrentXY(double(g.x) - 5.0, kLabelTop);
        pic.SetForeColor(m.TextColor);
        pic.Print(g.label);
    }
}

// Ground marker and horizontal lines: they follow the reference channel's
// offset and the measured ground, which may move with every frame. Drawn
// last, merged over everything of the time grid, labels included.
void DrawLevelGrid(PictureBox& pic, const ModDef& m) {
    const int ref = (m.RefChn >= 0 && m.RefChn <= 2) ? m.RefChn : 0;
    pic.SetScaleTop(double(m.Chn[ref].Offset) - double(m.GndOffset));
    pic.SetForeColor(m.MarkColor);
    pic.Line(0.0, 256.0, kHorizontalEnd, 256.0);
    pic.SetForeColor(m.GridColor);
    for (int j = 0; j <= 10; ++j) {
        const double dy = double(j) * double(m.DivHeight);
        pic.Line(0.0, 256.0 - dy, kHorizontalEnd, 256.0 - dy);
        pic.Line(0.0, 256.0 + dy, kHorizontalEnd, 256.0 + dy);
    }
    RestScale(pic);
}

}  // namespace

int MarkerX(int hscrDspTopValue, int ensmallRate) {
    if (ensmallRate == 0) return 0;
    // The bar's value is a 16-bit integer; hold anything else to that range.
    const int v = std::clamp(hscrDspTopValue, int(std::numeric_limits<std::int16_t>::min()),
                             int(std::numeric_limits<std::int16_t>::max()));
    const double x = (kMarkerBase - double(v)) / double(ensmallRate);
    // nearbyint rounds in the default mode: to nearest, a tie to the even one.
    const double r = std::nearbyint(x);
    return int(std::clamp(r, double(std::numeric_limits<std::int16_t>::min()),
                          double(std::numeric_limits<std::int16_t>::max())));
}

QString FormatNumber(float value, const QString& pattern) {
    // The number part: digit places, optionally "." and decimal places.
    qsizetype pos = 0;
    bool anyDigit = false;
    while (pos < pattern.size() && (pattern[pos] == u'0' || pattern[pos] == u'#')) {
        anyDigit = true;
        ++pos;
    }
    int decimals = 0;
    if (pos < pattern.size() && pattern[pos] == u'.') {
        ++pos;
        while (pos < pattern.size() && (pattern[pos] == u'0' || pattern[pos] == u'#')) {
            anyDigit = true;
            ++decimals;
            ++pos;
        }
    }
    const QString suffix = anyDigit ? pattern.mid(pos) : pattern;
    const double v = double(value);
    if (!std::isfinite(v)) return QString::number(v) + suffix;
    // A float times 10^d stays exact in double for up to 9 decimals, so
    // rounding the product rounds the shown value itself (half away from
    // zero) and no binary residue leaks into the digits.
    const double scaled = std::fabs(v) * std::pow(10.0, std::min(decimals, 9));
    QString digits;
    if (decimals <= 9 && scaled < 9.0e15) {
        const double r = std::round(scaled);
        digits = QString::number(qlonglong(r)).rightJustified(decimals + 1, u'0');
        if (decimals > 0) digits.insert(digits.size() - decimals, u'.');
        if (v < 0 && r != 0.0) digits.prepend(u'-');
    } else {
        // Beyond any label's range; QString::number is locale free too.
        digits = QString::number(v, 'f', decimals);
    }
    return digits + suffix;
}

QString LabelText(const ModDef& m, int i) {
    // Wide product: no overflow whatever the state holds.
    const std::int64_t steps = std::int64_t(i) * m.DivWidth * m.TimeRate;
    const double value = double(steps) / 640.0 / 2.0 * m.LabelScale;
    return FormatNumber(float(value), m.LabelFormat);
}

std::vector<GridLine> VerticalLines(const ModDef& m, int hscrDspTopValue) {
    std::vector<GridLine> lines;
    if (!DisplayReady(m)) return lines;
    const std::int64_t x0 = MarkerX(hscrDspTopValue, m.EnsmallRate);
    const std::int64_t dw = m.DivWidth;

    // Right-hand side, from the first line right of the left edge; when the
    // marker is inside the picture that first line lies on it (label 0).
    std::int64_t i = 101;
    for (std::int64_t k = 0; k <= 100; ++k) {
        if (x0 + k * dw > 0) {
            i = k;
            break;
        }
    }
    do {
        const std::int64_t x = x0 + i * dw;
        if (x > 0) lines.push_back({int(x), int(i), LabelText(m, int(i))});
        ++i;
    } while (x0 + i * dw <= kGridRight);

    // Left-hand side.
    i = 1;
    do {
        const std::int64_t x = x0 - i * dw;
        if (x < kGridRight) lines.push_back({int(x), int(-i), LabelText(m, int(-i))});
        ++i;
    } while (x0 - i * dw >= 0);
    return lines;
}

void DrawGrid(PictureBox& pic, const ModDef& m, int hscrDspTopValue) {
    if (!DisplayReady(m)) return;
    DrawTimeGrid(pic, m, hscrDspTopValue);
    DrawLevelGrid(pic, m);
}

void DrawWave(PictureBox& pic, const ChnData& rec) {
    // A record is valid only with a whole frame; a short one draws nothing
    // rather than reading past its end.
    if (!rec.Valid || rec.Buf.size() < 256) return;
    pic.SetScaleTop(double(rec.Offset));
    pic.SetForeColor(rec.Color);
    const auto* s = reinterpret_cast<const unsigned char*>(rec.Buf.constData());
    for (int i = 0; i < 255; ++i) pic.Line(double(i), 255.0 - s[i], double(i + 1), 255.0 - s[i + 1]);
    RestScale(pic);
}

void RedrawPicture(PictureBox& pic, const ModDef& m, int hscrDspTopValue, const std::array<bool, 3>& checked,
                   int fresh) {
    if (!DisplayReady(m)) return;
    // The time grid changes only with the controls, not with the frames:
    // drawn once, then copied back under the rest of every frame.
    const QByteArray tag = TimeGridTag(pic, m, hscrDspTopValue);
    if (!pic.RestoreLayer(tag)) {
        pic.Cls();
        DrawTimeGrid(pic, m, hscrDspTopValue);
        pic.KeepLayer(tag);
    }
    DrawLevelGrid(pic, m);
    const bool persist = pic.Persistence() != 0;
    for (int i = 0; i < 3; ++i) {
        if (!checked[i]) continue;
        // Only a trace that was drawn is kept: a record without a whole
        // frame draws nothing.
        const bool keep = persist && i == fresh && m.Chn[i].Valid && m.Chn[i].Buf.size() >= 256;
        if (keep) pic.BeginFreshTrace(i);
        DrawWave(pic, m.Chn[i]);
        if (keep) pic.EndFreshTrace();
    }
    if (persist) pic.DrawPersistence({m.Chn[0].Color, m.Chn[1].Color, m.Chn[2].Color}, checked);
    pic.Refresh();
}
