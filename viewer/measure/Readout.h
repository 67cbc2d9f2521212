// What the measurements strip shows: one row per checked channel with its
// readings and scales, the trigger state with the level in volts, and the
// cursors' readings. Worked out from the stored frames and a snapshot of the
// window's settings alone, so it can be checked without any widget.
#pragma once

#include "Measurements.h"
#include "ModDef.h"
#include "TriggerState.h"

#include <QString>
#include <QtGui/qrgb.h>

#include <array>
#include <optional>
#include <vector>

// The window's settings that the readings depend on.
struct ScopeSettings {
    std::array<bool, 3> checked{};                 // the channel boxes
    std::array<double, 3> probe{{1.0, 1.0, 1.0}};  // per-channel probe factor
    int trgChn = 0;                                // the selected trigger source
    bool rising = true;                            // the Polarity box
    int level = 128;                               // the trigger level bar
    bool hold = false;                             // the Hold box
    int position = 0;                              // the position bar
    int sweepRow = 0;                              // the Range index
    int ensmall = 1;                               // device samples per display unit
    int divWidth = 40;                             // vertical grid pitch, display units
};

// Two time cursors (x in display units, 0..255) and two voltage cursors (in
// sample steps of the reference channel's trace, so they stay on the level
// they mark when the trace's offset moves).
struct CursorSet {
    std::array<double, 2> t{{64.0, 192.0}};
    std::array<double, 2> v{{96.0, 160.0}};
};

// A cursor line: the first or second time cursor, or the first or second
// voltage cursor.
enum class CursorLine { T1, T2, V1, V2 };

struct ChannelReadout {
    int chn = 0;
    QRgb color = 0;
    Measurement m;
    double voltsPerDiv = 0.0;
    // The row as the strip's table shows it, under Heads(): the channel, the
    // readings, the volts per division, and "clipped" or "no frame" (or
    // nothing).
    QStringList cells;
    static QStringList Heads();
};

struct TriggerReadout {
    TrigState state = TrigState::OffScreen;
    double levelVolts = 0.0;
    QString text;
};

struct CursorReadout {
    std::array<double, 2> t{};               // seconds from the trigger marker
    std::optional<std::array<double, 2>> v;  // volts; none without a reference frame
    double dt = 0.0;                         // t2 - t1
    std::optional<double> inverseDt;         // 1 / |dt|; none when the cursors meet
    std::optional<double> dv;                // v2 - v1
    QString text;
};

struct Readout {
    std::vector<ChannelReadout> channels;  // checked channels, CH1 first
    TriggerReadout trigger;
    double timePerDiv = 0.0;  // seconds per vertical grid division
};

Readout MakeReadout(const ModDef& m, const ScopeSettings& s);
// A channel's row of `readout` as one line: "CH1  Vpp 2.01 V  ...  |  413
// mV/div  102 µs/div". Made on asking (the strip shows the row's cells), not
// with every frame.
QString ChannelLine(const Readout& readout, const ChannelReadout& row);

// The cursors' readings on the reference channel m.RefChn.
CursorReadout MakeCursorReadout(const ModDef& m, const ScopeSettings& s, const CursorSet& c);

// Where the lines of the overlays stand, in the picture's user units at its
// rest scale (x 0..255, y 0..257 from the top edge).
// The trigger level on the trigger channel's trace: its threshold in sample
// steps, placed with that channel's offset. Nothing when no ground is known
// yet (no frame of that channel and none at all).
std::optional<double> TriggerLevelY(const ModDef& m, const ScopeSettings& s);
// A voltage cursor's y for a level of the reference channel, and back.
double CursorY(const ModDef& m, double level);
double CursorLevel(const ModDef& m, double y);

// The cursor line nearest to a point of the picture (user units): time
// cursors by their x distance, voltage cursors by their y distance.
CursorLine NearestCursor(const ModDef& m, const CursorSet& c, double x, double y);
// Moves one cursor line to a point of the picture, held inside the picture.
void MoveCursor(const ModDef& m, CursorSet& c, CursorLine which, double x, double y);
